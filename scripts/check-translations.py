#!/usr/bin/env python3
"""Checks that every translatable text of the client has its Russian form.

Usage: check-translations.py LUPDATE TS_FILE SOURCE_FOLDER...

The texts are taken from the sources as they stand (lupdate into a copy of TS_FILE), so a text
added to the code but not to the translation file counts as missing, as do unfinished, empty
and vanished entries. The translation file must also be exactly what lupdate makes of it:
regenerate it with the update_translations target.
"""
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree
from pathlib import Path


def main():
    if len(sys.argv) < 4:
        print(__doc__)
        return 2
    lupdate, ts_file, folders = sys.argv[1], Path(sys.argv[2]), sys.argv[3:]
    with tempfile.TemporaryDirectory() as folder:
        copy = Path(folder) / ts_file.name
        shutil.copyfile(ts_file, copy)
        run = subprocess.run([lupdate, "-silent", "-extensions", "cpp,h", "-locations", "none", "-no-obsolete",
                              *folders, "-ts", str(copy)], capture_output=True, text=True)
        if run.returncode != 0:
            print(run.stdout + run.stderr)
            print("lupdate failed")
            return 1
        faults = []
        for context in ElementTree.parse(copy).getroot().iter("context"):
            name = context.findtext("name")
            for message in context.iter("message"):
                source = message.findtext("source")
                translation = message.find("translation")
                kind = translation.get("type") if translation is not None else "missing"
                text = "".join(translation.itertext()) if translation is not None else ""
                if kind in ("unfinished", "vanished", "obsolete", "missing") or not text.strip():
                    faults.append(f"{name}: \"{source}\" has no Russian form")
        if copy.read_bytes() != ts_file.read_bytes():
            faults.append(f"{ts_file} is not what lupdate makes of the sources; build update_translations")
    for fault in faults:
        print(fault)
    print(f"{len(faults)} fault(s)" if faults else "every text has its Russian form")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
