#!/usr/bin/env python3
"""The Windows build's output where its directory takes no new file, under
Wine: the records wait in Windows' TEMP and are copied in at the end.

Wine runs as root here, so no permission bit stops it: the directory is a
read-only tmpfs, and the output a file of a small writable tmpfs mounted
over a name in it. Checks, each with the older output byte for byte where
the run fails and TEMP left empty:
- a whole run writes CR LF line ends, as every other Windows output does;
- a full disk during the copy puts the older content back, and says why;
- a console break (Wine turns SIGINT into one) while the output is being
  copied (sent once the output starts to change) waits for the copy's
  end, then ends the run as a break does.

Needs root, for the mounts.

usage: windows_output_test.py PROGRAM WINE_LOADER
"""
import glob
import os
import signal
import subprocess
import sys
import tempfile
import time

OLD = b"S1030020DC\n"
# Names as the program is given them: relative, since a leading slash
# makes an option on Windows.
OUT = "locked\\out.mot"
FAILURES = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        FAILURES.append(what)


def records(lines):
    return "".join("%04X 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10\n" % (i * 16 & 0xFFFF) for i in range(lines))


def mount(*args):
    done = subprocess.run(["mount"] + list(args), capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError("mount %s: %s" % (" ".join(args), done.stderr.strip()))


class LockedOutput:
    """locked/out.mot, whose directory takes no new file, lying on a small
    tmpfs of room bytes."""

    def __init__(self, work, room):
        self.small = os.path.join(work, "small")
        self.locked = os.path.join(work, "locked")
        os.mkdir(self.small)
        os.mkdir(self.locked)
        mount("-t", "tmpfs", "-o", "size=%d" % room, "tmpfs", self.small)
        self.mounts = [self.small]
        mount("-t", "tmpfs", "-o", "size=64k", "tmpfs", self.locked)
        self.mounts.append(self.locked)
        self.out = os.path.join(self.locked, "out.mot")
        self.real = os.path.join(self.small, "out.mot")
        open(self.out, "wb").close()
        open(self.real, "wb").close()
        mount("-o", "remount,ro", self.locked)
        mount("--bind", self.real, self.out)
        self.mounts.append(self.out)

    def fill(self, leave):
        """Leaves about that many bytes free on the small tmpfs."""
        stat = os.statvfs(self.small)
        free = stat.f_bavail * stat.f_frsize
        with open(os.path.join(self.small, "filler"), "wb") as f:
            f.write(b"x" * max(0, free - leave))

    def reset(self, content=OLD):
        with open(self.real, "wb") as f:
            f.write(content)

    def content(self):
        with open(self.real, "rb") as f:
            return f.read()

    def close(self):
        for path in reversed(self.mounts):
            subprocess.run(["umount", path])


def temporary(prefix):
    """What Windows' TEMP holds in the prefix."""
    return [os.path.basename(p) for p in glob.glob(os.path.join(prefix, "drive_c", "users", "*", "Temp", "*"))
            + glob.glob(os.path.join(prefix, "drive_c", "users", "*", "Temp", ".*"))]


def main():
    program, loader = os.path.abspath(sys.argv[1]), sys.argv[2]
    with tempfile.TemporaryDirectory() as work:
        prefix = os.path.join(work, "prefix")
        env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", LC_ALL="C")
        quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run([loader, program, "-x"], env=env, timeout=600, **quiet)  # makes the prefix
        server = os.path.join(os.path.dirname(loader), "wineserver")
        target = None
        try:
            target = LockedOutput(work, 32 << 20)
            dump = os.path.join(work, "in.txt")

            # A whole run: the records in place, with CR LF.
            with open(dump, "w") as f:
                f.write("0100 01 02 03\n0110 04\n")
            target.reset()
            run = subprocess.run([loader, program, "in.txt", OUT], capture_output=True, env=env, cwd=work, timeout=600)
            check(run.returncode == 0 and run.stderr == b"", "fallback: status 0, no message (%s, %r)"
                  % (run.returncode, run.stderr))
            check(target.content() == b"S1060100010203F2\r\nS104011004E6\r\n",
                  "fallback: the records, with CR LF (%r)" % target.content())
            check(temporary(prefix) == [], "fallback: TEMP left empty (%s)" % temporary(prefix))

            # A console break while the dump is read: the run ends as a
            # break ends it, whatever status that gives here.
            fifo = os.path.join(work, "dump.fifo")
            os.mkfifo(fifo)
            target.reset()
            run = subprocess.Popen([loader, program, "dump.fifo", OUT], env=env, cwd=work, **quiet)
            with open(fifo, "w") as writer:
                writer.write("0100 01\n")
                writer.flush()
                while run.poll() is None and not temporary(prefix):
                    time.sleep(0.05)
                run.send_signal(signal.SIGINT)
                run.wait(timeout=600)
            break_status = run.returncode
            check(target.content() == OLD and temporary(prefix) == [],
                  "break while reading: older output unchanged, TEMP left empty (%s)" % temporary(prefix))

            # A console break while the output is being copied: sent as
            # soon as the output's size changes.
            big = os.path.join(work, "big.txt")
            with open(big, "w") as f:
                f.write(records(400000))  # about 18 MB of records
            target.reset()
            run = subprocess.Popen([loader, program, "big.txt", OUT], env=env, cwd=work, **quiet)
            seen = False
            deadline = time.time() + 600
            while run.poll() is None and time.time() < deadline:
                if os.path.getsize(target.real) != len(OLD):
                    seen = True
                    run.send_signal(signal.SIGINT)
                    break
            run.wait(timeout=600)
            check(seen, "break during the copy: caught the copy under way")
            whole = target.content()
            check(whole.startswith(b"S11300000102") and whole.endswith(b"\r\n") and whole.count(b"\n") == 400000,
                  "break during the copy: the records all in (%d lines, %d bytes)" % (whole.count(b"\n"), len(whole)))
            check(run.returncode == break_status, "break during the copy: then ends as a break does (%s, %s)"
                  % (run.returncode, break_status))
            check(temporary(prefix) == [], "break during the copy: TEMP left empty (%s)" % temporary(prefix))

            # A full disk during the copy: the older content back.
            target.reset()
            target.fill(92 * 1024)
            with open(dump, "w") as f:
                f.write(records(6000))  # about 270 KB of records
            run = subprocess.run([loader, program, "in.txt", OUT], capture_output=True, env=env, cwd=work, timeout=600)
            check(run.returncode == 1 and run.stderr == b"Failed to write output file: No space left on device\r\n",
                  "full disk: status 1 and its message (%s, %r)" % (run.returncode, run.stderr))
            check(target.content() == OLD, "full disk: older output byte for byte")
            check(temporary(prefix) == [], "full disk: TEMP left empty (%s)" % temporary(prefix))
        finally:
            if target:
                target.close()
            if os.path.exists(server):
                subprocess.run([server, "-k"], env=env, **quiet)
    print("%d failed" % len(FAILURES))
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
