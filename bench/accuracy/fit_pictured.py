#!/usr/bin/python3
"""Fits the weighing of the check on stored pictures and its answer score.

Reads the readings file of `hollowmere-accuracy --readings FILE` and takes the check's line
of every screenshot no reading answered (kind 5: the best film's placed distance, the next
film's, the information of the compared values and their count). Fits a logistic score of
the right film in the library against everything else, and picks the answer score that lets
through at most N screenshots of films not in the library. Held out by clip: fitted on the
screenshots of half the clips, counted on the other half, both ways. Given the clips' folder,
the clips that show the same pictures as another one (which the set counts as other films)
are counted apart and do not set the answer score, and the clips numbered past the folder's
are other footage (--strangers), whose answers are also counted on their own.

With --kind 6, the check made again without the picture's bottom where the first answered
nothing is fitted instead. With --least-information, the checks whose placed picture varies less than that are left out,
as the service refuses them before any score. With --search N, the logistic weights are then
moved by a seeded random search (the distance's weight held, so the score keeps its scale) to
answer the most right films at N strangers: the logistic fits every screenshot alike, while
the answer score is set by the few strangers nearest to it.

Usage: bench/accuracy/fit_pictured.py READINGS.csv [--clips FOLDER] [--allowed 0,2,5]
                                      [--least-information X] [--search N]
"""
import argparse
import collections
import csv
import math
import os

import numpy as np

from verify_placed import FORMS, LEAST_LEAD, fit_logistic, lead_of, shows_same_pictures

PICTURED = 5
LEAD_COUNTED = 1.5
DESCRIPTOR_VALUES = 89


def read_checks(path, clip_names, least_information=0.0, kind=PICTURED, lead_counted=LEAD_COUNTED):
    """One line per screenshot the check (of that kind) ran on and did not refuse. The check
    without subtitles counts only where it names the film the whole check placed nearest, as
    the service takes it."""
    checks = []
    whole = {}
    with open(path) as file:
        for row in csv.DictReader(file):
            if int(row["kind"]) == PICTURED:
                whole[row["answer"]] = row["film"]
            if int(row["kind"]) != kind or int(row["film"]) == 0:
                continue
            if kind != PICTURED and whole.get(row["answer"]) != row["film"]:
                continue
            if float(row["information"]) < least_information:
                continue
            distance, rival = float(row["distance"]), float(row["rival"])
            lead = lead_of(distance, rival)
            clip = int(row["clip"])
            other = bool(clip_names) and clip >= len(clip_names)
            checks.append({
                "form": int(row["form"]), "clip": clip, "other": other,
                "in_library": int(row["in_library"]), "right": int(row["right"]),
                "same": int(row["same_picture"]) or bool(clip_names) and not other and shows_same_pictures(
                    clip_names, clip, int(row["film"])),
                "leads": lead >= LEAST_LEAD,
                "features": [math.log(distance + .5), math.log(float(row["information"]) + 1),
                             min(lead, lead_counted), int(row["compared"]) / DESCRIPTOR_VALUES],
            })
    return checks


def score_of(checks, w):
    x = np.array([c["features"] for c in checks])
    return np.hstack([x, np.ones((len(x), 1))]) @ w


def threshold_for(checks, score, allowed):
    """The lowest score that answers at most `allowed` screenshots of films not in the library
    (the clips that show the same pictures as another are counted apart)."""
    strangers = sorted((s for c, s in zip(checks, score) if not c["in_library"] and c["leads"] and not c["same"]),
                       reverse=True)
    return strangers[allowed] + 1e-9 if len(strangers) > allowed else -math.inf


def searched(checks, w, allowed, steps=3000, seed=1):
    """The weights near w that answer the most right films at `allowed` films not in the library."""
    x = np.hstack([np.array([c["features"] for c in checks]), np.ones((len(checks), 1))])
    leads = np.array([c["leads"] for c in checks])
    right = leads & np.array([bool(c["in_library"] and c["right"]) for c in checks])
    # Here the clips of the same pictures count as strangers: the set counts them as wrong films,
    # and a search that let them through would answer hundreds of them.
    stranger = leads & np.array([not c["in_library"] for c in checks])

    def right_at(weights):
        score = x @ weights
        strangers = np.sort(score[stranger])[::-1]
        threshold = strangers[allowed] + 1e-9 if len(strangers) > allowed else -math.inf
        return int(np.count_nonzero(right & (score >= threshold)))

    random = np.random.default_rng(seed)
    best, most = w.copy(), right_at(w)
    for _ in range(steps):
        moved = best + random.normal(0, 0.15, len(w)) * np.array([0, 1, 1, 1, 0])
        found = right_at(moved)
        if found > most:
            best, most = moved, found
    return best


def count(checks, score, threshold):
    """Right answers by form; wrong films of the library; strangers answered (of them, of
    other footage); the clips of the same pictures answered."""
    answered, wrong_in, wrong_out, other, same = collections.Counter(), 0, 0, 0, 0
    for c, s in zip(checks, score):
        if s < threshold or not c["leads"]:
            continue
        if c["in_library"] and c["right"]:
            answered[c["form"]] += 1
        elif c["in_library"]:
            wrong_in += 1
        elif c["same"]:
            same += 1
        else:
            wrong_out += 1
            other += c["other"]
    return answered, wrong_in, wrong_out, other, same


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("readings")
    parser.add_argument("--clips", help="the clips' folder, to tell the pairs that show the same pictures")
    parser.add_argument("--allowed", default="0,2,5,10")
    parser.add_argument("--search", type=int, help="search the weights for the most right films at N strangers")
    parser.add_argument("--least-information", type=float, default=0.0,
                        help="refuse the checks whose placed picture varies less than this")
    parser.add_argument("--kind", type=int, default=PICTURED,
                        help="the check's kind of reading: 5 with every cell, 6 without subtitles")
    parser.add_argument("--lead-counted", type=float, default=LEAD_COUNTED,
                        help="the lead over the next film counts up to this (natural logarithm)")
    options = parser.parse_args()
    clip_names = sorted(n for n in os.listdir(options.clips) if not n.startswith(".")) if options.clips else []
    checks = read_checks(options.readings, clip_names, options.least_information, options.kind,
                         options.lead_counted)
    unanswered = collections.Counter(c["form"] for c in checks if c["in_library"])
    strangers = sum(1 for c in checks if not c["in_library"])
    others = sum(1 for c in checks if c["other"])
    print(f"Screenshots no reading answers, checked on pictures: {len(checks)}; of films in the library "
          f"{sum(unanswered.values())}, of films not in it {strangers} ({others} of them other footage).")

    def fit(fitted):
        leads = [c for c in fitted if c["leads"]]
        w = fit_logistic(np.array([c["features"] for c in leads]),
                         np.array([float(c["in_library"] and c["right"]) for c in leads]))
        return w if options.search is None else searched(fitted, w, options.search)

    w = fit(checks)
    names = ["ln(d + 0.5)", "ln(information + 1)", f"min(lead, {options.lead_counted:g})", "compared/89", "1"]
    print("Score = " + " + ".join(f"{v:.3f} {n}" for v, n in zip(w, names)))
    forms = sorted(unanswered)
    for title, folds in [("Fitted and counted on all of them", [(lambda c: True, lambda c: True)]),
                         ("Fitted on the clips of one parity, counted on the other's (both ways, summed)",
                          [(lambda c: c["clip"] % 2 == 0, lambda c: c["clip"] % 2 == 1),
                           (lambda c: c["clip"] % 2 == 1, lambda c: c["clip"] % 2 == 0)])]:
        print(f"\n{title}:\n")
        print("| strangers allowed | answer score | strangers answered | of other footage | same pictures | "
              "wrong film (in library) | " + " | ".join(FORMS[f] for f in forms) + " |")
        print("|---" * (6 + len(forms)) + "|")
        for allowed in [int(a) for a in options.allowed.split(",")]:
            total, wrong_in, wrong_out, other, same, thresholds = collections.Counter(), 0, 0, 0, 0, []
            for fit_on, count_on in folds:
                fitted = [c for c in checks if fit_on(c)]
                counted = [c for c in checks if count_on(c)]
                wf = fit(fitted)
                threshold = threshold_for(fitted, score_of(fitted, wf), allowed)
                thresholds.append(threshold)
                a, wi, wo, ot, sm = count(counted, score_of(counted, wf), threshold)
                total.update(a)
                wrong_in, wrong_out, other, same = wrong_in + wi, wrong_out + wo, other + ot, same + sm
            print(f"| {allowed} | {' / '.join(f'{t:.2f}' for t in thresholds)} | {wrong_out} of {strangers} | {other} of {others} | {same} | "
                  f"{wrong_in} | " + " | ".join(f"{total[f]} of {unanswered[f]}" for f in forms) + " |")


if __name__ == "__main__":
    main()
