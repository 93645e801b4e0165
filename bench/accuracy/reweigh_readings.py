#!/usr/bin/python3
"""What weighing the placement readings' own evidence anew could still answer.

Takes the screenshots no reading answers (hollowmere-accuracy --readings), fits a logistic score
on their placement readings (a window, strips, a crop) with more of what each reading knows,
and counts the right films it would add at a few numbers of strangers answered.

Usage: bench/accuracy/reweigh_readings.py READINGS.csv
"""
import collections
import csv
import math
import sys

import numpy as np

from verify_placed import ANSWERED, FORMS, fit_logistic, lead_of

REFRAMED = 4
# Features: ln(d + 0.5), ln(information + 1), min(lead, 1.5), values compared / 89,
# ln(d + 0.5) - ln(d as is + 0.5), the same film as is.
SETS = [("the service's own three", [0, 1, 2]), ("and the values compared", [0, 1, 2, 3]),
        ("and the distance as is", [0, 1, 2, 3, 4]), ("and the film as is", [0, 1, 2, 3, 4, 5])]


def main():
    answers = collections.OrderedDict()
    with open(sys.argv[1]) as file:
        for row in csv.DictReader(file):
            answers.setdefault(int(row["answer"]), []).append(row)
    rows, labels, owners = [], [], []
    unanswered, found_by_some = collections.Counter(), collections.Counter()
    for answer, readings in answers.items():
        if int(readings[0]["similarity"]) >= ANSWERED:
            continue
        if int(readings[0]["in_library"]):
            unanswered[int(readings[0]["form"])] += 1
            found_by_some[int(readings[0]["form"])] += any(int(r["right"]) for r in readings)
        as_is = readings[0]
        for r in readings:
            if int(r["kind"]) != REFRAMED or int(r["film"]) <= 0:
                continue
            distance, rival = float(r["distance"]), float(r["rival"])
            rows.append([math.log(distance + .5), math.log(float(r["information"]) + 1),
                         min(lead_of(distance, rival), 1.5), int(r["compared"]) / 89,
                         math.log(distance + .5) - math.log(float(as_is["distance"]) + .5),
                         float(r["film"] == as_is["film"])])
            labels.append(int(int(r["in_library"]) and int(r["right"])))
            owners.append((answer, int(r["in_library"]), int(r["right"])))
    x, y = np.array(rows), np.array(labels, float)
    print("| form | unanswered, film in library (blank pictures among them) | of them the right film best in some reading |")
    print("|---|---|---|")
    for form in sorted(unanswered):
        print(f"| {FORMS[form]} | {unanswered[form]} | {found_by_some[form]} |")
    print()
    print(f"Placement readings of unanswered screenshots: {len(y)}, of the right film {int(y.sum())}.")
    print()
    print("| features | right films added, strangers <= 5 | <= 10 | <= 20 |")
    print("|---|---|---|---|")
    weights = []
    for name, columns in SETS:
        w = fit_logistic(x[:, columns], y)
        score = np.hstack([x[:, columns], np.ones((len(x), 1))]) @ w
        best = {}
        for i, s in enumerate(score):
            if owners[i][0] not in best or s > best[owners[i][0]][0]:
                best[owners[i][0]] = (s, owners[i])
        ranked = sorted(best.values(), key=lambda item: -item[0])
        cells, thresholds = [], []
        for allowed in (5, 10, 20):
            right = wrong_in = wrong_out = 0
            score_at = math.inf
            for s, (_, in_library, is_right) in ranked:
                if not in_library and wrong_out == allowed:
                    # The lowest score answered lies just above this stranger's.
                    score_at = s + 1e-9
                    break
                if in_library and is_right:
                    right += 1
                elif in_library:
                    wrong_in += 1
                else:
                    wrong_out += 1
            cells.append(f"+{right} ({wrong_in} wrong in library)")
            thresholds.append(score_at)
        print(f"| {name} | " + " | ".join(cells) + " |")
        weights.append((name, w, thresholds))
    print()
    for name, w, thresholds in weights:
        print(f"{name}: weights " + ", ".join(f"{v:.3f}" for v in w) + "; answer scores at 5, 10, 20 strangers " +
              ", ".join(f"{t:.3f}" for t in thresholds))


if __name__ == "__main__":
    main()
