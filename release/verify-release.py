#!/usr/bin/env python3
"""Rebuilds a release package from the source and says whether a given
package, a ZIP or the Linux tar.gz, is, byte for byte, the package that the source builds.

    release/verify-release.sh --commit COMMIT --preset PRESET [--repo REPO] [--work DIR] ZIP

Take COMMIT and PRESET from your own records of the release (the tag you
released from), not from the ZIP, and run this from a clone you trust. The
ZIP and everything in it are untrusted data: the ZIP is read, never
unpacked, by this script's own readers of the two formats, every size it
declares checked against fixed bounds before anything is inflated, and it
is refused before anything is written when it is not a plain package:
anything CPack does not write (ZIP64, pax or GNU tar extensions, sparse
files, base-256 numbers, links, devices), names that are not plain or that
Windows takes for the same file or for a device, bytes that no entry
accounts for, headers that disagree, too many entries or bytes; the list
is in docs/releasing.md. Its BUILDINFO.txt is a claim: of it only the SOURCE_DATE_EPOCH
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
import tempfile
import unicodedata
import zlib

# A package holds some twenty files, a few MB in all; these bounds are far
# above that and far below what would hurt the machine.
MAX_ZIP_BYTES = 64 << 20
MAX_ENTRIES = 1000
MAX_UNPACKED_BYTES = 256 << 20
# BUILDINFO.txt is some forty lines; the rebuild log is read only at its end.
MAX_TEXT_BYTES = 64 << 10
MAX_TEXT_LINES = 1000
# How many lines of the BUILDINFO.txt difference are printed.
MAX_DIFFERENCE_LINES = 200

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


# --- Reading the given package, as untrusted data ----------------------------
#
# Both formats are read here, by what this script itself knows of them, and
# not by Python's zipfile and tarfile: those accept far more than a package
# holds (ZIP64, pax and GNU extensions, sparse files, base-256 sizes), and
# how much memory and time they take then depends on the interpreter's
# version. What a package may hold is what CPack writes, and nothing else:
# every declared size is checked against the bounds before anything is
# inflated, and inflating stops at the declared size.

# The extra fields libarchive writes in a ZIP: the Unix times ("UT") and the
# Unix owner ("ux"). Any other, ZIP64's and the Info-ZIP Unicode path (which
# names the entry anew) among them, is refused.
ZIP_EXTRA_FIELDS = {0x5455: "Unix times", 0x7875: "Unix owner"}
# Names Windows gives to devices, whatever the extension after them.
WINDOWS_DEVICES = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$",
                   *(f"{kind}{digit}" for kind in ("COM", "LPT") for digit in "0123456789\u00b9\u00b2\u00b3")}
WINDOWS_FORBIDDEN = set('<>:"|?*')


def refuse_entry(name, why):
    raise Refused(f"the package is not a plain one: entry '{shown(name)}' {why}")


def check_name(name, seen):
    """Refuses a name that is not plain, or that names the same file on
    Windows (where the package is unpacked) as one seen before."""
    if name == "" or "\x00" in name:
        refuse_entry(name, "has an empty name or a NUL")
    if name.startswith("/"):
        refuse_entry(name, "has an absolute name")
    if "\\" in name:
        refuse_entry(name, "has a backslash in its name")
    if re.match(r"[A-Za-z]:", name):
        refuse_entry(name, "has a drive letter")
    parts = name[:-1].split("/") if name.endswith("/") else name.split("/")
    if any(part in ("", ".", "..") for part in parts):
        refuse_entry(name, "has a '..', '.' or empty part in its name")
    if any(unicodedata.category(c) in ("Cc", "Cf", "Zl", "Zp") for c in name):
        refuse_entry(name, "has a control character in its name")
    for part in parts:
        if WINDOWS_FORBIDDEN & set(part):
            refuse_entry(name, "has a character Windows does not allow in a name (one of <>:\"|?*), "
                               "or names a stream")
        if part.endswith((".", " ")):
            refuse_entry(name, "has a part ending in a dot or a space, which Windows drops")
        if part.split(".")[0].rstrip(" ").upper() in WINDOWS_DEVICES:
            refuse_entry(name, "has a part that Windows takes for a device (CON, NUL, COM1, ...)")
    # Windows, where the package is unpacked, does not tell case apart.
    key = name.casefold()
    if key in seen:
        refuse_entry(name, "is there twice" + (f" (as '{shown(seen[key])}' too)" if seen[key] != name else ""))
    seen[key] = name


def check_files_and_folders(names):
    """Refuses a path that is a file and also a folder (a file named as
    the folder of another entry)."""
    files = {name.casefold(): name for name in names if not name.endswith("/")}
    for name in names:
        parts = name.rstrip("/").split("/")
        for depth in range(1, len(parts)):
            folder = "/".join(parts[:depth]).casefold()
            if folder in files:
                refuse_entry(files[folder], f"is a file, and a folder of entry '{shown(name)}'")


class Entry:
    """One entry of the package: its name, kind and what it was packed with."""

    def __init__(self, name, is_directory, size, packing):
        self.name = name
        self.is_directory = is_directory
        self.size = size
        # What describe() prints of how it was packed.
        self.packing = packing


def open_package(path):
    """The package's bytes, read only when it is a regular file of a
    package's size: a FIFO, device or folder is refused before it is opened,
    and opening does not wait, whatever is there by then."""
    try:
        if not stat.S_ISREG(os.stat(path).st_mode):
            raise Refused(f"{shown(path)} is not a file")
        descriptor = os.open(path, os.O_RDONLY | getattr(os, "O_NONBLOCK", 0) | getattr(os, "O_NOCTTY", 0))
        with os.fdopen(descriptor, "rb") as stream:
            status = os.fstat(stream.fileno())
            if not stat.S_ISREG(status.st_mode):
                raise Refused(f"{shown(path)} is not a file")
            if status.st_size > MAX_ZIP_BYTES:
                raise Refused(f"{shown(path)} is {status.st_size} bytes, more than a package can be "
                              f"({MAX_ZIP_BYTES})")
            data = stream.read(MAX_ZIP_BYTES + 1)
    except OSError as error:
        raise Refused(f"cannot read {shown(path)}: {shown(error.strerror or str(error))}") from None
    if len(data) > MAX_ZIP_BYTES:
        raise Refused(f"{shown(path)} is more than a package can be ({MAX_ZIP_BYTES} bytes)")
    return data


def read_given_package(path):
    """The entries of the package at path, a ZIP or a tar.gz, name to
    (Entry, bytes), after checking that it is nothing but a plain package.
    Writes nothing."""
    data = open_package(path)
    # The Linux program's package is a tar.gz.
    if data[:2] == GZIP_MAGIC:
        return data, read_given_tar_gz(data, path)
    return data, read_given_zip(data, path)


def is_buildinfo(name):
    return name.rsplit("/", 1)[-1].casefold() == "buildinfo.txt"


def check_text_entry(name, size):
    """Refuses a BUILDINFO.txt, the one text of the package that is read
    as text, larger than one can be, before it is inflated."""
    if is_buildinfo(name) and size > MAX_TEXT_BYTES:
        refuse_entry(name, f"is {size} bytes, more than a BUILDINFO.txt can be ({MAX_TEXT_BYTES})")


def check_text_content(name, content):
    lines = content.count(b"\n")
    if is_buildinfo(name) and lines > MAX_TEXT_LINES:
        refuse_entry(name, f"has {lines} lines, more than a BUILDINFO.txt can have "
                           f"({MAX_TEXT_LINES})")


def check_total(total):
    if total > MAX_UNPACKED_BYTES:
        raise Refused(f"the package is not a plain one: its entries hold more than {MAX_UNPACKED_BYTES} "
                      "bytes, more than a package can have")


def zip_extra_fields(name, extra, where):
    """Refuses extra fields other than those libarchive writes, and any that
    runs past the end of the extra data."""
    position = 0
    while position < len(extra):
        if position + 4 > len(extra):
            refuse_entry(name, f"has bytes after the extra fields of its {where}")
        field, size = struct.unpack_from("<HH", extra, position)
        if position + 4 + size > len(extra):
            refuse_entry(name, f"has an extra field in its {where} that runs past its end")
        if field == 0x0001:
            refuse_entry(name, "is ZIP64")
        if field == 0x7075:
            refuse_entry(name, "has an Info-ZIP Unicode path field: another name than its own")
        if field not in ZIP_EXTRA_FIELDS:
            refuse_entry(name, f"has an extra field 0x{field:04x} in its {where}, not one a package has")
        position += 4 + size


def dos_time(date, time):
    return ((date >> 9) + 1980, (date >> 5) & 0xF, date & 0x1F, time >> 11, (time >> 5) & 0x3F, (time & 0x1F) * 2)


def read_given_zip(data, path):
    """A ZIP read by its central directory, each entry's local header, data
    and data descriptor checked against it, one after the other from the
    first byte to the directory, with no byte that no entry holds."""
    # The end of the central directory is the last 22 bytes: no comment and
    # nothing appended.
    end = data.rfind(END_OF_CENTRAL_DIRECTORY, max(0, len(data) - 22 - 65535))
    if end < 0 or end + 22 > len(data):
        raise Refused(f"{shown(path)} is not a ZIP file")
    (disk, cd_disk, disk_count, count, cd_size, cd_offset,
     comment_length) = struct.unpack_from("<HHHHIIH", data, end + 4)
    if end + 22 != len(data) or comment_length:
        raise Refused(f"the ZIP is not a plain package: {len(data) - end - 22} bytes after the end of "
                      "its central directory")
    if disk or cd_disk or disk_count != count or cd_offset == 0xFFFFFFFF or cd_size == 0xFFFFFFFF or \
            count == 0xFFFF or data[max(0, end - 20):end - 16] == b"PK\x06\x07":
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

    # The central directory, record by record, to its last byte.
    records = []
    position = cd_offset
    for _ in range(count):
        if position + 46 > end or data[position:position + 4] != CENTRAL_HEADER:
            raise Refused("the ZIP is not a plain package: its central directory does not hold what it says")
        (made_by, needed, flags, method, time, date, crc, packed, size, name_length, extra_length,
         entry_comment_length, start_disk, internal, external, offset) = struct.unpack_from(
            "<HHHHHHIIIHHHHHII", data, position + 4)
        raw_name = data[position + 46:position + 46 + name_length]
        extra = data[position + 46 + name_length:position + 46 + name_length + extra_length]
        position += 46 + name_length + extra_length + entry_comment_length
        if position > end:
            raise Refused("the ZIP is not a plain package: its central directory does not hold what it says")
        try:
            name = raw_name.decode("utf-8" if flags & 0x800 else "cp437")
        except UnicodeDecodeError:
            raise Refused(f"the package is not a plain one: entry '{shown(raw_name)}' has a name that is not "
                          "UTF-8, though it says it is") from None
        records.append((name, raw_name, made_by, needed, flags, method, time, date, crc, packed, size,
                        extra, entry_comment_length, start_disk, internal, external, offset))
    if position != end:
        raise Refused("the ZIP is not a plain package: its central directory does not hold what it says")

    seen = {}
    total = 0
    for (name, raw_name, made_by, needed, flags, method, time, date, crc, packed, size, extra,
         entry_comment_length, start_disk, internal, external, offset) in records:
        check_name(name, seen)
        zip_extra_fields(name, extra, "central directory record")
        if packed == 0xFFFFFFFF or size == 0xFFFFFFFF or offset == 0xFFFFFFFF or start_disk or needed > 20:
            refuse_entry(name, "is ZIP64, on another disk, or needs a later ZIP version than a package")
        if entry_comment_length:
            refuse_entry(name, "has a comment")
        if made_by >> 8 != 3:
            refuse_entry(name, "records no Unix file type")
        mode = external >> 16
        is_directory = name.endswith("/")
        if not (stat.S_ISREG(mode) or (is_directory and stat.S_ISDIR(mode))):
            refuse_entry(name, f"is not a regular file (mode {mode:o}): a link, device or other node")
        if is_directory != stat.S_ISDIR(mode) or (is_directory and (size or packed)):
            refuse_entry(name, "is a folder by its name and not by its mode, or the other way round")
        if flags & 0x1:
            refuse_entry(name, "is encrypted")
        if flags & ~0x808:
            refuse_entry(name, f"has flags 0x{flags:04x}, more than a package's")
        if method not in (0, 8):
            refuse_entry(name, f"has compression method {method}")
        if method == 0 and packed != size:
            refuse_entry(name, "is stored, and holds another size packed than unpacked")
        check_text_entry(name, size)
        total += size
        check_total(total)
    check_files_and_folders([record[0] for record in records])

    # Each entry's local header, name, data and data descriptor, one after
    # the other from the first byte to the central directory: no bytes
    # hidden between them, and no entry overlapping another. The local
    # header says what the central directory says; where a data descriptor
    # follows the data, its CRC and packed size may be 0 in the local header.
    position = 0
    entries = {}
    for record in sorted(records, key=lambda entry: entry[-1]):
        (name, raw_name, made_by, needed, flags, method, time, date, crc, packed, size, extra,
         _, _, _, external, offset) = record
        if offset != position or data[offset:offset + 4] != LOCAL_HEADER or offset + 30 > cd_offset:
            refuse_entry(name, f"does not start where the entry before it ends (byte {offset}, not {position})")
        (local_needed, local_flags, local_method, local_time, local_date, local_crc, local_packed,
         local_size, name_length, extra_length) = struct.unpack_from("<HHHHHIIIHH", data, offset + 4)
        local_name = data[offset + 30:offset + 30 + name_length]
        local_extra = data[offset + 30 + name_length:offset + 30 + name_length + extra_length]
        if local_name != raw_name:
            refuse_entry(name, "has another name in its local header")
        described = flags & 0x8
        agrees = (local_needed == needed and local_flags == flags and local_method == method and
                  local_time == time and local_date == date and local_extra == extra)
        for local, central in ((local_crc, crc), (local_packed, packed), (local_size, size)):
            agrees = agrees and (local == central or (described and local == 0))
        if not agrees:
            refuse_entry(name, "has a local header that says otherwise than its central directory record")
        start = offset + 30 + name_length + extra_length
        position = start + packed
        if described:
            if data[position:position + 16] != DATA_DESCRIPTOR + struct.pack("<III", crc, packed, size):
                refuse_entry(name, "has no data descriptor after its data that says what its central "
                                   "directory record says")
            position += 16
        if position > cd_offset:
            refuse_entry(name, "runs into the central directory")
        packed_data = data[start:start + packed]
        if method == 0:
            content = packed_data
        else:
            inflater = zlib.decompressobj(-15)
            try:
                content = inflater.decompress(packed_data, size + 1)
            except zlib.error as error:
                refuse_entry(name, f"cannot be read: {shown(str(error))}")
            if inflater.unconsumed_tail or not inflater.eof or inflater.unused_data:
                if len(content) > size or inflater.unconsumed_tail:
                    refuse_entry(name, "holds another size than its directory says")
                refuse_entry(name, "holds bytes after its compressed data, or its data end early")
        if len(content) != size:
            refuse_entry(name, "holds another size than its directory says")
        if zlib.crc32(content) & 0xFFFFFFFF != crc:
            refuse_entry(name, "holds other bytes than its CRC says")
        check_text_content(name, content)
        packing = (f"time {dos_time(date, time)}, mode {external >> 16:o}, method {method}, "
                   f"extra {extra.hex()}")
        entries[name] = (Entry(name, name.endswith("/"), size, packing), content)
    if position != cd_offset:
        raise Refused(f"the ZIP is not a plain package: {cd_offset - position} bytes between its last entry "
                      "and its central directory")
    # In the central directory's order, as the package lists them.
    return {record[0]: entries[record[0]] for record in records}


def tar_number(name, header, start, width, what):
    """A ustar header's number: octal digits, then spaces or NULs. A
    base-256 or negative number, or any other byte, is refused."""
    field = header[start:start + width]
    digits = field.rstrip(b" \0").lstrip(b" ")
    if field[:1] and field[0] & 0x80:
        refuse_entry(name, f"has its {what} in base-256 (as a negative or huge one is written)")
    if not re.fullmatch(rb"[0-7]*", digits):
        refuse_entry(name, f"has a {what} that is not an octal number")
    return int(digits or b"0", 8)


def tar_text(header, start, width):
    return header[start:start + width].split(b"\0", 1)[0]


class Inflated:
    """The tar inside a gzip stream, inflated only as far as it is read, so
    that a header is read before the bytes it declares are inflated."""

    CHUNK = 1 << 20

    def __init__(self, data, path):
        self.path = path
        self.inflater = zlib.decompressobj(wbits=31)
        self.pending = data
        self.buffer = bytearray()
        self.start = 0

    def read(self, length):
        """The next length bytes, or fewer at the end of the stream."""
        while len(self.buffer) - self.start < length and not self.inflater.eof:
            if self.start > self.CHUNK:
                del self.buffer[:self.start]
                self.start = 0
            source = self.inflater.unconsumed_tail or self.pending
            self.pending = b""
            try:
                produced = self.inflater.decompress(source, max(self.CHUNK, length))
            except zlib.error as error:
                raise Refused(f"{shown(self.path)} is not a tar.gz file that can be read: "
                              f"{shown(str(error))}") from None
            self.buffer += produced
            if not produced and not source:
                break
        out = bytes(self.buffer[self.start:self.start + length])
        self.start += len(out)
        return out

    def finish(self, limit):
        """Checks that the rest of the stream, as far as limit bytes, is
        zeros, and that the gzip stream ends there with nothing after it."""
        while True:
            rest = self.read(self.CHUNK)
            if rest.strip(b"\0"):
                raise Refused("the tar.gz is not a plain package: bytes after its last entry")
            limit -= len(rest)
            if limit < 0:
                raise Refused(f"the tar.gz is not a plain package: it unpacks to more than a package can "
                              f"have ({MAX_UNPACKED_BYTES} bytes)")
            if not rest:
                break
        if not self.inflater.eof:
            raise Refused(f"{shown(self.path)} is not a whole tar.gz file")
        if self.inflater.unused_data:
            raise Refused(f"the tar.gz is not a plain package: {len(self.inflater.unused_data)} bytes after "
                          "its end")


def read_given_tar_gz(data, path):
    """The entries of a tar.gz package, name to (Entry, bytes), after the
    same checks as a ZIP's: one gzip stream with nothing after it, unpacked
    no further than a package can be; POSIX ustar headers only, each for a
    regular file or a folder with a plain name, once; no pax, GNU or other
    extension; nothing after the archive's end but zeros. Each header is
    checked before the bytes it declares are inflated."""
    tar = Inflated(data, path)
    # What a package's tar may hold, its headers and padding included.
    limit = MAX_UNPACKED_BYTES + (MAX_ENTRIES + 2) * 1024
    entries = {}
    seen = {}
    names = []
    total = 0
    count = 0
    while True:
        header = tar.read(512)
        limit -= 512
        if len(header) < 512:
            raise Refused(f"{shown(path)} is not a whole tar file: it ends inside a header, with no end "
                          "of archive")
        if not header.strip(b"\0"):
            break
        count += 1
        raw_name = tar_text(header, 0, 100)
        prefix = tar_text(header, 345, 155)
        raw_path = prefix + b"/" + raw_name if prefix else raw_name
        if count > MAX_ENTRIES:
            raise Refused(f"the tar.gz is not a plain package: more than {MAX_ENTRIES} entries, more than a "
                          f"package can have: entry '{shown(raw_path)}' is one too many")
        try:
            name = raw_path.decode("utf-8")
        except UnicodeDecodeError:
            raise Refused(f"the package is not a plain one: entry '{shown(raw_path)}' has a name that is not "
                          "UTF-8") from None
        shown_name = name
        if header[257:265] != b"ustar\x0000":
            refuse_entry(shown_name, "has no POSIX ustar header (an old GNU or other tar format)")
        checksum = tar_number(name, header, 148, 8, "checksum")
        if checksum != sum(header[:148]) + 8 * 32 + sum(header[156:]):
            refuse_entry(shown_name, "has a header whose checksum is wrong")
        kind = header[156:157]
        size = tar_number(name, header, 124, 12, "size")
        if kind in (b"x", b"g"):
            refuse_entry(shown_name, "is a pax extended header, which a package does not have")
        if kind in (b"L", b"K"):
            refuse_entry(shown_name, "is a GNU long-name header, which a package does not have")
        if kind == b"S":
            refuse_entry(shown_name, "is a sparse file")
        if kind not in (b"0", b"\0", b"5"):
            refuse_entry(shown_name, "is not a regular file: a link, device or other node")
        is_directory = kind == b"5"
        if tar_text(header, 157, 100):
            refuse_entry(shown_name, "names a link target")
        mode = tar_number(name, header, 100, 8, "mode")
        uid = tar_number(name, header, 108, 8, "uid")
        gid = tar_number(name, header, 116, 8, "gid")
        mtime = tar_number(name, header, 136, 12, "time")
        if is_directory and size:
            refuse_entry(shown_name, "is a folder with a size")
        if name.endswith("/") and not is_directory:
            refuse_entry(shown_name, "is a folder by its name and not by its type")
        name = name.rstrip("/") if is_directory else name
        check_name(name + ("/" if is_directory else ""), seen)
        names.append(name + ("/" if is_directory else ""))
        if not is_directory:
            check_text_entry(name, size)
        total += size
        check_total(total)
        padded = -(-size // 512) * 512
        limit -= padded
        if limit < 0:
            raise Refused(f"the tar.gz is not a plain package: it unpacks to more than a package can have "
                          f"({MAX_UNPACKED_BYTES} bytes)")
        content = tar.read(size)
        padding = tar.read(padded - size)
        if len(content) + len(padding) != padded:
            refuse_entry(shown_name, "holds another size than its header says: the archive ends inside it")
        if padding.strip(b"\0"):
            refuse_entry(shown_name, "has bytes after its data, in the padding to its next header")
        if not is_directory:
            owner = f"{shown(tar_text(header, 265, 32))}:{shown(tar_text(header, 297, 32))}"
            packing = f"time {mtime}, mode {mode:o}, owner {uid}:{gid} ({owner})"
            check_text_content(name, content)
            entries[name] = (Entry(name, False, size, packing), content)
    check_files_and_folders(names)
    tar.finish(limit)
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
            reuse = stream.read(len(stamp) + 1) == stamp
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
                        stream.seek(max(0, os.fstat(stream.fileno()).st_size - MAX_TEXT_BYTES))
                        tail = stream.read(MAX_TEXT_BYTES).splitlines()[-30:]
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
    return info.packing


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
        changed = [line for line in diff if line[:1] in "-+" and not line.startswith(("---", "+++"))]
        for line in changed[:MAX_DIFFERENCE_LINES]:
            lines.append("  " + shown(line[:1000]) + (f" ... ({len(line) - 1000} more characters)"
                                                     if len(line) > 1000 else ""))
        if len(changed) > MAX_DIFFERENCE_LINES:
            lines.append(f"  ... and {len(changed) - MAX_DIFFERENCE_LINES} more lines of the difference, "
                         "left out")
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
        # The npm tarballs the build makes beside the ZIP: the addon's
        # package of its architecture, and with the support page the npm
        # package.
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
