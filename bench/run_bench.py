#!/usr/bin/env python3
"""Times tarvex against the tools a user would otherwise reach for.

usage: run_bench.py PATH/TO/tarvex [--runs N] [--mb SIZE] [--keep DIR] [--before PATH]

Makes nine deterministic dumps of about SIZE MB (fixed seed):
  d16   '%06X: 01 02 ...'  16 data bytes a line
  d64   '%06X 0102...'     64 data bytes a line, run together
  t127  '0 1 2 ... F'      127 one-digit tokens a line
  x16a  `xxd -g1`: 16 bytes a line and their text column, read with -a
  h16w  plain `hexdump -v`: 8 little-endian words a line, read with -w
and, of an image like firmware (mostly random, some text, some zeros):
  x2a   plain `xxd`: 2-byte groups in file order and a column, read with -a
  xea   `xxd -e`: little-endian 4-byte words and a column, read with -a -w
  o4z   `od -A x -t x4z -v`, read with -a -w
  mdl   U-Boot `md.l` as a serial console captures it (CR LF), read with -a -w
then times, interleaved, on each shape: tarvex, tarvex -c (check mode, which
users are told to run on every dump), `tr a-z A-Z` (one pass that reads and
writes every byte) and `cat` (the floor: no work at all); and `xxd -r` on
d16 (dump back to binary). Reports medians, the ratios to the
peers run on the same file (each the median of its ratios within a
round), throughput, the time a line takes against a line of d16, and
tarvex's peak resident memory. With --before, the tarvex of the release
before runs in the same rounds, plain and -c, and each shape's time is
also given against it.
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

SHAPES = ("d16", "d64", "t127", "x16a", "h16w", "x2a", "xea", "o4z", "mdl")
# The switches each shape is read with.
SWITCHES = {"x16a": ["-a"], "h16w": ["-w"], "x2a": ["-a"], "xea": ["-a", "-w"], "o4z": ["-a", "-w"],
            "mdl": ["-a", "-w"]}
TARGETS = {  # the largest ratio of times that meets the goal
    "tarvex/tr d16": 0.8,
    "tarvex/tr d64": 0.8,
    "tarvex/tr t127": 0.8,
    "tarvex/tr x16a": 0.8,
    "tarvex/tr h16w": 0.8,
    "tarvex/tr x2a": 0.8,
    "tarvex/tr xea": 0.8,
    "tarvex/tr o4z": 0.8,
    "tarvex/tr mdl": 0.8,
    "tarvex/cat d16": 2.2,
    "tarvex/xxd-r d16": 0.35,
}
# Check mode may cost no more than this much more than a plain run.
CHECK_TARGET = 1.5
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


def write_tool_dump(path, size, command, bytes_per_line, line_length):
    """A dump of random bytes made by a real dump tool, about size bytes."""
    binary = path + ".bin"
    with open(binary, "wb") as f:
        f.write(random.Random(20261215).randbytes(size * bytes_per_line // line_length))
    with open(path, "wb") as f:
        subprocess.run(command + [binary], stdout=f, check=True)
    os.remove(binary)


def firmware(size):
    """An image like firmware: blocks of random bytes, with text (this
    project's README) and zeros among them."""
    rnd = random.Random(20261216)
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "README.md"), "rb") as f:
        text = f.read()
    image = bytearray()
    while len(image) < size:
        kind = rnd.random()
        if kind < 0.7:
            image += rnd.randbytes(4096)
        elif kind < 0.85:
            at = rnd.randrange(len(text) - 4096)
            image += text[at:at + 4096]
        else:
            image += bytes(4096)
    return bytes(image[:size])


def md_l(image):
    """U-Boot's md.l of image at 0x80000000: four little-endian words a line,
    then the bytes as text, with CR LF as a serial console gives them."""
    lines = []
    for at in range(0, len(image) - len(image) % 16, 16):
        row = image[at:at + 16]
        words = " ".join("%08x" % int.from_bytes(row[i:i + 4], "little") for i in range(0, 16, 4))
        text = "".join(chr(b) if 0x20 <= b <= 0x7E else "." for b in row)
        lines.append("%08x: %s    %s\r\n" % (0x80000000 + at, words, text))
    return "".join(lines).encode("ascii")


def write_firmware_dump(path, size, command, bytes_per_line, line_length):
    """A dump of the firmware-like image, about size bytes: made by a real
    dump tool, or by md_l where command is None."""
    image = firmware(size * bytes_per_line // line_length)
    if command is None:
        with open(path, "wb") as f:
            f.write(md_l(image))
        return
    binary = path + ".bin"
    with open(binary, "wb") as f:
        f.write(image)
    with open(path, "wb") as f:
        subprocess.run(command + [binary], stdout=f, check=True)
    os.remove(binary)


def fresh(path):
    """Removes an earlier output, so that no run pays for truncating one."""
    if os.path.exists(path):
        os.remove(path)
    return path


def timed(command, stdin=None, stdout=None, statuses=(0,)):
    start = time.perf_counter()
    done = subprocess.run(command, stdin=stdin, stdout=stdout, stderr=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    if done.returncode not in statuses:
        sys.exit("%s: status %d" % (" ".join(command), done.returncode))
    return elapsed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tarvex")
    parser.add_argument("--runs", type=int, default=11)
    parser.add_argument("--mb", type=float, default=50)
    parser.add_argument("--keep", help="directory to keep the dumps in (reused if present)")
    parser.add_argument("--before", help="the tarvex of the release before, to time against")
    args = parser.parse_args()
    tarvex = os.path.abspath(args.tarvex)
    programs = {"tarvex": tarvex}
    if args.before:
        programs["before"] = os.path.abspath(args.before)
    for tool in ("xxd", "tr", "cat", "hexdump", "od"):
        if not shutil.which(tool):
            sys.exit("needs %s on PATH" % tool)

    work = args.keep or tempfile.mkdtemp(prefix="tarvex-bench-")
    os.makedirs(work, exist_ok=True)
    size = int(args.mb * 1_000_000)
    dumps = {}
    for name, maker in zip(SHAPES[:3], (d16, d64, t127)):
        path = os.path.join(work, name + ".txt")
        if not os.path.exists(path) or abs(os.path.getsize(path) - size) > 1000:
            write_dump(path, size, maker)
        dumps[name] = path
    for name, command, line_length in (("x16a", ["xxd", "-g1"], 75), ("h16w", ["hexdump", "-v"], 48)):
        path = os.path.join(work, name + ".txt")
        if not os.path.exists(path) or abs(os.path.getsize(path) - size) > size // 100:
            write_tool_dump(path, size, command, 16, line_length)
        dumps[name] = path
    for name, command, line_length in (("x2a", ["xxd"], 68), ("xea", ["xxd", "-e"], 64),
                                       ("o4z", ["od", "-A", "x", "-t", "x4z", "-v"], 63), ("mdl", None, 67)):
        path = os.path.join(work, name + ".txt")
        if not os.path.exists(path) or abs(os.path.getsize(path) - size) > size // 100:
            write_firmware_dump(path, size, command, 16, line_length)
        dumps[name] = path
    out = lambda name: os.path.join(work, name)

    def piped(command, shape, name):
        with open(dumps[shape], "rb") as src, open(fresh(out(name)), "wb") as dst:
            return timed(command, stdin=src, stdout=dst)

    def run_xxd():
        with open(fresh(out("xxd.bin")), "wb") as dst:
            return timed(["xxd", "-r", dumps["d16"]], stdout=dst)

    jobs = {}
    for shape in SHAPES:
        for label, program in programs.items():
            jobs[label + " " + shape] = (lambda shape=shape, program=program:
                                         timed([program] + SWITCHES.get(shape, []) +
                                               [dumps[shape], fresh(out(shape + ".mot"))], stdout=subprocess.DEVNULL))
            jobs[label + " -c " + shape] = (lambda shape=shape, program=program:
                                            timed([program, "-c"] + SWITCHES.get(shape, []) +
                                                  [dumps[shape], fresh(out(shape + ".c.mot"))],
                                                  stdout=subprocess.DEVNULL, statuses=(0, 2)))
        jobs["tr " + shape] = lambda shape=shape: piped(["tr", "a-z", "A-Z"], shape, "tr.out")
        jobs["cat " + shape] = lambda shape=shape: piped(["cat"], shape, "cat.out")
    jobs["xxd -r d16"] = run_xxd
    for job in jobs.values():  # warm the page cache
        job()
    times = {name: [] for name in jobs}
    for _ in range(args.runs):
        for name, job in jobs.items():
            times[name].append(job())
    median = {name: statistics.median(values) for name, values in times.items()}

    peak = 0
    for name in SHAPES:
        done = subprocess.run(["/usr/bin/time", "-f", "%M", tarvex] + SWITCHES.get(name, []) +
                              [dumps[name], fresh(out(name + ".mot"))],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, check=True)
        peak = max(peak, int(done.stderr.strip().splitlines()[-1]))

    mbps = lambda name, shape: os.path.getsize(dumps[shape]) / 1e6 / median[name]
    # The time a line takes, against a 16-byte line of d16: every shape
    # but d64 and t127 writes 16 data bytes a record.
    lines = {}
    for shape in SHAPES:
        with open(dumps[shape], "rb") as f:
            lines[shape] = sum(block.count(b"\n") for block in iter(lambda: f.read(1 << 20), b""))
    per_line = lambda shape: median["tarvex " + shape] / lines[shape]
    # A ratio is the median of its ratios within each round, whose runs
    # follow one another closely: a machine slow by turns slows both.
    paired = lambda a, b: statistics.median(x / y for x, y in zip(times[a], times[b]))
    print("median of %d runs, %.0f MB dumps, in %s" % (args.runs, args.mb, work))
    for name in jobs:
        print("  %-12s %8.3f s" % (name, median[name]))
    ratios = {"tarvex/xxd-r d16": paired("tarvex d16", "xxd -r d16")}
    for shape in SHAPES:
        ratios["tarvex/tr " + shape] = paired("tarvex " + shape, "tr " + shape)
        ratios["tarvex/cat " + shape] = paired("tarvex " + shape, "cat " + shape)
        ratios["-c/tarvex " + shape] = paired("tarvex -c " + shape, "tarvex " + shape)
        if args.before:
            ratios["tarvex/before " + shape] = paired("tarvex " + shape, "before " + shape)
            ratios["-c/tarvex before " + shape] = paired("before -c " + shape, "before " + shape)
    results = []
    for name, value in ratios.items():
        target = TARGETS.get(name, CHECK_TARGET if name.startswith("-c/tarvex ") and "before" not in name else None)
        verdict = ""
        if target is not None:
            results.append(value <= target)
            verdict = "(target <= %.2f) %s" % (target, "ok" if results[-1] else "MISSED")
        print("  %-24s %7.3f   %s" % (name, value, verdict))
    for shape in SHAPES:
        print("  tarvex %-5s %8.1f MB/s, %6.1f ns a line, %5.2f times a line of d16" %
              (shape, mbps("tarvex " + shape, shape), 1e9 * per_line(shape),
               paired("tarvex " + shape, "tarvex d16") * lines["d16"] / lines[shape]))
    results.append(peak <= MAX_PEAK_KIB)
    print("  peak RSS     %8d KiB (target <= %d) %s" % (peak, MAX_PEAK_KIB, "ok" if results[-1] else "MISSED"))
    if not args.keep:
        shutil.rmtree(work)
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
