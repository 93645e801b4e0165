#!/usr/bin/env python3
"""Checks the include graph: no cycle between files or between folders, no widget header in the
folders that must build without Qt Widgets, and the search service's layers: each of its folders
includes only the folders below it, and only service/http includes Boost.

Usage: python3 scripts/check-includes.py [ROOT]   (prints the folder graph; exit 1 on a fault)
"""
import re
import sys
from pathlib import Path

CLIENT = ["protocol", "descriptor", "core", "widgets", "links", "windows", "pictures", "app", "find"]
# The service's folders, each with the folders it may include (the programs at the top may
# include every one).
SERVICE_LAYERS = {
    "service/log": set(),
    "service/store": {"service/log", "descriptor"},
    "service/search": {"service/store", "service/log", "descriptor"},
    "service/library": {"service/search", "service/store", "service/log", "descriptor"},
    "service/indexing": {"service/search", "service/store", "service/log", "descriptor"},
    "service/http": {"service/log"},
    "service/web": set(),
    "service/wire": {"service/library", "service/search", "service/store", "service/http", "service/web",
                     "service/log", "protocol", "descriptor"},
    "service/media": {"service/store", "service/http", "service/log"},
    "service/api": {"service/wire", "service/library", "service/search", "service/store", "service/http",
                    "service/media", "service/log", "protocol", "descriptor"},
    "service/monitoring": {"service/library", "service/search", "service/store", "service/http", "service/log"},
}
SERVICE_LAYERS["service"] = set(SERVICE_LAYERS) | {"protocol", "descriptor"}
FOLDERS = CLIENT + list(SERVICE_LAYERS)
# The one folder that may include the HTTP library.
BOOST_FOLDER = "service/http"
BOOST_HEADER = re.compile(r"#include\s*<boost/")
# Folders that must not include Qt Widgets.
WIDGET_FREE = {"descriptor", "core"}
# Headers of Qt Widgets: every class of the module, and the module header itself.
WIDGET_HEADER = re.compile(r"#include\s*<(QtWidgets(/.*)?|Q(Abstract\w*|Action\w*|Application|"
                           r"Box\w*|ButtonGroup|CheckBox|ComboBox|Dialog|FileDialog|Frame|GridLayout|"
                           r"GroupBox|HBoxLayout|Label|Layout|LineEdit|ListWidget|MainWindow|Menu\w*|"
                           r"MessageBox|PlainTextEdit|PushButton|ScrollArea|SizePolicy|StatusBar|Style\w*|"
                           r"TextEdit|ToolBar|VBoxLayout|Widget\w*|Splitter|TabWidget))>")
LOCAL = re.compile(r'#include\s*"([^"]+)"')


def main():
    root = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent)
    owner = {}
    files = {}
    for folder in FOLDERS:
        for path in sorted((root / folder).glob("*")):
            if path.suffix in (".h", ".cpp"):
                owner[path.name] = folder
                files[path] = folder
    faults = []
    file_edges = {}
    folder_edges = {folder: set() for folder in FOLDERS}
    for path, folder in files.items():
        text = path.read_text(encoding="utf-8")
        if folder in WIDGET_FREE or folder.startswith("service"):
            for match in WIDGET_HEADER.finditer(text):
                faults.append(f"{path.relative_to(root)} includes the widget header <{match.group(1)}>")
        if folder != BOOST_FOLDER and BOOST_HEADER.search(text):
            faults.append(f"{path.relative_to(root)} includes Boost, which only {BOOST_FOLDER}/ may")
        targets = [name for name in LOCAL.findall(text) if name in owner]
        file_edges[path.name] = {name for name in targets if name != path.name}
        for name in targets:
            if owner[name] != folder:
                folder_edges[folder].add(owner[name])

    def find_cycle(graph):
        state = {}
        stack = []

        def visit(node):
            state[node] = 1
            stack.append(node)
            for nxt in sorted(graph.get(node, ())):
                if state.get(nxt) == 1:
                    return stack[stack.index(nxt):] + [nxt]
                if nxt not in state:
                    found = visit(nxt)
                    if found:
                        return found
            stack.pop()
            state[node] = 2
            return None

        for node in sorted(graph):
            if node not in state:
                found = visit(node)
                if found:
                    return found
        return None

    # A .cpp and its own header are one unit.
    units = {}
    for name, targets in file_edges.items():
        unit = Path(name).stem
        units.setdefault(unit, set()).update(Path(t).stem for t in targets if Path(t).stem != unit)
    for graph, kind in ((units, "files"), (folder_edges, "folders")):
        cycle = find_cycle(graph)
        if cycle:
            faults.append(f"include cycle between {kind}: " + " -> ".join(cycle))

    for folder, allowed in SERVICE_LAYERS.items():
        for target in sorted(folder_edges[folder] - allowed):
            faults.append(f"{folder}/ includes {target}/, which is not below it")
    for folder in CLIENT:
        for target in sorted(folder_edges[folder]):
            if target.startswith("service"):
                faults.append(f"{folder}/ includes {target}/: the client shares only protocol/ and descriptor/")

    for folder in FOLDERS:
        print(f"{folder:18} -> {', '.join(sorted(folder_edges[folder])) or '(nothing of ours)'}")
    for fault in faults:
        print("FAULT:", fault)
    print("include graph: " + ("faults found" if faults else
                               "no cycle; descriptor/ and core/ include no widget; the service's layers hold"))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
