#!/usr/bin/python3
"""Draws the accuracy benchmark's threshold table (the --sweep CSV) as a PNG."""
import csv
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402


def main(source, target, chosen):
    rows = list(csv.DictReader(open(source)))
    level = [int(row["similarity"]) for row in rows]
    series = [
        ("right film", "right", "tab:green", False),
        ("not found (film in library)", "not_found", "tab:gray", False),
        ("wrong film (in library)", "wrong_known", "tab:orange", True),
        ("wrong film (not in library)", "wrong_strangers", "tab:red", True),
    ]
    figure, (shares, errors) = plt.subplots(1, 2, figsize=(11, 4.2))
    for label, key, colour, small in series:
        values = [float(row[key]) for row in rows]
        (errors if small else shares).plot(level, values, label=label, color=colour, marker=".")
    for axes, title in ((shares, "Screenshots of films in the library"), (errors, "Wrong answers")):
        axes.axvline(chosen, color="black", linestyle=":", linewidth=1, label=f"answer threshold ({chosen})")
        axes.set_xlabel("answer when similarity is at least")
        axes.set_ylabel("% of screenshots")
        axes.set_title(title)
        axes.grid(alpha=0.3)
        axes.legend(fontsize=8)
    errors.set_ylim(0, 10)  # at similarity 0 every stranger is answered: off the scale
    errors.axhline(1.0, color="tab:red", linestyle="--", linewidth=0.8)
    errors.axhline(0.5, color="tab:orange", linestyle="--", linewidth=0.8)
    figure.tight_layout()
    figure.savefig(target, dpi=110)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 50)
