"""Runs every file of the given corpus directories through the fuzz harness once.

    python fuzz/replay.py DIR [DIR ...]

Used to replay the corpus under the sanitizers, where the fuzzing engine itself is not loaded.
"""

import os
import sys
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import run_one  # noqa: E402


def main(dirs: list[str]) -> int:
    count = 0
    for d in dirs:
        for path in sorted(Path(d).iterdir()):
            if path.is_file():
                run_one(path.read_bytes())
                count += 1
    print(f"replayed {count} inputs: all passed")
    return 0 if count else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
