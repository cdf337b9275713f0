#!/usr/bin/env bash
# Builds the project and runs every test: the plain build (warnings are
# errors), the same suite under AddressSanitizer and UBSan, the fuzzers, the
# Windows builds under Wine (64-bit and 32-bit) and the Debian package.
# Each stage is a CMake workflow preset that configures its own build.
#
# First it makes sure that what the tests need is there. Run as root, or
# with sudo at hand, it installs the Debian packages that are missing, and
# says which; otherwise it names them and stops.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  cmake make g++ clang libclang-rt-14-dev libgtest-dev python3 gzip   # builds
  zlib1g-dev libz-mingw-w64-dev                                        # CRC-32, on Linux and Windows
  srecord time xxd bsdextrautils gdb binutils locales strace           # end-to-end tests
  qemu-system-arm u-boot-qemu openocd                                  # real loaders
  qemu-user-static                                                     # kernels on other processors
  groff-base man-db dpkg-dev                                           # manual page, package
  g++-mingw-w64-x86-64 g++-mingw-w64-i686 wine64 wine32:i386           # Windows
)

as_root() {
  if [ "$(id -u)" = 0 ]; then "$@"; elif sudo -n true 2>/dev/null; then sudo "$@"; else return 1; fi
}
can_be_root() { [ "$(id -u)" = 0 ] || sudo -n true 2>/dev/null; }

if ! command -v dpkg-query >/dev/null; then
  echo "The tests need these Debian packages, or what this system has for them: ${packages[*]}" >&2
  exit 1
fi
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q "ok installed" || missing+=("$package")
done
# Where the kernel runs no 32-bit code, 32-bit Wine runs under qemu-i386.
if ! /lib/ld-linux.so.2 --version >/dev/null 2>&1 && ! dpkg-query -W qemu-user-static >/dev/null 2>&1; then
  missing+=(qemu-user-static)
fi
if [ ${#missing[@]} -gt 0 ]; then
  if ! can_be_root; then
    echo "Missing Debian packages: ${missing[*]}" >&2
    echo "Install them (apt-get install ${missing[*]}; wine32:i386 after dpkg --add-architecture i386) and run again." >&2
    exit 1
  fi
  echo "Installing the missing Debian packages: ${missing[*]}"
  as_root dpkg --add-architecture i386
  as_root apt-get update
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi
if ! /lib/ld-linux.so.2 --version >/dev/null 2>&1; then
  # The kernel has 32-bit emulation off: hand 32-bit x86 programs to qemu.
  if ! can_be_root; then
    echo "This kernel runs no 32-bit code, and registering qemu-i386 for it needs root." >&2
    exit 1
  fi
  echo "This kernel runs no 32-bit code: registering qemu-i386 for 32-bit programs (32-bit Wine will be slow)"
  [ -e /proc/sys/fs/binfmt_misc/register ] || as_root mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
  printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:F' \
    | as_root tee /proc/sys/fs/binfmt_misc/register >/dev/null
  /lib/ld-linux.so.2 --version >/dev/null
fi

# Every kernel built in must run here, or the kernel tests fail, unless
# TARVEX_ABSENT_KERNELS names it. The processor's own flags say which are
# expected absent; the program's choice is what the tests judge.
if [ -z "${TARVEX_ABSENT_KERNELS+set}" ] && [ -r /proc/cpuinfo ]; then
  flags=$(grep -m1 '^flags' /proc/cpuinfo || true)
  absent=()
  case " $flags " in *" ssse3 "*) ;; *) absent+=(ssse3) ;; esac
  for flag in avx512f avx512bw avx512vbmi; do
    case " $flags " in *" $flag "*) ;; *) absent+=(avx512); break ;; esac
  done
  if [ ${#absent[@]} -gt 0 ]; then
    TARVEX_ABSENT_KERNELS=$(IFS=,; echo "${absent[*]}")
    export TARVEX_ABSENT_KERNELS
    echo "This processor lacks the flags of these kernels; their tests expect them absent: $TARVEX_ABSENT_KERNELS"
  fi
fi

for preset in default sanitize fuzz windows windows32; do
  cmake --workflow --preset "$preset"
done

# Installs the package on this system and removes it again.
if ! can_be_root; then
  echo "The package test installs the .deb: it needs root or sudo." >&2
  exit 1
fi
as_root bash tests/package_test.sh build
