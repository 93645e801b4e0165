#!/usr/bin/python3
"""What checking a candidate frame on a small stored picture of it would bring.

The service stores 89 values a frame, so a reading that moves the picture in the screenshot
compares only the few cells that still fall on a sample. Were a 64 x 36 picture of each stored
frame kept, a candidate could be placed in the screenshot under many placements and described
as the client describes it, every cell inside the picture compared. This takes the screenshots
no reading answered (from hollowmere-accuracy --readings), places the best frame of each film
its readings found, and fits a score on the best placement's distance, the information of the
compared values, the lead over the next film and the share of cells compared.

Usage:
  bench/accuracy/frame-pictures.sh CLIPS PICTURES
  bench/accuracy/verify_placed.py READINGS.csv CLIPS PICTURES --every 8 --jobs 2 --placed OUT.csv
  bench/accuracy/verify_placed.py READINGS.csv CLIPS PICTURES --every 8 --from OUT.csv
"""
import argparse
import collections
import csv
import math
import multiprocessing
import os

import numpy as np

FORMS = ["lossless", "JPEG 30", "half", "1920 wide", "boxed 16:9", "boxed 4:3", "boxed 21:9", "crop 3%",
         "subtitles 1-3 lines", "logo, any corner", "gamma 0.7-1.4", "window", "window + JPEG",
         "drawn region", "crop 4-8%", "mirrored", "crop + subtitles"]
HARD_FORMS = "11,12,13,14,16"
# Clips of the set that show the same pictures as another clip, which the set counts as another
# film: the photo slideshow as VCD and as SVCD, two mecavideo experiments in one room, the two
# progress-bar screencasts. Naming one for the other is counted apart.
SAME_PICTURES = [{"k3b-data-k3bphotosvcd", "k3b-data-k3bphotovcd"},
                 {"python3-mecavideo-Force_constante", "python3-mecavideo-Principe_inertie"},
                 {"gnome-devel-docs-progressbar", "gnome-devel-docs-progressbar_fill"}]

# The service's answer threshold (similarity).
ANSWERED = 50


def lead_of(distance, rival):
    """The lead of the best film over the next, as the service's decision measures it."""
    return math.log((rival + 0.5) / (distance + 0.5))


# The descriptor's cells as rectangles, in screenshot heights from its centre: the twelve
# blocks of the central square, then the grid's squares half its spacing wide.
BLOCKS = [(1, 0), (0, 1), (1, 1), (2, 0), (2, 1), (3, 1), (0, 2), (1, 2), (1, 3), (2, 2), (3, 2), (2, 3)]
CELLS = np.array([(i / 4 - .5, (i + 1) / 4 - .5, j / 4 - .5, (j + 1) / 4 - .5) for i, j in BLOCKS] +
                 [((c - 5) / 7 - 1 / 28, (c - 5) / 7 + 1 / 28, (r - 3) / 7 - 1 / 28, (r - 3) / 7 + 1 / 28)
                  for r in range(7) for c in range(11)])
WIDTH, HEIGHT = 64, 36
LEAST_LEAD = 0.3  # the service's: the best film's distance (+0.5) 1.35 times smaller
LEAST_CELLS = 50  # a placement that leaves most of the picture out says nothing
# Placements: the picture's height in screenshot heights, and its centre.
COARSE = np.array([(s, x, y) for s in np.arange(0.74, 1.2601, 0.02) for x in np.arange(-0.06, 0.0601, 0.015)
                   for y in np.arange(-0.06, 0.1601, 0.015)])
FINE = np.array([(s, x, y) for s in np.arange(-0.02, 0.0201, 0.005) for x in np.arange(-0.015, 0.0151, 0.005)
                 for y in np.arange(-0.015, 0.0151, 0.005)])


def cells_of_width_class(width_class):
    first = {3: 0, 2: 1, 1: 2}[width_class]
    valid = np.ones(89, bool)
    for row in range(7):
        for column in range(11):
            valid[12 + row * 11 + column] = first <= column <= 10 - first
    return valid


def load_clip(pictures, name):
    raw = np.fromfile(f"{pictures}/{name}.rgb", np.uint8)
    count = raw.size // (64 * 36 * 3)
    brightness = raw[:count * 64 * 36 * 3].reshape(count, 36, 64, 3).astype(float).sum(3) / 3
    if WIDTH == 32:
        brightness = brightness.reshape(count, 18, 2, 32, 2).mean((2, 4))
    sums = np.zeros((count, HEIGHT + 1, WIDTH + 1))
    sums[:, 1:, 1:] = brightness.cumsum(1).cumsum(2)
    times = np.array([float(t) for t in open(f"{pictures}/{name}.pts")])[:count] * 1000
    fields = open(f"{pictures}/{name}.size").read().strip().rstrip(",").split(",")
    try:
        num, den = fields[2].split(":")
        pixel_aspect = float(num) / float(den) or 1.0
    except (IndexError, ValueError, ZeroDivisionError):
        pixel_aspect = 1.0
    return sums, times, int(fields[0]) * pixel_aspect / int(fields[1])


def area_means(sums, x0, x1, y0, y1):
    """Means over rectangles given in pixels: the table of sums is exact bilinearly within a pixel."""
    def integral(x, y):
        x = np.clip(x, 0, WIDTH)
        y = np.clip(y, 0, HEIGHT)
        left = np.minimum(np.floor(x).astype(int), WIDTH - 1)
        top = np.minimum(np.floor(y).astype(int), HEIGHT - 1)
        fx, fy = x - left, y - top
        return (sums[top, left] * (1 - fx) * (1 - fy) + sums[top, left + 1] * fx * (1 - fy) +
                sums[top + 1, left] * (1 - fx) * fy + sums[top + 1, left + 1] * fx * fy)
    return ((integral(x1, y1) - integral(x0, y1) - integral(x1, y0) + integral(x0, y0)) /
            np.maximum((x1 - x0) * (y1 - y0), 1e-9))


def placed(sums, aspect, query, valid, placements):
    """The distance of the query from the picture under each placement, the cells compared and
    the information (mean absolute deviation) of the query's compared values."""
    scale, px, py = placements[:, 0:1], placements[:, 1:2], placements[:, 2:3]
    u0 = (CELLS[None, :, 0] - px) / (scale * aspect) + .5
    u1 = (CELLS[None, :, 1] - px) / (scale * aspect) + .5
    v0 = (CELLS[None, :, 2] - py) / scale + .5
    v1 = (CELLS[None, :, 3] - py) / scale + .5
    inside = (u0 >= -0.003) & (u1 <= 1.003) & (v0 >= -0.003) & (v1 <= 1.003) & valid[None, :]
    predicted = area_means(sums, u0 * WIDTH, u1 * WIDTH, v0 * HEIGHT, v1 * HEIGHT)
    count = inside.sum(1)
    distance = np.where(count >= LEAST_CELLS,
                        (np.abs(predicted - query[None, :]) * inside).sum(1) / np.maximum(count, 1), 99.0)
    mean = (query[None, :] * inside).sum(1) / np.maximum(count, 1)
    information = (np.abs(query[None, :] - mean[:, None]) * inside).sum(1) / np.maximum(count, 1)
    return distance, count, information


def best_placement(sums, aspect, query, valid):
    distance, _, _ = placed(sums, aspect, query, valid, COARSE)
    around = COARSE[int(np.argmin(distance))] + FINE
    distance, count, information = placed(sums, aspect, query, valid, around)
    best = int(np.argmin(distance))
    return distance[best], count[best], information[best], around[best]


def read_unanswered(path, forms, every, offset=0):
    """The sampled screenshots of those forms that no reading answers, with their values and
    the best frame of each film their readings found."""
    answers = collections.OrderedDict()
    with open(path) as file:
        for row in csv.DictReader(file):
            if int(row["form"]) in forms:
                answers.setdefault(int(row["answer"]), []).append(row)
    chosen = []
    for k, (answer, rows) in enumerate(answers.items()):
        if k % every != offset or not rows[0]["query"] or int(rows[0]["similarity"]) >= ANSWERED:
            continue
        candidates = {}
        for r in rows:
            if int(r["film"]) > 0 and int(r["position_ms"]) >= 0:
                candidates.setdefault(int(r["film"]), set()).add(int(r["position_ms"]))
        right = {int(r["film"]) for r in rows if int(r["right"])}
        chosen.append((answer, int(rows[0]["form"]), int(rows[0]["in_library"]), int(rows[0]["clip"]),
                       [int(v) for v in rows[0]["query"].split()], candidates, right))
    return chosen


CLIPS = {}


def place_answer(job):
    (answer, form, in_library, clip, values, candidates, right), clip_names, pictures = job
    query = np.array(values[1:], float)
    valid = cells_of_width_class(values[0])
    lines = []
    for film, times in candidates.items():
        # A film is numbered one past the index of the clip it is indexed under.
        name = clip_names[film - 1]
        if name not in CLIPS:
            CLIPS[name] = load_clip(pictures, name)
        sums, frame_times, aspect = CLIPS[name]
        if len(frame_times) == 0:
            continue
        best = None
        for time in sorted(times)[:3]:
            frame = int(np.argmin(np.abs(frame_times - time)))
            found = best_placement(sums[frame], aspect, query, valid)
            if best is None or found[0] < best[0]:
                best = found
        distance, count, information, (s, x, y) = best
        lines.append(f"{answer},{form},{in_library},{clip},{film},{int(film in right)},{distance:.3f},{count},"
                     f"{information:.3f},{s:.3f},{x:.3f},{y:.3f}\n")
    return lines


def fit_logistic(x, y, steps=60):
    xb = np.hstack([x, np.ones((len(x), 1))])
    w = np.zeros(xb.shape[1])
    for _ in range(steps):
        p = 1 / (1 + np.exp(-np.clip(xb @ w, -30, 30)))
        gradient = xb.T @ (p - y) + 1e-3 * w
        hessian = (xb * (p * (1 - p))[:, None]).T @ xb + 1e-3 * np.eye(len(w))
        w -= np.linalg.solve(hessian, gradient)
    return w


def shows_same_pictures(clip_names, clip, film):
    pair = {os.path.splitext(clip_names[clip])[0], os.path.splitext(clip_names[film - 1])[0]}
    return pair in SAME_PICTURES


def report(path, every, clip_names):
    placed_by_answer = collections.defaultdict(list)
    with open(path) as file:
        for row in csv.DictReader(file):
            placed_by_answer[int(row["answer"])].append(row)
    features, labels, kinds = [], [], []
    for rows in placed_by_answer.values():
        rows.sort(key=lambda r: float(r["distance"]))
        best = rows[0]
        rival = min([float(r["distance"]) for r in rows[1:]] + [40.0])
        distance = float(best["distance"])
        features.append([math.log(distance + .5), math.log(float(best["information"]) + 1),
                         min(lead_of(distance, rival), 1.5), int(best["count"]) / 89])
        in_library, right = int(best["in_library"]), int(best["right"])
        labels.append(int(in_library and right))
        # As the service's rule: a film that does not lead the next one is no answer.
        kinds.append((int(best["form"]), in_library, right, lead_of(distance, rival) >= LEAST_LEAD,
                      shows_same_pictures(clip_names, int(best["clip"]), int(best["film"]))))
    x, y = np.array(features), np.array(labels, float)
    leading = np.array([k[3] for k in kinds])
    unanswered = collections.Counter(k[0] for k in kinds if k[1])
    strangers = sum(1 for k in kinds if not k[1])
    print(f"Screenshots placed (every {every}th unanswered one): {len(kinds)}; of films in the library "
          f"{sum(unanswered.values())}, of films not in it {strangers}.")
    print("Score = " + " + ".join(f"{v:.3f} {n}" for v, n in zip(
        fit_logistic(x[leading], y[leading]), ["ln(d + 0.5)", "ln(information + 1)", "min(lead, 1.5)", "cells/89", "1"])))
    print()
    print("Fitted and counted on all of them:")
    print()
    everyone = np.ones(len(kinds), bool)
    table(x, y, leading, kinds, [(everyone, everyone)], unanswered)
    # Fitted with its threshold on one half (by answer), counted on the other.
    halves = np.array([answer % 2 == 1 for answer in placed_by_answer])
    print()
    print("Fitted on one half of the screenshots, counted on the other (both ways, summed):")
    print()
    table(x, y, leading, kinds, [(halves, ~halves), (~halves, halves)], unanswered)


def answered_above(score, kinds, chosen, threshold):
    answered, wrong_in, wrong_out, same = collections.Counter(), 0, 0, 0
    for i in np.flatnonzero(chosen & (score >= threshold)):
        form, in_library, right, leads, same_pictures = kinds[i]
        if not leads:
            continue
        if in_library and right:
            answered[form] += 1
        elif in_library:
            wrong_in += 1
        else:
            wrong_out += 1
            same += same_pictures
    return answered, wrong_in, wrong_out, same


def threshold_for(score, kinds, chosen, allowed):
    """The lowest score that answers at most `allowed` strangers that are not one of the pairs."""
    others = sorted((score[i] for i in np.flatnonzero(chosen)
                     if not kinds[i][1] and kinds[i][3] and not kinds[i][4]), reverse=True)
    return others[allowed] + 1e-9 if len(others) > allowed else -np.inf


def table(x, y, leading, kinds, folds, unanswered):
    """For each fold (fitted on, counted on): the score and its threshold from the first, the
    answers they give in the second, summed over the folds."""
    print("| true strangers allowed | strangers answered (of them the same pictures) | wrong film (in library) | " +
          " | ".join(FORMS[f] + ": answered of unanswered" for f in sorted(unanswered)) + " |")
    print("|---" * (3 + len(unanswered)) + "|")
    xb = np.hstack([x, np.ones((len(x), 1))])
    strangers = sum(1 for k in kinds if not k[1])
    for allowed in (0, 2, 5):
        total, wrong_in, wrong_out, same = collections.Counter(), 0, 0, 0
        for fit_on, count_on in folds:
            score = xb @ fit_logistic(x[fit_on & leading], y[fit_on & leading])
            threshold = threshold_for(score, kinds, fit_on, allowed)
            answered, wi, wo, sm = answered_above(score, kinds, count_on, threshold)
            total.update(answered)
            wrong_in, wrong_out, same = wrong_in + wi, wrong_out + wo, same + sm
        print(f"| {allowed} | {wrong_out} ({same}) of {strangers} | {wrong_in} | " + " | ".join(
            f"{total[f]} of {unanswered[f]}" for f in sorted(unanswered)) + " |")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("readings")
    parser.add_argument("clips")
    parser.add_argument("pictures")
    parser.add_argument("--forms", default=HARD_FORMS)
    parser.add_argument("--every", type=int, default=8)
    parser.add_argument("--offset", type=int, default=0, help="place the screenshots k with k %% every == offset")
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--placed", help="write each candidate's best placement to this CSV")
    parser.add_argument("--from", dest="source", help="report from a CSV written by --placed")
    parser.add_argument("--half", action="store_true", help="place 32 x 18 pictures (2 x 2 means of the 64 x 36)")
    options = parser.parse_args()
    if options.half:
        global WIDTH, HEIGHT
        WIDTH, HEIGHT = 32, 18
    clip_names = sorted(n for n in os.listdir(options.clips) if not n.startswith("."))
    if options.source:
        report(options.source, options.every, clip_names)
        return
    chosen = read_unanswered(options.readings, {int(f) for f in options.forms.split(",")}, options.every,
                             options.offset)
    out = options.placed or "placed.csv"
    with open(out, "w") as file, multiprocessing.Pool(options.jobs) as pool:
        file.write("answer,form,in_library,clip,film,right,distance,count,information,scale,x,y\n")
        for lines in pool.imap(place_answer, [(c, clip_names, options.pictures) for c in chosen], chunksize=4):
            file.writelines(lines)
    report(out, options.every, clip_names)


if __name__ == "__main__":
    main()
