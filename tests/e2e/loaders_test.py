#!/usr/bin/env python3
"""Real loaders take what the converter writes.

U-Boot, booted under QEMU on an emulated arm64 board, is driven through its
console: random bytes go into its memory by `loads` of records srec_cat
made, come back out as md.b, md.w, md.l and md.q dumps, and each console
capture, prompt and all, is converted with -a -e (-w for the word forms),
loaded elsewhere with `loads <offset>` and compared with `cmp.b`. So are
md.w, md.l and md.q of register words written with `mw.l`, whose text
column shows only dots: check mode must say that nothing shows their byte
order. S1 and S2
records, moved by the offset, load the same way. Without -e, `loads` waits
for an end record that never comes, until Ctrl-C. Run without -c, the md.b
and md.l captures name the switches they need, and say nothing with them;
md.b logged by terminal programs that stamp each line reads with -t as the
capture itself, its crc32 line included.

OpenOCD's `load_image` rejects a file without an end record, and takes one
made with -e; `test_image` reads its bytes back.

usage: loaders_test.py PROGRAM SREC_CAT QEMU U_BOOT_BIN OPENOCD
"""
import os
import random
import re
import select
import struct
import subprocess
import sys
import tempfile
import time
import zlib

FAILURES = []
BASE = 0x40200000   # in the board's RAM, clear of U-Boot's own
COPY = 0x40300000   # where the converted dumps are loaded: BASE + 0x100000
SIZE = 512
REGISTERS = 0x40280000      # register words written with mw.l
REGISTER_COPY = 0x40380000  # where their dumps are loaded
REGISTER_BYTES = 128


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        FAILURES.append(what)


BANNER = b"Dump file to Motorola-S converter v0.1\n"
HINT_A = "Lines end in a text column of their bytes: -a leaves it out"
HINT_W = "The text column shows each word's bytes reversed: -w reads little-endian words"
HINT_T = "Lines start with a time stamp in brackets: -t leaves it out"
NO_DATA = "No line held data"
# What a plain run of an md capture says, switch by switch: the switches it
# needs, after the records, and nothing with the right ones.
PLAIN_RUNS = {
    "md.b": (([], [HINT_A]), (["-a"], [])),
    "md.l": (([], [HINT_A, HINT_W]), (["-aw"], [HINT_W]), (["-a", "-w"], [])),  # -aw is -a alone
}
# Terminal programs that stamp each line they log: the stamp of line n.
STAMPS = {
    "tio": lambda n: b"[16:43:%02d.%03d] " % (57 + n // 1000, n % 1000),
    "minicom": lambda n: b"[2027-01-01 16:51:%02d] " % (n % 60),
    "grabserial": lambda n: b"[%.6f %.6f] " % (0.000123 + n * 0.0021, 0.000045 + n % 7 * 0.00001),
    "Tera Term": lambda n: b"[Fri Jan 01 16:43:%02d.%03d 2027] " % (57 + n // 1000, n % 1000),
}


def stamped(capture, stamp):
    """The capture as a terminal program logs it, stamping each line."""
    parts = capture.split(b"\n")
    tail = parts.pop()
    return b"".join(stamp(n) + line + b"\n" for n, line in enumerate(parts)) + (stamp(len(parts)) + tail
                                                                                if tail else b"")


def run_whole(program, work, name, dump, switches):
    """A run on dump: its standard output, standard error, status and records."""
    path = os.path.join(work, name + ".txt")
    with open(path, "wb") as f:
        f.write(dump)
    out = os.path.join(work, name + ".mot")
    if os.path.exists(out):
        os.remove(out)
    done = subprocess.run([program] + switches + [path, out], capture_output=True)
    got = {"stdout": done.stdout, "stderr": done.stderr, "status": done.returncode}
    if os.path.exists(out):
        with open(out, "rb") as f:
            got["records"] = f.read()
    return got


def compare(label, got, want):
    """One row, every field compared whole; what differs is shown."""
    bad = [key for key in want if got.get(key) != want[key]]
    check(not bad, label)
    for key in bad:
        show = lambda value: value[:300] + b"..." if isinstance(value, bytes) and len(value) > 300 else value
        print("     %s expected: %r\n     %s came:     %r" % (key, show(want[key]), key, show(got.get(key))))


def lines(said):
    return "".join(line + "\n" for line in said).encode()


def plain_runs(program, srec_cat, work, form, capture, image):
    """Without -c, the lines that name the switches the capture needs; with
    them, nothing, and srec_cat reads the records back to the device's bytes.
    The records are those check mode writes, whatever is said."""
    for switches, said in PLAIN_RUNS[form]:
        got = run_whole(program, work, "plain-" + form, capture, switches)
        want = {"stdout": BANNER, "stderr": lines(said), "status": 2 if said else 0}
        if said:
            want["records"] = run_whole(program, work, "plain-check", capture, ["-c"] + switches).get("records")
        else:
            back = os.path.join(work, "back.bin")
            subprocess.run([srec_cat, os.path.join(work, "plain-" + form + ".mot"), "-offset", "-%#x" % BASE,
                            "-o", back, "-binary"], check=True, stderr=subprocess.DEVNULL)
            with open(back, "rb") as f:
                got["read back"] = f.read()
            want["read back"] = image
        compare("%s %s: a plain run says %s" % (form, " ".join(switches) or "(no switch)",
                                                 [line[:24] for line in said] or "nothing"), got, want)


def stamped_runs(program, work, capture):
    """md.b as each terminal program logs it: with -t (-T, /t) the very
    records of the capture itself, said nothing of; without, the -t line,
    and no line held data, for no stamped line has an address as it stands."""
    reference = run_whole(program, work, "unstamped", capture, ["-a"])
    for name, stamp in STAMPS.items():
        text = stamped(capture, stamp)
        for switch in ["-t"] + (["-T", "/t"] if name == "tio" else []):
            compare("md.b stamped by %s, %s -a: the records of the capture, nothing said" % (name, switch),
                    run_whole(program, work, "stamped", text, [switch, "-a"]),
                    {"stdout": BANNER, "stderr": b"", "status": 0, "records": reference["records"]})
        compare("md.b stamped by %s, -a: the -t line, and no line held data" % name,
                run_whole(program, work, "stamped", text, ["-a"]),
                {"stdout": BANNER, "stderr": lines([HINT_T, NO_DATA]), "status": 2, "records": b""})
    text = stamped(capture, STAMPS["tio"])
    compare("md.b stamped, no switch: the -t line, and no line held data (no column as the lines stand)",
            run_whole(program, work, "stamped", text, []),
            {"stdout": BANNER, "stderr": lines([HINT_T, NO_DATA]), "status": 2, "records": b""})
    compare("md.b stamped, -t: then the -a line",
            run_whole(program, work, "stamped", text, ["-t"]),
            {"stdout": BANNER, "stderr": lines([HINT_A]), "status": 2,
             "records": run_whole(program, work, "unstamped", capture, []).get("records")})
    # Stamped after each LF: LF CR line ends put the CR after the stamp,
    # and NUL padding the NULs.
    for name, ends in (("LF CR", b"\n\r"), ("NUL padding", b"\r\n\0\0")):
        compare("md.b with %s line ends, stamped, -t -a: the records of the capture" % name,
                run_whole(program, work, "stamped", stamped(capture.replace(b"\r\n", ends), STAMPS["tio"]),
                          ["-t", "-a"]),
                {"stdout": BANNER, "stderr": b"", "status": 0, "records": reference["records"]})


class Console:
    """U-Boot's serial console, over QEMU's standard input and output."""

    def __init__(self, qemu, firmware):
        self.process = subprocess.Popen(
            [qemu, "-M", "virt", "-cpu", "cortex-a57", "-m", "256", "-nographic", "-nic", "none",
             "-bios", firmware],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.pending = b""
        self.transcript = b""

    def read_until(self, token, timeout=30):
        """What the console says up to and including token; None on timeout."""
        deadline = time.time() + timeout
        while token not in self.pending:
            left = deadline - time.time()
            ready, _, _ = select.select([self.process.stdout], [], [], max(0, left))
            if not ready:
                return None
            chunk = os.read(self.process.stdout.fileno(), 65536)
            if not chunk:
                return None
            self.pending += chunk
        end = self.pending.index(token) + len(token)
        said, self.pending = self.pending[:end], self.pending[end:]
        self.transcript += said
        return said

    def send(self, data):
        self.process.stdin.write(data)
        self.process.stdin.flush()

    def command(self, line, timeout=30):
        """Runs a command; returns everything up to the next prompt."""
        self.send(line.encode() + b"\n")
        # At a line's start: crc32's "==>" holds a prompt's text too.
        said = self.read_until(b"\n=> ", timeout)
        if said is None:
            raise RuntimeError("no prompt after %r: %r" % (line, self.pending[-300:]))
        return said

    def boot(self):
        if self.read_until(b"Hit any key to stop autoboot", 120) is None:
            raise RuntimeError("U-Boot did not start: %r" % self.pending[-300:])
        self.send(b"\n")
        if self.read_until(b"=> ", 30) is None:
            raise RuntimeError("no prompt")

    def loads(self, records, offset=None):
        """loads [offset] with records sent; what it said, or None if it
        still waits for more after a few seconds."""
        self.send(("loads" + ("" if offset is None else " %x" % offset)).encode() + b"\n")
        if self.read_until(b"download ...", 30) is None:
            raise RuntimeError("loads did not start")
        self.send(records)
        return self.read_until(b"=> ", 5)

    def close(self):
        self.process.kill()
        self.process.wait()


def convert(program, work, name, text, switches):
    dump = os.path.join(work, name + ".txt")
    with open(dump, "wb") as f:
        f.write(text)
    out = os.path.join(work, name + ".mot")
    run = subprocess.run([program] + switches + [dump, out], capture_output=True)
    check(run.returncode == 0 and run.stderr == b"", "%s %s: converts (%s, %r)" % (name, " ".join(switches),
                                                                                  run.returncode, run.stderr))
    hints = subprocess.run([program, "-c", dump, os.path.join(work, "check.mot")], capture_output=True)
    with open(out, "rb") as f:
        return f.read(), hints.stderr.decode()


def same_bytes(console, at, what):
    said = console.command("cmp.b %x %x %x" % (BASE, at, SIZE)).decode()
    check("Total of %d byte(s) were the same" % SIZE in said, "%s: cmp.b finds every byte the same" % what)


def clear(console, at):
    console.command("mw.b %x 0 %x" % (at, SIZE))


def uboot(program, srec_cat, qemu, firmware, work):
    image = random.Random(18).randbytes(SIZE)
    binary = os.path.join(work, "image.bin")
    with open(binary, "wb") as f:
        f.write(image)
    records = os.path.join(work, "image.srec")
    subprocess.run([srec_cat, binary, "-binary", "-offset", hex(BASE), "-o", records, "-motorola",
                    "-execution-start-address=%#x" % BASE], check=True)
    console = Console(qemu, firmware)
    try:
        console.boot()
        with open(records, "rb") as f:
            said = console.loads(f.read())
        check(said is not None and b"Total Size      = 0x00000200 = 512 Bytes" in said,
              "srec_cat's records load (%r)" % said)

        hints_for = {
            "md.b": "Lines end in a text column of their bytes: -a leaves it out\n",
            "md.w": "Lines end in a text column of their bytes: -a leaves it out\n"
                    "The text column shows each word's bytes reversed: -w reads little-endian words\n",
        }
        for form, count, switches in (("md.b", SIZE, ["-a", "-e"]), ("md.w", SIZE // 2, ["-a", "-w", "-e"]),
                                      ("md.l", SIZE // 4, ["-a", "-w", "-e"]), ("md.q", SIZE // 8, ["-a", "-w", "-e"])):
            mark = len(console.transcript)
            capture = console.command("%s %x %x" % (form, BASE, count))
            if form in PLAIN_RUNS:
                plain_runs(program, srec_cat, work, form, capture, image)
            if form == "md.b":
                stamped_runs(program, work, capture)
            converted, hints = convert(program, work, form, capture, switches)
            expected = hints_for.get(form, hints_for["md.w"])
            check(hints.endswith(expected), "%s: check mode names %s" % (form, " ".join(switches[:-1])))
            clear(console, COPY)
            said = console.loads(converted, COPY - BASE)
            check(said is not None and b"= 512 Bytes" in said, "%s: loads takes the records (%r)" % (form, said))
            same_bytes(console, COPY, form)
            if form == "md.l":
                session = console.transcript[mark:]

        # Register words, written with mw.l: bytes a column shows as dots,
        # so nothing in md.w, md.l or md.q shows the byte order. Check mode
        # says so; with the switches it names, it says nothing more, and
        # the records load back to the very bytes.
        registers = (0x80000001, 0x0000FFFF, 0xC0001F00, 0x00800A9F, 0x1F1F0000, 0x8000C0C0, 0x00000000, 0xFFFFFFFF)
        for k, value in enumerate(registers):
            console.command("mw.l %x %x 4" % (REGISTERS + 16 * k, value))
        order = ("Lines end in a text column of their bytes: -a leaves it out\n"
                 "Nothing in the dump shows the byte order of its words: they are read as written; "
                 "-w reads them as little-endian\n")
        for form, unit in (("md.w", 2), ("md.l", 4), ("md.q", 8)):
            capture = console.command("%s %x %x" % (form, REGISTERS, REGISTER_BYTES // unit))
            name = "registers-" + form
            converted, hints = convert(program, work, name, capture, ["-a", "-w", "-e"])
            check(hints.endswith(order), "%s of register words: check mode names -a, and the byte order nothing shows"
                  % form)
            again = subprocess.run([program, "-c", "-a", "-w", os.path.join(work, name + ".txt"),
                                    os.path.join(work, "check.mot")], capture_output=True, text=True)
            # The command echoed and the prompt are skipped lines; nothing
            # else is said but the CRC-32 of the words, as mw.l stored them.
            said = [line for line in again.stderr.splitlines() if "skipped, no hexadecimal address" not in line]
            stored = b"".join(struct.pack("<I", value) * 4 for value in registers)
            check(said[1:] == ["Data at $%x-$%x" % (REGISTERS, REGISTERS + REGISTER_BYTES - 1),
                               "CRC-32 of $%x-$%x: %08x (U-Boot: crc32 %08x %x)"
                               % (REGISTERS, REGISTERS + REGISTER_BYTES - 1, zlib.crc32(stored), REGISTERS,
                                  REGISTER_BYTES)],
                  "%s of register words: with -a -w, check mode says nothing more (%r)" % (form, said))
            console.command("mw.b %x 55 %x" % (REGISTER_COPY, REGISTER_BYTES))
            said = console.loads(converted, REGISTER_COPY - REGISTERS)
            check(said is not None and b"= %d Bytes" % REGISTER_BYTES in said,
                  "%s of register words: loads takes the records (%r)" % (form, said))
            compared = console.command("cmp.b %x %x %x" % (REGISTERS, REGISTER_COPY, REGISTER_BYTES)).decode()
            check("Total of %d byte(s) were the same" % REGISTER_BYTES in compared,
                  "%s of register words: cmp.b finds every byte the same" % form)

        # One register read, one word a line: its byte order is as much in
        # doubt as that of many.
        capture = console.command("md.l %x 1" % REGISTERS)
        said, _ = check_mode(program, work, "register", capture, ["-a"])
        check(said[-1:] == [order.splitlines()[1]], "md.l of one register word: the byte order in doubt (%r)" % said[-2:])
        said, status = check_mode(program, work, "register", capture, ["-a", "-w"])
        check(not any("byte order" in line for line in said) and status == 0,
              "md.l of one register word, with -a -w: nothing more (%d, %r)" % (status, said[-2:]))

        # Zeros read the same in either byte order: no doubt raised.
        console.command("mw.b %x 0 %x" % (REGISTER_COPY, REGISTER_BYTES))
        capture = console.command("md.l %x %x" % (REGISTER_COPY, REGISTER_BYTES // 4))
        said, status = check_mode(program, work, "zeros", capture, ["-a"])
        check(status == 0 and not any("byte order" in line for line in said),
              "md.l of zeros: no doubt of the byte order, status 0 (%d, %r)" % (status, said[-2:]))

        # Low addresses, moved by the offset: S1 and S2 records.
        low = subprocess.run(["od", "-A", "x", "-t", "x1z", "-v", binary], capture_output=True, check=True).stdout
        converted, _ = convert(program, work, "od-S1", low, ["-a", "-e"])
        check(converted.startswith(b"S1") and converted.rstrip().endswith(b"S9030000FC"), "S1 records, S9 end")
        clear(console, COPY)
        said = console.loads(converted, COPY)
        check(said is not None and b"= 512 Bytes" in said, "S1 records load at an offset")
        same_bytes(console, COPY, "S1 records")
        middle = subprocess.run(["xxd", "-g1", "-o", "0x10000", binary], capture_output=True, check=True).stdout
        converted, _ = convert(program, work, "xxd-S2", middle, ["-a", "-e"])
        check(converted.startswith(b"S2") and converted.rstrip().endswith(b"S804000000FB"), "S2 records, S8 end")
        clear(console, COPY)
        said = console.loads(converted, COPY - 0x10000)
        check(said is not None and b"= 512 Bytes" in said, "S2 records load at an offset")
        same_bytes(console, COPY, "S2 records")

        device_crc32(program, console, work, image)

        # Why -e exists: without it, loads waits for the end until Ctrl-C.
        capture = console.command("md.b %x %x" % (BASE, SIZE))
        converted, _ = convert(program, work, "no-end", capture, ["-a"])
        said = console.loads(converted, COPY - BASE)
        check(said is None, "without -e, loads still waits for an end record")
        console.send(b"\x03")
        said = console.read_until(b"=> ", 30)
        check(said is not None and b"## S-Record download aborted" in said, "Ctrl-C aborts it (%r)" % said)
        print("--- a U-Boot session: md.l, then tarvex -a -w -e, loads and cmp.b")
        print(session.decode("utf-8", "replace").replace("\r", ""))
    finally:
        console.close()


def check_mode(program, work, name, capture, switches):
    """Check mode's messages on a capture, and its status."""
    dump = os.path.join(work, name + ".txt")
    with open(dump, "wb") as f:
        f.write(capture)
    run = subprocess.run([program, "-c"] + switches + [dump, os.path.join(work, name + ".mot")], capture_output=True,
                         text=True)
    return run.stderr.splitlines(), run.returncode


def line_of(capture, text):
    """The number of the capture's first line that holds text."""
    return next(n for n, line in enumerate(capture.split(b"\n"), 1) if text in line)


def device_crc32(program, console, work, image):
    """The device's own crc32 after md.b and md.l, captured as a script
    does, checked against the records: as captured, with a byte changed in
    transit where the text column shows a dot, with a line lost, with a
    line retried, and with the line ends of other consoles. Then the
    command the summary names, run on the device after loads, gives the
    summary's value."""
    last = BASE + SIZE - 1
    span = "$%x-$%x" % (BASE, last)
    value = zlib.crc32(image)
    for form, switches, toggled in (("md.b", ["-a"], None), ("md.l", ["-a", "-w"], ["-a"])):
        capture = (console.command("%s %x %x" % (form, BASE, SIZE // (1 if form == "md.b" else 4)))
                   + console.command("crc32 %x %x" % (BASE, SIZE)))
        device = b"crc32 for %x ... %x ==> %08x" % (BASE, last, value)
        check(device in capture, "%s: U-Boot's crc32 is zlib's (%r)" % (form, capture[-80:]))
        at = line_of(capture, b"crc32 for ")
        said, _ = check_mode(program, work, form + "-crc", capture, switches)
        check("Line %d: crc32 of %s matches the device's" % (at, span) in said,
              "%s %s: the device's crc32 matches (%r)" % (form, " ".join(switches), said[-4:]))
        # Stamped by a terminal program: with -t, check mode says what it
        # says of the capture as the console wrote it, line numbers and all.
        plain_said, plain_status = check_mode(program, work, form + "-crc", capture, switches)
        stamped_said, status = check_mode(program, work, form + "-crc-stamped", stamped(capture, STAMPS["tio"]),
                                          switches + ["-t"])
        check(stamped_said == plain_said and status == plain_status == 0,
              "%s stamped, -c -t %s: the crc32 matches, status 0, all said as without the stamps (%d, %r)"
              % (form, " ".join(switches), status, stamped_said[-4:]))
        # The md command says which range follows: a first or last line
        # lost leaves a hole in it that only the command shows, the crc32
        # lines left out of the capture.
        md_line = line_of(capture, b"%s %x " % (form.encode(), BASE))
        rows = capture.split(b"\n")
        data_rows = [n for n, row in enumerate(rows) if re.match(rb"[0-9a-f]{8}: ", row)]
        for which, n in (("first", data_rows[0]), ("last", data_rows[-1])):
            lost = b"\n".join(row for k, row in enumerate(rows) if k != n and b"crc32" not in row)
            address = int(rows[n][:8], 16)
            lost_said, status = check_mode(program, work, form + "-md-" + which, lost, switches)
            wanted = "Line %d: %s of %s: no data at $%x-$%x" % (md_line, form, span, address, address + 15)
            check(wanted in lost_said and status == 2, "%s with its %s line lost: %r, status 2 (%d, %r)"
                  % (form, which, wanted, status, [l for l in lost_said if " of $" in l]))
        check(not any(" of $%x" % BASE in line and "no data" in line for line in plain_said),
              "%s whole: the md command's range is covered" % form)
        # An address digit changed or lost on the way moves a line: the two
        # lines around it say where its data belongs.
        n = data_rows[len(data_rows) // 2]
        address = int(rows[n][:8], 16)
        for what, written in (("changed", "%08x" % (address ^ 0x10000)), ("lost", ("%08x" % address)[:4] + ("%08x" % address)[5:])):
            moved = b"\n".join((written.encode() + row[8:]) if k == n else row
                                for k, row in enumerate(rows) if b"crc32" not in row)
            moved_said, status = check_mode(program, work, form + "-moved", moved, switches)
            wanted = "Line %d: address seems damaged: data for $%x-$%x written at $%04x" % (
                n + 1, address, address + 15, int(written, 16))
            check(wanted in moved_said and status == 2 and not any("seem lost" in line for line in moved_said),
                  "%s with a digit of an address %s: %r, status 2 (%d, %r)"
                  % (form, what, wanted, status, [l for l in moved_said if l.startswith("Line")]))
        # A digit of the device's value lost on the way: the check is lost,
        # and said to be.
        damaged = capture.replace(device, device[:-1])
        damaged_said, status = check_mode(program, work, form + "-crc-damaged", damaged, switches)
        check("Line %d: a crc32 line that cannot be read" % at in damaged_said and status == 2
              and not any("matches the device's" in line for line in damaged_said),
              "%s with a digit of its crc32 value lost: a crc32 line that cannot be read, status 2 (%d, %r)"
              % (form, status, damaged_said[-4:]))
        # A terminal that resets its colours after each line (ESC [0m):
        # nothing is lost, and check mode says so as of the plain capture.
        coloured = re.sub(rb"\r\n", b"\x1b[0m\r\n", capture)
        coloured_said, status = check_mode(program, work, form + "-crc-coloured", coloured, switches)
        check(coloured_said == plain_said and status == 0,
              "%s with ESC [0m after each line, -c %s: all said as without them, status 0 (%d, %r)"
              % (form, " ".join(switches), status, coloured_said[-4:]))
        if toggled:
            said, status = check_mode(program, work, form + "-crc-as-written", capture, toggled)
            check("Line %d: crc32 of %s matches the device's only with -w" % (at, span) in said and status == 2,
                  "%s without -w: the crc32 matches only with -w, status 2 (%r)" % (form, said[-4:]))
            check(not any("Nothing in the dump shows the byte order" in line for line in said),
                  "%s: the crc32 line shows the byte order" % form)
            continue
        lines = capture.split(b"\n")
        data = [n for n, line in enumerate(lines) if re.match(rb"[0-9a-f]{8}: ", line)]

        # A byte changed in transit where the column shows a dot: only the
        # device's crc32 can tell.
        for n in data:
            offset = int(lines[n][:8], 16) - BASE
            k = next((k for k in range(16) if image[offset + k] < 0x1F and image[offset + k] ^ 1 < 0x1F), None)
            if k is not None:
                break
        changed = bytearray(image)
        changed[offset + k] ^= 1
        text = lines[n][:10 + 3 * k] + b"%02x" % changed[offset + k] + lines[n][12 + 3 * k:]
        damaged = b"\n".join(lines[:n] + [text] + lines[n + 1:])
        said, status = check_mode(program, work, "changed", damaged, switches)
        check("Line %d: crc32 of %s is %08x in the records, %08x on the device" % (at, span, zlib.crc32(changed), value)
              in said and status == 2, "md.b, a byte changed where the column shows '.': the crc32 differs (%r)"
              % said[-4:])

        # A line lost: named, and the crc32 not checked.
        n = data[5]
        lost = int(lines[n][:8], 16)
        said, status = check_mode(program, work, "lost", b"\n".join(lines[:n] + lines[n + 1:]), switches)
        gap = "$%x-$%x" % (lost, lost + 15)
        check(said.count("Line %d: lines seem lost before it: no data at %s" % (n + 1, gap)) == 1 and
              "Line %d: crc32 of %s not checked: no data at %s" % (at - 1, span, gap) in said and status == 2,
              "md.b, a line lost: named, and the crc32 not checked (%r)" % said[-6:])

        # A line received wrong, then retried right: the later record
        # counts, as for a loader, and the crc32 says it is right.
        n = data[3]
        wrong = lines[n][:10] + (b"%02x" % (int(lines[n][10:12], 16) ^ 0x10)) + lines[n][12:]
        retried = b"\n".join(lines[:n] + [wrong] + lines[n:])
        said, status = check_mode(program, work, "retried", retried, switches)
        check("Line %d: data at $%x overlaps earlier data" % (n + 2, int(lines[n][:8], 16)) in said and
              "Line %d: crc32 of %s matches the device's" % (at + 1, span) in said and
              "CRC-32 of %s: none, records overlap in it" % span in said,
              "md.b, a line retried: the overlap named, the crc32 decides (%r)" % said[-5:])

        # Consoles that end lines with LF CR, or pad them with NULs.
        for name, ends in (("LF CR", b"\n\r"), ("NUL padding", b"\r\n\0\0")):
            said, _ = check_mode(program, work, "ends", capture.replace(b"\r\n", ends), switches)
            check("Line %d: crc32 of %s matches the device's" % (at, span) in said,
                  "md.b with %s line ends: the crc32 matches (%r)" % (name, said[-4:]))

        # The summary's command, typed into U-Boot after loads of the records.
        converted, said = convert_checked(program, work, "summary", capture, switches + ["-e"])
        summary = [m for m in (re.match(r"CRC-32 of \S+: ([0-9a-f]{8}) \(U-Boot: (crc32 [0-9a-f ]+)\)$", line)
                               for line in said) if m]
        check(len(summary) == 1, "md.b: the summary names one range and its crc32 (%r)" % said[-3:])
        clear(console, BASE)
        loaded = console.loads(converted)
        check(loaded is not None and b"= 512 Bytes" in loaded, "md.b: loads takes the records back")
        answer = console.command(summary[0].group(2)).decode()
        check("==> %s" % summary[0].group(1) in answer,
              "the summary's %r, run on the device, gives its value (%r)" % (summary[0].group(2), answer.strip()))


def whole_capture(program, qemu, firmware, work, image, records):
    """A console capture from U-Boot's first line: boot messages, the
    autoboot countdown, prompts, echoed commands, loads, md.b, crc32 and
    cmp.b. Every byte right and the crc32 matching: status 0. One data
    line's address damaged in transit: that line, and the crc32 it leaves
    unchecked, reported."""
    console = Console(qemu, firmware)
    try:
        console.boot()
        with open(records, "rb") as f:
            console.loads(f.read())
        console.command("md.b %x %x" % (BASE, SIZE))
        console.command("crc32 %x %x" % (BASE, SIZE))
        console.command("cmp.b %x %x %x" % (BASE, BASE, SIZE))
        capture = console.transcript
    finally:
        console.close()
    at = line_of(capture, b"crc32 for ")
    said, status = check_mode(program, work, "whole", capture, ["-a"])
    check(status == 0 and "Line %d: crc32 of $%x-$%x matches the device's" % (at, BASE, BASE + SIZE - 1) in said,
          "a whole U-Boot session, every byte right: status 0 (%d, %r)" % (status, said[:3] + said[-3:]))
    lines = capture.split(b"\n")
    n = next(k for k, line in enumerate(lines) if line.startswith(b"%x: " % (BASE + 0x40)))
    damaged = b"\n".join(lines[:n] + [lines[n].replace(b"0", b"O", 1)] + lines[n + 1:])
    said, status = check_mode(program, work, "whole-damaged", damaged, ["-a"])
    lost = "$%x-$%x" % (BASE + 0x40, BASE + 0x4F)
    check(status == 2 and said[:1] == ["Line %d: skipped, no hexadecimal address" % (n + 1)] and
          "Line %d: crc32 of $%x-$%x not checked: no data at %s" % (at, BASE, BASE + SIZE - 1, lost) in said,
          "the same with an address damaged: that line reported, and the crc32 not checked (%r)" % said[:4])


def convert_checked(program, work, name, capture, switches):
    """The records of a capture, and check mode's messages on it."""
    dump = os.path.join(work, name + ".txt")
    with open(dump, "wb") as f:
        f.write(capture)
    out = os.path.join(work, name + ".mot")
    run = subprocess.run([program, "-c"] + switches + [dump, out], capture_output=True, text=True)
    with open(out, "rb") as f:
        return f.read(), run.stderr.splitlines()


def openocd(program, openocd_program, work):
    config = os.path.join(work, "testee.cfg")
    with open(config, "w") as f:
        f.write("adapter driver dummy\nadapter speed 1000\ntransport select jtag\n"
                "jtag newtap tap cpu -irlen 4\ntarget create testee.cpu testee -chain-position tap.cpu\n")
    image = random.Random(7).randbytes(1003)
    binary = os.path.join(work, "ocd.bin")
    with open(binary, "wb") as f:
        f.write(image)
    dump = subprocess.run(["xxd", "-g1", binary], capture_output=True, check=True).stdout

    def run(switches, command):
        converted, _ = convert(program, work, "ocd" + "".join(switches), dump, switches)
        name = os.path.join(work, "ocd" + "".join(switches) + ".mot")
        done = subprocess.run([openocd_program, "-f", config, "-c", "init", "-c", "%s %s 0 s19" % (command, name),
                               "-c", "shutdown"], capture_output=True, text=True, timeout=60)
        return done.stdout + done.stderr

    said = run(["-a"], "load_image")
    check("premature end of S19 file" in said, "OpenOCD: load_image rejects records without an end")
    said = run(["-a", "-e"], "load_image")
    check("premature end of S19 file" not in said and "failed buffering" not in said,
          "OpenOCD: load_image takes records with -e (%s)" % said.strip().splitlines()[-1:])
    said = run(["-a", "-e"], "test_image")
    check("address 0x00000000 length 0x000003eb" in said, "OpenOCD: test_image reads the 1003 bytes back")


def main():
    program, srec_cat, qemu, firmware, openocd_program = sys.argv[1:6]
    program = os.path.abspath(program)
    with tempfile.TemporaryDirectory() as work:
        uboot(program, srec_cat, qemu, firmware, work)
        whole_capture(program, qemu, firmware, work, random.Random(18).randbytes(SIZE),
                      os.path.join(work, "image.srec"))
        openocd(program, openocd_program, work)
    print("%d failed" % len(FAILURES))
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
