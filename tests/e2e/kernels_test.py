#!/usr/bin/env python3
"""Every processor kernel the program has, run as a user runs it.

Asks the program which kernels this processor runs (TARVEX_KERNEL naming
none of them says), checks that it runs every kernel the build holds
(--built), but those the environment variable TARVEX_ABSENT_KERNELS names
(comma-separated) as expected to be absent, says which it runs, and runs
the whole end-to-end table once with TARVEX_KERNEL set to each. Then, under QEMU's user-mode emulation, on a processor without SSSE3
(qemu64) and one with SSSE3 but no AVX-512 (Nehalem): the kernels the
program finds there, the one it picks (the last named), and the table's
quicker cases with the kernel it picks. A kernel that cannot be tested is a failure, never a skip.

usage: kernels_test.py PROGRAM RUN_E2E QEMU_X86_64 --built K1,K2,... [--native-only] [run_e2e options...]

--native-only  leaves QEMU out (a sanitizer's runtime does not run under it)
"""
import os
import platform
import re
import subprocess
import sys
import tempfile

FAILURES = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        FAILURES.append(what)


def kernels(command):
    """The kernels the program says this processor runs, best last."""
    with tempfile.TemporaryDirectory() as work:
        dump = os.path.join(work, "in.txt")
        with open(dump, "w") as f:
            f.write("0100 01\n")
        done = subprocess.run(command + [dump, os.path.join(work, "out.mot")], capture_output=True, text=True,
                              env=dict(os.environ, TARVEX_KERNEL="none"), timeout=300)
        said = re.fullmatch(r"Failed to choose processor kernel: TARVEX_KERNEL=none is not a kernel this "
                            r"processor runs \(([a-z0-9, ]+)\)\n", done.stderr)
        check(done.returncode == 1 and said is not None and not os.path.exists(os.path.join(work, "out.mot")),
              "an unknown kernel: one line, status 1, nothing written (%r)" % done.stderr)
        return said.group(1).split(", ") if said else []


def table(program, run_e2e, extra, kernel, runner=None):
    """The table with TARVEX_KERNEL=kernel, or unset, where kernel is None."""
    command = [sys.executable, run_e2e, program] + (["--kernel", kernel] if kernel else []) + extra
    if runner:
        command += ["--runner", runner, "--emulated"]
    done = subprocess.run(command, capture_output=True, text=True)
    summary = done.stdout.strip().splitlines()[-1:] or ["no summary"]
    check(done.returncode == 0, "the end-to-end table with %s%s: %s" %
          ("TARVEX_KERNEL=" + kernel if kernel else "the kernel it picks", " under " + runner if runner else "",
           summary[0]))
    if done.returncode != 0:
        print("\n".join(line for line in done.stdout.splitlines() if not line.startswith("ok")))


def main():
    program, run_e2e, qemu = (os.path.abspath(a) for a in sys.argv[1:4])
    extra = sys.argv[4:]
    built = []
    if "--built" in extra:
        at = extra.index("--built")
        built = extra[at + 1].split(",")
        del extra[at:at + 2]
    native_only = "--native-only" in extra
    extra = [a for a in extra if a != "--native-only"]
    absent = [k for k in os.environ.get("TARVEX_ABSENT_KERNELS", "").split(",") if k]
    native = kernels([program])
    print("this processor runs: %s; the program picks %s" % (", ".join(native), native[-1:] or "none"))
    check(built != [], "the kernels the build holds are named (--built)")
    for kernel in built:
        if kernel in absent:
            check(kernel not in native, "%s: absent, as TARVEX_ABSENT_KERNELS says" % kernel)
        else:
            check(kernel in native, "%s: built in, and this processor runs it (TARVEX_ABSENT_KERNELS names "
                  "kernels expected to be absent)" % kernel)
    check(all(k in built for k in native), "runs only kernels the build holds (%s)" % ", ".join(native))
    check("plain" in native, "plain runs anywhere")
    if platform.machine() in ("x86_64", "AMD64"):
        check("ssse3" in native, "an x86-64 processor of today runs ssse3")
    for kernel in native:
        table(program, run_e2e, extra, kernel)
    print("ran the table on the kernels: %s" % ", ".join(native))
    for cpu, expected in () if native_only else (("qemu64", ["plain"]), ("Nehalem", ["plain", "ssse3"])):
        runner = "%s -cpu %s" % (qemu, cpu)
        found = kernels(runner.split() + [program])
        check(found == expected, "under %s: kernels %s, picks %s" % (runner, found, found[-1:]))
        table(program, run_e2e, [], None, runner)
    print("%d failed" % len(FAILURES))
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
