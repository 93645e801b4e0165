#!/usr/bin/env python3
"""Finds per second over HTTPS with keep-alive, measured with wrk (8 connections, 20 s by
default), and the time an ordinary kept-alive client waits beyond the handler's time.

    bench/http/run.py --build build/dev [--library DB --body FILE] [--seconds 20]

Without --library it makes a one-film library from a generated clip (as bench/reliability).
Loopback only; stops the service it started.
"""
import argparse
import os
import re
import runpy
import subprocess
import sys
import tempfile
import time
import types

here = os.path.dirname(os.path.abspath(__file__))
# The certificate, library and query helpers are shared with the hostile-clients bench.
reliability = types.SimpleNamespace(**runpy.run_path(os.path.join(here, "..", "reliability", "run.py")))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build/dev")
    parser.add_argument("--library")
    parser.add_argument("--body")
    parser.add_argument("--seconds", type=int, default=20)
    parser.add_argument("--connections", type=int, default=8)
    parser.add_argument("--wrk-threads", type=int, default=2)
    parser.add_argument("--service-option", action="append", default=[])
    options = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="hollowmere-http-") as folder:
        reliability.make_certificate(folder)
        if options.library:
            database = options.library
            body = open(options.body).read().strip() if options.body else reliability.query_body(options.library)
        else:
            database, _ = reliability.make_library(options.build, folder)
            body = reliability.query_body(database)
        body_file = os.path.join(folder, "find-body.txt")
        with open(body_file, "w") as out:
            out.write(body)
        service = reliability.Service(options.build, database, folder, options.service_option)
        try:
            # An ordinary kept-alive client, one find at a time: its wait against the handler's.
            results = {"latencies": [], "answered": 0, "wrong": 0, "failed": 0}
            before = len(service.find_times())
            reliability.well_behaved_client(service.https_port, body, 5, os.path.join(folder, "cert.pem"), results)
            server = service.find_times()[before:]
            print(f"one kept-alive client, 5 s: {results['answered']} finds, failed {results['failed'] + results['wrong']}; "
                  f"client p50 {reliability.percentile(results['latencies'], 0.5):.2f} ms, "
                  f"p99 {reliability.percentile(results['latencies'], 0.99):.2f} ms; "
                  f"server p50 {reliability.percentile(server, 0.5):.2f} ms, "
                  f"p99 {reliability.percentile(server, 0.99):.2f} ms")
            command = ["wrk", f"-t{options.wrk_threads}", f"-c{options.connections}", f"-d{options.seconds}s",
                       "--latency", "-s", os.path.join(here, "find.lua"),
                       f"https://127.0.0.1:{service.https_port}/v4/en/find.php"]
            print("$ FIND_BODY=find-body.txt " + " ".join(command[:-1]) + " https://127.0.0.1:PORT/v4/en/find.php")
            output = subprocess.run(command, env=dict(os.environ, FIND_BODY=body_file), check=True,
                                    stdout=subprocess.PIPE, text=True).stdout
            print(output)
            rss = reliability.resident_kb(service.process.pid) / 1024
            print(f"service resident memory after the run: {rss:.1f} MB")
        finally:
            service.stop()


if __name__ == "__main__":
    sys.exit(main())
