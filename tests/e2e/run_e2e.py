#!/usr/bin/env python3
"""Runs the built converter as a user does, case by case, each in a fresh
directory, and compares standard output, standard error, exit status and
every file named by the case, whole.

usage: run_e2e.py PROGRAM [--runner CMD] [--windows] [--emulated] [--srec-info PATH] [--peak-limit KIB]
                          [--kernel NAME]

--runner      runs the program through another (Wine's loader, say)
--windows     the program is a Windows build: text goes out with CR LF line
              ends, "/" always starts an option, and cases that only make
              sense on one of the systems are chosen accordingly
--emulated    the runner's processor is emulated (taken as given when the
              runner is a 32-bit program and qemu-i386 runs those: the kernel
              runs no 32-bit code, and every start takes about a minute):
              only the cases marked emulated, two at a time, with long
              time limits
--srec-info   judges every S-record file the cases write with this reader
--peak-limit  checks the converter's peak resident memory in cases that ask
              (peak=True; a number bounds it more tightly)
--kernel      runs every case with TARVEX_KERNEL=NAME

Case keys beyond the obvious: posix (only on Linux and the like), windows
(only on Windows), on_windows (fields that differ there), untouched (files
that must keep their content byte for byte), stdout_to (a file standard
output goes to instead of being compared), stdout_append (a file of the
case's that standard output is appended to), stdin (text fed through a
pipe).
"""
import argparse
import concurrent.futures
import os
import random
import re
import shlex
import subprocess
import sys
import tempfile
import time
import zlib

BANNER = "Dump file to Motorola-S converter v0.1\n"
USAGE = (
    "Synopsis: tarvex infile outfile [options]\n"
    "Option:\n"
    "  -s  : Check sum including mode\n"
    "        Treat the input file as dump file with check sum\n"
    "  -v  : Verbose mode\n"
    "        Show source string after conversion\n"
    "  -c  : Check mode\n"
    "        Report lines skipped or altered, and what was written\n"
    "  -a  : Text column mode\n"
    "        Leave out a column that shows the line's bytes as text\n"
    "  -w  : Little-endian word mode\n"
    "        Read numbers of 4 to 16 digits as little-endian words\n"
    "  -e  : End record mode\n"
    "        Add a termination record; -eADDR gives its start address\n"
    "  -t  : Time stamp mode\n"
    "        Leave out a time stamp in brackets at each line's start\n"
    "  -h  : Show this text\n"
)


def unknown(arg):
    """What an unknown option gets on standard error."""
    return "Unknown option: %s\n" % arg

HINT_A = "Lines end in a text column of their bytes: -a leaves it out\n"
NO_DATA = "No line held data\n"
ORDER = ("Nothing in the dump shows the byte order of its words: they are read as written; -w reads them as "
         "little-endian\n")
ABSENT = None  # an output that must not exist
ANY = object()  # an output whose content is judged only by the S-record reader


def ones(n):
    return "0" + " 1" * n


def rec(address, *data):
    """The reference record text, computed the slow way."""
    kind = 1 if address + 256 <= 0x10000 else 2 if address + 256 <= 0x1000000 else 3
    width = kind + 1
    body = [width + len(data) + 1] + list(address.to_bytes(width, "big")) + list(data)
    return "S%d" % kind + "".join("%02X" % b for b in body) + "%02X" % (~sum(body) & 0xFF)


def end(kind, address=0):
    """The reference termination record: S9, S8 or S7 for kind 1, 2 or 3."""
    width = kind + 1
    body = [width + 1] + list(address.to_bytes(width, "big"))
    return "S%d" % (10 - kind) + "".join("%02X" % b for b in body) + "%02X" % (~sum(body) & 0xFF)


def shaped_lines(first, count, digits):
    """Clean lines of one layout, 16 bytes each, from address first on."""
    return "".join("%0*X: %s\n" % (digits, first + 16 * i, " ".join("%02X" % ((i + k) & 0xFF) for k in range(16)))
                   for i in range(count))


def shaped_records(first, count):
    return recs(*(rec(first + 16 * i, *[(i + k) & 0xFF for k in range(16)]) for i in range(count)))


def recs(*records):
    return "".join(r + "\n" for r in records)


def memory_of(records):
    """What S1-S3 records leave in memory, read the plain way: for each
    address, its byte and how many records wrote it."""
    memory = {}
    for line in records.splitlines():
        if line[:2] not in ("S1", "S2", "S3"):
            continue
        width = int(line[1]) + 1
        body = bytes.fromhex(line[2:])
        address = int.from_bytes(body[1:1 + width], "big")
        for k, b in enumerate(body[1 + width:-1]):
            at = (address + k) & 0xFFFFFFFF
            memory[at] = (b, memory.get(at, (0, 0))[1] + 1)
    return memory


def with_crcs(stderr, records):
    """The expected summary of check mode with its CRC-32 lines, computed by
    zlib from the records: one for each range the Data at line names, after
    it and the messages of the device's crc32 lines."""
    lines = stderr.splitlines(keepends=True)
    at = next((i for i, line in enumerate(lines) if line.startswith("Data at ")), None)
    if at is None or "CRC-32 of " in stderr:  # none, or the case names them itself
        return stderr
    memory = memory_of(records)
    added = []
    for first, last in re.findall(r"\$([0-9a-f]+)-\$([0-9a-f]+)", lines[at].split(", and ")[0]):
        first, last = int(first, 16), int(last, 16)
        count = last - first + 1
        if count == 1 << 32:
            continue
        cells = [memory[a] for a in range(first, last + 1)]
        if any(times > 1 for _, times in cells):
            value = "none, records overlap in it"
        else:
            value = "%08x (U-Boot: crc32 %08x %x)" % (zlib.crc32(bytes(b for b, _ in cells)), first, count)
        added.append("CRC-32 of $%04x-$%04x: %s\n" % (first, last, value))
    end = at + 1
    while end < len(lines) and re.match(r"Line \d+: (crc32|md|md\.[bwlq]) of ", lines[end]):
        end += 1
    return "".join(lines[:end] + added + lines[end:])


CRC_1_8 = zlib.crc32(bytes(range(1, 9)))
CRC_1_4 = zlib.crc32(bytes(range(1, 5)))
CRC_5_8 = zlib.crc32(bytes(range(5, 9)))
CRC_1 = zlib.crc32(bytes([1]))


def sjis(text):
    return text.encode("shift_jis")


FULL_WIDTH_TABLE = "0 ０\n1 １\n2 ２\n3 ３\n"
MESSAGE = r"(Line too long|Check sum error) at \$[0-9a-f]{4,8}\r?\n"


def huge_line(path):
    """About 200 MB of data on one line, then a line that must still convert."""
    with open(path, "wb") as f:
        f.write(b"0100 ")
        chunk = b"01" * 500_000
        for _ in range(200):
            f.write(chunk)
        f.write(b"\n0200 02\n")


def long_capture(path):
    """About 20 MB of xxd -g1 lines, one range with a hole, and an end
    offset line: what check mode keeps must not grow with it."""
    rnd = random.Random(4)
    with open(path, "w") as f:
        for k in range(300_000):
            if k == 1000:
                continue
            data = rnd.randbytes(16)
            f.write("%08x: %s  %s\n" % (0x40000000 + 16 * k, " ".join("%02x" % b for b in data),
                                         "".join(chr(b) if 0x20 <= b < 0x7F else "." for b in data)))
        f.write("%08x\n" % (0x40000000 + 16 * 300_000))


def garbage(path):
    with open(path, "wb") as f:
        f.write(random.Random(5).randbytes(1_000_000))


LONG_RUN = "0000 " + "01" * 125 + "\n"   # 380 characters once regrouped
BIG_LINE = "0200 " + "0102 " * 400000 + "\n"  # 2 MB on one line

CASES = [
    # --- command line
    dict(name="defaults", emulated=True, args=[], files={"test.txt": "0100 01 02 03\n"},
         outputs={"test.mot": "S1060100010203F2\n"}),
    dict(name="third name replaces second", args=["a.txt", "b.mot", "c.mot"],
         files={"a.txt": "0100 01 02 03\n"},
         outputs={"c.mot": "S1060100010203F2\n", "b.mot": ABSENT}),
    dict(name="a dump named third is not replaced", args=["a.txt", "b.txt", "c.txt"],
         files={"a.txt": "0100 01 02 03\n", "b.txt": "0200 04\n", "c.txt": "0300 05\n"},
         stderr="Failed to open output file: Not an S-record file\n", status=1,
         untouched={"c.txt": "0300 05\n", "b.txt": "0200 04\n"}),
    dict(name="empty name resets output", args=["a.txt", "b.mot", ""],
         files={"a.txt": "0020\n"}, outputs={"test.mot": "S1030020DC\n", "b.mot": ABSENT}),
    dict(name="unknown option", args=["-x"], files={"test.txt": "0100 01\n"},
         stdout=BANNER + USAGE, stderr=unknown("-x"), status=1, outputs={"test.mot": ABSENT}),
    dict(name="bare dash", args=["in.txt", "-"], files={"in.txt": "0100 01\n"},
         stdout=BANNER + USAGE, stderr=unknown("-"), status=1, outputs={"test.mot": ABSENT}),
    dict(name="slash with a letter is an option", args=["/x"], stdout=BANNER + USAGE, stderr=unknown("/x"),
         status=1),
    dict(name="absolute paths are names", posix=True, args=["{dir}/in.txt", "{dir}/out.mot"],
         files={"in.txt": "0100 01 02 03\n"}, outputs={"out.mot": "S1060100010203F2\n"}),
    dict(name="slash s and upper case switches", args=["in.txt", "/s", "-V"],
         files={"in.txt": "0100 01 02 03 06\n"},
         stdout=BANNER + "0100 01 02 03 06 \n", outputs={"test.mot": "S1060100010203F2\n"}),
    dict(name="-sv is checksum mode alone", args=["-sv", "in.txt", "out.mot"],
         files={"in.txt": "0100 01 02 03 06\n"}, outputs={"out.mot": "S1060100010203F2\n"}),

    dict(name="slash starts every option on Windows", emulated=True, windows=True, args=["/srv/in.txt"],
         files={"test.txt": "0100 01 02 03 06\n"}, outputs={"test.mot": "S1060100010203F2\n"}),
    dict(name="slash options and backslash paths", emulated=True, windows=True, args=["/V", "sub\\in.txt", "/s", "sub\\out.mot"],
         dirs=["sub"], files={"sub/in.txt": "0100 01 02 03 06\r\n0100 01 02 03 07\r\n"},
         stdout=BANNER + "0100 01 02 03 06 \n0100 01 02 03 07 \n", stderr="Check sum error at $0100\n",
         outputs={"sub/out.mot": "S1060100010203F2\n"}),
    dict(name="absolute path is an option on Windows", windows=True, args=["/usr/in.txt"],
         stdout=BANNER + USAGE, stderr=unknown("/usr/in.txt"), status=1),
    dict(name="/? shows the usage on Windows", windows=True, args=["/?"], stdout=BANNER + USAGE),
    dict(name="/? beside names opens nothing", windows=True, args=["in.txt", "out.mot", "/?"],
         files={"in.txt": "0100 01\n"}, stdout=BANNER + USAGE, outputs={"out.mot": ABSENT}),
    dict(name="/H is -h on Windows", windows=True, args=["/H", "-x"], stdout=BANNER + USAGE),

    # --- conversion
    dict(name="dump forms", emulated=True, args=["in.txt", "out.mot"],
         files={"in.txt": "0100: 01 02 03\n0000 0102030405\n1000 01=02\n0000:12 34\n"
                          "0100 ab cd\n\t0200\t01\t\n0000 abc\n0000:0102 0304\n"},
         outputs={"out.mot": "S1060100010203F2\n" + recs(
             rec(0, 1, 2, 3, 4, 5), rec(0x1000, 1, 2), rec(0, 0x12, 0x34), rec(0x100, 0xAB, 0xCD),
             rec(0x200, 1), rec(0, 0xAB, 0x0C), rec(0, 2, 3, 4))}),
    dict(name="record types by address", emulated=True, args=["in.txt", "out.mot"],
         files={"in.txt": "FF00\nFF01\nFF80\nFFFF00\nFFFF01\nFFFFFF00\nFFFFFFFE AA\n"},
         outputs={"out.mot": "S103FF00FD\nS20400FF01FB\nS20400FF807C\nS204FFFF00FD\n"
                             "S30500FFFF01FB\nS305FFFFFF00FD\n" + recs(rec(0xFFFFFFFE, 0xAA))}),
    dict(name="address-only line after data", args=["in.txt", "out.mot"],
         files={"in.txt": "0100 01 02 03\n0020\n"},
         outputs={"out.mot": "S1060100010203F2\nS1030020DC\n"}),
    dict(name="bad data tokens become FF", args=["in.txt", "out.mot"],
         files={"in.txt": "0010:1FF\n0010 ZZ\n0010 1FF\n"},
         outputs={"out.mot": "S1040010FFEC\nS1040010FFEC\n" + recs(rec(0x10, 0x1F, 0x0F))}),
    dict(name="dropped lines are echoed but say nothing", args=["-v", "in.txt", "out.mot"],
         files={"in.txt": "FFFFFFFF 01\nXYZ 01\n\n  \n0100 01\n"},
         stdout=BANNER + "FFFFFFFF 01 \nXYZ 01 \n\n\n0100 01 \n",
         outputs={"out.mot": recs(rec(0x100, 1))}),
    dict(name="last line without line end, CR LF lines", args=["-v", "in.txt", "out.mot"],
         files={"in.txt": "0100 01 02\r\n0102 03\r\n0103 04"},
         stdout=BANNER + "0100 01 02 \n0102 03 \n0103 04 \n",
         outputs={"out.mot": recs(rec(0x100, 1, 2), rec(0x102, 3), rec(0x103, 4))}),
    dict(name="127 bytes make a whole record", args=["in.txt", "out.mot"],
         files={"in.txt": ones(127) + "\n"},
         outputs={"out.mot": recs(rec(0, *[1] * 127))}),
    dict(name="empty dump", args=["in.txt", "out.mot"], files={"in.txt": ""},
         outputs={"out.mot": ""}),
    dict(name="an older output is replaced whole", emulated=True, args=["in.txt", "out.mot"],
         files={"in.txt": "0100 01 02 03\n", "out.mot": "S1030020DC\n" * 100},
         outputs={"out.mot": "S1060100010203F2\n"}),

    # --- end record (-e)
    dict(name="-e: the examples", emulated=True, args=["-e", "in.txt", "out.mot"], files={"in.txt": "0100 01 02 03\n"},
         outputs={"out.mot": "S1060100010203F2\nS9030000FC\n"}),
    dict(name="-e: S8 after an S2 record, an address-only line counts", args=["in.txt", "out.mot", "-E"],
         files={"in.txt": "0100 01\nFF80\n"}, outputs={"out.mot": recs(rec(0x100, 1), rec(0xFF80), "S804000000FB")}),
    dict(name="-e: S7 after an S3 record", args=["/e", "in.txt", "out.mot"], files={"in.txt": "01000000 00\n0100 01\n"},
         outputs={"out.mot": recs(rec(0x1000000, 0), rec(0x100, 1), "S70500000000FA")}),
    dict(name="-e: nothing written gives S9", args=["-e", "in.txt", "out.mot"], files={"in.txt": "XYZ 01\n"},
         stderr=NO_DATA, status=2, outputs={"out.mot": "S9030000FC\n"}),
    dict(name="-e: start addresses, and the last -e counts whole", args=["-e8000", "in.txt", "out.mot"],
         files={"in.txt": "0100 01\n"}, outputs={"out.mot": recs(rec(0x100, 1), "S90380007C")}),
    dict(name="-e: an address above FFFF makes an S8", args=["-e1a2B3", "in.txt", "out.mot"],
         files={"in.txt": "0100 01\n"}, outputs={"out.mot": recs(rec(0x100, 1), end(2, 0x1A2B3))}),
    dict(name="-e: an address above FFFFFF makes an S7; 8 digits with leading zeros", args=["-e0FFFFFFF", "in.txt", "out.mot"],
         files={"in.txt": "0100 01\n"}, outputs={"out.mot": recs(rec(0x100, 1), end(3, 0xFFFFFFF))}),
    dict(name="-e: the widths' edges: FFFF, 10000, FFFFFF, 1000000", args=["-eFFFF", "in.txt", "out.mot"],
         files={"in.txt": "0100 01\n"}, outputs={"out.mot": recs(rec(0x100, 1), "S903FFFFFE")}),
    dict(name="-e: 10000 takes an S8", args=["-e10000", "in.txt", "out.mot"],
         files={"in.txt": "0100 01\n"}, outputs={"out.mot": recs(rec(0x100, 1), end(2, 0x10000))}),
    dict(name="-e: FFFFFF still an S8", args=["-eFFFFFF", "in.txt", "out.mot"],
         files={"in.txt": "0100 01\n"}, outputs={"out.mot": recs(rec(0x100, 1), end(2, 0xFFFFFF))}),
    dict(name="-e: 1000000 takes an S7", args=["-e1000000", "in.txt", "out.mot"],
         files={"in.txt": "0100 01\n"}, outputs={"out.mot": recs(rec(0x100, 1), end(3, 0x1000000))}),
    dict(name="-e: the last one counts whole", args=["-e8000", "-e", "in.txt", "out.mot"],
         files={"in.txt": "0100 01\n"}, outputs={"out.mot": recs(rec(0x100, 1), "S9030000FC")}),
    dict(name="-e: anything but hex digits is an unknown option", args=["-ex", "in.txt"], files={"in.txt": "0100 01\n"},
         stdout=BANNER + USAGE, stderr=unknown("-ex"), status=1, outputs={"test.mot": ABSENT}),
    dict(name="-e: a sign is an unknown option", args=["-e-1", "in.txt"], files={"in.txt": "0100 01\n"},
         stdout=BANNER + USAGE, stderr=unknown("-e-1"), status=1, outputs={"test.mot": ABSENT}),
    dict(name="-e: nine digits are an unknown option", args=["-e123456789", "in.txt"], files={"in.txt": "0100 01\n"},
         stdout=BANNER + USAGE, stderr=unknown("-e123456789"), status=1, outputs={"test.mot": ABSENT}),
    dict(name="-e: leading zeros count towards the eight", args=["-e000000001", "in.txt"], files={"in.txt": "0100 01\n"},
         stdout=BANNER + USAGE, stderr=unknown("-e000000001"), status=1, outputs={"test.mot": ABSENT}),
    dict(name="-a and -w: only the second character counts, in either case", args=["-Axyz", "/W", "in.txt", "out.mot"],
         files={"in.txt": "0000: 4241 4443  ABCD\n"}, outputs={"out.mot": recs(rec(0, 0x41, 0x42, 0x43, 0x44))}),
    dict(name="-e: dropped lines do not count", args=["-s", "-e", "in.txt", "out.mot"],
         files={"in.txt": "01000000 01 02 04\nFF80 " + "01" * 130 + " 00\n0100 01 01\n"},
         stderr="Check sum error at $1000000\nLine too long at $ff80\n",
         outputs={"out.mot": recs(rec(0x100, 1), "S9030000FC")}),
    dict(name="-e: check mode counts data records only", args=["-c", "-e", "in.txt", "out.mot"],
         files={"in.txt": "0100 01\n"}, stderr="1 lines, 1 records, 1 data bytes, 0 skipped, 0 dropped\nData at $0100-$0100\n",
         outputs={"out.mot": recs(rec(0x100, 1), "S9030000FC")}),
    dict(name="-e: records made a layout at a time reach S2", args=["-e", "in.txt", "out.mot"],
         files={"in.txt": shaped_lines(0xF000, 600, 6)},
         outputs={"out.mot": shaped_records(0xF000, 600) + "S804000000FB\n"}),
    dict(name="-e: records made a layout at a time reach S3", args=["-e", "in.txt", "out.mot"],
         files={"in.txt": shaped_lines(0xFFF000, 600, 8)},
         outputs={"out.mot": shaped_records(0xFFF000, 600) + "S70500000000FA\n"}),

    # --- text columns (-a)
    dict(name="-a: bare, between bars and between angle brackets", emulated=True, args=["-a", "in.txt", "out.mot"],
         files={"in.txt": "00000000: 48 65 6c 6c 6f 0a 20 7e  Hello. ~\n00000010  48 7c 7f 00  |H|..|\n"
                          "000020 48 69 0a >Hi.<\n0030: 4865 6c6c  Hell\n"},
         outputs={"out.mot": recs(rec(0, 0x48, 0x65, 0x6C, 0x6C, 0x6F, 0x0A, 0x20, 0x7E), rec(0x10, 0x48, 0x7C, 0x7F, 0),
                                  rec(0x20, 0x48, 0x69, 0x0A), rec(0x30, 0x48, 0x65, 0x6C, 0x6C))}),
    dict(name="-a: blanks shown at either end of the column", args=["-a", "in.txt", "out.mot"],
         files={"in.txt": "0000 41 20  A\n0010 20 41   A\n0020 20 20 |  |\n"},
         outputs={"out.mot": recs(rec(0, 0x41, 0x20), rec(0x10, 0x20, 0x41), rec(0x20, 0x20, 0x20))}),
    dict(name="-a: no column found, the line is read whole", args=["-a", "in.txt", "out.mot"],
         files={"in.txt": "0000 41 42  AC\n0010 48=H\n0020 41:A\nXYZ 41  A\n0030 41\n"},
         outputs={"out.mot": recs(rec(0, 0x41, 0x42, 0xAC), rec(0x10, 0x48, 0xFF), rec(0x20, 0x41, 0x0A), rec(0x30, 0x41))}),
    dict(name="-a: the first token whose bytes the rest shows", args=["-a", "in.txt", "out.mot"],
         files={"in.txt": "0000 41 41  A  AA\n"}, outputs={"out.mot": recs(rec(0, 0x41, 0x41, 0x0A, 0xAA))}),
    dict(name="-a: checksum mode shows no checksum", args=["-s", "-a", "in.txt", "out.mot"],
         files={"in.txt": "0000 41 42 83  AB\n0010 41  A\n0020 41 42 84  AB\n"},
         stderr="Check sum error at $0010\nCheck sum error at $0020\n",
         outputs={"out.mot": recs(rec(0, 0x41, 0x42))}),
    dict(name="-a: zero bytes od padded a last word with", args=["-c", "-a", "in.txt", "out.mot"],
         files={"in.txt": "0000 6869 0000  >hi<\n0010 41 000000  A\n0020 68 69 00 00  >hi<\n"},
         stderr="Line 1: zero bytes past the text column left out at $0002\n"
                "Line 2: zero bytes past the text column left out at $0011\n"
                "Line 3: not hexadecimal at $0024, written as FF\n"
                "3 lines, 3 records, 9 data bytes, 0 skipped, 0 dropped\nData at $0000-$0001, $0010-$0010, $0020-$0025\n",
         status=2, outputs={"out.mot": recs(rec(0, 0x68, 0x69), rec(0x10, 0x41), rec(0x20, 0x68, 0x69, 0, 0, 0xFF, 0xFF))}),
    dict(name="-a: no padding in checksum mode", args=["-s", "-a", "in.txt", "out.mot"],
         files={"in.txt": "0000 41 00 41  A\n"}, stderr="Check sum error at $0000\n" + NO_DATA, status=2,
         outputs={"out.mot": ""}),
    dict(name="-a: -v shows the line without its column", args=["-a", "-v", "in.txt", "out.mot"],
         files={"in.txt": "0100: 4142 43  ABC\r\n"}, stdout=BANNER + "0100: 41 42 43 \n",
         outputs={"out.mot": recs(rec(0x100, 0x41, 0x42, 0x43))}),
    dict(name="-a: a column is no reason to be too long", args=["-a", "in.txt", "out.mot"],
         files={"in.txt": "0000 " + "41 " * 80 + " " + "A" * 80 + "\n"},
         outputs={"out.mot": recs(rec(0, *[0x41] * 80))}),
    dict(name="-a: a column past a line's window counts; without -a it is too long", args=["in.txt", "out.mot"],
         files={"in.txt": "0000 " + "41 " * 80 + " " + "A" * 80 + "\n"},
         stderr="Line too long at $0000\n" + HINT_A + NO_DATA, status=2, outputs={"out.mot": ""}),
    dict(name="-a: the table's substitutions come first", args=["-a", "in.txt", "out.mot"],
         files={"in.txt": "0000 4l 42  AB\n", "cnvtbl.txt": "1 l\n"}, outputs={"out.mot": recs(rec(0, 0x41, 0x42))}),

    # --- little-endian words (-w)
    dict(name="-w: the examples", emulated=True, args=["-w", "-v", "in.txt", "out.mot"],
         files={"in.txt": "0000 b782 39501a7f 332211\n"}, stdout=BANNER + "0000 82 B7 7F 1A 50 39 11 22 33 \n",
         outputs={"out.mot": recs(rec(0, 0x82, 0xB7, 0x7F, 0x1A, 0x50, 0x39, 0x11, 0x22, 0x33))}),
    dict(name="-w: other tokens and the address stay as they are", args=["-W", "in.txt", "out.mot"],
         files={"in.txt": "0000 b78 12345 1122334455667788 112233445566778899 zz12 12\n01000000 1234\n01000000:1234\n"},
         outputs={"out.mot": recs(rec(0, 0xB7, 0x08, 0x12, 0x34, 0x05, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11,
                                      0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xFF, 0x12, 0x12),
                                  rec(0x1000000, 0x34, 0x12), rec(0x1000000, 0x34))}),
    dict(name="-w with -a: the column shows the bytes as read, and is never turned; no column, every word turns",
         args=["-a", "-w", "in.txt", "out.mot"],
         files={"in.txt": "00000000: 6c6c6548 6f77206f  Hello wo\n00000010: 4142 4344  ABCD\n"},
         outputs={"out.mot": recs(rec(0, 0x48, 0x65, 0x6C, 0x6C, 0x6F, 0x20, 0x77, 0x6F),
                                  rec(0x10, 0x42, 0x41, 0x44, 0x43, 0xCD, 0xAB))},
         stderr="The text column shows each word's bytes as written: leave out -w\n", status=2),

    # --- check mode names the switches
    dict(name="check mode names -a and -w", args=["-c", "in.txt", "out.mot"],
         files={"in.txt": "00000000: 6c6c6548 6f77206f  Hello wo\n"},
         stderr="Line 1: not hexadecimal at $0008, written as FF\n1 lines, 1 records, 12 data bytes, 0 skipped, 0 dropped\n"
                "Data at $0000-$000b\n" + HINT_A + "The text column shows each word's bytes reversed: -w reads little-endian words\n",
         status=2, outputs={"out.mot": ANY}),
    dict(name="check mode: with -a, a column only words show names -w", args=["-c", "-a", "in.txt", "out.mot"],
         files={"in.txt": "00000000: 6c6c6548 6f77206f  Hello wo\n"},
         stderr="Line 1: not hexadecimal at $0008, written as FF\n1 lines, 1 records, 12 data bytes, 0 skipped, 0 dropped\n"
                "Data at $0000-$000b\nThe text column shows each word's bytes reversed: -w reads little-endian words\n",
         status=2, outputs={"out.mot": ANY}),
    dict(name="check mode: leave out -w", args=["-c", "-w", "-a", "in.txt", "out.mot"],
         files={"in.txt": "0000 4142 4344  ABCD\n"},
         stderr="1 lines, 1 records, 6 data bytes, 0 skipped, 0 dropped\nData at $0000-$0005\n"
                "The text column shows each word's bytes as written: leave out -w\n",
         status=2, outputs={"out.mot": recs(rec(0, 0x42, 0x41, 0x44, 0x43, 0xCD, 0xAB))}),
    dict(name="check mode: a dropped line counts for the hints", args=["-c", "-s", "in.txt", "out.mot"],
         files={"in.txt": "0000 41 42 00  AB\n"},
         stderr="Check sum error at $0000\n1 lines, 0 records, 0 data bytes, 0 skipped, 1 dropped\nNo line held data\n" +
                HINT_A,
         status=2, outputs={"out.mot": ""}),
    dict(name="check mode: with -a and a column found, nothing to name", args=["-c", "-a", "in.txt", "out.mot"],
         files={"in.txt": "0000 41 42  AB\n"},
         stderr="1 lines, 1 records, 2 data bytes, 0 skipped, 0 dropped\nData at $0000-$0001\n",
         outputs={"out.mot": recs(rec(0, 0x41, 0x42))}),

    dict(name="check mode: addresses that count in decimal", args=["-c", "in.txt", "out.mot"],
         files={"in.txt": "0009 01\n0010 02\n"},
         stderr="Line 2: lines seem lost before it: no data at $000a-$000f\n"
                "2 lines, 2 records, 2 data bytes, 0 skipped, 0 dropped\nData at $0009-$0009, $0010-$0010\n"
                "Addresses seem to count in decimal, so lines may land at wrong addresses: dump with hexadecimal addresses\n",
         status=2, outputs={"out.mot": recs(rec(9, 1), rec(0x10, 2))}),
    dict(name="check mode: addresses that count in octal, in checksum mode too", args=["-c", "-s", "in.txt", "out.mot"],
         files={"in.txt": "0000 01 02 03 04 05 06 07 08 24\n0010 01 02 03 04 05 06 07 08 24\n0020 00 00\n"},
         stderr="Line 2: lines seem lost before it: no data at $0008-$000f\n"
                "3 lines, 3 records, 17 data bytes, 0 skipped, 0 dropped\nData at $0000-$0007, $0010-$0017, $0020-$0020\n"
                "Addresses seem to count in octal, so lines may land at wrong addresses: dump with hexadecimal addresses\n",
         status=2, outputs={"out.mot": ANY}),
    dict(name="check mode: addresses that carry on in every base say nothing", args=["-c", "in.txt", "out.mot"],
         files={"in.txt": "0100 01\n0101 02\n0102 03\n"},
         stderr="3 lines, 3 records, 3 data bytes, 0 skipped, 0 dropped\nData at $0100-$0102\n",
         outputs={"out.mot": recs(rec(0x100, 1), rec(0x101, 2), rec(0x102, 3))}),

    # --- text columns that could be data, and byte order nothing shows
    dict(name="check mode: a column that could be data is no column for the hints", args=["-c", "in.txt", "out.mot"],
         files={"in.txt": "0020: 30 61 0a\n"},
         stderr="1 lines, 1 records, 3 data bytes, 0 skipped, 0 dropped\nData at $0020-$0022\n",
         outputs={"out.mot": recs(rec(0x20, 0x30, 0x61, 0x0A))}),
    dict(name="check mode: -a leaves out a column that could be data, and says so", args=["-c", "-a", "in.txt", "out.mot"],
         files={"in.txt": "0020: 30 61 0a\n0030: 30 61  0a\n0040: 30 61 |0a|\n"},
         stderr="Line 1: left out a text column that could be data at $0022\n"
                "Line 2: lines seem lost before it: no data at $0022-$002f\n"
                "Line 3: lines seem lost before it: no data at $0032-$003f\n"
                "3 lines, 3 records, 6 data bytes, 0 skipped, 0 dropped\n"
                "Data at $0020-$0021, $0030-$0031, $0040-$0041\n",
         status=2, outputs={"out.mot": recs(rec(0x20, 0x30, 0x61), rec(0x30, 0x30, 0x61), rec(0x40, 0x30, 0x61))}),
    dict(name="check mode: a column of shorter tokens than the numbers is no data", args=["-c", "-a", "in.txt", "out.mot"],
         files={"in.txt": "0000 2061 2062  a b\n"},
         stderr="1 lines, 1 records, 4 data bytes, 0 skipped, 0 dropped\nData at $0000-$0003\n" + ORDER,
         status=2, outputs={"out.mot": recs(rec(0, 0x20, 0x61, 0x20, 0x62))}),
    dict(name="check mode: columns set off otherwise tell", args=["-c", "in.txt", "out.mot"],
         files={"in.txt": "0030: 30 61  0a\n0040: 30 61 |0a|\n"},
         stderr="Line 2: not hexadecimal at $0042, written as FF\n2 lines, 2 records, 7 data bytes, 0 skipped, 0 dropped\n"
                "Data at $0030-$0032, $0040-$0043\n" + HINT_A,
         status=2, outputs={"out.mot": ANY}),
    dict(name="check mode: words whose byte order nothing shows", args=["-c", "in.txt", "out.mot"],
         files={"in.txt": "0100 0102 0304\n0200 0102 03\n0300 01020304\n0400 0102 030405\n"},
         stderr="4 lines, 4 records, 16 data bytes, 0 skipped, 0 dropped\n"
                "Data at $0100-$0103, $0200-$0202, $0300-$0303, $0400-$0404\n" + ORDER,
         status=2, outputs={"out.mot": ANY}),
    dict(name="check mode: words that differ turned only in case raise no doubt", args=["-c", "in.txt", "out.mot"],
         files={"in.txt": "0100 aBAb cDCd\n"},
         stderr="1 lines, 1 records, 4 data bytes, 0 skipped, 0 dropped\nData at $0100-$0103\n",
         outputs={"out.mot": recs(rec(0x100, 0xAB, 0xAB, 0xCD, 0xCD))}),
    dict(name="check mode: no doubt of the byte order with -w", args=["-c", "-w", "in.txt", "out.mot"],
         files={"in.txt": "0100 0102 0304\n"},
         stderr="1 lines, 1 records, 4 data bytes, 0 skipped, 0 dropped\nData at $0100-$0103\n",
         outputs={"out.mot": recs(rec(0x100, 2, 1, 4, 3))}),
    dict(name="check mode: no line of words among bytes, odd counts or other digits", args=["-c", "in.txt", "out.mot"],
         files={"in.txt": "0100 01020304\n0200 0102 030405\n0300 0102 zz04\n0400 01 0203\n"},
         stderr="Line 3: not hexadecimal at $0302, written as FF\n4 lines, 4 records, 16 data bytes, 0 skipped, 0 dropped\n"
                "Data at $0100-$0103, $0200-$0204, $0300-$0303, $0400-$0402\n",
         status=2, outputs={"out.mot": ANY}),
    dict(name="check mode: words and a column that could be data", args=["-c", "-a", "-w", "in.txt", "out.mot"],
         files={"in.txt": "00000000: 34333231 38373635 12345678\n"},
         stderr="Line 1: left out a text column that could be data at $0008\n"
                "1 lines, 1 records, 8 data bytes, 0 skipped, 0 dropped\nData at $0000-$0007\n",
         status=2, outputs={"out.mot": recs(rec(0, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38))}),

    # --- lines cut short at a control character (serial captures)
    dict(name="check mode: lines cut short at a control character, and those that lost nothing",
         args=["-c", "in.txt", "out.mot"],
         files={"in.txt": b"0100 01 02 \0 03 04\n\0 0200 01 02\n0300 01 02\r\n0310 01 02\r\r\n0320 01\x1a\n"
                          b"0330 01 \t\x01\t\r\n0340 01 02\x1b[0m03\n0350 01 02\x7f03\n0360 01 02 \0   \0\0 \n"
                          b"XYZ\x1b[0m\n"},
         stderr="Line 1: cut short at a control character\n"
                "Line 2: lines seem lost before it: no data at $0102-$01ff\n"
                "Line 3: lines seem lost before it: no data at $0202-$02ff\n"
                "Line 4: lines seem lost before it: no data at $0302-$030f\n"
                "Line 6: lines seem lost before it: no data at $0321-$032f\n"
                "Line 7: cut short at a control character\nLine 8: not hexadecimal at $0352, written as FF\n"
                "10 lines, 9 records, 18 data bytes, 0 skipped, 0 dropped\n"
                "Data at $0100-$0101, $0200-$0201, $0300-$0301, $0310-$0311, $0320-$0320, $0330-$0330, $0340-$0341, "
                "$0350-$0353, and 1 more\n",
         status=2,
         outputs={"out.mot": recs(rec(0x100, 1, 2), rec(0x200, 1, 2), rec(0x300, 1, 2), rec(0x310, 1, 2), rec(0x320, 1), rec(0x330, 1),
                                  rec(0x340, 1, 2), rec(0x350, 1, 2, 0xFF, 3), rec(0x360, 1, 2))}),
    # Edges a round of mutations found untested.
    dict(name="check mode: an end offset line 256 bytes past the data's end says bytes seem lost",
         args=["-c", "in.txt", "out.mot"], files={"in.txt": "0000 01\n0101\n"},
         stderr="Line 2: bytes seem lost before it: no data at $0001-$0100\n"
                "2 lines, 2 records, 1 data bytes, 0 skipped, 0 dropped\nData at $0000-$0000\n",
         status=2, outputs={"out.mot": recs(rec(0, 1), rec(0x101))}),
    dict(name="check mode: and one 257 bytes past it is no end offset line",
         args=["-c", "in.txt", "out.mot"], files={"in.txt": "0000 01\n0102\n"},
         stderr="Line 2: no data after the address\n"
                "2 lines, 2 records, 1 data bytes, 0 skipped, 0 dropped\nData at $0000-$0000\n",
         status=2, outputs={"out.mot": recs(rec(0, 1), rec(0x102))}),
    dict(name="check mode: a crc32 line alone, of a range nothing wrote, is not checked, status 2",
         args=["-c", "in.txt", "out.mot"], files={"in.txt": "crc32 for 0000 ... 000f ==> 12345678\n"},
         stderr="1 lines, 0 records, 0 data bytes, 0 skipped, 0 dropped\nNo line held data\n"
                "Line 1: crc32 of $0000-$000f not checked: no data at $0000-$000f\n",
         status=2, outputs={"out.mot": ""}),
    dict(name="check mode: a crc32 line of an unwritten range before one of a written range",
         args=["-c", "in.txt", "out.mot"],
         files={"in.txt": "crc32 for 0200 ... 020f ==> 12345678\ncrc32 for 0000 ... 0000 ==> a505df1b\n0000 01\n"},
         stderr="3 lines, 1 records, 1 data bytes, 0 skipped, 0 dropped\nData at $0000-$0000\n"
                "Line 1: crc32 of $0200-$020f not checked: no data at $0200-$020f\n"
                "Line 2: crc32 of $0000-$0000 matches the device's\n",
         status=2, outputs={"out.mot": recs(rec(0, 1))}),
    dict(name="check mode: a shorter line overlapping the one before at its own length loses nothing",
         args=["-c", "in.txt", "out.mot"], files={"in.txt": "0100 01 02 03 04\n0102 05 06\n"},
         stderr="Line 2: data at $0102 overlaps earlier data\n"
                "2 lines, 2 records, 6 data bytes, 0 skipped, 0 dropped\nData at $0100-$0103\n",
         status=2, outputs={"out.mot": recs(rec(0x100, 1, 2, 3, 4), rec(0x102, 5, 6))}),
    dict(name="check mode -a: a bare column spaced like the data, line after line, could be data on each",
         args=["-c", "-a", "in.txt", "out.mot"],
         files={"in.txt": "".join("%04x  41  42  AB\n" % (2 * i) for i in range(100))},
         stderr="".join("Line %d: left out a text column that could be data at $%04x\n" % (i + 1, 2 * i + 2)
                        for i in range(100)) +
                "100 lines, 100 records, 200 data bytes, 0 skipped, 0 dropped\nData at $0000-$00c7\n",
         status=2, outputs={"out.mot": recs(*(rec(2 * i, 0x41, 0x42) for i in range(100)))}),
    # Lines the fast path reads in one batch: a record without data among
    # them is said in its place, before a later line's message.
    dict(name="check mode: a message held for a record without data comes in its line's place",
         args=["-c", "in.txt", "out.mot"],
         files={"in.txt": "".join("%04x 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10\n" % (16 * i)
                                  if i != 40 else "0280\n" for i in list(range(41)) + [42] + list(range(44, 80)))},
         stderr="Line 41: no data after the address\n"
                "Line 43: lines seem lost before it: no data at $02b0-$02bf\n"
                "78 lines, 78 records, 1232 data bytes, 0 skipped, 0 dropped\n"
                "Data at $0000-$027f, $02a0-$02af, $02c0-$04ff\n",
         status=2, outputs={"out.mot": ANY}),
    # A terminal's control sequences after the cut only colour the screen:
    # ESC [, parameter bytes, intermediate bytes, a final byte, each whole.
    dict(name="check mode: control sequences after a cut lose nothing, and other bytes do",
         args=["-c", "in.txt", "out.mot"],
         files={"in.txt": b"0100 01 02\x1b[0m\n0102 01 02\x1b[0m\x1b[K\n0104 01 02\r\x1b[0m\n"
                          b"0106 01 02 \x1b[1;31m \x1b[0m\x1b\n"  # blanks between, an ESC alone at the end
                          b"0108 01 02\x1b[1;31m03\n"  # text after the sequence
                          b"010a 01 02\x1b[0\n"  # a sequence left open
                          b"010c 01 02\x1b(B\n"  # no control sequence
                          b"010e 01 02\x1b[0m\x1b[[0m\n"  # "[" ends the second: "0m" is text
                          b"0110 01 02\x01/\0\n"},  # a NUL after what was lost
         stderr="Line 5: cut short at a control character\nLine 6: cut short at a control character\n"
                "Line 7: cut short at a control character\nLine 8: cut short at a control character\n"
                "Line 9: cut short at a control character\n"
                "9 lines, 9 records, 18 data bytes, 0 skipped, 0 dropped\nData at $0100-$0111\n"
                "CRC-32 of $0100-$0111: %08x (U-Boot: crc32 00000100 12)\n" % zlib.crc32(b"\x01\x02" * 9),
         status=2, outputs={"out.mot": recs(*(rec(0x100 + 2 * k, 1, 2) for k in range(9)))}),
    dict(name="check mode: a dropped line cut short hears of the cut first", args=["-c", "-s", "in.txt", "out.mot"],
         files={"in.txt": b"0100 01 02 04\x1b(B\n"},
         stderr="Line 1: cut short at a control character\nCheck sum error at $0100\n"
                "1 lines, 0 records, 0 data bytes, 0 skipped, 1 dropped\nNo line held data\n",
         status=2, outputs={"out.mot": ""}),
    dict(name="check mode: the table's control characters cut, and it never sees past a NUL",
         args=["-c", "in.txt", "out.mot"],
         files={"cnvtbl.txt": "\x01 |\n  x\n", "in.txt": b"0500 01|02\n0600 01\0x\n0700 01 x\n"},
         stderr="Line 1: cut short at a control character\nLine 2: cut short at a control character\n"
                "Line 2: lines seem lost before it: no data at $0501-$05ff\n"
                "Line 3: lines seem lost before it: no data at $0601-$06ff\n"
                "3 lines, 3 records, 3 data bytes, 0 skipped, 0 dropped\ncnvtbl.txt changed 2 lines\n"
                "Data at $0500-$0500, $0600-$0600, $0700-$0700\n",
         status=2, outputs={"out.mot": recs(rec(0x500, 1), rec(0x600, 1), rec(0x700, 1))}),

    # --- checksum mode
    dict(name="checksum mode", emulated=True, args=["-s", "in.txt", "out.mot"],
         files={"in.txt": "0100 01 02 03 06\n0100 01 02 03 07\n0abc 01 02 103\n"
                          "0020\n0020 00\nXYZ 01 01\n0100 FF 01 00\n"},
         stderr="Check sum error at $0100\nCheck sum error at $0abc\nCheck sum error at $0020\n",
         outputs={"out.mot": "S1060100010203F2\nS1030020DC\n" + recs(rec(0x100, 0xFF, 1))}),
    dict(name="checksum message pads to four digits only", args=["-s", "in.txt", "out.mot"],
         files={"in.txt": "1 02 03\n12345 01 05\n"},
         stderr="Check sum error at $0001\nCheck sum error at $12345\n" + NO_DATA, status=2, outputs={"out.mot": ""}),

    # --- check mode
    dict(name="check mode: a clean dump says what it wrote", args=["-c", "in.txt", "out.mot"],
         files={"in.txt": "\ufeff0100 01 02 03\n\n  \t\n0103 04\nFF80 00 11\n"},
         stderr="5 lines, 3 records, 6 data bytes, 0 skipped, 0 dropped\nData at $0100-$0103, $ff80-$ff81\n",
         outputs={"out.mot": recs(rec(0x100, 1, 2, 3), rec(0x103, 4), rec(0xFF80, 0, 0x11))}),
    dict(name="check mode: every message, in line order", emulated=True, args=["/C", "in.txt", "out.mot"],
         files={"in.txt": "0100: 01 02 03\n\n*\nBad sector below\nEd\n0100 04\n01G0 01 02 03\n"
                          "0200 0\u00a01 ZZ\n123456789 01\nFFFFFFFE 01 02 03 04\n\u00b50300 01\n"},
         stderr="Line 3: skipped, '*' marks repeated lines left out of the dump\n"
                "Line 4: not hexadecimal at $0bad, written as FF\n"
                "Line 5: no data after the address\n"
                "Line 6: data at $0100 overlaps earlier data\n"
                "Line 7: skipped, no hexadecimal address\n"
                "Line 8: not hexadecimal at $0202, written as FF\n"
                "Line 8: character above 0x7F passed over at $0200\n"
                "Line 9: address longer than 8 digits\n"
                "Line 10: data runs past $ffffffff\n"
                "Line 11: character above 0x7F passed over at $0300\n"
                "11 lines, 8 records, 19 data bytes, 2 skipped, 0 dropped\n"
                "Data at $0000-$0001, $0100-$0102, $0200-$0202, $0300-$0300, $0bad-$0bb2, $23456789-$23456789, "
                "$fffffffe-$ffffffff\n",
         status=2, outputs={"out.mot": ANY}),
    dict(name="check mode: wrapped data overlaps from $0000", args=["-c", "in.txt", "out.mot"],
         files={"in.txt": "0001 AA\nFFFFFFFE 01 02 03 04\n"},
         stderr="Line 2: data at $0001 overlaps earlier data\nLine 2: data runs past $ffffffff\n"
                "2 lines, 2 records, 5 data bytes, 0 skipped, 0 dropped\nData at $0000-$0001, $fffffffe-$ffffffff\n",
         status=2, outputs={"out.mot": ANY}),
    dict(name="check mode: dropped lines keep their own message", args=["-c", "-s", "in.txt", "out.mot"],
         files={"in.txt": "0100 01 02 03 07\n" + LONG_RUN + "0100 01 01\n"},
         stderr="Check sum error at $0100\nLine too long at $0000\n"
                "3 lines, 1 records, 1 data bytes, 0 skipped, 2 dropped\nData at $0100-$0100\n",
         status=2, outputs={"out.mot": recs(rec(0x100, 1))}),
    dict(name="check mode: at most eight ranges named", args=["-c", "in.txt", "out.mot"],
         files={"in.txt": "".join("%04X 01\n" % (i * 0x1000) for i in range(10))},
         stderr="10 lines, 10 records, 10 data bytes, 0 skipped, 0 dropped\n"
                "Data at $0000-$0000, $1000-$1000, $2000-$2000, $3000-$3000, $4000-$4000, $5000-$5000, "
                "$6000-$6000, $7000-$7000, and 2 more\n",
         outputs={"out.mot": ANY}),
    dict(name="check mode: nothing written, no ranges, and it says so", args=["-c", "in.txt", "out.mot"],
         files={"in.txt": "\n"}, stderr="1 lines, 0 records, 0 data bytes, 0 skipped, 0 dropped\nNo line held data\n",
         status=2, outputs={"out.mot": ""}),
    dict(name="check mode: a failure is only the failure", args=["-c", "sub", "out.mot"], dirs=["sub"],
         stderr="Failed to read input file: Is a directory\n", status=1,
         on_windows={"stderr": "Failed to open input file: Permission denied\n"}),

    # --- a capture checked against the device's crc32
    dict(name="check mode: crc32 lines as U-Boot and barebox print them, each checked",
         args=["-c", "in.txt", "out.mot"],
         files={"in.txt": "0100 01 02 03 04\n0104 05 06 07 08\n"
                          "crc32 for 0100 ... 0107 ==> %08x\n" % CRC_1_8 +
                          "CRC32 for 00000100 ... 00000103 ==> %08x\n" % CRC_1_4 +
                          "  crc32\tfor  0100 ...\t0107 ==>  %08x != 12345678 ** ERROR **\n" % CRC_1_8 +
                          "CRC32 for /dev/mem 0x0104 ... 0X107 ==> 0x%08x\n" % CRC_5_8 +
                          "crc32 for 100000100 ... 0100 ==> %08x\n" % CRC_1 +
                          "crc32 for 0100 ... 0107 ==> 12345678\n"
                          "crc32 for 00fc ... 0107 ==> 12345678\n"
                          "crc32 for 0104 ... 0200 ==> 12345678\n"},
         stderr="10 lines, 2 records, 8 data bytes, 0 skipped, 0 dropped\nData at $0100-$0107\n"
                "Line 3: crc32 of $0100-$0107 matches the device's\n"
                "Line 4: crc32 of $0100-$0103 matches the device's\n"
                "Line 5: crc32 of $0100-$0107 matches the device's\n"
                "Line 6: crc32 of $0104-$0107 matches the device's\n"
                "Line 7: crc32 of $0100-$0100 matches the device's\n"
                "Line 8: crc32 of $0100-$0107 is %08x in the records, 12345678 on the device\n" % CRC_1_8 +
                "Line 9: crc32 of $00fc-$0107 not checked: no data at $00fc-$00ff\n"
                "Line 10: crc32 of $0104-$0200 not checked: no data at $0108-$0200\n",
         status=2, outputs={"out.mot": recs(rec(0x100, 1, 2, 3, 4), rec(0x104, 5, 6, 7, 8))}),
    # A line that starts as one and is none was damaged, and its check with
    # it; other lines are text.
    dict(name="check mode: a crc32 line that cannot be read is said, and not skipped",
         args=["-c", "in.txt", "out.mot"],
         files={"in.txt": "0100 01\ncrc32 for 0101 ... 0100 ==> 12345678\ncrc32 for 0100 ... 0100 ==> 1234567\n"
                          "crc32 for 0100 .. 0100 ==> 12345678\ncrc32 0100 ... 0100 ==> 12345678\n"
                          "crc32 for 0100 ... 0100 ==> 123456789\ncrc32 for 0100 ... 0100 => 12345678\n"
                          "crc32 for 0100 ... 0100 ==> 12345678\x1bOP\n"
                          "=> CRC32 FOR 0100 ... 0100 ==> b0dac0a)\nU-Boot> crc32 for\n=> crc32 0100 1\n"
                          "# # crc32 for 0100 ... 0100 ==> 12345678\n"},
         stderr="Line 2: a crc32 line that cannot be read\nLine 3: a crc32 line that cannot be read\n"
                "Line 4: a crc32 line that cannot be read\nLine 6: a crc32 line that cannot be read\n"
                "Line 7: a crc32 line that cannot be read\nLine 8: cut short at a control character\n"
                "Line 9: a crc32 line that cannot be read\nLine 10: a crc32 line that cannot be read\n"
                "12 lines, 1 records, 1 data bytes, 0 skipped, 0 dropped\nData at $0100-$0100\n"
                "Line 8: crc32 of $0100-$0100 is a505df1b in the records, 12345678 on the device\n",
         status=2, outputs={"out.mot": recs(rec(0x100, 1))}),
    dict(name="check mode: without -c a crc32 line is skipped, as any line without an address",
         args=["in.txt", "out.mot"], files={"in.txt": "0100 01\ncrc32 for 0100 ... 0100 ==> 12345678\n"},
         outputs={"out.mot": recs(rec(0x100, 1))}),
    dict(name="check mode: a crc32 line checks the records after it too, the later byte over the earlier",
         args=["-c", "in.txt", "out.mot"],
         files={"in.txt": "crc32 for 0100 ... 0103 ==> %08x\n0100 01 02 03 09\n0103 04\n" % CRC_1_4},
         stderr="Line 3: data at $0103 overlaps earlier data\n"
                "3 lines, 2 records, 5 data bytes, 0 skipped, 0 dropped\nData at $0100-$0103\n"
                "Line 1: crc32 of $0100-$0103 matches the device's\n"
                "CRC-32 of $0100-$0103: none, records overlap in it\n",
         status=2, outputs={"out.mot": recs(rec(0x100, 1, 2, 3, 9), rec(0x103, 4))}),
    dict(name="check mode: words: a crc32 that matches only with -w, or only without, shows the byte order",
         args=["-c", "-a", "in.txt", "out.mot"],
         files={"in.txt": "0100: 0201 0403  ....\ncrc32 for 0100 ... 0103 ==> %08x\n" % CRC_1_4},
         stderr="2 lines, 1 records, 4 data bytes, 0 skipped, 0 dropped\nData at $0100-$0103\n"
                "Line 2: crc32 of $0100-$0103 matches the device's only with -w\n",
         status=2, outputs={"out.mot": recs(rec(0x100, 2, 1, 4, 3))}),
    dict(name="check mode: words read with -w that the crc32 matches as written",
         args=["-c", "-a", "-w", "in.txt", "out.mot"],
         files={"in.txt": "0100: 0102 0304  ....\ncrc32 for 0100 ... 0103 ==> %08x\n" % CRC_1_4},
         stderr="2 lines, 1 records, 4 data bytes, 0 skipped, 0 dropped\nData at $0100-$0103\n"
                "Line 2: crc32 of $0100-$0103 matches the device's only without -w\n",
         status=2, outputs={"out.mot": recs(rec(0x100, 2, 1, 4, 3))}),
    dict(name="check mode: zeros match both ways, and read the same either way", args=["-c", "in.txt", "out.mot"],
         files={"in.txt": "0100: 0000 0000\ncrc32 for 0100 ... 0103 ==> %08x\n" % zlib.crc32(bytes(4))},
         stderr="2 lines, 1 records, 4 data bytes, 0 skipped, 0 dropped\nData at $0100-$0103\n"
                "Line 2: crc32 of $0100-$0103 matches the device's\n",
         outputs={"out.mot": recs(rec(0x100, 0, 0, 0, 0))}),
    dict(name="check mode: a crc32 line read from a pipe", posix=True, args=["-c", "/dev/stdin", "out.mot"],
         stdin="0100 01 02 03 04\ncrc32 for 0100 ... 0103 ==> %08x\n" % CRC_1_4,
         stderr="2 lines, 1 records, 4 data bytes, 0 skipped, 0 dropped\nData at $0100-$0103\n"
                "Line 2: crc32 of $0100-$0103 matches the device's\n",
         outputs={"out.mot": recs(rec(0x100, 1, 2, 3, 4))}),

    # --- a capture's prompts and log lines are text
    dict(name="check mode: prompts, echoed commands and log lines are text, not lost data",
         args=["-c", "in.txt", "out.mot"],
         files={"in.txt": b"=> mw.b 40200000 ff\nmd.x 0x40280000 1\ncrc32 0x40200000 0x200\n=> \n"
                          b"U-Boot 2023.01 (Jan 09 2023 - 12:00:00 +0000)\nDRAM:  128 MiB\n"
                          b"Total of 512 byte(s) were the same\n## Start Addr = 0x40200000\n"
                          b"Contents of section .data:\nMemory dump\n"
                          b"Hit any key to stop autoboot:  2 \x08\x08\x08 1 \x08\x08\x08 0\n"
                          b"XYZ 01 02\nXYZ 1 2 3\nMAC 52:54:00:12:34:56\nXYZ 01=02=03\n\x1b[0m\n"
                          b"0100 01 02 03 04\n"},
         stderr="17 lines, 1 records, 4 data bytes, 0 skipped, 0 dropped\nData at $0100-$0103\n",
         outputs={"out.mot": recs(rec(0x100, 1, 2, 3, 4))}),
    # A line between two that lie two lines apart, written elsewhere: its
    # address was damaged on the way, a digit changed or lost.
    dict(name="check mode: a damaged address, a digit changed or lost, names the hole and where the data went",
         args=["-c", "in.txt", "out.mot"],
         files={"in.txt": "".join("%08x: 01 02 03 04 05 06 07 08\n" % a for a in
                                  [0x40200000 + 8 * i for i in range(20)] + [0x40210000 + 8 * 20] +
                                  [0x40200000 + 8 * i for i in range(21, 40)]) +
                          "=> md.b 50000000 18\n"  # a new dump: the chain starts again
                          "50000000: 01 02 03 04 05 06 07 08\nHit any key\n5000008: 01 02 03 04 05 06 07 08\n\n"
                          "50000010: 01 02 03 04 05 06 07 08\n"},
         stderr="Line 21: address seems damaged: data for $402000a0-$402000a7 written at $402100a0\n"
                "Line 44: address seems damaged: data for $50000008-$5000000f written at $5000008\n"
                "46 lines, 43 records, 344 data bytes, 0 skipped, 0 dropped\n"
                "Data at $5000008-$500000f, $40200000-$4020009f, $402000a8-$4020013f, $402100a0-$402100a7, "
                "$50000000-$50000007, $50000010-$50000017\n"
                "Line 41: md.b of $50000000-$50000017: no data at $50000008-$5000000f\n",
         status=2, outputs={"out.mot": ANY}),
    dict(name="check mode: a line lost, a dump of two areas, a dump typed again: no address damaged",
         args=["-c", "in.txt", "out.mot"],
         files={"in.txt": "0100 01 02\n0104 03 04\n0106 05 06\n"  # a line lost
                          "0200 01 02\n0202 03 04\n0300 05 06\n0302 07 08\n"  # two areas
                          "0400 01 02\n0402 03 04\n0400 01 02\n0402 03 04\n"},  # typed again
         # (Areas as close as these seem to have lost lines between them.)
         stderr="Line 2: lines seem lost before it: no data at $0102-$0103\n"
                "Line 4: lines seem lost before it: no data at $0108-$01ff\n"
                "Line 6: lines seem lost before it: no data at $0204-$02ff\n"
                "Line 8: lines seem lost before it: no data at $0304-$03ff\n"
                "Line 10: data at $0400 overlaps earlier data\nLine 11: data at $0402 overlaps earlier data\n"
                "11 lines, 11 records, 22 data bytes, 0 skipped, 0 dropped\n"
                "Data at $0100-$0101, $0104-$0107, $0200-$0203, $0300-$0303, $0400-$0403\n",
         status=2, outputs={"out.mot": ANY}),
    # An md command says which range its dump covers: the records after it
    # must write every byte of it, a later dump typed again included.
    dict(name="check mode: an md command's range must be covered by the records after it",
         args=["-c", "in.txt", "out.mot"],
         files={"in.txt": b"=> md.b 0100 10\n0100 01 02 03 04 05 06 07 08\n"  # the last line lost
                          b"U-Boot> md.w 0x0200 4\n0200 0201 0403 0605 0807\n"  # whole
                          b"md.l 300 4\n0300 01 02 03 04\n0308 09 0a 0b 0c 0d 0e 0f 10\n"  # a middle line lost
                          b"=> md.q 0400 2\n"  # nothing printed: a 32-bit monitor
                          b"=> md 500 2\n0500 01 02 03 04\n=> md 504 1\n0504 05 06 07 08\n"  # resumed
                          b"# md.b 600 0\n=> md.b fffffff0 ffff\nfffffff0 01\n"  # none asked; the range ends at $ffffffff
                          b"=> md.b 700 8 extra\n=> md.b\n"},  # no md commands
         stderr="Line 7: bytes seem lost before it: no data at $0304-$0307\n"
                "17 lines, 7 records, 37 data bytes, 0 skipped, 0 dropped\n"
                "Data at $0100-$0107, $0200-$0207, $0300-$0303, $0308-$030f, $0500-$0507, $fffffff0-$fffffff0\n"
                "Line 1: md.b of $0100-$010f: no data at $0108-$010f\n"
                "Line 5: md.l of $0300-$030f: no data at $0304-$0307\n"
                "Line 8: md.q of $0400-$040f: no data at $0400-$040f\n"
                "Line 14: md.b of $fffffff0-$ffffffff: no data at $fffffff1-$ffffffff\n" + ORDER,
         status=2, outputs={"out.mot": ANY}),
    dict(name="check mode: an md command's range covered in any order",
         args=["-c", "in.txt", "out.mot"],
         files={"in.txt": b"=> md.b 0100 30\n0120 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10\n"
                          b"0100 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10\n"
                          b"0110 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10\n"
                          b"=> md.b 0200 30\n0220 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10\n"
                          b"0200 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10\n"},
         stderr="7 lines, 5 records, 80 data bytes, 0 skipped, 0 dropped\n"
                "Data at $0100-$012f, $0200-$020f, $0220-$022f\n"
                "Line 5: md.b of $0200-$022f: no data at $0210-$021f\n",
         status=2, outputs={"out.mot": ANY}),
    dict(name="check mode: lines that could have held data are still reported", args=["-c", "in.txt", "out.mot"],
         files={"in.txt": b"0100 01 02 03 04\n4O200010: 12 34 56 78 9a bc de f0\n0x8000 <main>:\t0x55\t0x48\t0x89\t0xe5\n"
                          b"XYZ 01 02 03\ncp.b 40200000 40300000 40400000\n=> \x004O200010: 12 34 56 78\n"
                          b"\x1b[2K\x004O200010: 12 34 56 78\n"},
         stderr="Line 2: skipped, no hexadecimal address\nLine 3: skipped, no hexadecimal address\n"
                "Line 4: skipped, no hexadecimal address\nLine 5: skipped, no hexadecimal address\n"
                "Line 6: cut short at a control character\nLine 6: skipped, no hexadecimal address\n"
                "Line 7: cut short at a control character\n"
                "7 lines, 1 records, 4 data bytes, 5 skipped, 0 dropped\nData at $0100-$0103\n",
         status=2, outputs={"out.mot": recs(rec(0x100, 1, 2, 3, 4))}),
    dict(name="check mode: an empty dump holds no data, and says so", args=["-c", "in.txt", "out.mot"],
         files={"in.txt": ""}, stderr="0 lines, 0 records, 0 data bytes, 0 skipped, 0 dropped\nNo line held data\n",
         status=2, outputs={"out.mot": ""}),
    dict(name="check mode: a file of text lines holds no data, and says so", args=["-c", "in.txt", "out.mot"],
         files={"in.txt": "Dear team,\nthe dump is attached.\n"},
         stderr="2 lines, 0 records, 0 data bytes, 0 skipped, 0 dropped\nNo line held data\n",
         status=2, outputs={"out.mot": ""}),
    dict(name="without check mode text lines are skipped as ever", args=["in.txt", "out.mot"],
         files={"in.txt": "Dear team,\n0100 01\n"}, outputs={"out.mot": recs(rec(0x100, 1))}),

    # --- a digit, a number, bytes lost
    dict(name="check mode: a number with an odd count of digits beside even ones: a digit may be lost",
         args=["-c", "in.txt", "out.mot"],
         files={"in.txt": "1000: 01 02 3 04\n2000: 01 02 03 0\n3000: 0102 0304 05\n4000 ab c\n5000: 01 2\n"
                          "6000: 0102 030 0506\n7000 01 02 3\n"},
         stderr="Line 1: a number with an odd count of digits: a digit may be lost\n"
                "Line 2: a number with an odd count of digits: a digit may be lost\n"
                "Line 6: a number with an odd count of digits: a digit may be lost\n"
                "Line 7: a number with an odd count of digits: a digit may be lost\n"
                "7 lines, 7 records, 26 data bytes, 0 skipped, 0 dropped\n"
                "Data at $1000-$1003, $2000-$2003, $3000-$3004, $4000-$4001, $5000-$5001, $6000-$6005, "
                "$7000-$7002\n" + ORDER,
         status=2, outputs={"out.mot": recs(rec(0x1000, 1, 2, 3, 4), rec(0x2000, 1, 2, 3, 0), rec(0x3000, 1, 2, 3, 4, 5),
                                            rec(0x4000, 0xAB, 0x0C), rec(0x5000, 1, 2),
                                            rec(0x6000, 1, 2, 3, 0, 5, 6), rec(0x7000, 1, 2, 3))}),
    dict(name="check mode: a digit lost among numbers, up to the text column; the checksum is one of them",
         args=["-c", "-a", "-s", "in.txt", "out.mot"],
         files={"in.txt": "0100: 31 32 3 66  12.\n0200: 01 02 03 06  ...\n"},
         stderr="Line 1: a number with an odd count of digits: a digit may be lost\n"
                "2 lines, 2 records, 6 data bytes, 0 skipped, 0 dropped\nData at $0100-$0102, $0200-$0202\n",
         status=2, outputs={"out.mot": recs(rec(0x100, 0x31, 0x32, 3), rec(0x200, 1, 2, 3))}),
    dict(name="check mode: a digit lost in checksum mode, on clean lines as on any", args=["-c", "-s", "in.txt", "out.mot"],
         files={"in.txt": "0100 01 02 3 06\n0200 01 02 3 4 5 0F\n0300 01 02 03 06\n0400 1 2 3 06\n"},
         stderr="Line 1: a number with an odd count of digits: a digit may be lost\n"
                "Line 2: a number with an odd count of digits: a digit may be lost\n"
                "4 lines, 4 records, 14 data bytes, 0 skipped, 0 dropped\n"
                "Data at $0100-$0102, $0200-$0204, $0300-$0302, $0400-$0402\n",
         status=2, outputs={"out.mot": recs(rec(0x100, 1, 2, 3), rec(0x200, 1, 2, 3, 4, 5), rec(0x300, 1, 2, 3),
                                            rec(0x400, 1, 2, 3))}),
    dict(name="check mode: a number lost from a line: the next one says where", args=["-c", "in.txt", "out.mot"],
         files={"in.txt": "0000 01 02 03 04\n0004 05 06 08\n0008 09 0a 0b 0c\n\n000c 0d 0e\n0010 0f 10 11 12\n"},
         stderr="Line 3: bytes seem lost before it: no data at $0007-$0007\n"
                "Line 6: bytes seem lost before it: no data at $000e-$000f\n"
                "6 lines, 5 records, 17 data bytes, 0 skipped, 0 dropped\nData at $0000-$0006, $0008-$000d, $0010-$0013\n",
         status=2, outputs={"out.mot": recs(rec(0, 1, 2, 3, 4), rec(4, 5, 6, 8), rec(8, 9, 0xA, 0xB, 0xC), rec(0xC, 0xD, 0xE),
                                            rec(0x10, 0xF, 0x10, 0x11, 0x12))}),
    dict(name="check mode: one word a line tells of the byte order only with a text column",
         args=["-c", "in.txt", "out.mot"], files={"in.txt": "0100 01020304\n0104 05060708\n"},
         stderr="2 lines, 2 records, 8 data bytes, 0 skipped, 0 dropped\nData at $0100-$0107\n",
         outputs={"out.mot": recs(rec(0x100, 1, 2, 3, 4), rec(0x104, 5, 6, 7, 8))}),
    dict(name="check mode: the end offset says the last zeros were padding, or that bytes were lost",
         args=["-c", "-w", "in.txt", "out.mot"], files={"in.txt": "0000000 4241 0043\n0000003\n"},
         stderr="Line 2: the dump ends at $0003, so the last 1 zero bytes written are padding: a form with a text "
                "column and -a leaves them out\n"
                "2 lines, 2 records, 4 data bytes, 0 skipped, 0 dropped\nData at $0000-$0003\n",
         status=2, outputs={"out.mot": recs(rec(0, 0x41, 0x42, 0x43, 0), rec(3))}),
    dict(name="check mode: an end offset past the data: bytes lost from the last line", args=["-c", "in.txt", "out.mot"],
         files={"in.txt": "0000 01 02 03 04\n0004 05 06\n0008\n"},
         stderr="Line 3: bytes seem lost before it: no data at $0006-$0007\n"
                "3 lines, 3 records, 6 data bytes, 0 skipped, 0 dropped\nData at $0000-$0005\n",
         status=2, outputs={"out.mot": recs(rec(0, 1, 2, 3, 4), rec(4, 5, 6), rec(8))}),
    dict(name="check mode: an address alone at the last record's own address has no data, zeros or not",
         args=["-c", "in.txt", "out.mot"], files={"in.txt": "0100 00 00\n0100\n"},
         stderr="Line 2: no data after the address\n"
                "2 lines, 2 records, 2 data bytes, 0 skipped, 0 dropped\nData at $0100-$0101\n",
         status=2, outputs={"out.mot": recs(rec(0x100, 0, 0), rec(0x100))}),
    dict(name="check mode: an end offset within bytes that are not all zeros has no data",
         args=["-c", "in.txt", "out.mot"], files={"in.txt": "0000 01 02 00 04\n0003\n"},
         stderr="Line 2: no data after the address\n"
                "2 lines, 2 records, 4 data bytes, 0 skipped, 0 dropped\nData at $0000-$0003\n",
         status=2, outputs={"out.mot": recs(rec(0, 1, 2, 0, 4), rec(3))}),
    dict(name="check mode: a table that changed lines is named; it changes no status", args=["-c", "in.txt", "out.mot"],
         files={"cnvtbl.txt": "E F\n", "in.txt": "0100 FF 0F\n0102 01 02\n"},
         stderr="2 lines, 2 records, 4 data bytes, 0 skipped, 0 dropped\ncnvtbl.txt changed 1 lines\nData at $0100-$0103\n",
         outputs={"out.mot": recs(rec(0x100, 0xEE, 0x0E), rec(0x102, 1, 2))}),

    # --- lines lost, and the end offset line
    dict(name="check mode: lines lost between lines of as many bytes, blank lines aside",
         args=["-c", "in.txt", "out.mot"],
         files={"in.txt": "0100 01 02\n0102 03 04\n\n \t\x01\n0108 05 06\n0200 07 08\n0202 09\n0204 0a\n"
                          "XYZ\n0208 0b\n0208 0c\n0200 0d\n"},
         stderr="Line 5: lines seem lost before it: no data at $0104-$0107\n"
                "Line 6: lines seem lost before it: no data at $010a-$01ff\n"
                "Line 8: lines seem lost before it: no data at $0203-$0203\n"
                "Line 11: data at $0208 overlaps earlier data\n"
                "Line 12: data at $0200 overlaps earlier data\n"
                "12 lines, 9 records, 13 data bytes, 0 skipped, 0 dropped\n"
                "Data at $0100-$0103, $0108-$0109, $0200-$0202, $0204-$0204, $0208-$0208\n",
         status=2, outputs={"out.mot": recs(rec(0x100, 1, 2), rec(0x102, 3, 4), rec(0x108, 5, 6), rec(0x200, 7, 8),
                                            rec(0x202, 9), rec(0x204, 0xA), rec(0x208, 0xB), rec(0x208, 0xC),
                                            rec(0x200, 0xD))}),
    dict(name="check mode: no lines lost past 256 lines, nor from an od dump's octal addresses",
         args=["-c", "in.txt", "out.mot"],
         files={"in.txt": "0000 01\n0102 02\n0000 01 02 03 04 05 06 07 08\n0010 01 02 03 04 05 06 07 08\n"
                          "0020 01 02 03 04 05 06 07 08\n0030 01 02 03 04 05 06 07 08\n"},
         stderr="Line 3: data at $0000 overlaps earlier data\n"
                "Line 4: lines seem lost before it: no data at $0008-$000f\n"
                "6 lines, 6 records, 34 data bytes, 0 skipped, 0 dropped\n"
                "Data at $0000-$0007, $0010-$0017, $0020-$0027, $0030-$0037, $0102-$0102\n"
                "Addresses seem to count in octal, so lines may land at wrong addresses: dump with hexadecimal addresses\n",
         status=2, outputs={"out.mot": ANY}),
    dict(name="check mode: the end offset line of od and hexdump says nothing, blank lines after it",
         args=["-c", "in.txt", "out.mot"], files={"in.txt": "0100 01 02\n0102 03 04\n0104\n\n \r\n\0"},
         stderr="6 lines, 3 records, 4 data bytes, 0 skipped, 0 dropped\nData at $0100-$0103\n",
         outputs={"out.mot": recs(rec(0x100, 1, 2), rec(0x102, 3, 4), rec(0x104))}),
    dict(name="check mode: an address alone anywhere else has no data",
         args=["-c", "in.txt", "out.mot"], files={"in.txt": "0104\n0100 01 02 03 04\n0104\nXYZ\n0100 05\n0300\n"},
         stderr="Line 1: no data after the address\nLine 3: no data after the address\n"
                "Line 5: data at $0100 overlaps earlier data\nLine 6: no data after the address\n"
                "6 lines, 5 records, 5 data bytes, 0 skipped, 0 dropped\nData at $0100-$0103\n",
         status=2, outputs={"out.mot": recs(rec(0x104), rec(0x100, 1, 2, 3, 4), rec(0x104), rec(0x100, 5), rec(0x300))}),
    dict(name="check mode: the end offset line keeps its other messages", args=["-c", "in.txt", "out.mot"],
         files={"in.txt": "0100 01 02\n0000000102\n"},
         stderr="Line 2: address longer than 8 digits\n"
                "2 lines, 2 records, 2 data bytes, 0 skipped, 0 dropped\nData at $0100-$0101\n",
         status=2, outputs={"out.mot": recs(rec(0x100, 1, 2), rec(0x102))}),

    # --- CR and NUL before a line: the end of the line before, padding
    dict(name="CR and NUL before a line are passed over", args=["-v", "in.txt", "out.mot"],
         files={"in.txt": b"\r40200000: 01 02\n\0\x000100 01 02\n\r\0\r0100 01\n0100 01\x0002\n\r\n\r\r\n"},
         stdout=BANNER + "40200000: 01 02 \n0100 01 02 \n0100 01 \n0100 01 \n\n\n",
         outputs={"out.mot": recs(rec(0x40200000, 1, 2), rec(0x100, 1, 2), rec(0x100, 1), rec(0x100, 1))}),
    dict(name="check mode: CR and NUL before a line say nothing, after its first byte they cut",
         args=["-c", "in.txt", "out.mot"],
         files={"in.txt": b"\r40200000: 01 02\n\r40200002: 03 04\n\r\0\r0100 01\n0101 01\x0002\n\r\n\r\r\n"},
         stderr="Line 4: cut short at a control character\n"
                "6 lines, 4 records, 6 data bytes, 0 skipped, 0 dropped\nData at $0100-$0101, $40200000-$40200003\n",
         status=2, outputs={"out.mot": recs(rec(0x40200000, 1, 2), rec(0x40200002, 3, 4), rec(0x100, 1), rec(0x101, 1))}),

    # --- records to standard output
    dict(name="records to /dev/stdout, the banner to standard error", posix=True, args=["in.txt", "/dev/stdout"],
         files={"in.txt": "0100 01 02 03\n"}, stdout="S1060100010203F2\n", stderr=BANNER),
    dict(name="records to /dev/fd/1 with -v: echoed lines to standard error", posix=True,
         args=["-v", "-c", "in.txt", "/dev/fd/1"], files={"in.txt": "0100 01 02 03\n"}, stdout="S1060100010203F2\n",
         stderr=BANNER + "0100 01 02 03 \n1 lines, 1 records, 3 data bytes, 0 skipped, 0 dropped\n"
                         "Data at $0100-$0102\nCRC-32 of $0100-$0102: 55bc801d (U-Boot: crc32 00000100 3)\n"),
    dict(name="records to /proc/self/fd/1 appended where the shell appends", posix=True,
         args=["-e", "in.txt", "/proc/self/fd/1"], files={"in.txt": "0100 01 02 03\n", "log.txt": "before\n"},
         stdout_append="log.txt", stderr=BANNER,
         outputs={"log.txt": "before\nS1060100010203F2\nS9030000FC\n"}),
    dict(name="an unknown option with records to /dev/stdout: the usage to standard error", posix=True,
         args=["in.txt", "-x", "/dev/stdout"], stdout="", stderr=BANNER + unknown("-x") + USAGE, status=1),
    dict(name="/dev/stdout on Windows is a file name as any", windows=True, args=["in.txt", "/dev/stdout"],
         files={"in.txt": "0100 01\n"}, stdout=BANNER + USAGE, stderr=unknown("/dev/stdout"), status=1),

    # --- too-long lines
    dict(name="run-together data past the window", args=["in.txt", "out.mot"],
         files={"in.txt": LONG_RUN + "0100 01\n"},
         stderr="Line too long at $0000\n", outputs={"out.mot": recs(rec(0x100, 1))}),
    dict(name="too long wins over checksum; bad address stays silent", args=["-s", "in.txt", "out.mot"],
         files={"in.txt": LONG_RUN + "XYZ" + LONG_RUN[4:] + "0100 01 01\n"},
         stderr="Line too long at $0000\n", outputs={"out.mot": recs(rec(0x100, 1))}),
    dict(name="trailing blanks and separators are not data", args=["in.txt", "out.mot"],
         files={"in.txt": "0100 01" + " " * 600 + ":=\t\n" + "0100 01\r" + "02" * 300 + "\n"},
         outputs={"out.mot": recs(rec(0x100, 1), rec(0x100, 1))}),
    dict(name="what follows a control character is not read, however long", args=["in.txt", "out.mot"],
         files={"in.txt": "0100 01\r" + "02" * 5000 + "\n" + "0100 01" + " " * 9000 + "\n"},
         outputs={"out.mot": recs(rec(0x100, 1), rec(0x100, 1))}),
    dict(name="a long line stays one line", emulated=True, args=["-v", "in.txt", "out.mot"],
         files={"in.txt": BIG_LINE + "0300 03\n"},
         stdout=BANNER + "0200 " + "01 02 " * 50 + "\n0300 03 \n",
         stderr="Line too long at $0200\n", outputs={"out.mot": recs(rec(0x300, 3))}),

    dict(name="Ctrl-Z ends only its own line", emulated=True, args=["in.txt", "out.mot"],
         files={"in.txt": "0100 01\n0200 02\x1a\n0300 03\n"},
         outputs={"out.mot": recs(rec(0x100, 1), rec(0x200, 2), rec(0x300, 3))}),

    # --- conversion table (cnvtbl.txt in the current directory)
    dict(name="table repairs letters and separators", emulated=True, args=["-v", "in.txt", "out.mot"],
         files={"cnvtbl.txt": "0 oO\n  ,;\n", "in.txt": "0100 o1 O2\n0000,01;02\n"},
         stdout=BANNER + "0100 01 02 \n0000 01 02 \n",
         outputs={"out.mot": recs(rec(0x100, 1, 2), rec(0, 1, 2))}),
    dict(name="full-width digits in a UTF-8 locale", posix=True, args=["-v", "in.txt", "out.mot"],
         env={"LC_ALL": "C.UTF-8"}, files={"cnvtbl.txt": FULL_WIDTH_TABLE, "in.txt": "0100 ０１ ２３\n"},
         stdout=BANNER + "0100 01 23 \n", outputs={"out.mot": "S10501000123D5\n"}),
    dict(name="full-width digits byte by byte in the C locale", args=["in.txt", "out.mot"],
         files={"cnvtbl.txt": FULL_WIDTH_TABLE, "in.txt": "0100 ０１ ２３\n"},
         outputs={"out.mot": recs(rec(0x100, 0, 0, 1, 0, 0x20, 3))}),
    dict(name="line length counts after the table", posix=True, args=["in.txt", "out.mot"],
         env={"LC_ALL": "C.UTF-8"},
         files={"cnvtbl.txt": FULL_WIDTH_TABLE, "in.txt": "0000 " + "０１" * 80 + "\n"},
         outputs={"out.mot": recs(rec(0, *[1] * 80))}),
    dict(name="line length counts after the table, C locale", args=["in.txt", "out.mot"],
         files={"cnvtbl.txt": FULL_WIDTH_TABLE, "in.txt": "0000 " + "０１" * 80 + "\n"},
         stderr="Line too long at $0000\n" + NO_DATA, status=2, outputs={"out.mot": ""}),
    dict(name="a character cut by the head of a long line is still substituted", posix=True,
         args=["in.txt", "out.mot"], env={"LC_ALL": "C.UTF-8"},
         files={"cnvtbl.txt": "  \u3000\n", "in.txt": "0100 1" + "\u3000" * 2000 + "\n"},
         outputs={"out.mot": "S104010001F9\n"}),
    dict(name="table applies past the head of a long line", args=["in.txt", "out.mot"],
         files={"cnvtbl.txt": "  x\n", "in.txt": "0100 01" + "x" * 9000 + "\n"},
         outputs={"out.mot": recs(rec(0x100, 1))}),

    # --- double-byte code page: Shift-JIS on Linux, code page 932 on Windows
    dict(name="Shift-JIS: full-width digits and letters, half-width katakana", emulated=True, args=["-v", "in.txt", "out.mot"],
         env={"LC_ALL": "ja_JP.SJIS"}, on_windows={"env": {"LC_ALL": "ja_JP.UTF-8"}},
         files={"cnvtbl.txt": sjis("0 ０\n1 １\n2 ２\nB Ｂ\n1 ｱ\n"), "in.txt": sjis("0100 ０１ Ｂ２ ｱ2\n")},
         stdout=BANNER + "0100 01 B2 12 \n", outputs={"out.mot": recs(rec(0x100, 1, 0xB2, 0x12))}),
    dict(name="Shift-JIS: a trail byte is no member", emulated=True, args=["in.txt", "out.mot"],
         env={"LC_ALL": "ja_JP.SJIS"}, on_windows={"env": {"LC_ALL": "ja_JP.UTF-8"}},
         files={"cnvtbl.txt": sjis("0 O\n1 a\n"), "in.txt": sjis("0100 ０\n0200 Ｂ\n")},
         outputs={"out.mot": recs(rec(0x100, 0xFF), rec(0x200, 0x0A))}),
    dict(name="Shift-JIS bytes taken one by one in the C locale", args=["in.txt", "out.mot"],
         files={"cnvtbl.txt": sjis("0 O\n1 a\n"), "in.txt": sjis("0100 ０\n0200 Ｂ\n")},
         outputs={"out.mot": recs(rec(0x100, 0x00), rec(0x200, 0x01))}),
    dict(name="Shift-JIS: checksum mode on repaired lines", emulated=True, args=["-s", "in.txt", "out.mot"],
         env={"LC_ALL": "ja_JP.SJIS"}, on_windows={"env": {"LC_ALL": "ja_JP.UTF-8"}},
         files={"cnvtbl.txt": sjis("0 ０\n1 １\n2 ２\n3 ３\n"), "in.txt": sjis("0100 ０１ ０２ ０３\n0100 ０１ ０２ ０２\n")},
         stderr="Check sum error at $0100\n", outputs={"out.mot": recs(rec(0x100, 1, 2))}),

    # --- hostile input
    dict(name="a 200 MB line in bounded memory", args=["in.txt", "out.mot"],
         make={"in.txt": huge_line}, peak=True,
         stderr="Line too long at $0100\n", outputs={"out.mot": recs(rec(0x200, 2))}),
    dict(name="check mode on a long capture in bounded memory", args=["-c", "-a", "in.txt", "out.mot"],
         make={"in.txt": long_capture}, peak=4096,
         stderr_pattern=r"Line 1001: lines seem lost before it: no data at \$40003e80-\$40003e8f\r?\n"
                        r"300000 lines, 300000 records, 4799984 data bytes, 0 skipped, 0 dropped\r?\n"
                        r"Data at \$40000000-\$40003e7f, \$40003e90-\$40493dff\r?\n"
                        r"CRC-32 of \$40000000-\$40003e7f: [0-9a-f]{8} \(U-Boot: crc32 40000000 3e80\)\r?\n"
                        r"CRC-32 of \$40003e90-\$40493dff: [0-9a-f]{8} \(U-Boot: crc32 40003e90 48ff70\)\r?\n",
         status=2, outputs={"out.mot": ANY}),
    dict(name="random binary garbage", args=["-s", "in.txt", "out.mot"], make={"in.txt": garbage},
         stderr_pattern="(%s)*" % MESSAGE, outputs={"out.mot": ANY}),
    dict(name="random binary garbage, normal mode", args=["in.txt", "out.mot"], make={"in.txt": garbage},
         stderr_pattern="(%s)*" % MESSAGE, outputs={"out.mot": ANY}),

    # --- failures
    dict(name="missing input", emulated=True, args=["nope.txt", "out.mot"],
         stderr="Failed to open input file: No such file or directory\n", status=1,
         outputs={"out.mot": ABSENT}),
    dict(name="name too long", args=["n" * 300],
         stderr="Failed to open input file: File name too long\n", status=1,
         on_windows={"stderr": "Failed to open input file: No such file or directory\n"}),
    dict(name="output directory missing", args=["in.txt", "no/such/out.mot"],
         files={"in.txt": "0100 01\n"},
         stderr="Failed to open output file: No such file or directory\n", status=1),
    dict(name="directory as input", emulated=True, args=["sub", "out.mot"], dirs=["sub"],
         stderr="Failed to read input file: Is a directory\n", status=1, outputs={"out.mot": ABSENT},
         on_windows={"stderr": "Failed to open input file: Permission denied\n", "outputs": {"out.mot": ABSENT}}),
    dict(name="null device as output", posix=True, args=["in.txt", "/dev/null"], files={"in.txt": "0100 01\n"}),
    dict(name="disk full", posix=True, args=["in.txt", "/dev/full"], files={"in.txt": "0100 01\n"},
         stderr="Failed to write output file: No space left on device\n", status=1),
    dict(name="output is the input through a link", args=["in.txt", "link.mot"],
         files={"in.txt": "0100 01\n"}, links={"link.mot": "in.txt"},
         stderr="Failed to open output file: Same file as input file\n", status=1,
         untouched={"in.txt": "0100 01\n"}),
    dict(name="output is the conversion table", args=["in.txt", "cnvtbl.txt"],
         files={"in.txt": "0100 o1\n", "cnvtbl.txt": "0 o\n"},
         stderr="Failed to open output file: Same file as conversion table\n", status=1,
         untouched={"cnvtbl.txt": "0 o\n"}),
    dict(name="verbose echo to a full disk", posix=True, args=["-v", "in.txt", "out.mot"], stdout_to="/dev/full",
         files={"in.txt": "0100 01\n", "out.mot": "S1030020DC\n"},
         stderr="Failed to write standard output: No space left on device\n", status=1,
         untouched={"out.mot": "S1030020DC\n"}),
    dict(name="a banner nobody reads is no failure", posix=True, args=["in.txt", "out.mot"], stdout_to="/dev/full",
         files={"in.txt": "0100 01\n"}, outputs={"out.mot": recs(rec(0x100, 1))}),
    dict(name="output is the input by another path", args=["in.txt", "./sub/../in.txt"],
         files={"in.txt": "0100 01\n"}, dirs=["sub"],
         stderr="Failed to open output file: Same file as input file\n", status=1,
         untouched={"in.txt": "0100 01\n"}),
]


TIME_LIMIT = 300  # seconds a run may take; more when emulated


def run(command, directory, env, measure=False, stdout_to=None, append=False, stdin=None):
    """Runs command; returns exit status, standard output and error, and,
    if asked to measure, its peak resident memory in KiB (by GNU time, which
    forks from a process far smaller than this one). stdout_to sends
    standard output to that file instead, appended to if append; stdin, if
    given, comes through a pipe."""
    with tempfile.NamedTemporaryFile() as peak:
        if measure:
            command = ["/usr/bin/time", "-f", "%M", "-o", peak.name] + command
        stdout = open(stdout_to, "ab" if append else "wb") if stdout_to else subprocess.PIPE
        fed = dict(input=stdin.encode()) if stdin is not None else dict(stdin=subprocess.DEVNULL)
        try:
            done = subprocess.run(command, cwd=directory, env=env, stdout=stdout, stderr=subprocess.PIPE,
                                  timeout=TIME_LIMIT, **fed)
        finally:
            if stdout_to:
                stdout.close()
        peak_kib = int(peak.read().split()[-1]) if measure else 0
    return done.returncode, done.stdout or b"", done.stderr, peak_kib


def run_case(case, command, options):
    if options.windows:
        case = dict(case, **case.get("on_windows", {}))
    # Text mode on Windows writes every line end as CR LF.
    line_ends = (lambda t: t.replace("\n", "\r\n")) if options.windows else (lambda t: t)
    with tempfile.TemporaryDirectory() as directory:
        fill = lambda text: text.replace("{dir}", directory)
        for name in case.get("dirs", []):
            os.makedirs(os.path.join(directory, name))
        for name, text in case.get("files", {}).items():
            with open(os.path.join(directory, name), "wb") as f:
                f.write(text if isinstance(text, bytes) else text.encode("utf-8"))
        for name, make in case.get("make", {}).items():
            make(os.path.join(directory, name))
        for name, target in case.get("links", {}).items():
            os.symlink(target, os.path.join(directory, name))
        args = [fill(a) for a in case["args"]]
        env = dict(os.environ, LC_ALL="C")
        if options.kernel:
            env["TARVEX_KERNEL"] = options.kernel
        env.update(case.get("env", {}))
        measure = bool(case.get("peak") and options.peak_limit)
        stdout_to = os.path.join(directory, case["stdout_append"]) if "stdout_append" in case else case.get("stdout_to")
        status, out, err, peak_kib = run(command + args, directory, env, measure, stdout_to, "stdout_append" in case,
                                         case.get("stdin"))
        problems = []
        stderr = case.get("stderr", "")
        if any(a.lower() in ("-c", "/c") for a in args):
            # Check mode sums up each range by its CRC-32, judged here from
            # the records the case expects, or else those written.
            records = next((c for n, c in case.get("outputs", {}).items() if n.endswith(".mot") and isinstance(c, str)),
                           None)
            if records is None:
                records = "".join(open(os.path.join(directory, n), errors="replace").read()
                                  for n in case.get("outputs", {}) if n.endswith(".mot")
                                  and os.path.exists(os.path.join(directory, n)))
            stderr = with_crcs(stderr, records)
        expected = {
            "status": case.get("status", 0),
            "stdout": line_ends(case.get("stdout", BANNER)),
            "stderr": line_ends(stderr),
        }
        actual = {
            "status": status,
            "stdout": out.decode("utf-8", "replace"),
            "stderr": err.decode("utf-8", "replace"),
        }
        if "stdout_to" in case or "stdout_append" in case:
            del expected["stdout"]
        if "stderr_pattern" in case:
            del expected["stderr"]
            if not re.fullmatch(case["stderr_pattern"], actual["stderr"]):
                problems.append("stderr: unexpected %r" % actual["stderr"][:2000])
        for key in expected:
            if expected[key] != actual[key]:
                problems.append("%s: expected %r, got %r" % (key, expected[key], str(actual[key])[:2000]))
        # A case may bound it more tightly than the run does.
        limit = options.peak_limit if case.get("peak") in (None, True) else min(options.peak_limit or 0, case["peak"])
        if measure and peak_kib > limit:
            problems.append("peak memory %d KiB over %d KiB" % (peak_kib, limit))
        for name, content in case.get("outputs", {}).items():
            path = os.path.join(directory, name)
            if content is ABSENT:
                if os.path.exists(path):
                    problems.append("%s should not exist" % name)
                continue
            if not os.path.exists(path):
                problems.append("%s was not written" % name)
                continue
            with open(path, "rb") as f:
                got = f.read()
            if content is not ANY and got.decode("utf-8", "replace") != line_ends(content):
                problems.append("%s: expected %r, got %r" % (name, line_ends(content)[:2000], got[:2000]))
            if options.srec_info and name.endswith(".mot") and got:
                judged = subprocess.run([options.srec_info, path], capture_output=True, text=True)
                if judged.returncode != 0:
                    problems.append("%s rejected by srec_info: %s" % (name, judged.stderr.strip()[:500]))
        for name, content in case.get("untouched", {}).items():
            with open(os.path.join(directory, name), "rb") as f:
                if f.read() != content.encode("utf-8"):
                    problems.append("%s was changed" % name)
        return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--runner", default="")
    parser.add_argument("--windows", action="store_true")
    parser.add_argument("--emulated", action="store_true")
    parser.add_argument("--srec-info")
    parser.add_argument("--peak-limit", type=int)
    parser.add_argument("--kernel")
    options = parser.parse_args()
    command = shlex.split(options.runner) + [os.path.abspath(options.program)]
    cases = [c for c in CASES if not c.get("windows" if not options.windows else "posix")]
    if options.runner and not options.emulated:
        options.emulated = runs_emulated(shlex.split(options.runner)[0])
    if options.emulated:
        global TIME_LIMIT
        TIME_LIMIT = 1800
        cases = [c for c in cases if c.get("emulated")]
    with tempfile.TemporaryDirectory() as prefix:
        server = None
        if "wine" in options.runner:
            # A prefix of our own, and a server kept running, which makes
            # every start after the first quick. The first start creates the
            # prefix and Wine's own service processes; those stay with the
            # server, so they must not hold any case's output pipes.
            os.environ.update(WINEPREFIX=prefix, WINEDEBUG="-all")
            server = os.path.join(os.path.dirname(shlex.split(options.runner)[0]), "wineserver64")
            quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if os.path.exists(server):
                subprocess.run([server, "-p"], **quiet)
            subprocess.run(command + ["-x"], **quiet)
            settle(command)
        try:
            failed = run_cases(cases, command, options)
        finally:
            if server and os.path.exists(server):
                subprocess.run([server, "-k"], **quiet)
    print("%d passed, %d failed" % (len(cases) - failed, failed))
    return 1 if failed else 0


def runs_emulated(program):
    """Whether the kernel hands program, a 32-bit x86 one, to qemu-i386."""
    try:
        with open(program, "rb") as f:
            head = f.read(5)
        with open("/proc/sys/fs/binfmt_misc/qemu-i386") as f:
            entry = f.read()
    except OSError:
        return False
    return head == b"\x7fELF\x01" and entry.startswith("enabled")


def settle(command):
    """Waits until Wine has finished setting up its prefix: until then it
    may still write notes of its own to a program's standard error."""
    for _ in range(20):
        done = subprocess.run(command + ["-x"], capture_output=True, stdin=subprocess.DEVNULL, timeout=TIME_LIMIT)
        if not done.stderr:
            return
        time.sleep(0.5)


def run_cases(cases, command, options):
    failed = 0
    jobs = 2 if options.emulated else 1
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        results = list(pool.map(lambda case: run_case(case, command, options), cases))
    for case, problems in zip(cases, results):
        if problems:
            failed += 1
            print("FAIL %s" % case["name"])
            for p in problems:
                print("    " + p)
        else:
            print("ok   %s" % case["name"])
    return failed


if __name__ == "__main__":
    sys.exit(main())
