#!/usr/bin/env python3
"""The still and the preview of a search result: the first request, which cuts them from the film,
and a later one, which the disk cache answers. Times are the client's, over one kept-alive
HTTPS connection on loopback, from the request to the last byte of the answer.

    bench/http/preview.py --build build/dev [--moments 8] [--repeats 20] [--seconds 60]
                          [--size 1920x1080] [--gop 240] [--films FOLDER]

It makes a film-like H.264 clip (shots of moving colour gradients, a key frame at each cut and
at most every --gop frames at 24 a second, as films are often encoded: a cut may decode seconds
of frames before its scene), indexes it, starts the service
with an empty cache, searches a frame at each of --moments moments (the links come from the
answers) and fetches each still and preview first once, then --repeats times again.
"""
import argparse
import http.client
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "support"))
import hollowmere_service  # noqa: E402
from hollowmere_service import run  # noqa: E402


def duration(video):
    output = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", video],
                            check=True, capture_output=True, text=True).stdout
    return float(output.strip())


def existing_films(build, folder, films, moments):
    """A library of the videos in a folder (the demo's), and moments spread over each one."""
    database = os.path.join(folder, "library.db")
    run([hollowmere_service.program(build, "hollowmere-index"), "--db", database, films])
    videos = sorted(os.path.join(films, name) for name in os.listdir(films)
                    if name.rsplit(".", 1)[-1].lower() in ("avi", "mp4", "mkv", "mpg", "mov", "webm"))
    shots = [(video, (index + 0.5) * duration(video) / moments) for video in videos for index in range(moments)]
    return database, shots


def make_library(build, folder, options):
    films = os.path.join(folder, "films")
    os.makedirs(films)
    clip = os.path.join(films, "Bench.Film.2020.mkv")
    # Shots of moving colour gradients, each of its own colours, cut one after the other.
    shots = max(1, options.seconds // 8)
    sources = "".join(f"gradients=size={options.size}:rate=24:speed=0.03:seed={shot + 1}:d={options.seconds / shots}"
                      f"[s{shot}];" for shot in range(shots))
    joined = "".join(f"[s{shot}]" for shot in range(shots)) + f"concat=n={shots}:v=1:a=0,format=yuv420p[v]"
    run(["ffmpeg", "-v", "error", "-y", "-filter_complex", sources + joined, "-map", "[v]", "-c:v", "libx264",
         "-preset", "veryfast", "-crf", "23", "-g", str(options.gop), clip])
    database = os.path.join(folder, "library.db")
    run([hollowmere_service.program(build, "hollowmere-index"), "--db", database, films])
    return database, clip


def cpu_seconds(pid):
    """The process's user and system time: a cut's own cost, whatever else runs on the machine."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def timed_get(connection, path):
    began = time.perf_counter()
    connection.request("GET", path)
    response = connection.getresponse()
    body = response.read()
    elapsed = (time.perf_counter() - began) * 1000
    if response.status != 200:
        raise RuntimeError(f"GET {path}: {response.status} {body[:200]!r}")
    return elapsed, len(body)


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build/dev")
    parser.add_argument("--moments", type=int, default=8)
    parser.add_argument("--repeats", type=int, default=20)
    parser.add_argument("--seconds", type=int, default=60)
    parser.add_argument("--size", default="1920x1080")
    parser.add_argument("--gop", type=int, default=240)
    parser.add_argument("--films", help="a folder of videos to use instead of the generated clip (--moments each)")
    options = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="hollowmere-preview-") as folder:
        if options.films:
            database, moments = existing_films(options.build, folder, options.films, options.moments)
        else:
            database, clip = make_library(options.build, folder, options)
            moments = [(clip, (index + 0.5) * options.seconds / options.moments) for index in range(options.moments)]
        service = hollowmere_service.Service(hollowmere_service.program(options.build), database, folder,
                                             ["--media-cache", os.path.join(folder, "scene-cache")])
        try:
            connection = http.client.HTTPSConnection("localhost", service.https_port, context=service.context(),
                                                     timeout=60)
            links = []
            for index, (video, seconds) in enumerate(moments):
                shot = os.path.join(folder, f"shot{index}.jpg")
                run(["ffmpeg", "-v", "error", "-y", "-ss", f"{seconds:.2f}", "-i", video, "-frames:v", "1",
                     "-q:v", "2", shot])
                with open(shot, "rb") as picture:
                    connection.request("POST", "/api/v1/search?top=1", body=picture.read(),
                                       headers={"Content-Type": "image/jpeg"})
                answer = json.loads(connection.getresponse().read())
                if answer.get("results"):
                    links.append(answer["results"][0])
            if not links:
                raise RuntimeError("no frame of the clip was found")
            rows = {}
            for kind in ("still", "preview"):
                first, again, sizes, cpu = [], [], [], []
                for result in links:
                    before = cpu_seconds(service.process.pid)
                    elapsed, size = timed_get(connection, result[kind])
                    cpu.append((cpu_seconds(service.process.pid) - before) * 1000)
                    first.append(elapsed)
                    sizes.append(size)
                for result in links:
                    for _ in range(options.repeats):
                        again.append(timed_get(connection, result[kind])[0])
                rows[kind] = (first, cpu, again, sizes)
        finally:
            service.stop()

    if options.films:
        print(f"films: the videos in {options.films}, {options.moments} moments each")
    else:
        print(f"clip: {options.size}, {options.seconds} s at 24 frames a second, H.264 with a key frame at "
              f"each cut and at most every {options.gop} frames")
    print(f"{len(links)} of {len(moments)} frames found; each cached cut fetched {options.repeats} times")
    print(f"load average while it ran: {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")
    print("| what | first (cut) p50 | first max | cut CPU p50 | cached p50 | cached p99 | size p50 |")
    print("|---|---|---|---|---|---|---|")
    for kind, (first, cpu, again, sizes) in rows.items():
        print(f"| {kind} | {statistics.median(first):.0f} ms | {max(first):.0f} ms | {statistics.median(cpu):.0f} ms | "
              f"{statistics.median(again):.2f} ms | {percentile(again, 0.99):.2f} ms | "
              f"{statistics.median(sizes) / 1024:.0f} KiB |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
