#!/usr/bin/env bash
# Installs, on Debian 12, whatever of the build's packages is missing.
# wine32 (Wine's support for 32-bit programs) needs Debian's i386 architecture.
# npm installs Zig (scripts/install-zig.sh), which test.sh runs next; QEMU
# and mmdebstrap make the arm64 Wine of the ARM64 tests (scripts/arm64-wine.sh);
# QEMU also runs the aarch64 Linux hwid, and file(1) tells the Linux check what
# each hwid is. SQLite and PostgreSQL 15 run the licence base's SQL in its tests.
set -euo pipefail

packages=(
    cmake ninja-build g++ googletest
    g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev binutils-mingw-w64-x86-64
    g++-mingw-w64-i686-posix mingw-w64-i686-dev binutils-mingw-w64-i686
    clang lld llvm
    wine wine64 wine32:i386
    libbenchmark-dev libcli11-dev nlohmann-json3-dev
    osslsigncode openssl
    rustc libstd-rust-dev-windows mono-mcs python3
    wasi-libc libc++-14-dev-wasm32 libc++abi-14-dev-wasm32 libclang-rt-14-dev-wasm32 chromium
    qemu-user-static binfmt-support mmdebstrap file
    sqlite3 libsqlite3-dev postgresql-15
)
# Node.js and npm, for the wasm preset and the release check's
# bill-of-materials validator: Debian's, where the machine has none. An npm
# of another origin (e.g. with Node.js's own packages) does as well, and
# Debian's npm conflicts with it.
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)

missing=()
for package in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    [[ $status == "install ok installed" ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
if [[ $(id -u) -ne 0 ]]; then
    sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${sudo[@]}" dpkg --add-architecture i386
fi
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
