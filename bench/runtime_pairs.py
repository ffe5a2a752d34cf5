#!/usr/bin/env python3
"""Runs bench/runtime_bench with its benchmarks interleaved at random over several repetitions and
prints each of ours beside its baseline: medians over the repetitions and their ratio."""

import argparse
import json
import subprocess

PAIRS = [
    ("control script run (ms)", "BM_RunScriptAt", "BM_SpawnBashDirectly", "bash script"),
    ("200 MB pack copy (ms)", "BM_CopyDirRecursive", "BM_CpR", "cp -r"),
]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("binary")
    parser.add_argument("--repetitions", type=int, default=5)
    args = parser.parse_args()

    output = subprocess.run(
        [args.binary, f"--benchmark_repetitions={args.repetitions}",
         "--benchmark_enable_random_interleaving=true", "--benchmark_report_aggregates_only=true",
         "--benchmark_format=json"],
        check=True, capture_output=True, text=True).stdout
    medians = {}
    for entry in json.loads(output)["benchmarks"]:
        if entry.get("aggregate_name") == "median":
            medians[entry["run_name"].split("/")[0]] = entry["real_time"]

    print(f"runner and copy: {args.repetitions} repetitions each, interleaved at random, medians")
    print(f"  {'':28}{'ours':>10}{'baseline':>10}{'ratio':>8}  baseline")
    for label, ours, baseline, name in PAIRS:
        a, b = medians[ours], medians[baseline]
        print(f"  {label:28}{a:10.2f}{b:10.2f}{a / b:8.2f}  {name}")


if __name__ == "__main__":
    main()
