#!/usr/bin/env bash
# Runs ARM64 Windows programs on this x86-64 machine: Debian's arm64 Wine in
# an arm64 Debian 12 root, its arm64 programs run by QEMU through
# binfmt_misc. Made once per machine in $QUORVEL_TOOLS_DIR/arm64-root (by
# default ~/.cache/QuorvelHwidGenerator), outside the source tree, and
# reused after.
#
#   arm64-wine.sh setup        makes the root if it is missing; exits 77 with
#                              the reason when this machine cannot (not root,
#                              no binfmt_misc, no QEMU)
#   arm64-wine.sh check        exits 0 if the root is ready, 77 with the reason if not
#   arm64-wine.sh run PREFIX DIR PROGRAM [ARGS...]
#                              runs PROGRAM (a path inside DIR, which is seen
#                              at the same path in the root) with the Wine
#                              prefix PREFIX (made on first use)
#   arm64-wine.sh stop PREFIX  stops that prefix's Wine
set -uo pipefail
tools_dir=${QUORVEL_TOOLS_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/QuorvelHwidGenerator}
root=$tools_dir/arm64-root
# What the root was made with: made anew when this changes.
record="debian 12 bookworm arm64, extracted; wine wine64; v2"

cannot() {
    echo "arm64-wine.sh: cannot run ARM64 programs here: $*" >&2
    exit 77
}

CheckHost() {
    [[ $(id -u) -eq 0 ]] || cannot "not root (chroot and binfmt_misc need it)"
    command -v mmdebstrap >/dev/null || cannot "no mmdebstrap (Debian package mmdebstrap)"
    [[ -x /usr/bin/qemu-aarch64-static ]] || cannot "no QEMU (Debian package qemu-user-static)"
    if [[ ! -e /proc/sys/fs/binfmt_misc/status ]]; then
        mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc 2>/dev/null ||
            cannot "binfmt_misc is not mounted and cannot be"
    fi
    if [[ ! -e /proc/sys/fs/binfmt_misc/qemu-aarch64 ]]; then
        update-binfmts --enable qemu-aarch64 >/dev/null 2>&1 ||
            cannot "QEMU cannot be registered with binfmt_misc"
    fi
    # F: the interpreter is opened now, so that it runs inside the root.
    grep -q '^flags: .*F' /proc/sys/fs/binfmt_misc/qemu-aarch64 2>/dev/null ||
        cannot "binfmt_misc runs QEMU without the F flag, which a chroot needs"
    grep -qx enabled /proc/sys/fs/binfmt_misc/qemu-aarch64 2>/dev/null ||
        cannot "QEMU's binfmt_misc entry is disabled"
}

Ready() { [[ -f $root/.quorvel-record && $(cat "$root/.quorvel-record") == "$record" ]]; }

Mount() {
    local dir
    for dir in proc sys dev dev/pts dev/shm; do
        mountpoint -q "$root/$dir" && continue
        case $dir in
        proc) mount -t proc proc "$root/proc" ;;
        sys) mount --rbind /sys "$root/sys" ;;
        dev) mount --bind /dev "$root/dev" ;;
        dev/pts) mount --bind /dev/pts "$root/dev/pts" ;;
        dev/shm) mount -t tmpfs tmpfs "$root/dev/shm" ;;
        esac || cannot "cannot mount $dir into $root"
    done
}

Setup() {
    CheckHost
    Ready && return 0
    echo "arm64-wine.sh: making the arm64 root in $root (once per machine)" >&2
    local new=$root.new started=$SECONDS
    umount -R "$new"/{proc,sys,dev} 2>/dev/null
    rm -rf "$new"
    mkdir -p "$new"
    # Wine and what it needs, resolved and unpacked by this machine's own apt
    # and dpkg from the Debian sources it uses, without running the packages'
    # scripts, which would each run emulated: seconds instead of minutes. What
    # those scripts would have done for Wine is done below.
    local sources=()
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.sources; do
        [[ -s $file ]] && sources+=("$file")
    done
    mmdebstrap --variant=extract --architectures=arm64 --include=wine,wine64,dash,coreutils,libc-bin \
        bookworm "$new" "${sources[@]}" >"$tools_dir/arm64-root.log" 2>&1 ||
        { echo "arm64-wine.sh: mmdebstrap failed: see $tools_dir/arm64-root.log" >&2; exit 1; }
    # Wine's commands by their names (the alternatives its package sets up),
    # the folders the runs mount over, the loader's cache.
    local command
    for command in "$new"/usr/bin/*-stable; do
        ln -sf "${command##*/}" "${command%-stable}"
    done
    mkdir -p "$new"/{proc,sys,dev,root}
    chroot "$new" /sbin/ldconfig >>"$tools_dir/arm64-root.log" 2>&1 ||
        { echo "arm64-wine.sh: ldconfig failed in the root: see $tools_dir/arm64-root.log" >&2; exit 1; }
    # The host's machine identity, which Wine's WMI reports.
    [[ -f /var/lib/dbus/machine-id ]] && mkdir -p "$new/var/lib/dbus" && cp /var/lib/dbus/machine-id "$new/var/lib/dbus/"
    [[ -f /etc/machine-id ]] && cp /etc/machine-id "$new/etc/machine-id"
    echo "$record" >"$new/.quorvel-record"
    Stop /nonexistent
    # Never into a folder still bound into the old root.
    rm -rf --one-file-system "$root"
    mv "$new" "$root"
    echo "arm64-wine.sh: the arm64 root took $((SECONDS - started)) s" >&2
}

# In the root, with the prefix's Wine environment.
# The caller's settings for the tests go along where they are set.
InRoot() {
    local prefix=$1 name
    shift
    local environment=(PATH=/usr/bin:/bin HOME=/root LANG=C.UTF-8 WINEPREFIX="$prefix" WINEDEBUG=-all)
    for name in WINEDLLOVERRIDES OANOCACHE QUORVEL_EXPECT_NO_WMI QUORVEL_UNLOAD_CYCLES; do
        [[ -n ${!name+set} ]] && environment+=("$name=${!name}")
    done
    chroot "$root" /usr/bin/env -i "${environment[@]}" \
        /bin/sh -c 'cd "$0" 2>/dev/null || cd /; exec "$@"' "$PWD" "$@"
}

# DIR seen at its own path in the root. A bind of an earlier folder at that
# path (one removed and made anew since, a fresh build folder) still shows the
# removed one: bound again.
BindFolder() {
    local dir=$1
    mkdir -p "$root$dir"
    if mountpoint -q "$root$dir" && [[ $(stat -c %d:%i "$dir") != "$(stat -c %d:%i "$root$dir")" ]]; then
        umount -l "$root$dir" 2>/dev/null
    fi
    mountpoint -q "$root$dir" || mount --bind "$dir" "$root$dir" || cannot "cannot bind $dir into the root"
}

# The prefix's server and services, started detached from every pipe (they
# would hold the caller's), and the prefix made once, in a folder of its
# own and moved into place only when wineboot succeeded.
StartPrefix() {
    local prefix=$1
    if [[ ! -f $prefix/.quorvel-ready ]]; then
        rm -rf "$prefix" "$prefix.new"
        mkdir -p "$(dirname "$prefix")"
        InRoot "$prefix.new" wineserver -p60 </dev/null >/dev/null 2>&1
        if ! InRoot "$prefix.new" wine wineboot -i </dev/null >/dev/null 2>&1; then
            InRoot "$prefix.new" wineserver -k </dev/null >/dev/null 2>&1
            echo "arm64-wine.sh: wineboot failed in $prefix" >&2
            exit 1
        fi
        InRoot "$prefix.new" wineserver -w </dev/null >/dev/null 2>&1
        touch "$prefix.new/.quorvel-ready"
        mv "$prefix.new" "$prefix"
    fi
    # wineserver exits with 2 when a server for this prefix is already up:
    # wineboot only after a new one, as the x64 runner does, which saves a
    # whole emulated Wine start on each run but the first.
    if InRoot "$prefix" wineserver -p60 </dev/null >/dev/null 2>&1; then
        InRoot "$prefix" wine wineboot </dev/null >/dev/null 2>&1
    fi
}

Run() {
    [[ $# -ge 3 ]] || { echo "usage: $0 run PREFIX DIR PROGRAM [ARGS...]" >&2; exit 2; }
    local prefix=$1 dir=$2
    shift 2
    CheckHost
    Ready || cannot "no arm64 root in $root: run scripts/arm64-wine.sh setup"
    Mount
    # One start at a time: tests run in parallel.
    exec 9>"$root/.quorvel-start.lock"
    flock 9
    BindFolder "$dir"
    StartPrefix "$prefix"
    flock -u 9
    exec 9>&-
    InRoot "$prefix" wine "$@"
}

# Stops the prefix's Wine and lets go of the folders bound into the root.
Stop() {
    local prefix=$1
    [[ -d $root ]] || return 0
    [[ -d $prefix ]] && InRoot "$prefix" wineserver -k </dev/null >/dev/null 2>&1
    findmnt -rn -o TARGET | grep -F "$root/" | sort -r | while read -r target; do
        umount -l "$target" 2>/dev/null
    done
    return 0
}

case ${1:-} in
setup) Setup ;;
check) CheckHost; Ready || cannot "no arm64 root in $root: run scripts/arm64-wine.sh setup" ;;
run) shift; Run "$@" ;;
stop) Stop "${2:?usage: $0 stop PREFIX}" ;;
*) echo "usage: $0 setup | check | run PREFIX DIR PROGRAM [ARGS...] | stop PREFIX" >&2; exit 2 ;;
esac
