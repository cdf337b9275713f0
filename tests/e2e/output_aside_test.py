#!/usr/bin/env python3
"""A failed run leaves the output as it was; a whole one replaces it.

Runs the built converter against real failures: a full file system (a
small tmpfs, which needs root), a file size limit, a read error in the
middle of the dump (a terminal that hangs up), signals while the dump is
still being read (a FIFO kept open), and -v into a pipe closed early. Each
checks the status, the message, the older output byte for byte, and that
no file is left beside it. A hangup that was ignored when the run started
stays ignored. An unprivileged user whose output lies in a directory only
root may write gets the same promises. Then successful runs: the old
permission bits are kept, and through a symbolic link the target is
replaced and the link stays.

Needs root: the tmpfs, and the user the unprivileged runs take; and strace,
which makes the failures inside the final copy of that path, and sends a
signal in its middle.

usage: output_aside_test.py PROGRAM
"""
import os
import pty
import pwd
import resource
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time

OLD = b"S1030020DC\n"
STRACE = shutil.which("strace") or "strace"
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


def no_core():
    # SIGQUIT ends a run with a core dump: none is wanted here.
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def wait_for_entries(directory, count):
    for _ in range(200):
        if len(listing(directory)) >= count:
            return True
        time.sleep(0.05)
    return False


def fifo_and_old_output(work, name):
    """A directory of its own: a FIFO to be the dump, and an older output."""
    directory = os.path.join(work, name)
    os.mkdir(directory)
    fifo = os.path.join(directory, "dump.fifo")
    os.mkfifo(fifo)
    out = os.path.join(directory, "out.mot")
    with open(out, "wb") as f:
        f.write(OLD)
    return directory, fifo, out


def interrupt(program, work, signum):
    name = signal.Signals(signum).name
    directory, fifo, out = fifo_and_old_output(work, "interrupt-" + name)
    run = subprocess.Popen([program, fifo, out], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                           preexec_fn=no_core)
    with open(fifo, "w") as writer:
        writer.write("0100 01\n")
        writer.flush()
        # Wait until the new file is there, then send the signal with the dump open.
        check(wait_for_entries(directory, 3), "%s: the records are written aside meanwhile" % name)
        run.send_signal(signum)
        run.wait(timeout=30)
    check(run.returncode == -signum, "%s: ends as the signal would (%s)" % (name, run.returncode))
    with open(out, "rb") as f:
        check(f.read() == OLD, "%s: older output unchanged" % name)
    check(listing(directory) == ["dump.fifo", "out.mot"], "%s: no file left beside it (%s)" % (name, listing(directory)))


def hangup_ignored(program, work):
    """As nohup starts it: the hangup stays ignored and the run goes on."""
    directory, fifo, out = fifo_and_old_output(work, "nohup")
    run = subprocess.Popen([program, fifo, out], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                           preexec_fn=lambda: signal.signal(signal.SIGHUP, signal.SIG_IGN))
    try:
        with open(fifo, "w") as writer:
            writer.write("0100 01 02 03\n")
            writer.flush()
            check(wait_for_entries(directory, 3), "hangup ignored: the records are written aside meanwhile")
            run.send_signal(signal.SIGHUP)
            time.sleep(0.2)
            writer.write("0020\n")
    except BrokenPipeError:
        pass  # the run has ended: its status says how
    _, err = run.communicate(timeout=30)
    check(run.returncode == 0 and err == b"", "hangup ignored: status 0, no message (%s, %r)" % (run.returncode, err))
    with open(out, "rb") as f:
        check(f.read() == b"S1060100010203F2\nS1030020DC\n", "hangup ignored: the whole output")
    check(listing(directory) == ["dump.fifo", "out.mot"], "hangup ignored: nothing left aside (%s)" % listing(directory))


def with_old_output(work, name, lines):
    """A directory of its own: a dump of that many lines, and an older output."""
    directory = os.path.join(work, name)
    os.mkdir(directory)
    dump = os.path.join(directory, "big.txt")
    with open(dump, "w") as f:
        f.write(records(lines))
    out = os.path.join(directory, "out.mot")
    with open(out, "wb") as f:
        f.write(OLD)
    return directory, dump, out


def broken_pipe(program, work):
    """-v into a pager or head that quits: SIGPIPE ends the run, nothing is left aside."""
    directory, dump, out = with_old_output(work, "pipe", 100000)
    run = subprocess.Popen([program, "-v", dump, out], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    run.stdout.readline()
    run.stdout.close()  # as head does after its lines
    err = run.stderr.read()
    run.wait(timeout=60)
    check(run.returncode == -signal.SIGPIPE, "broken pipe: ends by SIGPIPE (%s)" % run.returncode)
    check(err == b"", "broken pipe: no message (%r)" % err)
    with open(out, "rb") as f:
        check(f.read() == OLD, "broken pipe: older output unchanged")
    check(listing(directory) == ["big.txt", "out.mot"], "broken pipe: nothing left aside (%s)" % listing(directory))


def file_size_limit(program, work):
    """ulimit -f below the output's size: a write error, not a kill."""
    directory, dump, out = with_old_output(work, "ulimit", 5000)  # about 225 KB of records
    limit = 64 * 1024
    run = subprocess.run([program, dump, out], capture_output=True,
                         preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit)))
    check(run.returncode == 1, "file size limit: status 1 (%s)" % run.returncode)
    check(run.stderr == b"Failed to write output file: File too large\n", "file size limit: message (%r)" % run.stderr)
    with open(out, "rb") as f:
        check(f.read() == OLD, "file size limit: older output unchanged")
    check(listing(directory) == ["big.txt", "out.mot"], "file size limit: nothing left aside (%s)" % listing(directory))


class Nobody:
    """Runs as the unprivileged user nobody: a copy of the program it may
    run, and a TMPDIR of its own."""

    def __init__(self, program, work):
        self.user = pwd.getpwnam("nobody")
        os.chmod(work, 0o755)
        self.own = os.path.join(work, "unprivileged")
        os.mkdir(self.own)
        os.chmod(self.own, 0o755)
        self.program = os.path.join(self.own, "tarvex")  # where nobody may run it
        shutil.copy(program, self.program)
        self.temporary = os.path.join(self.own, "tmp")
        os.mkdir(self.temporary)
        os.chown(self.temporary, self.user.pw_uid, self.user.pw_gid)
        self.environment = dict(os.environ, TMPDIR=self.temporary)

    def become(self):
        os.setgroups([])
        os.setgid(self.user.pw_gid)
        os.setuid(self.user.pw_uid)

    def give(self, path, mode):
        os.chown(path, self.user.pw_uid, self.user.pw_gid)
        os.chmod(path, mode)


def unprivileged(program, work, nobody):
    """An output the user may write, in a directory the user may not: the
    records wait elsewhere, and the old output stays whole until the run
    has succeeded."""
    user, become, mine, own = nobody.user, nobody.become, nobody.program, nobody.own
    temporary, environment = nobody.temporary, nobody.environment
    locked = os.path.join(own, "locked")  # root's, mode 755
    os.mkdir(locked)
    os.chmod(locked, 0o755)
    out = os.path.join(locked, "out.mot")

    def old_output():
        with open(out, "wb") as f:
            f.write(OLD)
        os.chown(out, user.pw_uid, user.pw_gid)
        os.chmod(out, 0o640)

    def unchanged(what):
        with open(out, "rb") as f:
            check(f.read() == OLD, "unprivileged, %s: older output unchanged" % what)
        check(listing(locked) == ["out.mot"] and listing(temporary) == [],
              "unprivileged, %s: nothing left behind (%s, %s)" % (what, listing(locked), listing(temporary)))

    # SIGINT while the dump is read.
    old_output()
    fifo = os.path.join(own, "dump.fifo")
    os.mkfifo(fifo)
    os.chmod(fifo, 0o666)
    run = subprocess.Popen([mine, fifo, out], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                           preexec_fn=become, env=environment)
    with open(fifo, "w") as writer:
        writer.write("0100 01\n")
        writer.flush()
        check(wait_for_entries(temporary, 1), "unprivileged, SIGINT: the records wait in TMPDIR")
        run.send_signal(signal.SIGINT)
        run.wait(timeout=30)
    check(run.returncode == -signal.SIGINT, "unprivileged, SIGINT: ends as the signal would (%s)" % run.returncode)
    unchanged("SIGINT")

    # A read error part way through.
    master, slave = pty.openpty()
    os.chown(os.ttyname(slave), user.pw_uid, user.pw_gid)
    run = subprocess.Popen([mine, os.ttyname(slave), out], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           preexec_fn=become, env=environment)
    os.write(master, b"0100 01\n0200 02\n")
    time.sleep(0.5)
    os.close(slave)
    os.close(master)
    _, err = run.communicate(timeout=30)
    check(run.returncode == 1 and err == b"Failed to read input file: Input/output error\n",
          "unprivileged, read error: status 1 and its message (%s, %r)" % (run.returncode, err))
    unchanged("read error")

    # Failures in the copy itself, made by strace on the output's name: a
    # write error once part of the records is in, which the old content
    # must be put back over, and a read error while it is kept (every read
    # fails: the first ones would only keep the output from being checked
    # for records).
    dump = os.path.join(own, "6000.txt")
    with open(dump, "w") as f:
        f.write(records(6000))
    for what, inject in (("write error in the copy", "write:error=EIO:when=2"),
                         ("read error keeping the old output", "read:error=EIO:when=1+")):
        old_output()
        # LeakSanitizer cannot run under ptrace: a sanitized build leaves it out here.
        run = subprocess.run([STRACE, "-qq", "-o", "/dev/null", "-P", out, "-e", "trace=" + inject.split(":")[0],
                              "-e", "inject=" + inject, mine, dump, out],
                             capture_output=True, preexec_fn=become,
                             env=dict(environment, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"))
        check(run.returncode == 1 and run.stderr == b"Failed to write output file: Input/output error\n",
              "unprivileged, %s: status 1 and its message (%s, %r)" % (what, run.returncode, run.stderr))
        unchanged(what)

    # A signal in the middle of the copy, sent by strace as the second
    # write into the output starts: the copy must not stop halfway, so the
    # output is either the old one or the new one, whole.
    whole = os.path.join(own, "whole.mot")
    run = subprocess.run([mine, dump, whole], capture_output=True)
    check(run.returncode == 0, "unprivileged, a signal in the copy: the records of a run left alone")
    with open(whole, "rb") as f:
        new = f.read()
    os.remove(whole)
    for signum in (signal.SIGTERM, signal.SIGINT):
        name = signal.Signals(signum).name
        old_output()
        run = subprocess.run([STRACE, "-qq", "-o", "/dev/null", "-P", out, "-e", "trace=write",
                              "-e", "inject=write:signal=%s:when=2" % name, mine, dump, out],
                             capture_output=True, preexec_fn=become,
                             env=dict(environment, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"))
        with open(out, "rb") as f:
            content = f.read()
        check(run.returncode == -signum, "unprivileged, %s in the copy: ends as the signal would (%s, %r)"
              % (name, run.returncode, run.stderr))
        check(content in (OLD, new), "unprivileged, %s in the copy: the old output or the new one, whole "
              "(%d bytes of %d)" % (name, len(content), len(new)))
        check(listing(locked) == ["out.mot"] and listing(temporary) == [],
              "unprivileged, %s in the copy: nothing left behind (%s, %s)" % (name, listing(locked), listing(temporary)))

    # A whole run replaces the content; the file stays the user's, with its bits.
    dump = os.path.join(own, "in.txt")
    with open(dump, "w") as f:
        f.write("0100 01 02 03\n")
    # This way too, a dump is not replaced by records.
    with open(out, "wb") as f:
        f.write(b"0200 04\n")
    run = subprocess.run([mine, dump, out], capture_output=True, preexec_fn=become, env=environment)
    with open(out, "rb") as f:
        got = (run.returncode, run.stderr, f.read(), listing(locked), listing(temporary))
    check(got == (1, NOT_RECORDS, b"0200 04\n", ["out.mot"], []),
          "unprivileged, an output holding a dump: refused, untouched (%r)" % (got,))
    # An output the user may replace but not read is not judged.
    mine_too = os.path.join(own, "writable")
    os.mkdir(mine_too)
    nobody.give(mine_too, 0o755)
    unreadable = os.path.join(mine_too, "out.mot")
    with open(unreadable, "wb") as f:
        f.write(b"0200 04\n")
    nobody.give(unreadable, 0o220)
    run = subprocess.run([mine, dump, unreadable], capture_output=True, preexec_fn=become, env=environment)
    with open(unreadable, "rb") as f:
        got = (run.returncode, run.stderr, f.read(), listing(mine_too))
    check(got == (0, b"", RECORDS, ["out.mot"]), "unprivileged, an output it may not read: replaced (%r)" % (got,))
    old_output()
    run = subprocess.run([mine, dump, out], capture_output=True, preexec_fn=become, env=environment)
    check(run.returncode == 0 and run.stderr == b"", "unprivileged, success: status 0, no message (%r)" % run.stderr)
    with open(out, "rb") as f:
        check(f.read() == b"S1060100010203F2\n", "unprivileged, success: the new records")
    info = os.stat(out)
    check(info.st_uid == user.pw_uid and stat.S_IMODE(info.st_mode) == 0o640,
          "unprivileged, success: owner and permission bits kept")
    check(listing(locked) == ["out.mot"] and listing(temporary) == [],
          "unprivileged, success: nothing left behind (%s)" % listing(temporary))

    # Over an older output longer than the records: none of its tail stays.
    with open(out, "wb") as f:
        f.write(OLD * 20000)
    run = subprocess.run([mine, dump, out], capture_output=True, preexec_fn=become, env=environment)
    with open(out, "rb") as f:
        check(run.returncode == 0 and f.read() == b"S1060100010203F2\n",
              "unprivileged, over a longer older output: the new records alone (%s)" % run.returncode)

BANNER = b"Dump file to Motorola-S converter v0.1\n"
NOT_RECORDS = b"Failed to open output file: Not an S-record file\n"
RECORDS = b"S1060100010203F2\n"


def no_dump_replaced(program, work):
    """An existing output whose first line is no S-record is refused before
    anything is converted, and left as it was; records, an empty file and a
    new name are written as ever. Rows: what the output holds (None: no
    such file), whether it is refused."""
    longest = b"S1" + b"0" * 518  # 520 bytes before the line end
    rows = [
        ("a dump", b"0200 04 05\n", True),
        ("an S-record file", b"S1030020DC\nS9030000FC\n", False),
        ("records after a header record, as objcopy writes them", b"S00600004844521B\nS1030020DC\n", False),
        ("an end record alone", b"S9030000FC\n", False),
        ("records in lower case, CR LF", b"S1030020dc\r\n", False),
        ("S1 and two digits, no line end", b"S100", False),
        ("an empty file", b"", False),
        ("no such file", None, False),
        ("S1 alone", b"S1\n", True),
        ("S1 and one digit", b"S10\n", True),
        ("Sx", b"Sx\n", True),
        ("s1 in lower case", b"s1030020DC\n", True),
        ("two CRs before the line end", b"S1030020DC\r\r\n", True),
        ("a blank in the record", b"S1030020 DC\n", True),
        ("a first line of 520 bytes", longest + b"\nxx\n", False),
        ("a first line of 520 bytes, its CR counted", longest[:-1] + b"\r\nxx\n", False),
        ("a first line of 521 bytes", longest + b"0\n", True),
        ("one record line of 521 bytes, no line end", longest + b"0", True),
        ("a binary image", bytes(range(256)), True),
    ]
    for what, old, refused in rows:
        directory = os.path.join(work, "refuse-%d" % rows.index((what, old, refused)))
        os.mkdir(directory)
        with open(os.path.join(directory, "in.txt"), "wb") as f:
            f.write(b"0100 01 02 03\n")
        if old is not None:
            with open(os.path.join(directory, "out.mot"), "wb") as f:
                f.write(old)
        run = subprocess.run([program, "in.txt", "out.mot"], cwd=directory, capture_output=True)
        with open(os.path.join(directory, "out.mot"), "rb") as f:
            got = (run.stdout, run.stderr, run.returncode, f.read(), listing(directory))
        want = (BANNER, NOT_RECORDS if refused else b"", 1 if refused else 0, old if refused else RECORDS,
                ["in.txt", "out.mot"])
        check(got == want, "an output holding %s: %s (%r)" % (what, "refused, untouched" if refused else "replaced",
                                                                got[:3]))

    directory = os.path.join(work, "refuse-names")
    os.mkdir(directory)
    for name in ("a.txt", "b.txt", "c.txt"):
        with open(os.path.join(directory, name), "wb") as f:
            f.write(b"0100 01 02 03\n")
    os.symlink("c.txt", os.path.join(directory, "link.mot"))
    for args, what in ((["a.txt", "b.txt", "c.txt"], "a dump named third (tarvex *.txt)"),
                       (["-a", "a.txt", "link.mot"], "a link to a dump")):
        run = subprocess.run([program] + args, cwd=directory, capture_output=True)
        with open(os.path.join(directory, "c.txt"), "rb") as f:
            got = (run.stdout, run.stderr, run.returncode, f.read(), listing(directory))
        check(got == (BANNER, NOT_RECORDS, 1, b"0100 01 02 03\n", ["a.txt", "b.txt", "c.txt", "link.mot"]),
              "%s: refused, untouched (%r)" % (what, got[:3]))
    # A dump that cannot be read is said first; an output that names the
    # dump keeps its own message.
    for args, message in ((["gone.txt", "c.txt"], b"Failed to open input file: No such file or directory\n"),
                          (["c.txt", "c.txt"], b"Failed to open output file: Same file as input file\n")):
        run = subprocess.run([program] + args, cwd=directory, capture_output=True)
        check((run.stderr, run.returncode) == (message, 1), "%s: %r (%r)" % (" ".join(args), message, run.stderr))
    # Standard output by name is written whatever it is open on, a dump included.
    with open(os.path.join(directory, "b.txt"), "ab") as out:
        run = subprocess.run([program, "a.txt", "/dev/stdout"], cwd=directory, stdout=out, stderr=subprocess.PIPE)
    with open(os.path.join(directory, "b.txt"), "rb") as f:
        check((run.returncode, run.stderr, f.read()) == (0, BANNER, b"0100 01 02 03\n" + RECORDS),
              "/dev/stdout open on a dump: the records appended (%s, %r)" % (run.returncode, run.stderr))
    # A device is written as ever.
    run = subprocess.run([program, "a.txt", "/dev/null"], cwd=directory, capture_output=True)
    check((run.returncode, run.stderr) == (0, b""), "/dev/null: written (%s, %r)" % (run.returncode, run.stderr))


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


def unprivileged_full_file_system(work, nobody):
    """The same, on a small file system with less room than the records
    need, and under a file size limit: the old output stays byte for byte
    and TMPDIR is left empty."""
    mount = os.path.join(work, "small-locked")
    os.mkdir(mount)
    done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k,mode=755", "tmpfs", mount],
                          capture_output=True, text=True)
    if done.returncode != 0:
        check(False, "unprivileged, full file system: cannot mount a tmpfs (needs root): " + done.stderr.strip())
        return
    try:
        with open(os.path.join(mount, "filler"), "wb") as f:
            f.write(b"x" * (164 * 1024))  # about 92 KiB left
        locked = os.path.join(mount, "d")
        os.mkdir(locked)
        os.chmod(locked, 0o555)
        out = os.path.join(locked, "out.mot")
        dump = os.path.join(nobody.own, "6000.txt")
        with open(dump, "w") as f:
            f.write(records(6000))  # about 270 KB of records
        limit = 64 * 1024
        for what, expected, limits in (
                ("full file system", b"Failed to write output file: No space left on device\n", None),
                ("file size limit", b"Failed to write output file: File too large\n", limit)):
            with open(out, "wb") as f:
                f.write(OLD)
            os.chmod(out, 0o666)

            def start():
                if limits:
                    resource.setrlimit(resource.RLIMIT_FSIZE, (limits, limits))
                nobody.become()
            # The writes that reach the output, traced: the room is claimed
            # before any, so a full disk stops the run before the first.
            trace = os.path.join(nobody.temporary, "writes.txt")
            command = [nobody.program, dump, out]
            if not limits:
                command = [STRACE, "-qq", "-o", trace, "-P", out, "-e", "trace=write,pwrite64,writev"] + command
            run = subprocess.run(command, capture_output=True, preexec_fn=start,
                                 env=dict(nobody.environment,
                                          ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"))
            check(run.returncode == 1 and run.stderr == expected,
                  "unprivileged, %s: status 1 and its message (%s, %r)" % (what, run.returncode, run.stderr))
            if not limits:
                with open(trace) as f:
                    writes = [line for line in f if "write" in line]
                os.remove(trace)
                check(writes == [], "unprivileged, %s: no write reached the output before the run failed (%r)"
                      % (what, writes[:2]))
            with open(out, "rb") as f:
                check(f.read() == OLD, "unprivileged, %s: older output byte for byte" % what)
            check(listing(locked) == ["out.mot"] and listing(nobody.temporary) == [],
                  "unprivileged, %s: nothing left behind (%s, %s)" % (what, listing(locked), listing(nobody.temporary)))
    finally:
        subprocess.run(["umount", mount])


def main():
    program = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as work:
        full_file_system(program, work)
        read_error(program, work)
        file_size_limit(program, work)
        for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT):
            interrupt(program, work, signum)
        hangup_ignored(program, work)
        broken_pipe(program, work)
        if os.getuid() != 0:
            check(False, "unprivileged: runs need root, to become another user")
        else:
            nobody = Nobody(program, work)
            unprivileged(program, work, nobody)
            unprivileged_full_file_system(work, nobody)
        success(program, work)
        no_dump_replaced(program, work)
    print("%d failed" % len(FAILURES))
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
