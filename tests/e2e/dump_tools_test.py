#!/usr/bin/env python3
"""Every form of xxd, hexdump, od and gdb that -a and -w are for gives back
the dumped bytes exactly. For each form, check mode alone names the switches it
needs (and only those); the dump converted with them reads back, through
srec_cat, to the very bytes dumped. The binaries: random bytes, mostly
text, and 1,003 random bytes, whose last word is partial.

usage: dump_tools_test.py PROGRAM SREC_CAT README
"""
import os
import random
import subprocess
import sys
import tempfile

HINT_A = "Lines end in a text column of their bytes: -a leaves it out"
HINT_W = "The text column shows each word's bytes reversed: -w reads little-endian words"
HINT_NOT_W = "The text column shows each word's bytes as written: leave out -w"
ORDER = ("Nothing in the dump shows the byte order of its words: they are read as written; "
         "-w reads them as little-endian")
HINTS = (HINT_A, HINT_W, HINT_NOT_W, ORDER)

# Forms with a text column, and the hints check mode gives for each.
COLUMN_FORMS = {
    "xxd": [HINT_A],
    "xxd -g1": [HINT_A],
    "xxd -g4": [HINT_A],
    "xxd -c32": [HINT_A],
    "xxd -e": [HINT_A, HINT_W],
    "xxd -e -g8": [HINT_A, HINT_W],
    "xxd -e -g2": [HINT_A, HINT_W],
    "hexdump -C -v": [HINT_A],
    "od -A x -v -t x1z": [HINT_A],
    "od -A x -v -t x2z": [HINT_A, HINT_W],
    "od -A x -v -t x4z": [HINT_A, HINT_W],
    "od -A x -v -t x8z": [HINT_A, HINT_W],
}
# Forms whose addresses count in decimal or octal, the switches that leave
# their column out, and the one line check mode then adds to its summary.
DECIMAL = ("Addresses seem to count in decimal, so lines may land at wrong addresses: "
           "dump with hexadecimal addresses")
OCTAL = "Addresses seem to count in octal, so lines may land at wrong addresses: dump with hexadecimal addresses"
BASE_FORMS = {
    "xxd -d dump.bin": (["-a"], DECIMAL),
    "od -A d -t x1 -v dump.bin | sed '$d'": ([], DECIMAL),
    "od -t x1 -v dump.bin | sed '$d'": ([], OCTAL),  # octal by default
    "od -A o -t x1z -v dump.bin | sed '$d'": (["-a"], OCTAL),
}
# Register words and zeros: columns of dots, which read the same whichever
# the byte order, or no column at all. For each form: what check mode alone
# says, the switches that convert it exactly, and what check mode still
# says with them (plain xxd prints 2-byte groups in file order: right
# without -w, though nothing in it can show that).
ORDER_FORMS = {
    "xxd -e dump.bin": ([HINT_A, ORDER], ["-a", "-w"], []),
    "xxd -e -c4 dump.bin": ([HINT_A, ORDER], ["-a", "-w"], []),  # one word a line, and its column
    "od -A x -t x4z -v dump.bin | sed '$d'": ([HINT_A, ORDER], ["-a", "-w"], []),
    "xxd dump.bin": ([HINT_A, ORDER], ["-a"], [ORDER]),
    "hexdump -v dump.bin | sed '$d'": ([ORDER], ["-w"], []),
    "od -A x -x -v dump.bin | sed '$d'": ([ORDER], ["-w"], []),
    "od -A x -t x4 -v dump.bin | sed '$d'": ([ORDER], ["-w"], []),
    "gdb -batch -ex 'x/250xw &_binary_dump_bin_start' dump.o | sed -e 's/<[^>]*>//' -e 's/0x//g'":
        ([ORDER], ["-w"], []),
}
# And every other form with a column, on such images: a form of bytes
# shows no order to doubt; one of words in file order (xxd's groups) is
# read right without -w, though nothing shows it.
WORD_ORDER = {"xxd -g1": False, "xxd -g4": True, "xxd -c32": True, "xxd -e -g8": True, "xxd -e -g2": True,
              "hexdump -C -v": False, "od -A x -v -t x1z": False, "od -A x -v -t x2z": True,
              "od -A x -v -t x8z": True}
for form, words in WORD_ORDER.items():
    switches = ["-a", "-w"] if HINT_W in COLUMN_FORMS[form] else ["-a"]
    # Without the end offset line of hexdump and od, as the README says.
    command = form + " dump.bin" + (" | sed '$d'" if form.startswith(("hexdump", "od")) else "")
    ORDER_FORMS[command] = ([HINT_A] + ([ORDER] if words else []), switches,
                                       [ORDER] if words and "-w" not in switches else [])
# Forms without one: nothing shows that their words are little-endian,
# which check mode says, and they pad an odd tail, so they are read with
# -w, from whole words only.
WORD_FORMS = ["hexdump -v", "od -A x -x -v"]


def images(readme):
    rnd = random.Random(18)
    with open(readme, "rb") as f:
        text = f.read(992)
    return {
        "random": rnd.randbytes(1000),
        "mostly text": text + bytes(range(8)),
        "1003 bytes": rnd.randbytes(1003),
    }


def register_words():
    """Little-endian register values with no byte a column shows as other
    than '.'."""
    rnd = random.Random(25)
    return b"".join(rnd.choice((0x80000001, 0x0000FFFF, 0xC0001F00, 0x00800A9F, 0x1F1F0000)).to_bytes(4, "little")
                    for _ in range(250))


def more_images(readme):
    """For the forms of BASE_FORMS: also zeros and register words."""
    return dict(images(readme), zeros=bytes(1000), **{"register words": register_words()})


def order_shown(image):
    """Whether some 16-byte row of image reads differently as text when its
    byte pairs are swapped: then xxd's column shows the order."""
    text = lambda row: "".join(chr(b) if 0x20 <= b <= 0x7E else "." for b in row)
    for at in range(0, len(image), 16):
        row = image[at:at + 16]
        swapped = b"".join(row[i:i + 2][::-1] for i in range(0, len(row), 2))
        if text(row) != text(swapped):
            return True
    return False


def switches_named(hints):
    named = []
    if HINT_A in hints:
        named.append("-a")
    if HINT_W in hints:
        named.append("-w")
    return named


def main():
    program, srec_cat, readme = (os.path.abspath(a) for a in sys.argv[1:4])
    failures = []

    def check(ok, what):
        print(("ok   " if ok else "FAIL ") + what)
        if not ok:
            failures.append(what)

    def read_back(work):
        back = os.path.join(work, "back.bin")
        if os.path.exists(back):
            os.remove(back)
        subprocess.run([srec_cat, "out.mot", "-o", back, "-binary"], cwd=work, check=True, stderr=subprocess.DEVNULL)
        with open(back, "rb") as f:
            return f.read()

    for name, image in images(readme).items():
        with tempfile.TemporaryDirectory() as work:
            with open(os.path.join(work, "dump.bin"), "wb") as f:
                f.write(image)
            forms = list(COLUMN_FORMS) + (WORD_FORMS if len(image) % 8 == 0 else [])
            for form in forms:
                with open(os.path.join(work, "dump.txt"), "wb") as f:
                    subprocess.run(form.split() + ["dump.bin"], cwd=work, stdout=f, check=True)
                label = "%s: %s" % (name, form)
                checked = subprocess.run([program, "-c", "dump.txt", "out.mot"], cwd=work, capture_output=True,
                                         text=True)
                hints = [line for line in checked.stderr.splitlines() if line in HINTS]
                expected = COLUMN_FORMS.get(form, [ORDER])
                check(hints == expected, "check mode names %s: %s" % (switches_named(expected) or "nothing", label))
                switches = switches_named(hints) if form in COLUMN_FORMS else ["-w"]
                run = subprocess.run([program] + switches + ["dump.txt", "out.mot"], cwd=work, capture_output=True)
                check(run.returncode == 0 and run.stderr == b"", "converts with %s: %s" % (" ".join(switches), label))
                check(read_back(work) == image, "srec_cat reads back the bytes dumped: %s %s" % (label, switches))
                if form in COLUMN_FORMS:
                    rechecked = subprocess.run([program, "-c"] + switches + ["dump.txt", "out.mot"], cwd=work,
                                               capture_output=True, text=True)
                    check(not any(line in HINTS for line in rechecked.stderr.splitlines()),
                          "with them, check mode names nothing more: " + label)
    for name, image in more_images(readme).items():
        with tempfile.TemporaryDirectory() as work:
            with open(os.path.join(work, "dump.bin"), "wb") as f:
                f.write(image)
            for form, (switches, message) in BASE_FORMS.items():
                subprocess.run(["sh", "-c", form + " > dump.txt"], cwd=work, check=True)
                checked = subprocess.run([program, "-c"] + switches + ["dump.txt", "out.mot"], cwd=work,
                                         capture_output=True, text=True)
                # Beside the summary's CRC-32s, the second line of an octal
                # dump seems to follow lost lines, before the hint is known.
                lost = [line for line in checked.stderr.splitlines() if "lines seem lost" in line]
                said = [line for line in checked.stderr.splitlines()
                        if not line.startswith("CRC-32 of ") and line not in lost]
                if form.startswith("xxd") and not order_shown(image):  # 2-byte groups
                    said = [line for line in said if line != ORDER]
                check(lost in ([], [l for l in lost if l.startswith("Line 2: ")][:1]),
                      "%s: %s: lost lines named at most on the second line (%r)" % (name, form, lost[:3]))
                check(checked.returncode == 2 and len(said) == 3 and said[2] == message,
                      "%s: %s %s: check mode says only %r (%d, %r)"
                      % (name, form, " ".join(switches), message[:40], checked.returncode, said[2:]))
    for name, image in (("register words", register_words()), ("zeros", bytes(1000))):
        with tempfile.TemporaryDirectory() as work:
            with open(os.path.join(work, "dump.bin"), "wb") as f:
                f.write(image)
            subprocess.run(["objcopy", "-I", "binary", "-O", "elf64-x86-64", "-B", "i386:x86-64",
                            "dump.bin", "dump.o"], cwd=work, check=True)
            for form, (hints, switches, still) in ORDER_FORMS.items():
                subprocess.run(["sh", "-c", form + " > dump.txt"], cwd=work, check=True, stderr=subprocess.DEVNULL)
                label = "%s: %s" % (name, form)
                for given, expected in (([], hints), (switches, still)):
                    # Zeros read the same in either byte order: they raise no doubt.
                    if name == "zeros":
                        expected = [hint for hint in expected if hint != ORDER]
                    checked = subprocess.run([program, "-c"] + given + ["dump.txt", "out.mot"], cwd=work,
                                             capture_output=True, text=True)
                    said = [line for line in checked.stderr.splitlines() if line in HINTS]
                    lines = [line for line in checked.stderr.splitlines() if line.startswith("Line ")]
                    if not given:
                        lines = []  # a column read as data, as the first hint says
                    check(said == expected and lines == [] and checked.returncode == (2 if expected else 0),
                          "%s, -c %s: says %s (%d, %r)" % (label, " ".join(given), [e[:20] for e in expected],
                                                          checked.returncode, said + lines[:2]))
                run = subprocess.run([program] + switches + ["dump.txt", "out.mot"], cwd=work, capture_output=True)
                check(run.returncode == 0 and read_back(work) == image,
                      "%s: with %s, srec_cat reads back the bytes dumped" % (label, " ".join(switches)))
    # od's word forms pad a file's last, partial word with zeros and show
    # only the real bytes in their column; the end offset line says where
    # the file ended. With it, check mode has nothing to say; without it,
    # or with another offset, it names the zeros left out.
    rnd = random.Random(41)
    for size in (1, 3, 5, 9, 13, 15, 17, 24):
        image = bytes(rnd.randrange(1, 256) for _ in range(size))
        with tempfile.TemporaryDirectory() as work:
            with open(os.path.join(work, "dump.bin"), "wb") as f:
                f.write(image)
            for width in (2, 4, 8):
                form = "od -A x -t x%dz -v" % width
                dump = subprocess.run(form.split() + ["dump.bin"], cwd=work, capture_output=True, check=True).stdout
                padded = size % width != 0
                body, end = dump[:dump.rstrip(b"\n").rfind(b"\n") + 1], dump[dump.rstrip(b"\n").rfind(b"\n") + 1:]
                moved = b"%06x\n" % (size + 1)
                for label, text, zeros in (("as od writes it", dump, False), ("without its end offset line", body, padded),
                                           ("with another end offset", body + moved, padded)):
                    with open(os.path.join(work, "dump.txt"), "wb") as f:
                        f.write(text)
                    checked = subprocess.run([program, "-c", "-a", "-w", "dump.txt", "out.mot"], cwd=work,
                                             capture_output=True, text=True)
                    said = [line for line in checked.stderr.splitlines() if line.startswith("Line ")]
                    if label == "with another end offset":
                        said = [line for line in said if "seem lost" not in line]  # the offset past the data
                    expected = ["Line %d: zero bytes past the text column left out at $%04x"
                                % (body.count(b"\n"), size)] if zeros else []
                    # As od writes it, nothing at all is wrong.
                    check(said == expected and (label != "as od writes it" or checked.returncode == 0),
                          "%d bytes, %s, %s: -c -a -w says %s (%d, %r)"
                          % (size, form, label, expected or "nothing", checked.returncode, said))
                    check(read_back(work) == image, "%d bytes, %s, %s: srec_cat reads back the file" % (size, form, label))
                check(end.strip() == b"%06x" % size, "%d bytes, %s: od's end offset line is the file's size (%r)"
                      % (size, form, end))
    print("%d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
