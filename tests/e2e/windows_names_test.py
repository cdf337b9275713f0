#!/usr/bin/env python3
"""The Windows build, under Wine: file names in any script reach the file
system whole, as input, as output, in a folder, and as the current
directory that holds cnvtbl.txt; the hidden file beside an output in such
a folder, and the copy of a dump check mode keeps in a TEMP of such a
name, are there while the run needs them and gone after it, a run broken
off included.

Wine's code page here is the C locale's, which spells none of these names:
a name that passed through it would come out as question marks, or not at
all. Wine runs as root and makes its own prefix in the test's directory.

usage: windows_names_test.py PROGRAM WINE_LOADER
"""
import os
import signal
import subprocess
import sys
import tempfile
import time

BANNER = b"Dump file to Motorola-S converter v0.1\r\n"
DUMP = b"0100 01 02 03\n"
RECORDS = b"S1060100010203F2\r\n"
FAILURES = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        FAILURES.append(what)


def windows(path):
    """The name Wine gives a path of ours: drive Z: is the root."""
    return "Z:" + path.replace("/", "\\")


def everything(directory):
    """Every name under directory, hidden ones included, relative to it."""
    found = []
    for root, dirs, files in os.walk(directory):
        found += [os.path.relpath(os.path.join(root, name), directory) for name in dirs + files]
    return sorted(found)


def main():
    program, loader = os.path.abspath(sys.argv[1]), sys.argv[2]
    with tempfile.TemporaryDirectory() as work:
        prefix = os.path.join(work, "prefix")
        env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", LC_ALL="C.UTF-8")
        quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run([loader, program, "-x"], env=env, timeout=600, **quiet)  # makes the prefix
        server = os.path.join(os.path.dirname(loader), "wineserver")
        try:
            names(program, loader, env, work, prefix)
            aside(program, loader, env, work, quiet)
            temp(program, loader, env, work, quiet)
        finally:
            if os.path.exists(server):
                subprocess.run([server, "-k"], env=env, **quiet)
    print("%d failed" % len(FAILURES))
    return 1 if FAILURES else 0


def content(path):
    """A file's bytes, or None where there is none."""
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        return f.read()


def run(loader, program, args, env, cwd):
    done = subprocess.run([loader, program] + args, capture_output=True, env=env, cwd=cwd, timeout=600)
    return done.stdout, done.stderr, done.returncode


def names(program, loader, env, work, prefix):
    """Each name as input and as output, relative, in a folder and whole
    (C:\\Users\\José is in Wine's own drive C:); every run in a directory of
    its own, which must hold exactly the dump and the records after it."""
    home = os.path.join(prefix, "drive_c", "users", "Jos\u00e9", "captures")
    cases = [
        # (input as given, output as given, where each lies under the directory)
        ("\u30c0\u30f3\u30d7.txt", "out.mot", "\u30c0\u30f3\u30d7.txt", "out.mot"),
        ("in.txt", "sortie \u00e9.mot", "in.txt", "sortie \u00e9.mot"),
        ("in.txt", "\u51fa\u529b.mot", "in.txt", "\u51fa\u529b.mot"),
        ("\u30c0\u30f3\u30d7.txt", "\u51fa\u529b.mot", "\u30c0\u30f3\u30d7.txt", "\u51fa\u529b.mot"),
        ("s\u00e9rie 1\\in.txt", "s\u00e9rie 1\\\u51fa\u529b.mot", "s\u00e9rie 1/in.txt", "s\u00e9rie 1/\u51fa\u529b.mot"),
        ("in.txt", "C:\\Users\\Jos\u00e9\\captures\\x.mot", "in.txt", None),
    ]
    for n, (given_in, given_out, dump_at, out_at) in enumerate(cases):
        directory = os.path.join(work, "names%d" % n)
        os.makedirs(os.path.dirname(os.path.join(directory, dump_at)), exist_ok=True)
        with open(os.path.join(directory, dump_at), "wb") as f:
            f.write(DUMP)
        before = everything(directory)
        out_path = os.path.join(directory, out_at) if out_at else os.path.join(home, "x.mot")
        os.makedirs(os.path.dirname(out_path), exist_ok=True)
        got = run(loader, program, [given_in, given_out], env, directory)
        records = content(out_path)
        check(got == (BANNER, b"", 0) and records == RECORDS,
              "%s -> %s: the records under that name (%r, %r)" % (given_in, given_out, got, records))
        if out_at:
            check(everything(directory) == sorted(before + [out_at]),
                  "%s -> %s: nothing else in the folder (%s)" % (given_in, given_out, everything(directory)))
        else:
            check(os.listdir(home) == ["x.mot"], "%s: nothing else in the folder (%s)" % (given_out, os.listdir(home)))
        # Run again over what it wrote: the same file, replaced.
        again = run(loader, program, [given_in, given_out], env, directory)
        check(again == (BANNER, b"", 0) and content(out_path) == RECORDS,
              "%s -> %s: a second run replaces the records (%r)" % (given_in, given_out, again))

    # The current directory's name spelt in no code page, with a table in it.
    for folder in ("s\u00e9rie 1", "\u30c0\u30f3\u30d7"):
        directory = os.path.join(work, "cwd", folder)
        os.makedirs(directory)
        with open(os.path.join(directory, "in.txt"), "wb") as f:
            f.write(b"01o0 O1 O2 O3\n")
        with open(os.path.join(directory, "cnvtbl.txt"), "wb") as f:
            f.write(b"0 oO\n")
        got = run(loader, program, ["in.txt", "out.mot"], env, directory)
        out = os.path.join(directory, "out.mot")
        records = content(out)
        check(got == (BANNER, b"", 0) and records == RECORDS,
              "current directory %s: cnvtbl.txt read there, the records written there (%r, %r)"
              % (folder, got, records))
        check(everything(directory) == ["cnvtbl.txt", "in.txt", "out.mot"],
              "current directory %s: nothing else left (%s)" % (folder, everything(directory)))

    # A name that fails is said as ever, and nothing is made.
    directory = os.path.join(work, "missing")
    os.makedirs(directory)
    got = run(loader, program, ["\u30c0\u30f3\u30d7.txt", "\u51fa\u529b.mot"], env, directory)
    check(got == (BANNER, b"Failed to open input file: No such file or directory\r\n", 1) and
          everything(directory) == [], "a dump not there: its message, nothing made (%r)" % (got,))


def aside(program, loader, env, work, quiet):
    """While the dump is still coming, the records wait in a hidden file
    beside the output, in the same folder; a console break (Wine turns
    SIGINT into one) removes it and leaves the older output as it was."""
    directory = os.path.join(work, "aside", "s\u00e9rie 1")
    os.makedirs(directory)
    fifo = os.path.join(work, "aside", "dump.fifo")
    os.mkfifo(fifo)
    out = os.path.join(directory, "\u51fa\u529b.mot")
    old = b"S1030020DC\r\n"
    with open(out, "wb") as f:
        f.write(old)
    process = subprocess.Popen([loader, program, windows(fifo), windows(out)], env=env, cwd=work, **quiet)
    seen = []
    with open(fifo, "w") as writer:
        writer.write("0100 01\n")
        writer.flush()
        deadline = time.time() + 600
        while process.poll() is None and time.time() < deadline and not seen:
            seen = [name for name in os.listdir(directory) if name != "\u51fa\u529b.mot"]
            time.sleep(0.05)
        process.send_signal(signal.SIGINT)
        process.wait(timeout=600)
    check(len(seen) == 1 and seen[0].startswith(".\u51fa\u529b.mot.") and seen[0].endswith(".tmp"),
          "a run under way: the records wait in a hidden file beside the output, named after it (%s)" % seen)
    check(os.listdir(directory) == ["\u51fa\u529b.mot"] and content(out) == old,
          "a break: the hidden file removed, the older output as it was (%s)" % os.listdir(directory))


def temp(program, loader, env, work, quiet):
    """Check mode keeps a dump that comes through a pipe in TEMP, to read it
    again: a TEMP whose name no code page spells works, and is left empty."""
    folder = os.path.join(work, "temp", "Temp \u00e9\u51fa")
    os.makedirs(folder)
    subprocess.run([loader, "reg", "add", "HKCU\\Environment", "/v", "TEMP", "/d", windows(folder), "/f"],
                   env=env, timeout=600, **quiet)
    subprocess.run([loader, "reg", "add", "HKCU\\Environment", "/v", "TMP", "/d", windows(folder), "/f"],
                   env=env, timeout=600, **quiet)
    # The environment is read when the prefix's processes start.
    server = os.path.join(os.path.dirname(loader), "wineserver")
    subprocess.run([server, "-w"], env=env, timeout=600, **quiet)
    fifo = os.path.join(work, "temp", "dump.fifo")
    os.mkfifo(fifo)
    out = os.path.join(work, "temp", "out.mot")
    process = subprocess.Popen([loader, program, "-c", windows(fifo), windows(out)], env=env, cwd=work,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    with open(fifo, "wb") as writer:
        writer.write(DUMP)
    stdout, stderr = process.communicate(timeout=600)
    records = content(out)
    check(process.returncode == 0 and records == RECORDS,
          "check mode, a dump through a pipe, TEMP named in no code page: the records (%s, %r, %r)"
          % (process.returncode, stderr, records))
    check(os.listdir(folder) == [], "check mode: TEMP left empty (%s)" % os.listdir(folder))


if __name__ == "__main__":
    sys.exit(main())
