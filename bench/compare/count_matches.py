#!/usr/bin/env python3
"""Python's side of the comparison (run by vre_compare), with the `re` module on bytes.

Reads one job per line on standard input:
  id TAB kind TAB flags TAB runs TAB cap-seconds TAB haystack-path TAB pattern-in-hex
kind "search": count the non-overlapping matches and their total length with finditer;
kind "compile": compile the pattern (the module's cache emptied first). Flags are letters of
i (caseless), m (multi-line) and s (dot-all). Answers one line per job:
  id TAB ok TAB matches TAB length TAB median-seconds      or      id TAB error TAB message
"""
import re
import statistics
import sys
import time

FLAGS = {"i": re.IGNORECASE, "m": re.MULTILINE, "s": re.DOTALL}
haystacks = {}


def haystack(path):
    if path not in haystacks:
        with open(path, "rb") as f:
            haystacks[path] = f.read()
    return haystacks[path]


def main():
    for line in sys.stdin:
        job, kind, flags, runs, cap, path, pattern_hex = line.rstrip("\n").split("\t")
        pattern = bytes.fromhex(pattern_hex)
        options = 0
        for letter in flags:
            options |= FLAGS[letter]
        try:
            regex = re.compile(pattern, options)
        except re.error as e:
            print(f"{job}\terror\t{e}", flush=True)
            continue
        times = []
        matches = length = 0
        for _ in range(int(runs)):
            if kind == "compile":
                re.purge()
                start = time.perf_counter()
                re.compile(pattern, options)
                times.append(time.perf_counter() - start)
            else:
                text = haystack(path)
                n = total = 0
                start = time.perf_counter()
                for m in regex.finditer(text):
                    n += 1
                    total += m.end() - m.start()
                times.append(time.perf_counter() - start)
                matches, length = n, total
            if times[-1] > float(cap):
                break
        print(f"{job}\tok\t{matches}\t{length}\t{statistics.median_low(times):.9f}", flush=True)


if __name__ == "__main__":
    main()
