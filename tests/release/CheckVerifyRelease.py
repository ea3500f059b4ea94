"""Hands release/verify-release.sh the ZIPs an attacker would, made here
with Python's zipfile, and checks the exit code and message of each, that
nothing it prints carries a raw control character, and that nothing was
written outside its work folder.

    python3 CheckVerifyRelease.py --source-dir DIR --scratch DIR
        [--rebuilt WORK --commit COMMIT --preset PRESET --genuine ZIP]

Without --rebuilt: the ZIPs and arguments that are refused before any
rebuild (exit 2), so no release is built. With --rebuilt: WORK holds the
rebuild of COMMIT with PRESET (made by an earlier run with --work WORK),
GENUINE is the package it matches, and the forged ZIPs made from it are
checked against that rebuild, which every run must reuse.
"""
import argparse
import io
import os
import shutil
import stat
import subprocess
import sys
import tarfile
import time
import warnings
import zipfile

warnings.simplefilter("ignore")  # zipfile warns of the duplicate names it is asked to write

REGULAR = 0o100644 << 16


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

    def run(self, label, zip_bytes, arguments, expect_code, expect_text, work=None, zip_name="package.zip",
            fresh_work=True, forbid=(), beside=None):
        sandbox = os.path.join(self.scratch, "sandbox")
        shutil.rmtree(sandbox, ignore_errors=True)
        os.makedirs(os.path.join(sandbox, "given"))
        if beside:
            with open(os.path.join(sandbox, "given", beside[0]), "wb") as stream:
                stream.write(beside[1])
        zip_path = os.path.join(sandbox, "given", zip_name)
        with open(zip_path, "wb") as stream:
            stream.write(zip_bytes)
        work = work or os.path.join(sandbox, "work")
        before = snapshot(sandbox, work)
        started = time.monotonic()
        result = subprocess.run(["bash", self.verify, *arguments, "--work", work, zip_path],
                                stdin=subprocess.DEVNULL, capture_output=True)
        seconds = time.monotonic() - started
        output = result.stdout + result.stderr
        text = output.decode("utf-8", "replace")
        problems = []
        if result.returncode != expect_code:
            problems.append(f"exit {result.returncode}, not {expect_code}")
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
            print(f"ok: {label}: exit {result.returncode} in {seconds:.1f} s: {first_line}")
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
             "it unpacks to more than a package can have"),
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
        for label, zip_bytes, arguments, text in table:
            self.run(label, zip_bytes, arguments, 2, text, forbid=("SECRET-TOKEN",))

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
