#!/usr/bin/env python3
"""A failed run leaves the output as it was; a whole one replaces it.

Runs the built converter against real failures: a full file system (a
small tmpfs, which needs root), a read error in the middle of the dump (a
terminal that hangs up), and interrupts while the dump is still being read
(a FIFO kept open). Each checks the status, the message, the older output
byte for byte, and that no file is left beside it. Then successful runs:
the old permission bits are kept, and through a symbolic link the target
is replaced and the link stays.

usage: output_aside_test.py PROGRAM
"""
import os
import pty
import signal
import stat
import subprocess
import sys
import tempfile
import time

OLD = b"S1030020DC\n"
FAILURES = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        FAILURES.append(what)


def listing(directory):
    return sorted(os.listdir(directory))


def records(lines):
    return "".join("%04X 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10\n" % (i * 16 & 0xFFFF) for i in range(lines))


def full_file_system(program, work):
    mount = os.path.join(work, "small")
    os.mkdir(mount)
    done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", mount], capture_output=True, text=True)
    if done.returncode != 0:
        check(False, "full file system: cannot mount a tmpfs (needs root): " + done.stderr.strip())
        return
    try:
        with open(os.path.join(mount, "out.mot"), "wb") as f:
            f.write(OLD)
        with open(os.path.join(work, "big.txt"), "w") as f:
            f.write(records(20000))
        run = subprocess.run([program, os.path.join(work, "big.txt"), os.path.join(mount, "out.mot")],
                             capture_output=True)
        check(run.returncode == 1, "full file system: status 1")
        check(run.stderr == b"Failed to write output file: No space left on device\n",
              "full file system: message (%r)" % run.stderr)
        with open(os.path.join(mount, "out.mot"), "rb") as f:
            check(f.read() == OLD, "full file system: older output unchanged")
        check(listing(mount) == ["out.mot"], "full file system: no file left beside it (%s)" % listing(mount))
    finally:
        subprocess.run(["umount", mount])


def read_error(program, work):
    directory = os.path.join(work, "read")
    os.mkdir(directory)
    out = os.path.join(directory, "out.mot")
    with open(out, "wb") as f:
        f.write(OLD)
    master, slave = pty.openpty()
    run = subprocess.Popen([program, os.ttyname(slave), out], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    os.write(master, b"0100 01\n0200 02\n")
    time.sleep(0.5)
    # The terminal hangs up: reading it fails with EIO.
    os.close(slave)
    os.close(master)
    _, err = run.communicate(timeout=30)
    check(run.returncode == 1, "read error: status 1")
    check(err == b"Failed to read input file: Input/output error\n", "read error: message (%r)" % err)
    with open(out, "rb") as f:
        check(f.read() == OLD, "read error: older output unchanged")
    check(listing(directory) == ["out.mot"], "read error: no file left beside it (%s)" % listing(directory))


def interrupt(program, work, signum):
    name = signal.Signals(signum).name
    directory = os.path.join(work, "interrupt-" + name)
    os.mkdir(directory)
    fifo = os.path.join(directory, "dump.fifo")
    os.mkfifo(fifo)
    out = os.path.join(directory, "out.mot")
    with open(out, "wb") as f:
        f.write(OLD)
    run = subprocess.Popen([program, fifo, out], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    with open(fifo, "w") as writer:
        writer.write("0100 01\n")
        writer.flush()
        # Wait until the new file is there, then interrupt with the dump open.
        for _ in range(100):
            if len(listing(directory)) > 2:
                break
            time.sleep(0.05)
        check(len(listing(directory)) == 3, "%s: the records are written aside meanwhile" % name)
        run.send_signal(signum)
        run.wait(timeout=30)
    check(run.returncode == -signum, "%s: ends as the signal would (%s)" % (name, run.returncode))
    with open(out, "rb") as f:
        check(f.read() == OLD, "%s: older output unchanged" % name)
    check(listing(directory) == ["dump.fifo", "out.mot"], "%s: no file left beside it (%s)" % (name, listing(directory)))


def success(program, work):
    directory = os.path.join(work, "success")
    os.mkdir(directory)
    dump = os.path.join(directory, "in.txt")
    with open(dump, "w") as f:
        f.write("0100 01 02 03\n")
    out = os.path.join(directory, "out.mot")
    with open(out, "wb") as f:
        f.write(OLD * 100)
    os.chmod(out, 0o640)
    run = subprocess.run([program, dump, out], capture_output=True)
    check(run.returncode == 0 and run.stderr == b"", "over an older output: status 0, no message")
    with open(out, "rb") as f:
        check(f.read() == b"S1060100010203F2\n", "over an older output: the new records")
    check(stat.S_IMODE(os.stat(out).st_mode) == 0o640, "over an older output: its permission bits")

    target = os.path.join(directory, "target.mot")
    with open(target, "wb") as f:
        f.write(OLD)
    link = os.path.join(directory, "link.mot")
    os.symlink("target.mot", link)
    run = subprocess.run([program, dump, link], capture_output=True)
    check(run.returncode == 0, "through a link: status 0")
    check(os.path.islink(link) and os.readlink(link) == "target.mot", "through a link: the link stays")
    with open(target, "rb") as f:
        check(f.read() == b"S1060100010203F2\n", "through a link: its target replaced")

    new = os.path.join(directory, "new.mot")
    run = subprocess.run([program, dump, new], capture_output=True, preexec_fn=lambda: os.umask(0o027))
    check(stat.S_IMODE(os.stat(new).st_mode) == 0o640, "a new output: permission bits as the umask gives")
    check(sorted(listing(directory)) == ["in.txt", "link.mot", "new.mot", "out.mot", "target.mot"],
          "success: no file left beside the outputs (%s)" % listing(directory))


def main():
    program = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as work:
        full_file_system(program, work)
        read_error(program, work)
        interrupt(program, work, signal.SIGINT)
        interrupt(program, work, signal.SIGTERM)
        success(program, work)
    print("%d failed" % len(FAILURES))
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
