#!/usr/bin/env python3
"""The result line of a benchmark figure, as bench/bench_clock.h prints it for the C++ benchmarks:
"bench-result " and a JSON object, and the table that bench/run_all.sh makes of those lines.

   python3 bench/bench_result.py BENCHMARK FIGURE REF OURS UNIT RATIO TARGET ROUNDS FIRST [MET]
   python3 bench/bench_result.py table RUN_FOLDER

TARGET is what the ratio is held to ("<= 1.30", ">= 0.90"); FIRST says which side went first. A
target that is no bound of the ratio (a time limit) comes with MET ("met" or "missed") said by the
benchmark, as an eleventh argument.
The table reads RUN_FOLDER/runs.tsv (script, exit code, seconds, load average at its start) and
each script's output RUN_FOLDER/NAME.log."""
import json
import os
import re
import statistics
import sys

PREFIX = "bench-result "
ALTERNATING = "alternating, reference first"


def median(values):
    return statistics.median(values) if values else 0.0


def result(benchmark, figure, ref, ours, unit, ratio, target, rounds, first=ALTERNATING, met=None):
    line = {"benchmark": benchmark, "figure": figure, "ref": float(ref), "ours": float(ours), "unit": unit,
            "ratio": float(ratio), "target": target, "rounds": int(rounds), "first": first}
    if met is not None:
        line["met"] = met in (True, "met")
    print(PREFIX + json.dumps(line, ensure_ascii=False), flush=True)


def verdict(line):
    """"met", "missed", or "" for a target that names no bound of the ratio and says nothing."""
    if "met" in line:
        return "met" if line["met"] else "missed"
    ratio, target = line["ratio"], line.get("target", "")
    m = re.match(r"\s*(<=|>=|<|>)\s*([0-9.]+)", target or "")
    if not m:
        return ""
    bound = float(m.group(2))
    ok = {"<=": ratio <= bound, ">=": ratio >= bound, "<": ratio < bound, ">": ratio > bound}[m.group(1)]
    return "met" if ok else "missed"


def columns(rows, right=()):
    """Rows of texts as aligned columns, the first row a heading with a rule under it."""
    widths = [max(len(r[i]) for r in rows) for i in range(len(rows[0]))]
    lines = [" | ".join(c.rjust(w) if i in right else c.ljust(w) for i, (c, w) in enumerate(zip(r, widths))).rstrip()
             for r in rows]
    return "\n".join(lines[:1] + ["-" * len(lines[0])] + lines[1:]) + "\n"


def table(folder):
    figures = [("benchmark", "figure", "reference", "ours", "ratio", "target", "", "rounds", "first side")]
    scripts = [("script", "exit", "seconds", "load average at its start")]
    with open(os.path.join(folder, "runs.tsv"), encoding="utf-8") as runs:
        for run in runs:
            name, code, seconds, load = run.rstrip("\n").split("\t")
            scripts.append((name, code, seconds, load))
            try:
                with open(os.path.join(folder, name + ".log"), encoding="utf-8", errors="replace") as log:
                    lines = [line[len(PREFIX):] for line in log if line.startswith(PREFIX)]
            except OSError:
                lines = []
            found = 0
            for text in lines:
                try:
                    r = json.loads(text)
                except ValueError:
                    continue
                found += 1
                unit = r.get("unit", "ms")
                figures.append((r["benchmark"], r["figure"], f'{r["ref"]:.1f} {unit}', f'{r["ours"]:.1f} {unit}',
                                f'{r["ratio"]:.2f}', r.get("target", ""), verdict(r),
                                str(r.get("rounds", "")), r.get("first", "")))
            if code != "0" or not found:
                why = f"exit code {code}" if code != "0" else "no result line"
                figures.append((name, f"({why}: see {name}.log)", "", "", "", "", "", "", ""))
    return columns(figures, right=(2, 3, 4, 7)) + "\n" + columns(scripts, right=(1, 2))


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "table":
        sys.stdout.write(table(sys.argv[2]))
    elif len(sys.argv) in (10, 11):
        result(*sys.argv[1:])
    else:
        sys.exit(__doc__)
