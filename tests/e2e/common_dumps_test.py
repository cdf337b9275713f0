#!/usr/bin/env python3
"""Dumps made at test time by the tools engineers use, converted in check
mode. Every recipe of the README's "Dumps from common tools" converts
exactly, with the switches it names: no message, status 0, the summary's
CRC-32 that of the file, and srec_cat reads the records back to the very
bytes dumped; so do the uncut forms whose end offset line says nothing. Every form a tool gives uncut, or that cannot convert
right, is flagged with status 2.

usage: common_dumps_test.py PROGRAM SREC_CAT README
"""
import os
import random
import subprocess
import sys
import tempfile
import zlib

SIZE = 1000

# The README's recipes, word for word, and the switches they are read
# with: each turns dump.bin (or dump.o, made from it by objcopy) into
# dump.txt.
RECIPES = {
    "od -A x -t x1 -v dump.bin > dump.txt": [],
    "hexdump -C -v dump.bin > dump.txt": ["-a"],
    "objdump -s -j .data dump.o | grep '^ ' > dump.txt": ["-a"],
    "gdb -batch -ex 'x/1000xb &_binary_dump_bin_start' dump.o | sed -e 's/<[^>]*>//' -e 's/0x//g' > dump.txt": [],
}

# Whole dumps, uncut, that convert exactly as they are, with the switches
# they need: the end offset line of od and hexdump says nothing.
UNCUT = {
    "hexdump -C -v dump.bin | cut -c1-59 > dump.txt": [],
    "od -A x -t x1z -v dump.bin > dump.txt": ["-a"],
    "xxd dump.bin > dump.txt": ["-a"],
    "xxd -g1 dump.bin > dump.txt": ["-a"],
    "objdump -s -j .data dump.o > dump.txt": ["-a"],  # its headings are text
}

# What the tools give uncut, and forms that cannot convert right.
FLAGGED = [
    "od -A x -t x1 dump.bin > dump.txt",          # '*' for repeats
    "od -t x1 dump.bin > dump.txt",               # octal addresses
    "od -x dump.bin > dump.txt",                  # words
    "xxd -g1 dump.bin > dump.txt",                # ASCII column
    "xxd dump.bin > dump.txt",
    "xxd -e dump.bin > dump.txt",                 # words, little-endian
    "xxd -p dump.bin > dump.txt",                 # no addresses
    "hexdump -C dump.bin > dump.txt",
    "hexdump dump.bin > dump.txt",                # words
    "objdump -s -j .data dump.o > dump.txt",      # headings, ASCII column
    "gdb -batch -ex 'x/1000xb &_binary_dump_bin_start' dump.o > dump.txt",
]


def images():
    """Fixed binaries: random bytes, random bytes around repeated rows,
    text, and zeros."""
    rnd = random.Random(20261215)
    plain = rnd.randbytes(SIZE)
    repeats = rnd.randbytes(200) + bytes(400) + rnd.randbytes(SIZE - 600)
    words = [b"boot", b"kernel", b"0x40200000", b"=>", b"md.b", b"\n", b"crc32", b"load"]
    text = b" ".join(rnd.choice(words) for _ in range(SIZE))[:SIZE]
    return {"random": plain, "repeated rows": repeats, "text": text, "zeros": bytes(SIZE)}


def damaged(program, check):
    """Dumps made by the tools, damaged as a serial line or a stray table
    damages them, and what check mode says of each, whole."""
    with tempfile.TemporaryDirectory() as work:
        run = lambda command: subprocess.run(["sh", "-c", command], cwd=work, check=True, capture_output=True).stdout

        def said(switches, text, table=None):
            with open(os.path.join(work, "dump.txt"), "wb") as f:
                f.write(text)
            if table is not None:
                with open(os.path.join(work, "cnvtbl.txt"), "w") as f:
                    f.write(table)
            done = subprocess.run([program, "-c"] + switches + ["dump.txt", "out.mot"], cwd=work, capture_output=True,
                                  text=True)
            if table is not None:
                os.remove(os.path.join(work, "cnvtbl.txt"))
            return done.returncode, done.stderr

        with open(os.path.join(work, "dump.bin"), "wb") as f:
            f.write(bytes(range(1, 49)))
        # A number lost from the second line: the third says where.
        lines = run("od -A x -t x1 -v dump.bin").split(b"\n")
        lines[1] = lines[1][:-3]
        status, text = said([], b"\n".join(lines))
        check(status == 2 and text.startswith("Line 3: bytes seem lost before it: no data at $001f-$001f\n"),
              "od -t x1 with its last number lost: bytes seem lost (%d, %r)" % (status, text[:120]))
        # A 3-byte file in word forms: the end offset names the padding.
        with open(os.path.join(work, "dump.bin"), "wb") as f:
            f.write(b"ABC")
        for form in ("hexdump -v dump.bin", "od -A x -x -v dump.bin"):
            status, text = said(["-w"], run(form))
            check(status == 2 and text.startswith(
                "Line 2: the dump ends at $0003, so the last 1 zero bytes written are padding: a form with a text "
                "column and -a leaves them out\n"), "%s of 3 bytes: the padding named (%d, %r)" % (form, status, text))
        # A table left in the working directory changes bytes, and says so.
        status, text = said([], b"0100 FF 0F\n", table="E F\n")
        check(status == 0 and "cnvtbl.txt changed 1 lines\n" in text,
              "a stray cnvtbl.txt: named (%d, %r)" % (status, text))


def main():
    program, srec_cat, readme = (os.path.abspath(a) for a in sys.argv[1:4])
    with open(readme, encoding="utf-8") as f:
        documented = f.read()
    failures = []

    def check(ok, what):
        print(("ok   " if ok else "FAIL ") + what)
        if not ok:
            failures.append(what)

    for recipe in RECIPES:
        check(recipe in documented, "in the README: " + recipe)
    damaged(program, check)
    for name, image in images().items():
        with tempfile.TemporaryDirectory() as work:
            with open(os.path.join(work, "dump.bin"), "wb") as f:
                f.write(image)
            subprocess.run(["objcopy", "-I", "binary", "-O", "elf64-x86-64", "-B", "i386:x86-64",
                            "dump.bin", "dump.o"], cwd=work, check=True)
            runs = [(c, RECIPES[c], False) for c in RECIPES] + [(c, UNCUT[c], False) for c in UNCUT]
            # Without repeated rows od writes no '*'.
            # Zeros repeat every row.
            runs += [(c, [], True) for c in FLAGGED if name in ("repeated rows", "zeros") or "od -A x -t x1 dump" not in c]
            for command, switches, flagged in runs:
                for leftover in ("dump.txt", "out.mot", "back.bin"):
                    if os.path.exists(os.path.join(work, leftover)):
                        os.remove(os.path.join(work, leftover))
                subprocess.run(["sh", "-c", command], cwd=work, check=True, stderr=subprocess.DEVNULL)
                run = subprocess.run([program, "-c"] + switches + ["dump.txt", "out.mot"], cwd=work,
                                     capture_output=True, text=True)
                label = "%s: %s %s" % (name, command, " ".join(switches))
                if flagged:
                    check(run.returncode == 2, "flagged, status 2 (%d): %s" % (run.returncode, label))
                    continue
                # The summary's CRC-32 is zlib's of the file, and the command
                # to have U-Boot compute it.
                summary = run.stderr.splitlines()
                clean = (run.returncode == 0 and len(summary) == 3 and
                         summary[0].endswith(" records, %d data bytes, 0 skipped, 0 dropped" % SIZE) and
                         summary[1] == "Data at $0000-$%04x" % (SIZE - 1) and
                         summary[2] == "CRC-32 of $0000-$%04x: %08x (U-Boot: crc32 00000000 %x)"
                         % (SIZE - 1, zlib.crc32(image), SIZE))
                check(clean, "converts without a message, status 0: %s %r" % (label, run.stderr[:300]))
                subprocess.run([srec_cat, "out.mot", "-o", "back.bin", "-binary"], cwd=work, check=True,
                               stderr=subprocess.DEVNULL)
                with open(os.path.join(work, "back.bin"), "rb") as f:
                    check(f.read() == image, "srec_cat reads back the bytes dumped: " + label)
    print("%d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
