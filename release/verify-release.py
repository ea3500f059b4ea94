#!/usr/bin/env python3
"""Rebuilds a release package from the source and says whether a given
package, a ZIP or the Linux tar.gz, is, byte for byte, the package that the source builds.

    release/verify-release.sh --commit COMMIT --preset PRESET [--repo REPO] [--work DIR] ZIP

Take COMMIT and PRESET from your own records of the release (the tag you
released from), not from the ZIP, and run this from a clone you trust. The
ZIP and everything in it are untrusted data: the ZIP is read, never
unpacked, and refused before anything is written when it is not a plain
package (absolute or `..` names, backslashes, drive letters, links,
devices, duplicate names, bytes outside its entries, too many entries or
bytes). Its BUILDINFO.txt is a claim: of it only the SOURCE_DATE_EPOCH
(digits) and whether the support page is built in (one of two fixed lines)
shape the rebuild, and the rebuild's own BUILDINFO.txt is compared with it.

Clones REPO (default: the repository this script is in) into a folder of
its own, checks out COMMIT, configures PRESET with the tests and benchmarks
off (first the wasm preset, when the support page is built in), builds and
packs, and compares the package the rebuild makes with ZIP.

Exit 0: IDENTICAL, the same bytes. Exit 1: DIFFERENT, with what differs.
Exit 2: bad use, a refused ZIP, an unknown commit or a failed rebuild.
With --work, the rebuild is kept in DIR and reused by the next run whose
rebuild would be the same (the same script, repository, commit, preset,
epoch, support page, environment and installed Debian packages).
"""
import difflib
import hashlib
import io
import json
import os
import re
import shutil
import stat
import struct
import subprocess
import sys
import tarfile
import tempfile
import unicodedata
import zipfile
import zlib

# A package holds some twenty files, a few MB in all; these bounds are far
# above that and far below what would hurt the machine.
MAX_ZIP_BYTES = 64 << 20
MAX_ENTRIES = 1000
MAX_UNPACKED_BYTES = 256 << 20

LOCAL_HEADER = b"PK\x03\x04"
CENTRAL_HEADER = b"PK\x01\x02"
END_OF_CENTRAL_DIRECTORY = b"PK\x05\x06"
DATA_DESCRIPTOR = b"PK\x07\x08"
GZIP_MAGIC = b"\x1f\x8b"

SUPPORT_PAGE_LINES = {
    "built in: support.html from the wasm preset, and the npm tarball beside the ZIP": True,
    "not built in": False,
}
# The environment the rebuild sees: nothing else of the caller's.
PASSED_VARIABLES = ("PATH", "HOME", "QUORVEL_TOOLS_DIR", "XDG_CACHE_HOME", "CMAKE_BUILD_PARALLEL_LEVEL")


class Refused(Exception):
    """Bad use, a ZIP that is not a plain package, or a rebuild that cannot be made: exit 2."""


def shown(text):
    """The text with every control or invisible formatting character, and the
    backslash, escaped: what is printed cannot move the cursor, clear the
    screen or reorder what the terminal shows."""
    if isinstance(text, bytes):
        text = text.decode("utf-8", "backslashreplace")
    out = []
    for character in text:
        code = ord(character)
        if character == "\\":
            out.append("\\\\")
        elif unicodedata.category(character) in ("Cc", "Cf", "Cs", "Co", "Cn", "Zl", "Zp"):
            out.append(f"\\x{code:02x}" if code < 0x100 else f"\\u{code:04x}" if code < 0x10000 else f"\\U{code:08x}")
        else:
            out.append(character)
    return "".join(out)


def parse_arguments(argv):
    usage = "usage: verify-release.sh --commit COMMIT --preset PRESET [--repo REPO] [--work DIR] ZIP"
    values = {"commit": None, "preset": None, "repo": None, "work": None}
    zip_path = None
    index = 0
    while index < len(argv):
        argument = argv[index]
        name, equals, value = argument.partition("=")
        if name.startswith("--") and name[2:] in values:
            if not equals:
                if index + 1 >= len(argv):
                    raise Refused(usage)
                index += 1
                value = argv[index]
            values[name[2:]] = value
        elif argument == "--" and index + 2 == len(argv) and zip_path is None:
            zip_path = argv[index + 1]
            index += 1
        elif argument.startswith("-") or zip_path is not None:
            raise Refused(f"unknown or extra argument {shown(argument)}\n{usage}")
        else:
            zip_path = argument
        index += 1
    if not values["commit"] or not values["preset"] or zip_path is None:
        raise Refused(usage)
    if not re.fullmatch(r"[A-Za-z0-9][A-Za-z0-9_.-]*", values["preset"]):
        raise Refused(f"--preset {shown(values['preset'])} is not the name of a preset")
    for name in ("repo", "work"):
        if values[name] is not None and (values[name] == "" or values[name].startswith("-")):
            raise Refused(f"--{name} {shown(values[name])} is not a folder or URL")
    return values, zip_path


# --- Reading the given ZIP, as untrusted data ------------------------------

def refuse_entry(name, why):
    raise Refused(f"the package is not a plain one: entry '{shown(name)}' {why}")


def check_name(name, seen):
    if name == "" or "\x00" in name:
        refuse_entry(name, "has an empty name or a NUL")
    if name.startswith("/"):
        refuse_entry(name, "has an absolute name")
    if "\\" in name:
        refuse_entry(name, "has a backslash in its name")
    if re.match(r"[A-Za-z]:", name):
        refuse_entry(name, "has a drive letter")
    parts = name.rstrip("/").split("/")
    if any(part in ("", ".", "..") for part in parts):
        refuse_entry(name, "has a '..', '.' or empty part in its name")
    if any(unicodedata.category(c) in ("Cc", "Cf", "Zl", "Zp") for c in name):
        refuse_entry(name, "has a control character in its name")
    # Windows, where the package is unpacked, does not tell case apart.
    key = name.casefold()
    if key in seen:
        refuse_entry(name, "is there twice" + (f" (as '{shown(seen[key])}' too)" if seen[key] != name else ""))
    seen[key] = name


def read_given_package(path):
    """The entries of the package at path, a ZIP or a tar.gz, name to
    (ZipInfo or TarInfo, bytes), after checking that it is nothing but a
    plain package. Writes nothing."""
    try:
        with open(path, "rb") as stream:
            size = os.fstat(stream.fileno()).st_size
            if not stat.S_ISREG(os.fstat(stream.fileno()).st_mode):
                raise Refused(f"{shown(path)} is not a file")
            if size > MAX_ZIP_BYTES:
                raise Refused(f"{shown(path)} is {size} bytes, more than a package can be ({MAX_ZIP_BYTES})")
            data = stream.read(MAX_ZIP_BYTES + 1)
    except OSError as error:
        raise Refused(f"cannot read {shown(path)}: {shown(error.strerror or str(error))}") from None
    # The Linux program's package is a tar.gz.
    if data[:2] == GZIP_MAGIC:
        return data, read_given_tar_gz(data, path)

    # The end of the central directory is the last 22 bytes: no comment and
    # nothing appended.
    end = data.rfind(END_OF_CENTRAL_DIRECTORY, max(0, len(data) - 22 - 65535))
    if end < 0 or end + 22 > len(data):
        raise Refused(f"{shown(path)} is not a ZIP file")
    (disk, cd_disk, disk_count, count, cd_size, cd_offset,
     comment_length) = struct.unpack_from("<HHHHIIH", data, end + 4)
    if end + 22 != len(data):
        raise Refused(f"the ZIP is not a plain package: {len(data) - end - 22} bytes after the end of "
                      "its central directory")
    if disk or cd_disk or disk_count != count or cd_offset == 0xFFFFFFFF or count == 0xFFFF:
        raise Refused("the ZIP is not a plain package: it spans disks or is ZIP64")
    if count > MAX_ENTRIES:
        raise Refused(f"the ZIP is not a plain package: {count} entries, more than a package can have "
                      f"({MAX_ENTRIES})")
    # The central directory ends where its end record starts; bytes put
    # before the ZIP (another ZIP, say) shift both and show here.
    if cd_offset + cd_size > end:
        raise Refused("the ZIP is not a plain package: its central directory is not where it says")
    if cd_offset + cd_size < end:
        raise Refused(f"the ZIP is not a plain package: {end - cd_offset - cd_size} bytes before its "
                      "first entry or its central directory that no entry holds")

    try:
        archive = zipfile.ZipFile(io.BytesIO(data))
        infos = archive.infolist()
    except (zipfile.BadZipFile, zipfile.LargeZipFile, UnicodeDecodeError, ValueError, EOFError) as error:
        raise Refused(f"{shown(path)} is not a ZIP file that can be read: {shown(str(error))}") from None
    if len(infos) != count:
        raise Refused("the ZIP is not a plain package: its central directory does not hold what it says")

    seen = {}
    total = 0
    for info in infos:
        name = info.filename
        # zipfile turns a backslash of a Windows-made entry into '/': check the raw name.
        raw_name = info.orig_filename
        check_name(raw_name, seen)
        if info.create_system != 3:
            refuse_entry(name, "records no Unix file type")
        mode = info.external_attr >> 16
        is_directory = name.endswith("/")
        if not (stat.S_ISREG(mode) or (is_directory and stat.S_ISDIR(mode))):
            refuse_entry(name, f"is not a regular file (mode {mode:o}): a link, device or other node")
        if is_directory != stat.S_ISDIR(mode) or (is_directory and info.file_size):
            refuse_entry(name, "is a folder by its name and not by its mode, or the other way round")
        if info.flag_bits & 0x1:
            refuse_entry(name, "is encrypted")
        if info.compress_type not in (zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED):
            refuse_entry(name, f"has compression method {info.compress_type}")
        total += info.file_size
        if total > MAX_UNPACKED_BYTES:
            raise Refused(f"the ZIP is not a plain package: its entries hold more than {MAX_UNPACKED_BYTES} "
                          "bytes, more than a package can have")

    # Each entry's local header, name and data, one after the other from the
    # first byte to the central directory: no bytes hidden between them, and
    # no entry overlapping another.
    position = 0
    for info in sorted(infos, key=lambda entry: entry.header_offset):
        offset = info.header_offset
        if offset != position or data[offset:offset + 4] != LOCAL_HEADER:
            refuse_entry(info.filename, f"does not start where the entry before it ends "
                                        f"(byte {offset}, not {position})")
        name_length, extra_length = struct.unpack_from("<HH", data, offset + 26)
        if data[offset + 30:offset + 30 + name_length] != info.orig_filename.encode(
                "utf-8" if info.flag_bits & 0x800 else "cp437"):
            refuse_entry(info.filename, "has another name in its local header")
        position = offset + 30 + name_length + extra_length + info.compress_size
        if info.flag_bits & 0x8:
            position += 16 if data[position:position + 4] == DATA_DESCRIPTOR else 12
    if position != cd_offset:
        raise Refused(f"the ZIP is not a plain package: {cd_offset - position} bytes between its last entry "
                      "and its central directory")

    entries = {}
    for info in infos:
        try:
            with archive.open(info) as stream:
                content = stream.read(info.file_size + 1)
        except (zipfile.BadZipFile, zlib.error, OSError, EOFError) as error:
            refuse_entry(info.filename, f"cannot be read: {shown(str(error))}")
        if len(content) != info.file_size:
            refuse_entry(info.filename, "holds another size than its directory says")
        entries[info.filename] = (info, content)
    return data, entries


def read_given_tar_gz(data, path):
    """The entries of a tar.gz package, name to (TarInfo, bytes), after the
    same checks as a ZIP's: one gzip stream with nothing after it, unpacked
    no further than a package can be; regular files and folders only, with
    plain names, each once; nothing after the archive's end but zeros."""
    inflater = zlib.decompressobj(wbits=31)
    try:
        tar = inflater.decompress(data, MAX_UNPACKED_BYTES + (MAX_ENTRIES + 2) * 1024 + 1)
    except zlib.error as error:
        raise Refused(f"{shown(path)} is not a tar.gz file that can be read: {shown(str(error))}") from None
    if inflater.unconsumed_tail:
        raise Refused(f"the tar.gz is not a plain package: it unpacks to more than a package can have "
                      f"({MAX_UNPACKED_BYTES} bytes)")
    if not inflater.eof:
        raise Refused(f"{shown(path)} is not a whole tar.gz file")
    if inflater.unused_data:
        raise Refused(f"the tar.gz is not a plain package: {len(inflater.unused_data)} bytes after its end")
    entries = {}
    seen = {}
    total = 0
    end = 0
    try:
        with tarfile.open(fileobj=io.BytesIO(tar), mode="r:") as archive:
            for count, member in enumerate(archive, start=1):
                if count > MAX_ENTRIES:
                    raise Refused(f"the tar.gz is not a plain package: more than {MAX_ENTRIES} entries")
                check_name(member.name + ("/" if member.isdir() else ""), seen)
                if not (member.isreg() or member.isdir()):
                    refuse_entry(member.name, "is not a regular file: a link, device or other node")
                total += member.size
                if total > MAX_UNPACKED_BYTES:
                    raise Refused(f"the tar.gz is not a plain package: its entries hold more than "
                                  f"{MAX_UNPACKED_BYTES} bytes")
                content = b""
                if member.isreg():
                    content = archive.extractfile(member).read(member.size + 1)
                    if len(content) != member.size:
                        refuse_entry(member.name, "holds another size than its header says")
                    entries[member.name] = (member, content)
                end = member.offset_data + -(-member.size // 512) * 512
    except tarfile.TarError as error:
        raise Refused(f"{shown(path)} is not a tar.gz file that can be read: {shown(str(error))}") from None
    if tar[end:].strip(b"\0"):
        raise Refused("the tar.gz is not a plain package: bytes after its last entry")
    return entries


def buildinfo_of(entries):
    """The package's BUILDINFO.txt: at the top of a ZIP, in the one folder
    of a tar.gz."""
    if "BUILDINFO.txt" in entries:
        return "BUILDINFO.txt"
    names = [name for name in entries if re.fullmatch(r"[^/]+/BUILDINFO\.txt", name)]
    return names[0] if len(names) == 1 else None


# --- What the BUILDINFO.txt of the ZIP claims -------------------------------

def claims_of(entries):
    """The two claims of BUILDINFO.txt that shape the rebuild, each taken
    only in a fixed form: the epoch as digits, the support page as one of
    two lines. Anything else is left to the comparison to show."""
    epoch, support_page = None, False
    notes = []
    buildinfo = buildinfo_of(entries)
    if buildinfo is None:
        notes.append("the package has no BUILDINFO.txt: rebuilt with the commit's date, without the support page")
        return epoch, support_page, notes
    text = entries[buildinfo][1].decode("utf-8", "replace")
    for line in text.splitlines():
        match = re.fullmatch(r"SOURCE_DATE_EPOCH: +([0-9]{1,12}) \(.*\)", line)
        if match:
            epoch = str(int(match.group(1)))
        match = re.fullmatch(r"support page: +(.*)", line)
        if match and match.group(1) in SUPPORT_PAGE_LINES:
            support_page = SUPPORT_PAGE_LINES[match.group(1)]
    if epoch is None:
        notes.append("BUILDINFO.txt gives no SOURCE_DATE_EPOCH as digits: rebuilt with the commit's date")
    return epoch, support_page, notes


# --- The rebuild ---------------------------------------------------------------

def run(command, **options):
    return subprocess.run(command, stdin=subprocess.DEVNULL, **options)


def git(*arguments, **options):
    # No transport that runs a command (ext::, fd::), whatever the caller's git configuration.
    return run(["git", "-c", "protocol.ext.allow=never", "-c", "protocol.fd.allow=never", *arguments], **options)


def resolve_repository(repo, script_dir):
    if repo is None:
        found = git("-C", script_dir, "rev-parse", "--show-toplevel", capture_output=True, text=True)
        if found.returncode != 0:
            raise Refused("this script is not in a git clone: give --repo")
        return found.stdout.strip()
    if os.path.isdir(repo):
        return os.path.realpath(repo)
    return repo


def installed_packages_digest():
    try:
        with open("/var/lib/dpkg/status", "rb") as stream:
            return hashlib.sha256(stream.read()).hexdigest()
    except OSError:
        return "no dpkg status"


def rebuild(work, repo, commit, preset, epoch, support_page):
    """The package the commit builds with the preset, rebuilt in work unless
    the same rebuild is there already. Returns the rebuilt ZIP's path."""
    source = os.path.join(work, "QuorvelHwidGenerator")
    fresh = os.path.join(work, "clone")
    shutil.rmtree(fresh, ignore_errors=True)
    if git("clone", "-q", "--no-checkout", "--", repo, fresh).returncode != 0:
        shutil.rmtree(fresh, ignore_errors=True)
        raise Refused(f"cannot clone {shown(repo)}")
    found = git("-C", fresh, "rev-parse", "--verify", "--quiet", "--end-of-options", commit + "^{commit}",
                capture_output=True, text=True)
    if found.returncode != 0 or not re.fullmatch(r"[0-9a-f]{40,64}", found.stdout.strip()):
        shutil.rmtree(fresh, ignore_errors=True)
        raise Refused(f"{shown(repo)} has no commit {shown(commit)}")
    commit_id = found.stdout.strip()

    environment = {"LANG": "C.UTF-8", "HOME": "/"}
    environment.update({name: os.environ[name] for name in PASSED_VARIABLES if name in os.environ})
    if epoch is not None:
        environment["SOURCE_DATE_EPOCH"] = epoch
    with open(os.path.abspath(__file__), "rb") as stream:
        script = hashlib.sha256(stream.read()).hexdigest()
    # How many jobs the build runs shapes no byte.
    shaping = {name: value for name, value in environment.items() if name != "CMAKE_BUILD_PARALLEL_LEVEL"}
    stamp = json.dumps({"script": script, "repository": repo, "commit": commit_id, "preset": preset,
                        "epoch": epoch, "support page": support_page, "environment": shaping,
                        "Debian packages": installed_packages_digest()}, sort_keys=True)
    stamp_file = os.path.join(work, "rebuilt")
    build = os.path.join(source, "build", "release")
    try:
        with open(stamp_file) as stream:
            reuse = stream.read() == stamp
    except OSError:
        reuse = False
    if reuse:
        shutil.rmtree(fresh)
        print(f"reusing the rebuild of {commit_id} with preset {preset} in {shown(source)}")
    else:
        if os.path.exists(stamp_file):
            os.remove(stamp_file)
        shutil.rmtree(source, ignore_errors=True)
        os.rename(fresh, source)
        if git("-C", source, "checkout", "-q", "--detach", commit_id).returncode != 0:
            raise Refused(f"cannot check out {commit_id}")
        print(f"rebuilding {commit_id} with preset {preset}"
              f"{' and the support page' if support_page else ''} in {shown(source)}", flush=True)
        off = ["-DQUORVEL_BUILD_TESTS=OFF", "-DQUORVEL_BUILD_BENCHMARKS=OFF"]
        steps = []
        wasm_build = os.path.join(source, "build", "wasm")
        release_options = []
        if support_page:
            steps += [["cmake", "--preset=wasm", "-B", wasm_build, *off], ["cmake", "--build", wasm_build]]
            release_options = [f"-DQUORVEL_WASM_BUILD={wasm_build}"]
        steps += [["cmake", f"--preset={preset}", "-B", build, *off, *release_options],
                  ["cmake", "--build", build], ["cpack", "-B", build]]
        log_path = os.path.join(work, "rebuild.log")
        with open(log_path, "wb") as log:
            for step in steps:
                log.write(("$ " + " ".join(step) + "\n").encode())
                log.flush()
                if run(step, cwd=build if step[0] == "cpack" else source, env=environment,
                       stdout=log, stderr=subprocess.STDOUT).returncode != 0:
                    with open(log_path, "rb") as stream:
                        tail = stream.read().splitlines()[-30:]
                    raise Refused("the rebuild failed; its log ends:\n" +
                                  "\n".join(shown(line) for line in tail))
        with open(stamp_file, "w") as stream:
            stream.write(stamp)
    packages = sorted(name for name in os.listdir(build)
                      if name.endswith((".zip", ".tar.gz")) and not name.endswith("-symbols.zip"))
    if len(packages) != 1:
        raise Refused(f"the rebuild made {len(packages)} packages in {shown(build)}, not one")
    return commit_id, os.path.join(build, packages[0])


# --- The comparison ------------------------------------------------------------

def describe(info):
    if isinstance(info, tarfile.TarInfo):
        return (f"time {info.mtime}, mode {info.mode:o}, owner {info.uid}:{info.gid} "
                f"({shown(info.uname)}:{shown(info.gname)})")
    return (f"time {info.date_time}, mode {info.external_attr >> 16:o}, method {info.compress_type}, "
            f"extra {info.extra.hex()}")


def report_differences(given, rebuilt):
    """What differs between the entries of the given and the rebuilt ZIP."""
    lines = []
    for name in sorted(set(given) | set(rebuilt)):
        if name not in rebuilt:
            lines.append(f"  only in the given ZIP: {shown(name)}")
        elif name not in given:
            lines.append(f"  only in the rebuilt package: {shown(name)}")
        elif given[name][1] != rebuilt[name][1]:
            lines.append(f"  {shown(name)}: other bytes")
        elif describe(given[name][0]) != describe(rebuilt[name][0]):
            lines.append(f"  {shown(name)}: the same bytes, packed otherwise (given: "
                         f"{describe(given[name][0])}; rebuilt: {describe(rebuilt[name][0])})")
    if not lines:
        if list(given) != list(rebuilt):
            lines.append("  the same files, in another order")
        else:
            lines.append("  the same files with the same bytes, in a ZIP packed otherwise")
    given_info, rebuilt_info = buildinfo_of(given), buildinfo_of(rebuilt)
    if given_info and rebuilt_info and given[given_info][1] != rebuilt[rebuilt_info][1]:
        lines.append("BUILDINFO.txt, given (-) and rebuilt (+):")
        diff = difflib.unified_diff(given[given_info][1].decode("utf-8", "replace").splitlines(),
                                    rebuilt[rebuilt_info][1].decode("utf-8", "replace").splitlines(),
                                    lineterm="", n=0)
        for line in diff:
            if line[:1] in "-+" and not line.startswith(("---", "+++")):
                lines.append("  " + shown(line))
    return lines


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def main(argv):
    options, zip_path = parse_arguments(argv)
    # Everything about the ZIP is checked before anything is written.
    given_bytes, given = read_given_package(zip_path)
    epoch, support_page, notes = claims_of(given)
    for note in notes:
        print("note: " + note)
    script_dir = os.path.dirname(os.path.abspath(__file__))
    repo = resolve_repository(options["repo"], script_dir)

    temporary = None
    if options["work"] is None:
        temporary = work = tempfile.mkdtemp(prefix="verify-release.")
    else:
        work = options["work"]
        os.makedirs(work, exist_ok=True)
        work = os.path.realpath(work)
    try:
        commit_id, rebuilt_path = rebuild(work, repo, options["commit"], options["preset"], epoch, support_page)
        with open(rebuilt_path, "rb") as stream:
            rebuilt_bytes = stream.read()
        rebuilt_name = os.path.basename(rebuilt_path)
        what = f"the package {rebuilt_name} that commit {commit_id} builds with preset {options['preset']}"
        if support_page:
            tarballs = sorted(name for name in os.listdir(os.path.dirname(rebuilt_path)) if name.endswith(".tgz"))
            for tarball in tarballs:
                with open(os.path.join(os.path.dirname(rebuilt_path), tarball), "rb") as stream:
                    print(f"the rebuild's npm tarball {tarball}: sha256 {sha256(stream.read())}")
        if given_bytes == rebuilt_bytes:
            print(f"IDENTICAL: {shown(zip_path)} is, byte for byte, {what}")
            print(f"sha256 {sha256(given_bytes)}")
            if os.path.basename(zip_path) != rebuilt_name:
                print(f"note: the given file is named {shown(os.path.basename(zip_path))}")
            return 0
        print(f"DIFFERENT: {shown(zip_path)} is not {what}")
        _, rebuilt = read_given_package(rebuilt_path)
        for line in report_differences(given, rebuilt):
            print(line)
        return 1
    finally:
        if temporary is not None:
            shutil.rmtree(temporary, ignore_errors=True)


if __name__ == "__main__":
    sys.stdout.reconfigure(errors="backslashreplace")
    sys.stderr.reconfigure(errors="backslashreplace")
    try:
        sys.exit(main(sys.argv[1:]))
    except Refused as refusal:
        print(f"verify-release: {refusal}", file=sys.stderr)
        sys.exit(2)
    except KeyboardInterrupt:
        sys.exit(2)
    except Exception as error:  # never taken for a verdict
        print(f"verify-release: failed: {shown(repr(error))}", file=sys.stderr)
        sys.exit(2)
