#!/usr/bin/env python3
"""What a plain run (no -c) says once the records are written, -t's time
stamps, and --help, --version and unknown options.

A plain run names the switches a dump needs, or that no line held data, on
standard error after every record, with status 2; with the right switches
it says nothing, as before. -t leaves out a terminal program's time stamp
at each line's start, and only a real one. The dumps are made here by xxd,
hexdump and od; srec_cat reads back the records of the dumps read right.
Each row compares standard output, standard error, the status and the
output file whole; a row that fails shows what was expected and what came.

usage: plain_run_test.py PROGRAM SREC_CAT XXD HEXDUMP OD
"""
import os
import random
import subprocess
import sys
import tempfile

BANNER = b"Dump file to Motorola-S converter v0.1\n"
HINT_A = "Lines end in a text column of their bytes: -a leaves it out"
HINT_W = "The text column shows each word's bytes reversed: -w reads little-endian words"
NOT_W = "The text column shows each word's bytes as written: leave out -w"
HINT_T = "Lines start with a time stamp in brackets: -t leaves it out"
NO_DATA = "No line held data"
ORDER = ("Nothing in the dump shows the byte order of its words: they are read as written; "
         "-w reads them as little-endian")
DECIMAL = ("Addresses seem to count in decimal, so lines may land at wrong addresses: "
           "dump with hexadecimal addresses")
SWITCH_LINES = (HINT_A, HINT_W, NOT_W, HINT_T)
# Check mode's lines after the summary, in their order.
CHECK_LINES = SWITCH_LINES + (ORDER, DECIMAL)
# What the usage text gains: -t's two lines after -e's, and -h's last.
USAGE_T = ["  -t  : Time stamp mode", "        Leave out a time stamp in brackets at each line's start"]
USAGE_H = ["  -h  : Show this text"]

FAILURES = []


def clip(value):
    """A value short enough to read; of long bytes, the part around where
    they differ is what matters, so the head is enough to tell runs apart."""
    if isinstance(value, bytes) and len(value) > 600:
        return value[:300] + b" ... (%d bytes)" % len(value)
    return value


def compare(label, got, want):
    """One row: every field of want against got, all shown when one differs."""
    bad = [key for key in want if got.get(key) != want[key]]
    print(("FAIL " if bad else "ok   ") + label)
    for key in bad:
        print("     %s expected: %r\n     %s came:     %r" % (key, clip(want[key]), key, clip(got.get(key))))
    if bad:
        FAILURES.append(label)


class Program:
    def __init__(self, path, srec_cat, root):
        self.path, self.srec_cat, self.root, self.runs = path, srec_cat, root, 0

    def run(self, args, files, merged=False, output="out.mot"):
        """Runs the program in a directory of its own holding files; returns
        its stdout, stderr (or both, merged), status, the output file and
        the directory's names, before and after."""
        self.runs += 1
        work = os.path.join(self.root, "run%d" % self.runs)
        os.mkdir(work)
        for name, data in files.items():
            with open(os.path.join(work, name), "wb") as f:
                f.write(data)
        done = subprocess.run([self.path] + args, cwd=work, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT if merged else subprocess.PIPE)
        got = {"stdout": done.stdout, "status": done.returncode, "files": sorted(os.listdir(work))}
        if not merged:
            got["stderr"] = done.stderr
        path = os.path.join(work, output)
        if output != "/dev/stdout" and os.path.exists(path):
            with open(path, "rb") as f:
                got["output"] = f.read()
        return got

    def records(self, dump, args, files=None):
        """The records a run writes: for runs whose records must not change."""
        return self.run(args + ["in.txt", "out.mot"], dict(files or {}, **{"in.txt": dump})).get("output")

    def read_back(self, records):
        """srec_cat's reading of records, as the bytes from address 0."""
        work = os.path.join(self.root, "back%d" % self.runs)
        os.mkdir(work)
        with open(os.path.join(work, "in.mot"), "wb") as f:
            f.write(records or b"")
        subprocess.run([self.srec_cat, "in.mot", "-o", "back.bin", "-binary"], cwd=work, check=True,
                       stderr=subprocess.DEVNULL)
        with open(os.path.join(work, "back.bin"), "rb") as f:
            return f.read()


def stamped(text, stamp, which=lambda n: True):
    """text with stamp(n) written in front of its n-th line (from 0) where
    which(n) holds, as a terminal program that stamps lines logs them."""
    parts = text.split(b"\n")
    tail = parts.pop()
    lines = [stamp(n) + line + b"\n" if which(n) else line + b"\n" for n, line in enumerate(parts)]
    if tail:
        lines.append(stamp(len(parts)) + tail if which(len(parts)) else tail)
    return b"".join(lines)


def tio(n):
    return b"[16:43:%02d.%03d] " % (57 + n // 1000 % 3, n % 1000)


def minicom(n):
    return b"[2027-01-01 16:51:%02d] " % (n % 60)


def without_line(text, n):
    lines = text.split(b"\n")
    return b"\n".join(lines[:n] + lines[n + 1:])


def with_prefix(text, n, prefix):
    lines = text.split(b"\n")
    return b"\n".join(lines[:n] + [prefix + lines[n]] + lines[n + 1:])


def main():
    program, srec_cat, xxd, hexdump, od = (os.path.abspath(a) for a in sys.argv[1:6])

    def tool(*command, data):
        return subprocess.run(list(command), input=data, capture_output=True, check=True).stdout

    image = random.Random(40).randbytes(4096)
    short = image[:320]   # four lines of xxd -c80
    big = random.Random(41).randbytes(1 << 16)  # records past one 64 KiB output block
    # Each dump, and the bytes its records must read back to.
    dumps = {
        "xxd": (tool(xxd, data=image), image),
        "hexdump -C -v": (tool(hexdump, "-C", "-v", data=image), image),
        "od -A x -t x1z -v": (tool(od, "-A", "x", "-t", "x1z", "-v", data=image), image),
        "xxd -e": (tool(xxd, "-e", data=image), image),
        "od -A x -t x1 -v": (tool(od, "-A", "x", "-t", "x1", "-v", data=image), image),
        "od -A x -t x1 -v -w80": (tool(od, "-A", "x", "-t", "x1", "-v", "-w80", data=image), image),
        "xxd -g1 -c80": (tool(xxd, "-g1", "-c80", data=short), short),
        "xxd -p": (tool(xxd, "-p", data=image), None),
        "a file of text lines": (b"Dear team,\r\nthe dump is attached.\r\n", None),
        "an empty dump (xxd of nothing)": (tool(xxd, data=b""), None),
        "blank lines only": (b"\n \t\n\r\n\0\x1b\n\n", None),
        "stamps on blank lines (tio)": (stamped(b"\n\r\n\n", tio), None),
        "stamped text lines (tio)": (stamped(b"Hit any key to stop autoboot:  0 \r\n=> \r\n", tio), None),
    }
    stamp_odd = lambda n: n % 2 == 1
    for key, stamp, which, name in (("xxd", tio, None, "xxd, stamped (tio)"),
                                    ("xxd -e", tio, stamp_odd, "xxd -e, every other line stamped"),
                                    ("xxd", tio, stamp_odd, "xxd, every other line stamped"),
                                    ("od -A x -t x1 -v", tio, None, "od, stamped (tio)"),
                                    ("od -A x -t x1 -v -w80", minicom, None, "od -w80, stamped (minicom)")):
        text, bytes_of = dumps[key]
        dumps[name] = (stamped(text, stamp, which or (lambda n: True)), bytes_of)
    dump_of = lambda key: dumps[key][0]

    with tempfile.TemporaryDirectory() as root:
        run = Program(program, srec_cat, root)
        usage = expected_usage(run)
        plain_runs(run, dumps)
        not_stamps(run, dump_of("od -A x -t x1 -v"))
        check_mode_order(run, tool, xxd, hexdump, od, image)
        verbose(run, dumps)
        after_the_records(run, tool(xxd, "-e", data=big))
        options(run, usage, dump_of("od -A x -t x1 -v"))
    print("%d failed" % len(FAILURES))
    return 1 if FAILURES else 0


def plain_runs(run, dumps):
    """Every line a plain run may add, from dumps of real tools, and none
    with the right switches. Rows: dump, switches, lines said, records
    (None: those check mode writes with the same switches; "image": srec_cat
    reads back the bytes dumped; ("like", dump, switches): those of that
    run, which says nothing of stamps; bytes: exactly these)."""
    too_long = ["Line too long at $%04x" % (80 * k) for k in range(4)]
    like = lambda key, switches: ("like", key, switches)
    rows = [
        ("xxd", [], [HINT_A], None),
        ("xxd", ["-a"], [], "image"),
        ("xxd", ["-w"], [HINT_A, NOT_W], None),
        ("xxd", ["-a", "-w"], [NOT_W], None),
        ("hexdump -C -v", [], [HINT_A], None),
        ("hexdump -C -v", ["-a"], [], "image"),
        ("od -A x -t x1z -v", [], [HINT_A], None),
        ("od -A x -t x1z -v", ["-a"], [], "image"),
        ("xxd -e", [], [HINT_A, HINT_W], None),
        ("xxd -e", ["-w"], [HINT_A], None),
        ("xxd -e", ["-aw"], [HINT_W], None),  # only the second character counts: -a alone
        ("xxd -e", ["-a", "-w"], [], "image"),
        ("od -A x -t x1 -v", [], [], "image"),
        ("od -A x -t x1 -v -w80", [], [], "image"),
        # Too long read whole, each line is dropped, and still has its column.
        ("xxd -g1 -c80", [], too_long + [HINT_A, NO_DATA], b""),
        ("xxd -g1 -c80", ["-a"], [], "image"),
        ("xxd -p", [], [NO_DATA], None),  # records without data
        ("a file of text lines", [], [NO_DATA], b""),
        ("a file of text lines", ["-a", "-w", "-t"], [NO_DATA], b""),
        ("an empty dump (xxd of nothing)", [], [], b""),
        ("an empty dump (xxd of nothing)", ["-a", "-w", "-t"], [], b""),
        ("blank lines only", [], [], b""),
        ("blank lines only", ["-a", "-w", "-t"], [], b""),
        ("stamps on blank lines (tio)", [], [NO_DATA], b""),
        ("stamps on blank lines (tio)", ["-t"], [], b""),  # blank once the stamps go
        ("stamped text lines (tio)", [], [NO_DATA], b""),  # no record with -t either: no -t line
        ("stamped text lines (tio)", ["-t"], [NO_DATA], b""),
        # A stamped line has no address as it stands, so no column either.
        ("xxd, stamped (tio)", [], [HINT_T, NO_DATA], b""),
        ("xxd, stamped (tio)", ["-a"], [HINT_T, NO_DATA], b""),
        ("xxd, stamped (tio)", ["-t"], [HINT_A], like("xxd", [])),
        ("xxd, stamped (tio)", ["-t", "-a"], [], like("xxd", ["-a"])),
        ("xxd, stamped (tio)", ["-T", "-a"], [], like("xxd", ["-a"])),
        ("xxd, stamped (tio)", ["/t", "-a"], [], like("xxd", ["-a"])),
        ("xxd -e, every other line stamped", [], [HINT_A, HINT_W, HINT_T], None),
        ("xxd -e, every other line stamped", ["-a", "-w"], [HINT_T], None),
        ("xxd -e, every other line stamped", ["-t"], [HINT_A, HINT_W], like("xxd -e", [])),
        ("xxd -e, every other line stamped", ["-t", "-a", "-w"], [], like("xxd -e", ["-a", "-w"])),
        ("xxd, every other line stamped", ["-a", "-w"], [NOT_W, HINT_T], None),
        ("od, stamped (tio)", ["-t"], [], like("od -A x -t x1 -v", [])),
        # The 255-character window holds what is left after the stamp.
        ("od -w80, stamped (minicom)", [], [HINT_T, NO_DATA], b""),
        ("od -w80, stamped (minicom)", ["-t"], [], like("od -A x -t x1 -v -w80", [])),
    ]
    for key, switches, said, records in rows:
        row(run, "%s, %s" % (key, " ".join(switches) or "no switch"), dumps[key], switches, said, records, dumps)
    # What the table makes of the dump does not count: its bytes as they stand do.
    row(run, "text that cnvtbl.txt turns into blanks", (b"xxxx\n", None), [], [NO_DATA], b"", dumps,
        files={"cnvtbl.txt": b"  x\n"})


def row(run, label, dump, switches, said, records, dumps, files=None):
    text, image = dump
    files = dict(files or {}, **{"in.txt": text})
    got = run.run(switches + ["in.txt", "out.mot"], files)
    want = {"stdout": BANNER, "stderr": "".join(line + "\n" for line in said).encode(),
            "status": 2 if said else 0, "files": sorted(set(files) | {"out.mot"})}
    checked = run.run(["-c"] + switches + ["in.txt", "out.mot"], files)
    if records is None:
        want["output"] = checked.get("output")
    elif records == "image":
        got["read back"] = run.read_back(got.get("output"))
        want["read back"] = image
    elif isinstance(records, tuple):
        want["output"] = run.records(dumps[records[1]][0], records[2])
    else:
        want["output"] = records
    compare("plain run: " + label, got, want)
    # The same rule as check mode's: it names the same switches.
    named = [line for line in checked["stderr"].decode("utf-8", "replace").splitlines() if line in SWITCH_LINES]
    compare("check mode names the same switches: " + label, {"said": named, "failed": checked["status"] == 1},
            {"said": [line for line in said if line in SWITCH_LINES], "failed": False})


def not_stamps(run, dump):
    """Stamps that are not one leave their line as it stands, which is then
    skipped, with -t or without; a real one is left out with -t, and without
    it, is the -t line's reason."""
    fill = b"2027-01-01 16:51:51.123456 " * 3
    not_one = {
        "no ] on the line": (b"[16:43:57.748 ", 3),
        "63 bytes inside": (b"[" + fill[:63] + b"] ", 3),
        "nothing inside": (b"[] ", 3),
        "a tab inside": (b"[16:43:57\t.748] ", 3),
        "a control byte inside": (b"[16:43:57\x01.748] ", 3),
        "a [ inside": (b"[[16:43:57.748] ", 3),
        "a blank before the [": (b" [16:43:57.748] ", 3),
        "a UTF-8 byte order mark before the [": (b"\xef\xbb\xbf[16:43:57.748] ", 0),
        "a second stamp after the first": (b"[16:43:57.748] [16:43:57.749] ", 3),  # only one goes
    }
    real = {
        "62 bytes inside": b"[" + fill[:62] + b"] ",
        "1 byte inside": b"[7] ",
        "bytes above 0x7F inside": "[0.5 \u00b5s] ".encode(),
        "a tab after it": b"[0.000123 0.000045]\t",
        "nothing after it": b"[16:43:57.748]",
        "CR and NUL before it": b"\r\0[16:43:57.748] ",
        "CR and NUL after it (LF CR line ends)": b"[16:43:57.748] \r\0\0",
    }
    whole = run.records(dump, [])
    cases = [(name, prefix, n, False) for name, (prefix, n) in not_one.items()]
    cases += [(name, prefix, 3, True) for name, prefix in real.items()]
    for name, prefix, n, is_stamp in cases:
        text = with_prefix(dump, n, prefix)
        skipped = run.records(without_line(dump, n), [])
        for switches in ([], ["-t"]):
            said = [HINT_T] if is_stamp and not switches else []
            got = run.run(switches + ["in.txt", "out.mot"], {"in.txt": text})
            compare("od, a line starting %r (%s), %s" % (prefix, name, " ".join(switches) or "no switch"), got,
                    {"stdout": BANNER, "stderr": "".join(line + "\n" for line in said).encode(),
                     "status": 2 if said else 0, "output": whole if is_stamp and switches else skipped})


def check_mode_order(run, tool, xxd, hexdump, od, image):
    """In check mode the -t line comes right after the -w lines, before the
    byte order and address base lines; the records stay those of a plain
    run."""
    last_line_off = lambda text: b"\n".join(text.split(b"\n")[:-2]) + b"\n"
    one = lambda text: with_prefix(text, 5, tio(5))
    rows = [
        ("xxd -e", one(tool(xxd, "-e", data=image)), [], [HINT_A, HINT_W, HINT_T]),
        ("xxd -e", one(tool(xxd, "-e", data=image)), ["-t"], [HINT_A, HINT_W]),
        ("xxd", one(tool(xxd, data=image)), ["-a", "-w"], [NOT_W, HINT_T]),
        ("hexdump -v", one(last_line_off(tool(hexdump, "-v", data=image))), [], [HINT_T, ORDER]),
        ("od -A d -t x1 -v", one(last_line_off(tool(od, "-A", "d", "-t", "x1", "-v", data=image))), [],
         [HINT_T, DECIMAL]),
    ]
    for form, text, switches, said in rows:
        got = run.run(["-c"] + switches + ["in.txt", "out.mot"], {"in.txt": text})
        lines = [line for line in got["stderr"].decode("utf-8", "replace").splitlines() if line in CHECK_LINES]
        compare("check mode, %s with one line stamped, %s: the lines after the summary"
                % (form, " ".join(switches) or "no switch"),
                {"said": lines, "status": got["status"], "output": got.get("output")},
                {"said": said, "status": 2, "output": run.records(text, switches)})


def verbose(run, dumps):
    """-v -t echoes the lines without their stamps; -version is -v."""
    text, _ = dumps["od -A x -t x1 -v"]
    plain = run.run(["-v", "in.txt", "out.mot"], {"in.txt": text})
    got = run.run(["-v", "-t", "in.txt", "out.mot"], {"in.txt": dumps["od, stamped (tio)"][0]})
    compare("-v -t echoes the lines without their stamps", got, dict(plain))
    got = run.run(["-version", "in.txt", "out.mot"], {"in.txt": text})
    compare("-version is -v, as before", got, dict(plain))


def after_the_records(run, text):
    """The lines come after the last record: records into standard output,
    with standard error into the same pipe."""
    records = run.records(text, [])
    got = run.run(["in.txt", "/dev/stdout"], {"in.txt": text}, merged=True, output="/dev/stdout")
    compare("xxd -e of 64 KiB into /dev/stdout: the banner, every record, then the lines", got,
            {"stdout": BANNER + records + ("%s\n%s\n" % (HINT_A, HINT_W)).encode(), "status": 2,
             "files": ["in.txt"]})


def expected_usage(run):
    """The usage text as it must read: today's, as the program prints it
    for an unknown option, with -t's lines after -e's and -h's last."""
    got = run.run(["-x"], {})
    printed = got["stdout"] + got["stderr"]
    lines = [line for line in printed.decode().splitlines()
             if line not in USAGE_T + USAGE_H and not line.startswith("Unknown option")]
    if lines[:1] != [BANNER.decode().rstrip("\n")] or not lines[1:2] or not lines[1].startswith("Synopsis: "):
        raise SystemExit("no usage text after the banner for -x: %r" % printed)
    lines = lines[1:]
    at = next(n for n, line in enumerate(lines) if line.startswith("  -e  : ")) + 2
    return ("\n".join(lines[:at] + USAGE_T + lines[at:] + USAGE_H) + "\n").encode()


def options(run, usage, dump):
    """--help, -h and its spellings, --version and unknown options, alone
    and beside other arguments: what goes where, in what order, and that
    nothing is opened or written. Rows: arguments, files there, what is
    written (stream, text) in order, status."""
    help_text = [("out", BANNER), ("out", usage)]
    version = [("out", BANNER)]
    unknown = lambda arg, stream="out": [(stream, BANNER), ("err", b"Unknown option: %s\n" % arg.encode()),
                                          (stream, usage)]
    dump_there = {"in.txt": dump}
    rows = [(["--help"], {}, help_text, 0)]
    rows += [([arg], {}, help_text, 0) for arg in ("-h", "-H", "-help", "/h")]
    rows += [(["--version"], {}, version, 0)]
    rows += [([arg], {}, unknown(arg), 1) for arg in ("-x", "--hepl", "--HELP", "--versions", "-", "-ex")]
    rows += [
        (["-x", "-y"], {}, unknown("-x"), 1),  # only the first is named
        (["-x", "--help"], {}, help_text, 0),
        (["--version", "-x"], {}, version, 0),
        (["--version", "--help"], {}, help_text, 0),
        (["--help", "--version"], {}, help_text, 0),
        (["in.txt", "--version"], {}, version, 0),  # never opened: no message that it is missing
        (["in.txt", "--help"], {}, help_text, 0),
        (["in.txt", "out.mot", "--version"], dump_there, version, 0),  # nothing converted
        (["in.txt", "out.mot", "--help"], dump_there, help_text, 0),
        (["in.txt", "--version"], dump_there, version, 0),  # test.mot does not appear
        (["in.txt", "/dev/stdout", "--help"], dump_there, help_text, 0),  # the usage goes to standard output
        (["in.txt", "/dev/stdout", "-x"], dump_there, unknown("-x", "err"), 1),
    ]
    for args, files, written, status in rows:
        label = "%s%s" % (" ".join(args), " (in.txt there)" if files else "")
        got = run.run(args, files)
        want = {"stdout": b"".join(text for stream, text in written if stream == "out"),
                "stderr": b"".join(text for stream, text in written if stream == "err"),
                "status": status, "files": sorted(files)}
        compare(label, got, want)
        merged = run.run(args, files, merged=True)
        compare(label + ": in this order into one pipe", merged,
                {"stdout": b"".join(text for _, text in written), "status": status})


if __name__ == "__main__":
    sys.exit(main())
