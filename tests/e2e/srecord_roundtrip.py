#!/usr/bin/env python3
"""Random binary images go out as dumps made by tools people really use,
through the converter, and back to binary through srec_cat, a reader
nobody here wrote; what comes back must be the image, byte for byte. The
records also go to /dev/stdout, into srec_cat through a pipe, and appended
to a log.

usage: srecord_roundtrip.py PROGRAM SREC_CAT
"""
import os
import random
import subprocess
import sys
import tempfile

SIZES = [1, 15, 16, 17, 255, 4096, 65280, 65281, 70000, 300000]

# Each dump form as a shell pipeline over "$1"; the ASCII column of xxd is
# cut off, since the converter would read it as data.
# Each with the bytes it puts on a line, and whether it ends with a line of
# the end offset alone (a record without data there).
DUMPS = {
    "od -A x -t x1 -v": ('od -A x -t x1 -v "$1"', 16, True),
    "od -A x -t x1 -v -w48": ('od -A x -t x1 -v -w48 "$1"', 48, True),
    "xxd -g1, ASCII cut": ('xxd -g1 "$1" | cut -c1-58', 16, False),
    "xxd -g0 -c32, ASCII cut": ('xxd -g0 -c32 "$1" | cut -c1-74', 32, False),
}


def check(program, srec_cat, directory, size, form, pipeline, per_line, end_line):
    image = os.path.join(directory, "image.bin")
    dump = os.path.join(directory, "dump.txt")
    records = os.path.join(directory, "out.mot")
    back = os.path.join(directory, "back.bin")
    with open(image, "wb") as f:
        f.write(random.Random(size).randbytes(size))
    with open(dump, "wb") as f:
        subprocess.run(["sh", "-c", pipeline, "sh", image], stdout=f, check=True)
    done = subprocess.run([program, dump, records], capture_output=True, text=True)
    if done.returncode != 0 or done.stderr:
        return "tarvex: status %d, %s" % (done.returncode, done.stderr.strip())
    done = subprocess.run([srec_cat, records, "-o", back, "-binary"], capture_output=True, text=True)
    if done.returncode != 0:
        return "srec_cat: " + done.stderr.strip()
    with open(image, "rb") as a, open(back, "rb") as b:
        if a.read() != b.read():
            return "image differs after the round trip"
    with open(records) as f:
        types = {line[:2] for line in f}
    # A record is S1 where its address and 255 bytes past it fit 16 bits
    # (up to FF00), else S2: each line's address decides.
    addresses = list(range(0, size, per_line)) + ([size] if end_line else [])
    wanted = {"S1" if address <= 0xFF00 else "S2" for address in addresses}
    if types != wanted:
        return "record types %s, expected %s" % (sorted(types), sorted(wanted))
    return None


def through_standard_output(program, srec_cat, directory):
    """The records to /dev/stdout, into srec_cat through a pipe, and
    appended to a log: the image back, the log's start kept."""
    image = os.path.join(directory, "image.bin")
    dump = os.path.join(directory, "dump.txt")
    back = os.path.join(directory, "back.bin")
    log = os.path.join(directory, "log.txt")
    data = random.Random(5).randbytes(70000)
    with open(image, "wb") as f:
        f.write(data)
    with open(dump, "wb") as f:
        subprocess.run(["od", "-A", "x", "-t", "x1", "-v", image], stdout=f, check=True)
    done = subprocess.run("%s %s /dev/stdout | %s - -o %s -binary 2>/dev/null" % (program, dump, srec_cat, back),
                          shell=True, capture_output=True, text=True)
    if done.returncode != 0 or done.stderr != "Dump file to Motorola-S converter v0.1\n":
        return "tarvex | srec_cat: status %d, %s" % (done.returncode, done.stderr.strip())
    with open(back, "rb") as f:
        if f.read() != data:
            return "image differs after tarvex | srec_cat"
    with open(log, "w") as f:
        f.write("before\n")
    done = subprocess.run("%s -e %s /dev/stdout >> %s" % (program, dump, log), shell=True, capture_output=True)
    alone = subprocess.run([program, "-e", dump, os.path.join(directory, "alone.mot")], capture_output=True)
    with open(log, "rb") as a, open(os.path.join(directory, "alone.mot"), "rb") as b:
        if done.returncode != 0 or alone.returncode != 0 or a.read() != b"before\n" + b.read():
            return ">> log.txt: not the log's start and then the records"
    return None


def main():
    program, srec_cat = os.path.abspath(sys.argv[1]), sys.argv[2]
    passed = failed = 0
    with tempfile.TemporaryDirectory() as directory:
        problem = through_standard_output(program, srec_cat, directory)
        print("%s records to /dev/stdout: into srec_cat, appended to a log%s"
              % ("FAIL" if problem else "ok  ", ": " + problem if problem else ""))
        failed += bool(problem)
        passed += not problem
        for form, (pipeline, per_line, end_line) in DUMPS.items():
            for size in SIZES:
                problem = check(program, srec_cat, directory, size, form, pipeline, per_line, end_line)
                if problem:
                    failed += 1
                    print("FAIL %s, %d bytes: %s" % (form, size, problem))
                else:
                    passed += 1
                    print("ok   %s, %d bytes" % (form, size))
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
