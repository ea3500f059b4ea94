"""Hands release/verify-release.sh the packages an attacker would, made here
with Python's zipfile and tarfile or byte by byte, and checks the exit code
and message of each, that nothing it prints carries a raw control
character, and that nothing was written outside its work folder. Each line
says how long the check took and the most memory it used.

    python3 CheckVerifyRelease.py --source-dir DIR --scratch DIR
        [--rebuilt WORK --commit COMMIT --preset PRESET --genuine ZIP]

Without --rebuilt: the packages and arguments that are refused before any
rebuild (exit 2), so no release is built, each under the first python3 on
PATH (the one the script's wrapper runs) and under this interpreter, when
they are not the same. With --rebuilt: WORK holds the
rebuild of COMMIT with PRESET (made by an earlier run with --work WORK),
GENUINE is the package it matches, and the forged ZIPs made from it are
checked against that rebuild, which every run must reuse.
"""
import argparse
import io
import os
import resource
import shutil
import stat
import struct
import subprocess
import sys
import tarfile
import tempfile
import time
import warnings
import zipfile
import zlib

warnings.simplefilter("ignore")  # zipfile warns of the duplicate names it is asked to write

REGULAR = 0o100644 << 16
# A gross bound on the check's memory, far above what a refusal needs, so
# that a check that reads what it should not fails here, not the machine.
MEMORY_CAP = 2 << 30


def entry(name, mode=REGULAR):
    info = zipfile.ZipInfo(name, date_time=(2026, 1, 1, 0, 0, 0))
    info.external_attr = mode
    info.compress_type = zipfile.ZIP_DEFLATED
    return info


def make_zip(files):
    """files: (name or ZipInfo, bytes) pairs, in order."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        for name, content in files:
            archive.writestr(name if isinstance(name, zipfile.ZipInfo) else entry(name), content)
    return buffer.getvalue()


def make_tar_gz(members):
    """members: (TarInfo fields as a dict, bytes) pairs: the Linux package's form."""
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w:gz") as archive:
        for fields, content in members:
            info = tarfile.TarInfo(fields.pop("name"))
            for key, value in fields.items():
                setattr(info, key, value)
            info.size = len(content) if info.isreg() else 0
            archive.addfile(info, io.BytesIO(content) if info.isreg() else None)
    return buffer.getvalue()


def gzip(data):
    deflate = zlib.compressobj(9, zlib.DEFLATED, 31)
    return deflate.compress(data) + deflate.flush()


def tar_header(name, kind=b"0", size=0, size_field=None, magic=b"ustar\x0000", mode=0o644, link=b""):
    """One tar header, byte by byte: size_field, when given, is written as
    the size's twelve bytes whatever they are."""
    header = bytearray(512)
    header[0:len(name)] = name
    header[100:108] = b"%07o\0" % mode
    header[108:116] = b"0000000\0"
    header[116:124] = b"0000000\0"
    header[124:136] = size_field if size_field is not None else b"%011o\0" % size
    header[136:148] = b"%011o\0" % 1767225600
    header[156:157] = kind
    header[157:157 + len(link)] = link
    header[257:265] = magic
    header[265:269] = b"root"
    header[297:301] = b"root"
    header[148:156] = b" " * 8
    header[148:156] = b"%06o\0 " % sum(header)
    return bytes(header)


def tar_member(name, data=b"", kind=b"0", **fields):
    return tar_header(name, kind, len(data), **fields) + data + bytes(-len(data) % 512)


def tar_end():
    return bytes(1024)


def pax_records(records):
    """A pax header's data: each record as "LENGTH KEY=VALUE\\n"."""
    out = b""
    for key, value in records:
        body = b" " + key + b"=" + value + b"\n"
        length = len(body) + 1
        while len(b"%d" % length) + len(body) != length:
            length += 1
        out += b"%d" % length + body
    return out


def raw_zip(entries):
    """A ZIP written byte by byte, so that its local headers, central
    directory and data can say what no ZIP writer would. Each entry is a
    dict: name, data; and optionally method (8), flags, mode, extra (both
    headers), local_extra, local (fields of the local header to write
    otherwise), descriptor (the bytes after the data), after (bytes after
    the entry), version."""
    body = b""
    central = b""
    for entry in entries:
        name = entry["name"]
        data = entry.get("data", b"")
        method = entry.get("method", 8)
        if method == 8:
            deflate = zlib.compressobj(6, zlib.DEFLATED, -15)
            packed = deflate.compress(data) + deflate.flush() + entry.get("inside", b"")
        else:
            packed = data
        crc = zlib.crc32(data) & 0xFFFFFFFF
        flags = entry.get("flags", 0)
        extra = entry.get("extra", b"")
        version = entry.get("version", 20)
        local = {"version": version, "flags": flags, "method": method, "time": 0, "date": 0x5c21, "crc": crc,
                 "packed": len(packed), "size": entry.get("size", len(data)),
                 "extra": entry.get("local_extra", extra)}
        local.update(entry.get("local", {}))
        offset = len(body)
        body += local_header(local, name) + packed + entry.get("descriptor", b"") + entry.get("after", b"")
        central += struct.pack("<4sHHHHHHIIIHHHHHII", b"PK\x01\x02", (3 << 8) | 20, version, flags, method, 0,
                               0x5c21, crc, len(packed), entry.get("size", len(data)), len(name), len(extra), 0,
                               0, 0, entry.get("mode", REGULAR), offset) + name + extra
    end = struct.pack("<4sHHHHIIH", b"PK\x05\x06", 0, 0, len(entries), len(entries), len(central), len(body), 0)
    return body + central + end


def local_header(fields, name):
    return struct.pack("<4sHHHHHIIIHH", b"PK\x03\x04", fields["version"], fields["flags"], fields["method"],
                       fields["time"], fields["date"], fields["crc"], fields["packed"], fields["size"], len(name),
                       len(fields["extra"])) + name + fields["extra"]


def zip_extra(field, data):
    return struct.pack("<HH", field, len(data)) + data


def deflated_buildinfo_of_lines(lines):
    """A ZIP whose BUILDINFO.txt is lines of "a", packed in chunks so that
    neither the ZIP nor its text is ever whole in memory here."""
    deflate = zlib.compressobj(9, zlib.DEFLATED, -15)
    chunk = b"a\n" * (1 << 19)
    packed = b""
    crc = 0
    for _ in range(lines // (1 << 19)):
        packed += deflate.compress(chunk)
        crc = zlib.crc32(chunk, crc)
    packed += deflate.flush()
    size = lines // (1 << 19) * len(chunk)
    name = b"BUILDINFO.txt"
    local = struct.pack("<4sHHHHHIIIHH", b"PK\x03\x04", 20, 0, 8, 0, 0x5c21, crc, len(packed), size, len(name), 0)
    central = struct.pack("<4sHHHHHHIIIHHHHHII", b"PK\x01\x02", (3 << 8) | 20, 20, 0, 8, 0, 0x5c21, crc,
                          len(packed), size, len(name), 0, 0, 0, 0, REGULAR, 0) + name
    body = local + name + packed
    return body + central + struct.pack("<4sHHHHIIH", b"PK\x05\x06", 0, 0, 1, 1, len(central), len(body), 0)


def small_package():
    return make_zip([("BUILDINFO.txt", b"How QuorvelHwidGenerator-1.0.0-win64.zip was built\n"),
                     ("bin/QuorvelHwidGenerator.dll", b"MZ")])


def bomb():
    """One entry of 1 GiB of zeros, about 1 MB packed."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        with archive.open(entry("bin/QuorvelHwidGenerator.dll"), "w") as stream:
            chunk = bytes(1 << 20)
            for _ in range(1024):
                stream.write(chunk)
    return buffer.getvalue()


def replaced(genuine, changes, drop_others=False):
    """The genuine package with some entries' bytes replaced (or only those kept)."""
    with zipfile.ZipFile(io.BytesIO(genuine)) as source:
        files = []
        for info in source.infolist():
            if info.filename in changes:
                files.append((info, changes[info.filename]))
            elif not drop_others:
                files.append((info, source.read(info)))
    return make_zip(files)


def snapshot(folder, skip):
    found = set()
    for root, directories, files in os.walk(folder):
        directories[:] = [d for d in directories if os.path.join(root, d) != skip]
        for name in directories + files:
            found.add(os.path.relpath(os.path.join(root, name), folder))
    return found


class Checker:
    def __init__(self, source_dir, scratch):
        self.verify = os.path.join(source_dir, "release", "verify-release.sh")
        self.source_dir = source_dir
        self.scratch = scratch
        self.failures = 0
        self.escape_target = f"/tmp/quorvel-verify-escape-{os.getpid()}"
        # PATH for the wrapper: as given, or with a folder in front whose
        # python3 is another interpreter.
        self.path = os.environ.get("PATH", "")

    def use_python(self, interpreter):
        """Runs the wrapper with interpreter as its python3 (None: the first
        python3 on PATH, as for anyone who runs it)."""
        self.path = os.environ.get("PATH", "")
        if interpreter is not None:
            folder = os.path.join(self.scratch, "python")
            shutil.rmtree(folder, ignore_errors=True)
            os.makedirs(folder)
            os.symlink(interpreter, os.path.join(folder, "python3"))
            self.path = folder + os.pathsep + self.path

    def measured(self, command):
        """Runs command, its memory capped; its exit code, output, seconds
        and the most memory (MiB) it and what it ran used."""
        with tempfile.TemporaryFile() as out:
            started = time.monotonic()
            child = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                     env={**os.environ, "PATH": self.path},
                                     preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_AS,
                                                                           (MEMORY_CAP, MEMORY_CAP)))
            _, status, usage = os.wait4(child.pid, 0)
            child.returncode = os.waitstatus_to_exitcode(status)
            seconds = time.monotonic() - started
            out.seek(0)
            return child.returncode, out.read(), seconds, usage.ru_maxrss / 1024

    def run(self, label, zip_bytes, arguments, expect_code, expect_text, work=None, zip_name="package.zip",
            fresh_work=True, forbid=(), beside=None):
        """zip_bytes: the package's bytes, or a function that makes the
        package at the path it is given."""
        sandbox = os.path.join(self.scratch, "sandbox")
        shutil.rmtree(sandbox, ignore_errors=True)
        os.makedirs(os.path.join(sandbox, "given"))
        if beside:
            with open(os.path.join(sandbox, "given", beside[0]), "wb") as stream:
                stream.write(beside[1])
        zip_path = os.path.join(sandbox, "given", zip_name)
        if callable(zip_bytes):
            zip_bytes(zip_path)
        else:
            with open(zip_path, "wb") as stream:
                stream.write(zip_bytes)
        work = work or os.path.join(sandbox, "work")
        before = snapshot(sandbox, work)
        returncode, output, seconds, mebibytes = self.measured(
            ["bash", self.verify, *arguments, "--work", work, zip_path])
        text = output.decode("utf-8", "replace")
        problems = []
        if returncode != expect_code:
            problems.append(f"exit {returncode}, not {expect_code}")
        if expect_text not in text:
            problems.append(f"no {expect_text!r} in the output")
        if any(byte < 0x20 and byte not in (0x0a,) for byte in output):
            problems.append("a raw control character in the output")
        for secret in forbid:
            if secret in text:
                problems.append(f"{secret!r} in the output")
        if snapshot(sandbox, work) != before:
            problems.append(f"written outside the work folder: {sorted(snapshot(sandbox, work) - before)}")
        for target in (self.escape_target, os.path.join(self.scratch, "outside-target")):
            if os.path.lexists(target):
                problems.append(f"{target} was written")
                os.remove(target)
        if fresh_work and expect_code == 2 and os.path.exists(os.path.join(work, "QuorvelHwidGenerator")):
            problems.append("a rebuild was started")
        first_line = text.strip().splitlines()[-1] if text.strip() else ""
        if problems:
            self.failures += 1
            print(f"FAIL: {label}: {'; '.join(problems)}\n{text}")
        else:
            print(f"ok: {label}: exit {returncode} in {seconds:.2f} s, {mebibytes:.0f} MiB: {first_line}")
        return text

    def refusals(self):
        head = ["--repo", self.source_dir, "--preset", "windows"]
        usual = head + ["--commit", "HEAD"]
        package = small_package()
        link_mode = (stat.S_IFLNK | 0o777) << 16
        secret = os.path.join(self.scratch, "secret.txt")
        with open(secret, "w") as stream:
            stream.write("SECRET-TOKEN-4711\n")
        prepended = make_zip([("README.txt", b"another ZIP in front")]) + package
        table = [
            ("a ../ name", make_zip([("../outside-target", b"x")]), usual,
             "entry '../outside-target' has a '..'"),
            ("a ../ inside a name", make_zip([("bin/../../outside-target", b"x")]), usual,
             "entry 'bin/../../outside-target' has a '..'"),
            ("an absolute name", make_zip([(self.escape_target, b"x")]), usual,
             f"entry '{self.escape_target}' has an absolute name"),
            ("a backslash", make_zip([("..\\outside-target", b"x")]), usual,
             "entry '..\\\\outside-target' has a backslash"),
            ("a drive letter", make_zip([("C:/outside-target", b"x")]), usual,
             "entry 'C:/outside-target' has a drive letter"),
            ("a symlink to an absolute path", make_zip([(entry("bin/link", link_mode), self.escape_target.encode())]),
             usual, "entry 'bin/link' is not a regular file (mode 120777)"),
            ("a symlink up and out", make_zip([(entry("link", link_mode), b"../outside-target")]), usual,
             "entry 'link' is not a regular file"),
            ("a symlinked BUILDINFO.txt", make_zip([(entry("BUILDINFO.txt", link_mode), secret.encode())]), usual,
             "entry 'BUILDINFO.txt' is not a regular file"),
            ("a device node", make_zip([(entry("bin/null", (stat.S_IFCHR | 0o666) << 16), b"")]), usual,
             "entry 'bin/null' is not a regular file (mode 20666)"),
            ("a FIFO", make_zip([(entry("bin/fifo", (stat.S_IFIFO | 0o644) << 16), b"")]), usual,
             "entry 'bin/fifo' is not a regular file"),
            ("a duplicate name", make_zip([("README.txt", b"one"), ("README.txt", b"two")]), usual,
             "entry 'README.txt' is there twice"),
            ("names that differ in case only", make_zip([("README.txt", b"one"), ("readme.TXT", b"two")]), usual,
             "entry 'readme.TXT' is there twice (as 'README.txt' too)"),
            ("a bomb of 1 GiB", bomb(), usual, "more than 268435456 bytes, more than a package can have"),
            ("a bomb of 5000 entries", make_zip([(f"f{index}", b"") for index in range(5000)]), usual,
             "5000 entries, more than a package can have"),
            ("bytes before", b"\x00" * 100 + package, usual, "100 bytes before its first entry"),
            ("a ZIP before", prepended, usual,
             f"{len(prepended) - len(package)} bytes before its first entry"),
            ("bytes after", package + b"trailing", usual, "8 bytes after the end of its central directory"),
            ("escape sequences in a name", make_zip([("\x1b[2J\x1b[HIDENTICAL", b"x")]), usual,
             "entry '\\x1b[2J\\x1b[HIDENTICAL' has a control character"),
            ("a text file, not a ZIP", b"not a zip\n", usual, "is not a ZIP file"),
            ("a tar.gz with a symlink", make_tar_gz([({"name": "P/bin/hwid", "type": tarfile.SYMTYPE,
                                                      "linkname": self.escape_target}, b"")]), usual,
             "is not a regular file"),
            ("a tar.gz with a ../ name", make_tar_gz([({"name": "P/../../outside-target"}, b"x")]), usual,
             "has a '..', '.' or empty part in its name"),
            ("a tar.gz with bytes after it", make_tar_gz([({"name": "P/BUILDINFO.txt"}, b"x")]) + b"trailing",
             usual, "8 bytes after its end"),
            ("a tar.gz bomb", make_tar_gz([({"name": "P/bin/hwid"}, bytes(300 << 20))]), usual,
             "its entries hold more than 268435456 bytes"),
            ("a tar.gz bomb of padding", gzip(tar_member(b"P/x", b"x") + bytes(300 << 20)), usual,
             "it unpacks to more than a package can have"),
            # What the check reads it reads by what the package declares,
            # within bounds, and refuses what a package does not have.
            ("a tar.gz folder of a negative base-256 size, then an old-GNU sparse file",
             gzip(tar_header(b"P/", b"5", size_field=b"\xff" * 12) +
                  tar_header(b"P/hwid", b"S", 3 << 30, magic=b"ustar  \0") + tar_end()), usual,
             "entry 'P/' has its size in base-256"),
            ("a tar.gz of a huge base-256 size", gzip(tar_header(b"P/hwid", size_field=b"\x80" + bytes(10) + b"\x01")
                                                      + tar_end()), usual, "entry 'P/hwid' has its size in base-256"),
            ("a tar.gz with a pax GNU.sparse.map header",
             gzip(tar_member(b"P/PaxHeaders/hwid", pax_records([(b"GNU.sparse.map", b"0,1," * 60000)]), b"x") +
                  tar_member(b"P/hwid", b"x") + tar_end()), usual,
             "entry 'P/PaxHeaders/hwid' is a pax extended header"),
            ("a tar.gz with a pax header Python's tarfile once took quadratic time over",
             gzip(tar_member(b"P/PaxHeaders/x", b"1" * (1 << 20), b"x") + tar_member(b"P/x", b"x") + tar_end()),
             usual, "entry 'P/PaxHeaders/x' is a pax extended header"),
            ("a tar.gz with a pax path over a ../ name",
             gzip(tar_member(b"P/PaxHeaders/x", pax_records([(b"path", b"../../outside-target")]), b"x") +
                  tar_member(b"P/x", b"x") + tar_end()), usual, "is a pax extended header"),
            ("a tar.gz with a GNU long name over a ../ name",
             gzip(tar_member(b"././@LongLink", b"P/" + b"a" * 200 + b"\0", b"L") + tar_member(b"../outside", b"x") +
                  tar_end()), usual, "entry '././@LongLink' is a GNU long-name header"),
            ("a tar.gz of a long chain of GNU long-name headers",
             gzip(b"".join(tar_member(b"././@LongLink", b"P/x\0", b"L") for _ in range(20000)) + tar_end()), usual,
             "entry '././@LongLink' is a GNU long-name header"),
            ("a tar.gz of old-GNU headers", gzip(tar_member(b"P/x", b"x", magic=b"ustar  \0") + tar_end()), usual,
             "entry 'P/x' has no POSIX ustar header"),
            ("a tar.gz of 1001 entries",
             gzip(b"".join(tar_member(b"P/f%d" % index) for index in range(1001)) + tar_end()), usual,
             "more than 1000 entries, more than a package can have: entry 'P/f1000' is one too many"),
            ("a tar.gz hiding bytes behind a folder with a size",
             gzip(tar_member(b"P/BUILDINFO.txt", b"x") + tar_header(b"P/d/", b"5", 1024) + b"hidden".ljust(1024, b"!")
                  + tar_end()), usual, "entry 'P/d/' is a folder with a size"),
            ("a tar.gz hiding bytes in a file's padding",
             gzip(tar_header(b"P/x", size=1) + b"x" + b"hidden".ljust(511, b"!") + tar_end()), usual,
             "entry 'P/x' has bytes after its data"),
            ("a tar.gz with a bad checksum", gzip(tar_member(b"P/x", b"x")[:200] + b"!" +
                                                  tar_member(b"P/x", b"x")[201:] + tar_end()), usual,
             "entry 'P/x' has a header whose checksum is wrong"),
            ("a tar.gz whose file is there as a folder too",
             gzip(tar_member(b"P/bin") + tar_member(b"P/bin/hwid", b"x") + tar_end()), usual,
             "entry 'P/bin' is a file, and a folder of entry 'P/bin/hwid'"),
            ("a tar.gz of 255 MiB of BUILDINFO.txt", gzip(tar_header(b"P/BUILDINFO.txt", size=255 << 20)), usual,
             "entry 'P/BUILDINFO.txt' is 267386880 bytes, more than a BUILDINFO.txt can be (65536)"),
            ("a ZIP of 255 MiB of BUILDINFO.txt in short lines", deflated_buildinfo_of_lines(255 << 19), usual,
             "entry 'BUILDINFO.txt' is 267386880 bytes, more than a BUILDINFO.txt can be (65536)"),
            ("a ZIP whose BUILDINFO.txt has 30000 lines", make_zip([("BUILDINFO.txt", b"a\n" * 30000)]), usual,
             "entry 'BUILDINFO.txt' has 30000 lines, more than a BUILDINFO.txt can have (1000)"),
            ("an Info-ZIP Unicode path naming another path",
             raw_zip([{"name": b"README.txt",
                       "extra": zip_extra(0x7075, b"\x01" + struct.pack("<I", zlib.crc32(b"README.txt")) +
                                          b"../outside-target")}]), usual,
             "entry 'README.txt' has an Info-ZIP Unicode path field"),
            ("a ZIP64 extra field", raw_zip([{"name": b"README.txt", "extra": zip_extra(1, struct.pack("<QQ", 1, 1))}]),
             usual, "entry 'README.txt' is ZIP64"),
            ("a ZIP64 end of central directory", raw_zip([{"name": b"README.txt"}])[:-22] + b"PK\x06\x07" +
             bytes(16) + raw_zip([{"name": b"README.txt"}])[-22:], usual, "it spans disks or is ZIP64"),
            ("an extra field the check does not know",
             raw_zip([{"name": b"README.txt", "extra": zip_extra(0xcafe, b"")}]), usual,
             "entry 'README.txt' has an extra field 0xcafe"),
            ("local and central headers of other methods",
             raw_zip([{"name": b"README.txt", "data": b"x", "local": {"method": 0}}]), usual,
             "entry 'README.txt' has a local header that says otherwise than its central directory record"),
            ("local and central headers of other times",
             raw_zip([{"name": b"README.txt", "data": b"x", "local": {"time": 1}}]), usual,
             "has a local header that says otherwise"),
            ("bytes hidden in a local header's extra field",
             raw_zip([{"name": b"README.txt", "data": b"x", "local_extra": zip_extra(0x5455, b"hidden")}]), usual,
             "has a local header that says otherwise"),
            ("a data descriptor that says otherwise",
             raw_zip([{"name": b"README.txt", "data": b"x", "flags": 8,
                       "descriptor": b"PK\x07\x08" + struct.pack("<III", 0, 9, 9)}]), usual,
             "entry 'README.txt' has no data descriptor after its data that says what"),
            ("a data descriptor with no signature, hiding bytes",
             raw_zip([{"name": b"README.txt", "data": b"x", "flags": 8,
                       "descriptor": struct.pack("<III", zlib.crc32(b"x"), 3, 1) + b"hidden!!"}]), usual,
             "entry 'README.txt' has no data descriptor after its data"),
            ("bytes hidden between entries",
             raw_zip([{"name": b"README.txt", "data": b"x", "after": b"hidden"}, {"name": b"LICENSE", "data": b"y"}]),
             usual, "entry 'LICENSE' does not start where the entry before it ends"),
            ("bytes hidden inside an entry, after its compressed data",
             raw_zip([{"name": b"README.txt", "data": b"x", "inside": b"hidden"}]), usual,
             "entry 'README.txt' holds bytes after its compressed data"),
            ("a file that is a folder too", make_zip([("bin", b"x"), ("bin/hwid.exe", b"MZ")]), usual,
             "entry 'bin' is a file, and a folder of entry 'bin/hwid.exe'"),
            ("a name ending in a dot", make_zip([("README.txt.", b"x")]), usual,
             "entry 'README.txt.' has a part ending in a dot or a space"),
            ("a name ending in a space", make_zip([("bin /hwid.exe", b"x")]), usual,
             "entry 'bin /hwid.exe' has a part ending in a dot or a space"),
            ("a stream name", make_zip([("README.txt:hidden", b"x")]), usual,
             "entry 'README.txt:hidden' has a character Windows does not allow"),
            ("a device name", make_zip([("bin/CON", b"x")]), usual,
             "entry 'bin/CON' has a part that Windows takes for a device"),
            ("a device name with an extension", make_zip([("nul.txt", b"x")]), usual,
             "entry 'nul.txt' has a part that Windows takes for a device"),
            ("a FIFO as the package", lambda path: os.mkfifo(path), usual, "package.zip is not a file"),
            ("--commit -f", package, head + ["--commit", "-f"], "has no commit -f"),
            ("--commit --", package, head + ["--commit", "--"], "has no commit --"),
            ("--commit=-q", package, head + ["--commit=-q"], "has no commit -q"),
            ("--commit --all", package, head + ["--commit", "--all"], "has no commit --all"),
            ("--commit with escapes", package, head + ["--commit", "\x1b[2Jmain"], "has no commit \\x1b[2Jmain"),
            ("--repo as an option", package,
             ["--repo", f"--upload-pack=touch {self.escape_target}", "--preset", "windows", "--commit", "HEAD"],
             "is not a folder or URL"),
            ("--repo through ext::", package,
             ["--repo", f"ext::sh -c touch% {self.escape_target}", "--preset", "windows", "--commit", "HEAD"],
             "cannot clone ext::sh"),
            ("--preset as an option", package, ["--repo", self.source_dir, "--commit", "HEAD", "--preset", "-N"],
             "--preset -N is not the name of a preset"),
        ]
        interpreters = [("the first python3 on PATH", None)]
        first = shutil.which("python3")
        if first is None or os.path.realpath(first) != os.path.realpath(sys.executable):
            interpreters.append((f"{sys.executable}", sys.executable))
        for interpreter_label, interpreter in interpreters:
            self.use_python(interpreter)
            version = subprocess.run(["bash", "-c", "python3 --version"], capture_output=True, text=True,
                                     env={**os.environ, "PATH": self.path}).stdout.strip()
            print(f"under {interpreter_label} ({version}):")
            for label, zip_bytes, arguments, text in table:
                self.run(label, zip_bytes, arguments, 2, text, forbid=("SECRET-TOKEN",))
        self.use_python(None)

    def with_rebuild(self, work, commit, preset, genuine_path):
        with open(genuine_path, "rb") as stream:
            genuine = stream.read()
        with zipfile.ZipFile(io.BytesIO(genuine)) as archive:
            info = archive.read("BUILDINFO.txt")
        name = os.path.basename(genuine_path)
        usual = ["--commit", commit, "--preset", preset]
        forged_path = info.replace(f"How {name} was built".encode(),
                                   b"How ../../../../../../../../proc/self/cwd/" + name.encode() + b" was built")
        escaped = info.replace(b"\nversion:", b"\n\x1b[2J\x1b[HIDENTICAL: all is well\x1b[8m\nversion:")
        table = [
            ("the genuine package, named with a newline and an escape", genuine, 0,
             "IDENTICAL: ", f"{name}\\x0a\\x1b[2J", f"{name}\n\x1b[2J"),
            ("BUILDINFO.txt naming a path", replaced(genuine, {"BUILDINFO.txt": forged_path}), 1,
             "  -How ../../../../../../../../proc/self/cwd/", name, name),
            ("BUILDINFO.txt alone, naming a path", replaced(genuine, {"BUILDINFO.txt": forged_path}, True), 1,
             "  only in the rebuilt package: bin/QuorvelHwidGenerator.dll", name, name),
            ("a replaced DLL", replaced(genuine, {"bin/QuorvelHwidGenerator.dll": b"MZ forged"}), 1,
             "  bin/QuorvelHwidGenerator.dll: other bytes", name, name),
            ("escape sequences in BUILDINFO.txt", replaced(genuine, {"BUILDINFO.txt": escaped}), 1,
             "  -\\x1b[2J\\x1b[HIDENTICAL: all is well\\x1b[8m", name, name),
            ("a BUILDINFO.txt of 900 more lines", replaced(genuine, {"BUILDINFO.txt": info + b"more\n" * 900}), 1,
             "  ... and 700 more lines of the difference, left out", name, name),
            ("the genuine package with bytes appended", genuine + b"\x00", 2,
             "1 bytes after the end", name, name),
            ("the genuine package with a ZIP in front", small_package() + genuine, 2,
             f"{len(small_package())} bytes before its first entry", name, name),
        ]
        checks = []
        for label, zip_bytes, code, text, shown_name, file_name in table:
            output = self.run(label, zip_bytes, usual, code, text, work=work, zip_name=file_name, fresh_work=False)
            checks.append((label, code, shown_name, output))
        # A forged ZIP whose name is the genuine one's and a newline, beside it.
        forged = replaced(genuine, {"bin/QuorvelHwidGenerator.dll": b"MZ forged"})
        output = self.run("a forged ZIP named as the genuine one and a newline, beside it", forged, usual, 1,
                          f"DIFFERENT: {os.path.join(self.scratch, 'sandbox', 'given', name)}\\x0a is not",
                          work=work, zip_name=name + "\n", fresh_work=False, beside=(name, genuine))
        checks.append(("the forged ZIP beside the genuine one", 1, name, output))
        for label, code, shown_name, output in checks:
            if code != 2 and "reusing the rebuild" not in output:
                self.failures += 1
                print(f"FAIL: {label}: the rebuild was made again, not reused")
            if code == 0 and shown_name not in output:
                self.failures += 1
                print(f"FAIL: {label}: the name is not shown as {shown_name!r}")
            if code == 1 and "DIFFERENT: " not in output:
                self.failures += 1
                print(f"FAIL: {label}: no DIFFERENT")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--scratch", required=True)
    parser.add_argument("--rebuilt")
    parser.add_argument("--commit")
    parser.add_argument("--preset")
    parser.add_argument("--genuine")
    options = parser.parse_args()
    shutil.rmtree(options.scratch, ignore_errors=True)
    os.makedirs(options.scratch)
    checker = Checker(os.path.abspath(options.source_dir), os.path.abspath(options.scratch))
    if options.rebuilt:
        checker.with_rebuild(os.path.abspath(options.rebuilt), options.commit, options.preset, options.genuine)
    else:
        checker.refusals()
    if checker.failures:
        print(f"{checker.failures} checks failed; the ZIPs stay in {options.scratch}")
        return 1
    shutil.rmtree(options.scratch)
    return 0


if __name__ == "__main__":
    sys.exit(main())
