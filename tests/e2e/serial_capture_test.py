#!/usr/bin/env python3
"""A dump captured over a serial console: od's lines with CR LF, and the
noise such a capture picks up: a NUL in a line, an escape sequence after
it (a terminal's colours, which lose nothing, or another), a control
character in place of a blank, a line cut to nothing, a NUL with only
blanks after it, and CR and NUL before a line (LF CR line ends, padding),
which lose nothing.

Each line ends at its first control character other than tab; check mode
must name every line that lost something after it ("cut short"), and no
other, on every processor kernel, with and without -a. The records must be
the same with and without check mode, and srec_cat must read them back to
what the lines hold up to where they were cut. The judge here is this
script's own reading of the rule, not the program's.

usage: serial_capture_test.py PROGRAM SREC_CAT
"""
import os
import random
import re
import subprocess
import sys
import tempfile

LINES = 6000
FAILURES = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        FAILURES.append(what)


def kernels(program):
    done = subprocess.run([program, "in.txt", "out.mot"], capture_output=True, text=True,
                          env=dict(os.environ, TARVEX_KERNEL="none"))
    said = re.search(r"\(([a-z0-9, ]+)\)", done.stderr)
    return said.group(1).split(", ") if said else []


def noisy(lines, rnd):
    """The lines (bytes, no line end) with noise put into some of them."""
    out = []
    for line in lines:
        roll = rnd.random()
        if roll < 0.02:  # a NUL inside, the rest still there
            at = rnd.randrange(7, len(line))
            line = line[:at] + b"\0" + line[at:]
        elif roll < 0.03:  # a terminal's colours after the data: nothing lost
            line = line + rnd.choice((b"\x1b[0m", b"\x1b[0m\x1b[K", b"\x1b[1;31m \x1b[0m"))
        elif roll < 0.04:  # an escape that is no colour, or text after one
            line = line + rnd.choice((b"\x1b(B", b"\x1b[1;31m42", b"\x1b[0"))
        elif roll < 0.06:  # a control character in place of a blank
            blanks = [i for i, c in enumerate(line) if c == 0x20]
            at = rnd.choice(blanks)
            line = line[:at] + bytes([rnd.choice((0, 1, 0x0D, 0x1B, 0x1F))]) + line[at + 1:]
        elif roll < 0.07:  # a line cut to nothing
            line = b"\x1b" + line
        elif roll < 0.075:  # the end of the line before it (LF CR), and padding: nothing lost
            line = rnd.choice((b"\r", b"\0", b"\r\0\0", b"\0\r")) + line
        elif roll < 0.08:  # a NUL with only blanks and NULs after it: nothing lost
            line = line + b"\0  \0 "
        out.append(line)
    return out


def judge(lines):
    """The lines cut short; the other messages check mode gives: lines cut
    to their address alone, lines after one cut short of its bytes, lines
    cut inside a number; and
    each line's address and data bytes up to its first control character
    (od's tokens: one address, then two-digit bytes)."""
    cut = []
    said = []
    records = {}
    before = None  # the last record with data, if only blank lines followed it: address, bytes
    for number, line in enumerate(lines, 1):
        line = line.lstrip(b"\r\0") + b"\r"  # CR LF line ends; CR and NUL first are passed over
        first = next((i for i, c in enumerate(line) if c < 0x20 and c != 9), None)
        # Past the cut, whole control sequences (ESC [ 0x30-0x3F... 0x20-0x2F... 0x40-0x7E) lose nothing.
        rest = re.sub(rb"\x1b\[[\x30-\x3f]*[\x20-\x2f]*[\x40-\x7e]", b"", line[first:]) if first is not None else b""
        cut.append(number if any(c > 0x20 for c in rest) else None)
        tokens = (line[:first] if first is not None else line).split()
        if len(tokens) == 1:
            said.append("Line %d: no data after the address" % number)
        if len(tokens) >= 2:
            address = int(tokens[0], 16)
            data = bytes(int(t, 16) for t in tokens[1:])
            # A line cut short of its bytes, right before one of more: where
            # a whole line of this one's size would have ended.
            if before and before[1] < len(data) and before[0] + len(data) == address:
                said.append("Line %d: bytes seem lost before it: no data at $%04x-$%04x"
                            % (number, before[0] + before[1], address - 1))
            # A number cut in half beside whole ones: a digit may be lost.
            counts = [len(t) for t in tokens[1:]]
            if any(c % 2 for c in counts) and any(counts.count(c) >= 2 for c in counts if c % 2 == 0):
                said.append("Line %d: a number with an odd count of digits: a digit may be lost" % number)
            records[address] = data
            before = (address, len(data))
        elif any(c > 0x20 for c in line):
            before = None
    return [n for n in cut if n], said, records


def main():
    program, srec_cat = (os.path.abspath(a) for a in sys.argv[1:3])
    rnd = random.Random(251216)
    with tempfile.TemporaryDirectory() as work:
        image = bytearray(rnd.randbytes(LINES * 16))
        image[4000:6000] = bytes(2000)  # zeros, as firmware has
        with open(os.path.join(work, "image.bin"), "wb") as f:
            f.write(image)
        dump = subprocess.run(["od", "-A", "x", "-t", "x1", "-v", "image.bin"], cwd=work, capture_output=True,
                              check=True).stdout.splitlines()[:-1]  # without the end offset line
        lines = noisy(dump, rnd)
        with open(os.path.join(work, "in.txt"), "wb") as f:
            f.write(b"".join(line + b"\r\n" for line in lines))
        cut, empty, records = judge(lines)
        expected = bytearray()
        for address, data in records.items():
            if len(expected) < address + len(data):
                expected.extend(bytes(address + len(data) - len(expected)))
            expected[address:address + len(data)] = data
        found = kernels(program)
        check(len(found) >= 1, "the kernels this processor runs: %s" % found)
        for kernel in found:
            env = dict(os.environ, TARVEX_KERNEL=kernel, LC_ALL="C")
            for switches in ([], ["-a"]):
                label = "%s %s" % (kernel, " ".join(switches) or "(no switch)")
                plain = subprocess.run([program] + switches + ["in.txt", "plain.mot"], cwd=work, env=env,
                                       capture_output=True)
                checked = subprocess.run([program, "-c"] + switches + ["in.txt", "checked.mot"], cwd=work, env=env,
                                         capture_output=True, text=True)
                said = [int(m.group(1)) for m in re.finditer(r"^Line (\d+): cut short at a control character$",
                                                             checked.stderr, re.M)]
                others = [l for l in checked.stderr.splitlines() if l.startswith("Line ") and "cut short" not in l]
                check(said == cut, "%s: check mode names the %d lines cut short, and no other (%d named)"
                      % (label, len(cut), len(said)))
                check(others == empty and checked.returncode == 2,
                      "%s: else only the lines cut to their address or inside a number, and those after a line "
                      "cut short of its bytes, have a message, status 2 (%d, %r)"
                      % (label, checked.returncode, [o for o in others if o not in empty][:3]))
                with open(os.path.join(work, "plain.mot"), "rb") as a, open(os.path.join(work, "checked.mot"),
                                                                            "rb") as b:
                    check(plain.returncode == 0 and a.read() == b.read(),
                          "%s: the same records with and without check mode" % label)
                subprocess.run([srec_cat, "plain.mot", "-o", "back.bin", "-binary"], cwd=work, check=True,
                               stderr=subprocess.DEVNULL)
                with open(os.path.join(work, "back.bin"), "rb") as f:
                    back = f.read()
                check(back == bytes(expected), "%s: srec_cat reads back what the lines hold up to their cut" % label)
    print("%d failed" % len(FAILURES))
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
