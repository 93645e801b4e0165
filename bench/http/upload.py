#!/usr/bin/env python3
"""Upload searches over HTTPS: the time of one search of a 1920x1080 JPEG (decode, describe,
search; the answer's took_ms) with the service on one core, and the desktop client's finds
while 64 uploads come at once.

    bench/http/upload.py --build build/dev [--library DB --picture FILE] [--count 200] [--seconds 10]

Without --library it makes a one-film library from a generated clip (as bench/reliability) and
uploads one of its frames scaled to 1920x1080. Loopback only; stops the service it started.
"""
import argparse
import http.client
import json
import os
import runpy
import ssl
import subprocess
import tempfile
import threading
import time
import types

here = os.path.dirname(os.path.abspath(__file__))
reliability = types.SimpleNamespace(**runpy.run_path(os.path.join(here, "..", "reliability", "run.py")))


def frame_as_jpeg(clip, picture):
    reliability.run(["ffmpeg", "-v", "error", "-y", "-ss", "4", "-i", clip, "-frames:v", "1",
                     "-vf", "scale=1920:1080:flags=bicubic", "-q:v", "3", picture])


def upload(connection, picture, query="top=5"):
    connection.request("POST", "/api/v1/search?" + query, picture, {"Content-Type": "image/jpeg"})
    reply = connection.getresponse()
    return reply.status, reply.read()


def sequential_uploads(port, cafile, picture, count):
    context = ssl.create_default_context(cafile=cafile)
    connection = http.client.HTTPSConnection("localhost", port, context=context, timeout=30)
    took, round_trips, found = [], [], 0
    for _ in range(count):
        started = time.perf_counter()
        status, body = upload(connection, picture)
        round_trips.append((time.perf_counter() - started) * 1000)
        if status != 200:
            raise RuntimeError(f"upload answered {status}: {body[:200]!r}")
        answer = json.loads(body)
        took.append(answer["took_ms"])
        found += bool(answer["results"])
    connection.close()
    return took, round_trips, found


def crowd(port, cafile, picture, uploaders, seconds, outcomes, wait_as_told):
    """uploaders clients, each uploading again as soon as answered (after a 503, when wait_as_told,
    once its Retry-After has passed), for seconds. They come from
    127.0.1.1, so the service's cap of connections per address does not count the finds' one."""
    lock = threading.Lock()
    deadline = time.time() + seconds

    def one():
        context = ssl.create_default_context(cafile=cafile)
        connection = None
        while time.time() < deadline:
            try:
                if connection is None:
                    connection = http.client.HTTPSConnection("localhost", port, context=context, timeout=30,
                                                             source_address=("127.0.1.1", 0))
                status, _ = upload(connection, picture)
            except Exception:
                status, connection = "failed", None
            with lock:
                outcomes[status] = outcomes.get(status, 0) + 1
            if status == 503 and wait_as_told:
                time.sleep(1)  # Retry-After

    threads = [threading.Thread(target=one) for _ in range(uploaders)]
    for thread in threads:
        thread.start()
    return threads


def find_times(service):
    """Server-side milliseconds of every find logged so far; a line still being written is
    left for the next look."""
    service.log.flush()
    service.log.seek(0)
    times = []
    for line in service.log:
        if '"path":"/v4/en/find.php"' in line and '"ms":' in line:
            try:
                times.append(json.loads(line)["ms"])
            except ValueError:
                pass
    return times


def finds(service, body, seconds, cafile):
    results = {"latencies": [], "answered": 0, "wrong": 0, "failed": 0}
    before = len(find_times(service))
    reliability.well_behaved_client(service.https_port, body, seconds, cafile, results)
    return results, find_times(service)[before:]


def row(name, results, server):
    p = reliability.percentile
    return (f"| {name} | {results['answered']} | {results['failed'] + results['wrong']} | "
            f"{p(results['latencies'], 0.5):.2f} | {p(results['latencies'], 0.99):.2f} | "
            f"{p(server, 0.5):.2f} | {p(server, 0.99):.2f} |")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build/dev")
    parser.add_argument("--library")
    parser.add_argument("--picture")
    parser.add_argument("--count", type=int, default=200)
    parser.add_argument("--seconds", type=int, default=10)
    parser.add_argument("--uploaders", type=int, default=64)
    parser.add_argument("--ignore-retry-after", action="store_true",
                        help="uploaders send again at once after a 503")
    options = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="hollowmere-upload-") as folder:
        reliability.make_certificate(folder)
        cafile = os.path.join(folder, "cert.pem")
        if options.library:
            database, picture_file = options.library, options.picture
        else:
            database, clip = reliability.make_library(options.build, folder)
            picture_file = os.path.join(folder, "frame-1080p.jpg")
            frame_as_jpeg(clip, picture_file)
        picture = open(picture_file, "rb").read()
        body = reliability.query_body(database)

        # One search at a time, the service on one core.
        service = reliability.Service(options.build, database, folder, [])
        try:
            subprocess.run(["taskset", "-a", "-p", "-c", "0", str(service.process.pid)], check=True,
                           stdout=subprocess.DEVNULL)
            sequential_uploads(service.https_port, cafile, picture, 10)  # warm
            took, round_trips, found = sequential_uploads(service.https_port, cafile, picture, options.count)
        finally:
            service.stop()
        p = reliability.percentile
        print(f"1920x1080 JPEG of {len(picture)} bytes, {options.count} uploads one after another, the service on "
              f"one core; found in {found}")
        print("| | p50 ms | p90 ms | p99 ms |")
        print("|---|---|---|---|")
        print(f"| took_ms (decode, describe, search) | {p(took, 0.5):.2f} | {p(took, 0.9):.2f} | {p(took, 0.99):.2f} |")
        print(f"| the client's round trip | {p(round_trips, 0.5):.2f} | {p(round_trips, 0.9):.2f} | "
              f"{p(round_trips, 0.99):.2f} |")

        # The desktop client's finds alone, then beside a crowd of uploads (default threads).
        service = reliability.Service(options.build, database, folder, [])
        try:
            alone, alone_server = finds(service, body, options.seconds, cafile)
            outcomes = {}
            threads = crowd(service.https_port, cafile, picture, options.uploaders, options.seconds, outcomes,
                            not options.ignore_retry_after)
            crowded, crowded_server = finds(service, body, options.seconds, cafile)
            for thread in threads:
                thread.join()
        finally:
            service.stop()
        print()
        print(f"finds of one kept-alive client, {options.seconds} s each")
        print("| | finds | failed | client p50 ms | client p99 ms | server p50 ms | server p99 ms |")
        print("|---|---|---|---|---|---|---|")
        print(row("alone", alone, alone_server))
        waiting = "sending again at once after a 503" if options.ignore_retry_after else "waiting as Retry-After says"
        print(row(f"with {options.uploaders} uploaders at once, {waiting}", crowded, crowded_server))
        print(f"uploads meanwhile by status: {dict(sorted((str(k), v) for k, v in outcomes.items()))}")


if __name__ == "__main__":
    main()
