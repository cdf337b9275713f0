#!/usr/bin/env python3
"""Times tarvex against the tools a user would otherwise reach for.

usage: run_bench.py PATH/TO/tarvex [--runs N] [--mb SIZE] [--keep DIR]

Makes three deterministic dumps of about SIZE MB (fixed seed):
  d16   '%06X: 01 02 ...'  16 data bytes a line
  d64   '%06X 0102...'     64 data bytes a line, run together
  t127  '0 1 2 ... F'      127 one-digit tokens a line
then times, interleaved, tarvex on each shape, `xxd -r` and `tr a-z A-Z` on
d16 (the floor: one pass that reads and writes every byte), and reports
medians, ratios, throughput and tarvex's peak resident memory.
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

TARGETS = {
    "tarvex/xxd-r": 0.35,
    "tarvex/tr": 2.5,
}
MIN_T127_SHARE = 0.5    # of d16 throughput
MAX_PEAK_KIB = 8 * 1024


def write_dump(path, size, make_line):
    rnd = random.Random(20261215)
    written = 0
    index = 0
    with open(path, "w") as f:
        while written < size:
            line = make_line(rnd, index)
            f.write(line)
            written += len(line)
            index += 1


def d16(rnd, index):
    data = " ".join("%02X" % b for b in rnd.randbytes(16))
    return "%06X: %s\n" % ((index * 16) & 0xFFFFFF, data)


def d64(rnd, index):
    return "%06X %s\n" % ((index * 64) & 0xFFFFFF, rnd.randbytes(64).hex().upper())


def t127(rnd, index):
    return " ".join("%X" % rnd.randrange(16) for _ in range(127)) + "\n"


def fresh(path):
    """Removes an earlier output, so that no run pays for truncating one."""
    if os.path.exists(path):
        os.remove(path)
    return path


def timed(command, stdin=None, stdout=None):
    start = time.perf_counter()
    subprocess.run(command, stdin=stdin, stdout=stdout, stderr=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tarvex")
    parser.add_argument("--runs", type=int, default=11)
    parser.add_argument("--mb", type=float, default=50)
    parser.add_argument("--keep", help="directory to keep the dumps in (reused if present)")
    args = parser.parse_args()
    tarvex = os.path.abspath(args.tarvex)
    for tool in ("xxd", "tr"):
        if not shutil.which(tool):
            sys.exit("needs %s on PATH" % tool)

    work = args.keep or tempfile.mkdtemp(prefix="tarvex-bench-")
    os.makedirs(work, exist_ok=True)
    size = int(args.mb * 1_000_000)
    dumps = {}
    for name, maker in (("d16", d16), ("d64", d64), ("t127", t127)):
        path = os.path.join(work, name + ".txt")
        if not os.path.exists(path) or abs(os.path.getsize(path) - size) > 1000:
            write_dump(path, size, maker)
        dumps[name] = path
    out = lambda name: os.path.join(work, name)

    def run_tr():
        with open(dumps["d16"], "rb") as src, open(fresh(out("tr.out")), "wb") as dst:
            return timed(["tr", "a-z", "A-Z"], stdin=src, stdout=dst)

    def run_xxd():
        with open(fresh(out("xxd.bin")), "wb") as dst:
            return timed(["xxd", "-r", dumps["d16"]], stdout=dst)

    jobs = {
        "tarvex d16": lambda: timed([tarvex, dumps["d16"], fresh(out("d16.mot"))], stdout=subprocess.DEVNULL),
        "xxd -r d16": run_xxd,
        "tr d16": run_tr,
        "tarvex d64": lambda: timed([tarvex, dumps["d64"], fresh(out("d64.mot"))], stdout=subprocess.DEVNULL),
        "tarvex t127": lambda: timed([tarvex, dumps["t127"], fresh(out("t127.mot"))], stdout=subprocess.DEVNULL),
    }
    for job in jobs.values():  # warm the page cache
        job()
    times = {name: [] for name in jobs}
    for _ in range(args.runs):
        for name, job in jobs.items():
            times[name].append(job())
    median = {name: statistics.median(values) for name, values in times.items()}

    peak = 0
    for name in ("d16", "d64", "t127"):
        done = subprocess.run(["/usr/bin/time", "-f", "%M", tarvex, dumps[name], fresh(out(name + ".mot"))],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, check=True)
        peak = max(peak, int(done.stderr.strip().splitlines()[-1]))

    mbps = lambda name, shape: os.path.getsize(dumps[shape]) / 1e6 / median[name]
    print("median of %d runs, %.0f MB dumps, in %s" % (args.runs, args.mb, work))
    for name in jobs:
        print("  %-12s %8.3f s" % (name, median[name]))
    ratios = {
        "tarvex/xxd-r": median["tarvex d16"] / median["xxd -r d16"],
        "tarvex/tr": median["tarvex d16"] / median["tr d16"],
    }
    results = []
    for name, value in ratios.items():
        ok = value <= TARGETS[name]
        results.append(ok)
        print("  %-12s %8.3f   (target <= %.2f) %s" % (name, value, TARGETS[name], "ok" if ok else "MISSED"))
    shares = {}
    for shape in ("d16", "d64", "t127"):
        shares[shape] = mbps("tarvex " + shape, shape)
        print("  tarvex %-5s %8.1f MB/s" % (shape, shares[shape]))
    share = shares["t127"] / shares["d16"]
    results.append(share >= MIN_T127_SHARE)
    print("  t127/d16     %8.3f   (target >= %.2f) %s" % (share, MIN_T127_SHARE, "ok" if results[-1] else "MISSED"))
    results.append(peak <= MAX_PEAK_KIB)
    print("  peak RSS     %8d KiB (target <= %d) %s" % (peak, MAX_PEAK_KIB, "ok" if results[-1] else "MISSED"))
    if not args.keep:
        shutil.rmtree(work)
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
