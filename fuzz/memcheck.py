"""Reads a memcheck log and fails on what comes from the extension.

    python fuzz/memcheck.py build/valgrind.log

A definite leak, an invalid read or write, or a use of uninitialised memory counts when one of the
frames of its stack lies in the extension (its shared object, or one of its source files when
built with debug information), with no import in between: modules imported at initialisation or
lazily by the interpreter keep their objects until exit. The interpreter's own reports are listed
as a count only.
"""

import re
import sys
from pathlib import Path

SOURCES = sorted(p.name for p in (Path(__file__).resolve().parent.parent / "src").rglob("*.[ch]pp"))
IMPORT_FRAME = re.compile(r"PyImport_|import_find_and_load")
OUR_FRAME = re.compile(r"_pytolve|\((?:%s):\d+\)" % "|".join(re.escape(n) for n in SOURCES))

HEADLINE = re.compile(
    r"(definitely lost in loss record|Invalid (read|write|free)|uninitialised|"
    r"Mismatched free|Source and destination overlap|Syscall param)"
)


def records(lines):
    current = None
    for line in lines:
        body = re.sub(r"^==\d+==\s?", "", line.rstrip("\n"))
        if HEADLINE.search(body):
            if current:
                yield current
            current = [body]
        elif current is not None:
            if body.strip() == "":
                yield current
                current = None
            else:
                current.append(body)
    if current:
        yield current


def is_ours(frames) -> bool:
    """The nearest frame of the extension, unless an import comes first.

    Module initialisation, and the interpreter's own lazy imports (the module for big-integer
    division is loaded on first use), allocate module objects that live until exit.
    """
    for frame in frames:
        if IMPORT_FRAME.search(frame):
            return False
        if OUR_FRAME.search(frame):
            return "PyInit__pytolve" not in frame
    return False


def main(path: str) -> int:
    with open(path, errors="replace") as f:
        text = f.read()
    ours, theirs = [], 0
    for record in records(text.splitlines()):
        if is_ours(record[1:]):
            ours.append(record)
        else:
            theirs += 1
    for record in ours:
        print("\n".join(record), end="\n\n")
    summary = re.findall(r"definitely lost: .*", text)
    print(f"memcheck: {len(ours)} report(s) from the extension, {theirs} from elsewhere;",
          summary[-1] if summary else "no leak summary")
    if "ERROR SUMMARY" not in text:
        print("memcheck: the log has no summary; did the run finish?")
        return 1
    return 1 if ours else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
