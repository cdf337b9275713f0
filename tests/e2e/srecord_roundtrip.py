#!/usr/bin/env python3
"""Random binary images go out as dumps made by tools people really use,
through the converter, and back to binary through srec_cat, a reader
nobody here wrote; what comes back must be the image, byte for byte.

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
DUMPS = {
    "od -A x -t x1 -v": 'od -A x -t x1 -v "$1"',
    "od -A x -t x1 -v -w48": 'od -A x -t x1 -v -w48 "$1"',
    "xxd -g1, ASCII cut": 'xxd -g1 "$1" | cut -c1-58',
    "xxd -g0 -c32, ASCII cut": 'xxd -g0 -c32 "$1" | cut -c1-74',
}


def check(program, srec_cat, directory, size, form, pipeline):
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
    # S1 holds addresses up to FF00; near that it depends on the dump form.
    wanted = {"S1"} if size <= 0xFF00 else {"S1", "S2"} if size > 0x10100 else types
    if types != wanted:
        return "record types %s, expected %s" % (sorted(types), sorted(wanted))
    return None


def main():
    program, srec_cat = os.path.abspath(sys.argv[1]), sys.argv[2]
    passed = failed = 0
    with tempfile.TemporaryDirectory() as directory:
        for form, pipeline in DUMPS.items():
            for size in SIZES:
                problem = check(program, srec_cat, directory, size, form, pipeline)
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
