"""Runs the hwid program on AwkwardInput.json's cases: arguments and
standard-input bytes that a platform's command line or C runtime could
change on the way in (fullwidth characters, CR CR LF, Ctrl-Z, NULs, bytes
that are not UTF-8, control characters). Every build of the program, the
Windows one under Wine and the Linux ones, must give each case's exit code
and JSON object, and write nothing raw to a terminal.

    python3 CheckAwkwardInput.py TABLE COMMAND...
"""
import json
import subprocess
import sys

ID = ("WIN73935304554788806030-11457950149731824137-15318094164951537758-84238257812874460740-"
      "14695981039346656037-18041407844262858618")


def expand(text):
    return text.replace("$ID", ID)


def stdin_bytes(case):
    """The case's standard input: text with $ID, and \\xNN for any byte."""
    text = expand(case.get("stdin", ""))
    out = bytearray()
    index = 0
    while index < len(text):
        if text.startswith("\\x", index):
            out.append(int(text[index + 2:index + 4], 16))
            index += 4
        else:
            out += text[index].encode("utf-8")
            index += 1
    return bytes(out)


def raw_control(data):
    """The first byte a terminal would act on, past the line ends."""
    text = data.replace(b"\r\n", b"\n").decode("utf-8", "replace")
    for character in text:
        if (ord(character) < 0x20 and character != "\n") or 0x7F <= ord(character) <= 0x9F or character == "\ufffd":
            return repr(character)
    return None


def main():
    with open(sys.argv[1], encoding="utf-8") as stream:
        cases = json.load(stream)["cases"]
    command = sys.argv[2:]
    failures = 0
    for case in cases:
        arguments = [expand(argument) for argument in case["arguments"]]
        result = subprocess.run(command + arguments, input=stdin_bytes(case), capture_output=True, timeout=60)
        problems = []
        if result.returncode != case["code"]:
            problems.append(f"exit {result.returncode}, not {case['code']}")
        try:
            output = json.loads(result.stdout.decode("utf-8")) if result.stdout.strip() else None
        except ValueError:
            output = f"not JSON: {result.stdout!r}"
        if output != case["output"]:
            problems.append(f"printed {json.dumps(output)}, not {json.dumps(case['output'])}")
        control = raw_control(result.stderr)
        if control:
            problems.append(f"standard error holds {control} raw: {result.stderr!r}")
        if problems:
            failures += 1
            print(f"FAIL {case['name']}: {'; '.join(problems)}")
    if failures == 0:
        print("the awkward arguments and inputs give the answers of the table")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
