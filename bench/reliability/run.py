#!/usr/bin/env python3
"""Replays hostile clients against a running hollowmere-service while a well-behaved client
sends finds, and prints one table row per case: finds answered, latency, resident memory.

Loopback only; every case runs for a fixed time and the script stops the service it started.

    bench/reliability/run.py --build build/dev [--seconds 10] [--library DB]
    bench/reliability/run.py --build build/dev --crowd [--seconds 30] [--settle 60]

Without --library it makes a one-film library from a generated clip. Attackers come from
their own loopback addresses (127.0.x.y), each holding fewer connections than the per-address
cap, so the cap does not simply turn them away: what is measured is the front end itself.
"""
import argparse
import asyncio
import http.client
import os
import re
import socket
import sqlite3
import ssl
import statistics
import subprocess
import sys
import tempfile
import threading
import time

# The certificate, the service's start and stop and run() are shared with the other Python
# benches and tests.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "support"))
import hollowmere_service  # noqa: E402
from hollowmere_service import make_certificate, run  # noqa: E402,F401


def make_library(build, folder):
    clip = os.path.join(folder, "films", "Bench.Clip.2020.mkv")
    os.makedirs(os.path.dirname(clip))
    run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25", "-t", "8",
         "-vf", "hue=h=50*t", "-c:v", "mpeg4", "-q:v", "3", clip])
    database = os.path.join(folder, "library.db")
    run([os.path.join(build, "service", "hollowmere-index"), "--db", database, os.path.dirname(clip)])
    return database, clip


def query_body(database):
    """A find for a stored frame from the middle of the library, as the client posts it."""
    with sqlite3.connect(f"file:{database}?mode=ro", uri=True) as connection:
        count = connection.execute("SELECT count(*) FROM frames").fetchone()[0]
        (values,) = connection.execute("SELECT descriptor FROM frames LIMIT 1 OFFSET ?", (count // 2,)).fetchone()
    descriptor = "3," + "".join(f"{value}," for value in values)
    return "query=" + descriptor.replace(",", "%2C") + "&application=Hollowmere+for+Windows%2C+Version+1.0"


def resident_kb(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def Service(build, database, folder, extra):
    """The build's hollowmere-service with the certificate in folder (make_certificate)."""
    return hollowmere_service.Service(hollowmere_service.program(build), database, folder, extra)


def percentile(values, fraction):
    if not values:
        return float("nan")
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def well_behaved_client(port, body, seconds, cafile, results):
    """Sequential finds on one kept-alive HTTPS connection; a broken connection is opened again."""
    context = ssl.create_default_context(cafile=cafile)
    deadline = time.time() + seconds
    connection = None
    while time.time() < deadline:
        started = time.perf_counter()
        try:
            if connection is None:
                connection = http.client.HTTPSConnection("localhost", port, context=context, timeout=30)
            connection.request("POST", "/v4/en/find.php", body,
                               {"Content-Type": "application/x-www-form-urlencoded; charset=utf-8"})
            answer = connection.getresponse().read()
            elapsed = (time.perf_counter() - started) * 1000
            results["latencies"].append(elapsed)
            results["answered" if b'"result":true' in answer else "wrong"] += 1
        except Exception:
            results["failed"] += 1
            connection = None


async def hold(address, port, count, tls_context, stop, behaviour):
    """Keeps count connections of one behaviour open from address until stop is set."""
    async def one():
        while not stop.is_set():
            try:
                if behaviour == "idle tls":
                    reader, writer = await asyncio.open_connection(
                        "127.0.0.1", port, ssl=tls_context, server_hostname="localhost", local_addr=(address, 0))
                    await asyncio.wait([asyncio.ensure_future(reader.read(1)),
                                        asyncio.ensure_future(stop.wait())], return_when=asyncio.FIRST_COMPLETED)
                elif behaviour == "silent tcp":
                    reader, writer = await asyncio.open_connection("127.0.0.1", port, local_addr=(address, 0))
                    await asyncio.wait([asyncio.ensure_future(reader.read(1)),
                                        asyncio.ensure_future(stop.wait())], return_when=asyncio.FIRST_COMPLETED)
                elif behaviour == "slowloris":
                    reader, writer = await asyncio.open_connection(
                        "127.0.0.1", port, ssl=tls_context, server_hostname="localhost", local_addr=(address, 0))
                    head = b"POST /v4/en/find.php HTTP/1.1\r\nHost: localhost\r\nX-Slow: " + b"a" * 10000
                    for byte in head:
                        if stop.is_set() or reader.at_eof():
                            break
                        writer.write(bytes([byte]))
                        await writer.drain()
                        await asyncio.sleep(1)
                elif behaviour == "huge headers":
                    reader, writer = await asyncio.open_connection(
                        "127.0.0.1", port, ssl=tls_context, server_hostname="localhost", local_addr=(address, 0))
                    writer.write(b"POST /v4/en/find.php HTTP/1.1\r\nHost: localhost\r\n")
                    line = b"X-Header-Line: vvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvv\r\n"
                    chunk = line * 1000  # 100 KB
                    for _ in range(300):  # 30 MB
                        if stop.is_set():
                            break
                        writer.write(chunk)
                        await writer.drain()
                    writer.write(b"\r\n")
                    await writer.drain()
                    await reader.read()
                writer.close()
            except (OSError, ssl.SSLError, asyncio.IncompleteReadError, ConnectionError):
                await asyncio.sleep(0.05)
    await asyncio.gather(*(one() for _ in range(count)))


def attackers(plan, ports, cafile, stop_event, ready):
    async def main():
        stop = asyncio.Event()
        context = ssl.create_default_context(cafile=cafile)
        tasks = []
        for behaviour, total, side, subnet in plan:
            port = ports[side]
            per_address = 32
            for index in range(0, total, per_address):
                address = f"127.0.{subnet}.{index // per_address + 1}"
                tasks.append(asyncio.ensure_future(
                    hold(address, port, min(per_address, total - index), context, stop, behaviour)))
        ready.set()
        while not stop_event.is_set():
            await asyncio.sleep(0.1)
        stop.set()
        if tasks:  # the case without attackers has none
            await asyncio.wait(tasks, timeout=10)
    asyncio.run(main())


CASES = [
    ("no attack", []),
    ("256 idle TLS connections", [("idle tls", 256, "https", 1)]),
    ("256 silent TCP connections", [("silent tcp", 128, "https", 2), ("silent tcp", 128, "http", 3)]),
    ("16 slowloris clients", [("slowloris", 16, "https", 4)]),
    ("4 clients sending 30 MB of headers", [("huge headers", 4, "https", 5)]),
    ("all of the above at once", [("idle tls", 256, "https", 1), ("silent tcp", 128, "https", 2),
                                  ("silent tcp", 128, "http", 3), ("slowloris", 16, "https", 4),
                                  ("huge headers", 4, "https", 5)]),
]


def health_prober(port, stop, results):
    """GET /healthz on the plain port ten times a second, each on a new connection, as monitoring does."""
    while not stop.is_set():
        started = time.perf_counter()
        try:
            connection = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
            connection.request("GET", "/healthz")
            status = connection.getresponse().status
            connection.close()
            results["latencies"].append((time.perf_counter() - started) * 1000)
            if status != 200:
                results["failed"] += 1
        except Exception:
            results["failed"] += 1
        time.sleep(0.1)


def crowd(service, ports, cafile, body, folder, options):
    """Every attack at once and a local load tool's 64 connections; /healthz and memory throughout."""
    body_file = os.path.join(folder, "find-body.txt")
    with open(body_file, "w") as file:
        file.write(body)
    start = resident_kb(service.process.pid)
    stop, ready = threading.Event(), threading.Event()
    attack = threading.Thread(target=attackers, args=(CASES[-1][1], ports, cafile, stop, ready))
    attack.start()
    ready.wait()
    probe_stop = threading.Event()
    health = {"latencies": [], "failed": 0}
    prober = threading.Thread(target=health_prober, args=(ports["http"], probe_stop, health))
    prober.start()
    load = subprocess.Popen(
        ["wrk", "-t1", "-c64", f"-d{options.seconds:g}s", "-s",
         os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "http", "find.lua"),
         f"https://127.0.0.1:{ports['https']}/v4/en/find.php"],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env={**os.environ, "FIND_BODY": body_file})
    peak = start
    while load.poll() is None:
        peak = max(peak, resident_kb(service.process.pid))
        time.sleep(0.1)
    wrk_output = load.stdout.read()
    stop.set()
    attack.join()
    probe_stop.set()
    prober.join()
    time.sleep(options.settle)
    after = resident_kb(service.process.pid)
    requests = re.search(r"Requests/sec:\s+([\d.]+)", wrk_output)
    print(f"start resident memory: {start / 1024:.1f} MB; the crowd ran {options.seconds:g} s\n")
    print("| /healthz probes | failed | slowest ms | p99 ms | wrk finds/s | peak RSS above start MB | "
          f"RSS above start {options.settle:g} s after MB |")
    print("|---|---|---|---|---|---|---|")
    latencies = health["latencies"]
    print(f"| {len(latencies)} | {health['failed']} | {max(latencies, default=float('nan')):.1f} | "
          f"{percentile(latencies, 0.99):.1f} | {requests.group(1) if requests else '?'} | "
          f"{(peak - start) / 1024:.1f} | {(after - start) / 1024:.1f} |", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build/dev")
    parser.add_argument("--library", help="a library database; made from a generated clip when omitted")
    parser.add_argument("--body", help="file with a find body; made from a stored frame when omitted")
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--service-option", action="append", default=[], help="passed on to the service")
    parser.add_argument("--crowd", action="store_true",
                        help="instead of the cases: every attack at once plus 64 connections of wrk from "
                             "127.0.0.1, /healthz probed all along, memory a minute after")
    parser.add_argument("--settle", type=float, default=60, help="with --crowd: seconds waited after the crowd")
    options = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="hollowmere-reliability-") as folder:
        make_certificate(folder)
        if options.library:
            database = options.library
            body = open(options.body).read().strip() if options.body else query_body(database)
        else:
            database, _ = make_library(options.build, folder)
            body = query_body(database)
        service = Service(options.build, database, folder, options.service_option)
        cafile = os.path.join(folder, "cert.pem")
        ports = {"https": service.https_port, "http": service.http_port}
        try:
            time.sleep(1)
            if options.crowd:
                crowd(service, ports, cafile, body, folder, options)
                return
            idle = resident_kb(service.process.pid)
            print(f"idle resident memory: {idle / 1024:.1f} MB; each case runs {options.seconds:g} s\n")
            print("| case | finds answered | failed | client p50 ms | client p99 ms | server find p50 ms | "
                  "p99 over find time ms | peak RSS above idle MB |")
            print("|---|---|---|---|---|---|---|---|")
            for name, plan in CASES:
                before = len(service.find_times())
                stop, ready = threading.Event(), threading.Event()
                attack = threading.Thread(target=attackers, args=(plan, ports, cafile, stop, ready))
                attack.start()
                ready.wait()
                time.sleep(1.5 if plan else 0)  # let the attack build up
                results = {"latencies": [], "answered": 0, "wrong": 0, "failed": 0}
                client = threading.Thread(target=well_behaved_client,
                                          args=(service.https_port, body, options.seconds, cafile, results))
                client.start()
                peak = idle
                while client.is_alive():
                    peak = max(peak, resident_kb(service.process.pid))
                    time.sleep(0.1)
                client.join()
                stop.set()
                attack.join()
                server = service.find_times()[before:]
                server_p50 = percentile(server, 0.5)
                client_p99 = percentile(results["latencies"], 0.99)
                print(f"| {name} | {results['answered']} | {results['failed'] + results['wrong']} | "
                      f"{percentile(results['latencies'], 0.5):.2f} | {client_p99:.2f} | {server_p50:.2f} | "
                      f"{client_p99 - server_p50:.2f} | {(peak - idle) / 1024:.1f} |", flush=True)
                time.sleep(2)  # let the deadlines clear what is left
        finally:
            service.stop()


if __name__ == "__main__":
    sys.exit(main())
