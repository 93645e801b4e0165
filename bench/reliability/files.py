#!/usr/bin/env python3
"""Changes the files under a running hollowmere-service while finds run, and prints what it
survived: the frame index truncated, overwritten and flipped in place (--rounds of each), and
the library deleted and made anew (how long until the new one is answered).

    bench/reliability/files.py --build build/dev [--rounds 20]

Loopback only; the service and its library are made in a temporary folder and stopped.
"""
import argparse
import http.client
import json
import os
import shutil
import ssl
import subprocess
import sys
import tempfile
import threading
import time

# The hostile-client bench beside this file holds the service, library and certificate helpers.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run as reliability  # noqa: E402


def find(port, body, cafile):
    context = ssl.create_default_context(cafile=cafile)
    connection = http.client.HTTPSConnection("127.0.0.1", port, context=context, timeout=10)
    connection.request("POST", "/v4/en/find.php", body, {"Content-Type": "application/x-www-form-urlencoded"})
    answer = json.loads(connection.getresponse().read())
    connection.close()
    return answer


def damage(path, form, backup):
    with open(path, "r+b") as index:
        if form == "truncate":
            index.truncate(os.path.getsize(path) // 3)
        elif form == "overwrite":
            index.truncate(0)
            index.write(backup[: len(backup) // 2])
        else:
            index.seek(len(backup) // 2)
            index.write(bytes(~byte & 0xFF for byte in backup[len(backup) // 2: len(backup) // 2 + 64]))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build/dev")
    parser.add_argument("--rounds", type=int, default=20)
    options = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="hollowmere-files-") as folder:
        reliability.make_certificate(folder)
        database, _ = reliability.make_library(options.build, folder)
        body = reliability.query_body(database)
        index = database + ".index"
        backup = open(index, "rb").read()
        service = reliability.Service(options.build, database, folder, [])
        cafile = os.path.join(folder, "cert.pem")
        title = find(service.https_port, body, cafile).get("title")
        stop = threading.Event()
        counts = {"finds": 0, "wrong": 0, "failed": 0}

        def finder():
            while not stop.is_set():
                try:
                    counts["finds"] += 1
                    if find(service.https_port, body, cafile).get("title") != title:
                        counts["wrong"] += 1
                except Exception:
                    counts["failed"] += 1

        client = threading.Thread(target=finder)
        client.start()
        print("| fault | rounds | service alive | finds | wrong | failed | damage lines logged |")
        print("|---|---|---|---|---|---|---|")
        try:
            for form in ("truncate", "overwrite", "flip"):
                before = dict(counts)
                service.log.seek(0)
                logged_before = service.log.read().count("is damaged")
                for _ in range(options.rounds):
                    damage(index, form, backup)
                    time.sleep(1.2)
                    with open(index, "r+b") as restored:  # put back in place, as cp would
                        restored.truncate(0)
                        restored.write(backup)
                    time.sleep(1.2)
                service.log.seek(0)
                logged = service.log.read().count("is damaged") - logged_before
                alive = service.process.poll() is None
                print(f"| index {form} in place | {options.rounds} | {'yes' if alive else 'NO'} | "
                      f"{counts['finds'] - before['finds']} | {counts['wrong'] - before['wrong']} | "
                      f"{counts['failed'] - before['failed']} | {logged} |", flush=True)
            stop.set()
            client.join()

            # The library deleted and made anew from another clip.
            for suffix in ("", "-wal", "-shm", ".index"):
                if os.path.exists(database + suffix):
                    os.remove(database + suffix)
            clip = os.path.join(folder, "other", "Other.Clip.2021.mkv")
            os.makedirs(os.path.dirname(clip))
            reliability.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "mandelbrot=size=320x180:rate=25",
                             "-t", "8", "-c:v", "mpeg4", "-q:v", "3", clip])
            reliability.run([os.path.join(options.build, "service", "hollowmere-index"), "--db", database,
                             os.path.dirname(clip)])
            indexed = time.time()
            new_body = reliability.query_body(database)
            seconds = None
            while time.time() - indexed < 10:
                if find(service.https_port, new_body, cafile).get("result"):
                    seconds = time.time() - indexed
                    break
                time.sleep(0.05)
            old = find(service.https_port, body, cafile).get("result")
            print(f"| library replaced | 1 | {'yes' if service.process.poll() is None else 'NO'} | "
                  f"new one answered after {seconds if seconds is None else round(seconds, 2)} s | "
                  f"old film still answered: {old} | | |")
        finally:
            stop.set()
            service.stop()


if __name__ == "__main__":
    sys.exit(main())
