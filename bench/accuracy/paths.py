#!/usr/bin/env python3
"""What a user of each path of the client gets: Open sends the whole picture, paste, drop and
capture trim the uniform strips around it first.

  hollowmere-accuracy --features WHOLE.csv CLIPS                  (a full run)
  hollowmere-accuracy --trimmed-only --features TRIMMED.csv CLIPS (only what trimming changes)
  python3 bench/accuracy/paths.py WHOLE.csv TRIMMED.csv

Both runs answer the same screenshots in the same order; an answer the trimmed run left out
(similarity -2) is the whole picture's.
"""
import csv
import sys

FORMS = ["lossless", "JPEG 30", "half", "1920 wide", "boxed 16:9", "boxed 4:3", "boxed 21:9", "crop 3%",
         "subtitles 1-3 lines", "logo, any corner", "gamma 0.7-1.4", "window", "window + JPEG",
         "drawn region", "crop 4-8%", "mirrored", "crop + subtitles"]
THRESHOLD = 50


def tally(rows):
    t = {}
    for row in rows:
        for key in (int(row["form"]), "all"):
            known, right, wrong_known, strangers, wrong_strangers, changed = t.get(key, [0] * 6)
            answered = int(row["similarity"]) >= THRESHOLD
            if row["in_library"] == "1":
                known += 1
                right += answered and row["right"] == "1"
                wrong_known += answered and row["right"] != "1"
            else:
                strangers += 1
                wrong_strangers += answered
            changed += row.get("changed", False)
            t[key] = [known, right, wrong_known, strangers, wrong_strangers, changed]
    return t


def main():
    whole = list(csv.DictReader(open(sys.argv[1])))
    trimmed = list(csv.DictReader(open(sys.argv[2])))
    if len(whole) != len(trimmed):
        sys.exit("the two runs answered different screenshots")
    merged = []
    for w, t in zip(whole, trimmed):
        merged.append(dict(w, changed=False) if t["similarity"] == "-2" else dict(t, changed=True))
    a, b = tally(whole), tally(merged)
    pct = lambda part, whole: 100.0 * part / whole if whole else 0.0
    print("| form | trimmed | right film: Open | right film: paste, capture | wrong film in library: Open | "
          "paste, capture | wrong film not in library: Open | paste, capture |")
    print("|---|---|---|---|---|---|---|---|")
    for key in list(range(len(FORMS))) + ["all"]:
        w, t = a[key], b[key]
        name = FORMS[key] if key != "all" else "**all forms**"
        print("| %s | %.0f%% | %.1f%% | %.1f%% | %.2f%% | %.2f%% | %.2f%% | %.2f%% |" % (
            name, pct(t[5], t[0] + t[3]), pct(w[1], w[0]), pct(t[1], t[0]), pct(w[2], w[0]), pct(t[2], t[0]),
            pct(w[4], w[3]), pct(t[4], t[3])))


main()
