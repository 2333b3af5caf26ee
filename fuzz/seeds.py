"""Seed inputs for the fuzzers: encodings of generated values and of pieces of the bench data.

Each seed is an option byte (see harness.py) followed by a whole buffer, header included.
"""

from __future__ import annotations

import json
import random
from pathlib import Path

import pytolve
from pytolve import CustomType

ROOT = Path(__file__).resolve().parent.parent
BENCH_DATA = ROOT.parent / "shared" / "bench-data"


class Point:
    def __init__(self, x, y):
        self.x, self.y = x, y


def generated_values():
    words = [f"w{i}" for i in range(300)]
    yield from [
        None, True, False, 0, 224, 225, -1, 2**63, -(2**63) - 1, 2**64 - 1, 10**30,
        -(10**200), 1.5, -0.0, float("nan"), float("inf"), "", "ascii", "é ünïcode ☃ 😀",
        b"", b"\x00\xff" * 3, [], (), {}, [None, None], [None] * 300, [True, False] * 9,
        [1, "a", b"b", 2.5, None], {"a": 1, "b": [1, 2]}, {1: "x", None: 2, b"k": 3.0},
        [{"id": i, "name": words[i], "tags": ["x", "y"]} for i in range(5)],
        [{"id": 1}, {"id": 2, "extra": 3}], [{}, {}], words + words,
        {w: w for w in words[:40]}, [[[[[1]]]]], [[{"a": [{"b": 1}, {"b": 2}]}]] * 2,
    ]


def custom_values():
    types = {Point: CustomType(identifier="point", converter=lambda p: (p.x, p.y))}
    yield pytolve.dump_bytes([Point(1, 2), Point("a", [3])], custom_types=types)
    for ident in (7, "resize", "fail", 1.5, b"id", "unknown"):
        types = {Point: CustomType(identifier=ident, converter=lambda p: [p.x, p.y])}
        yield pytolve.dump_bytes({"p": Point(1, "s")}, custom_types=types)


HANDMADE = [
    "3c6f3e 0e 09 02 3ff0000000000000 4000000000000000",  # float list
    "3c6f3e 0e 0a 03 01 61 02 fe 62 00",  # str list: UTF-8, ASCII, empty
    "3c6f3e 0e 0b 02 01 00 02 ff fe",  # bytes list
    "3c6f3e 0e 0c 09 ff 80",  # bool list
    "3c6f3e 0e 04 ff 01 ff",  # None list
    "3c6f3e 13 02 00",  # structured list without keys
    "3c6f3e 10 02 02 fe 61 1f fe 00 20",  # str-key dict with a key pointer
    "3c6f3e 0d 03 12 01 61 11 00 15 00 00",  # pointers of several widths
    "3c6f3e 07 ff 80 82 8d 9b a2 9b 8d 83 ff",  # 2^63
    "3c6f3e 18 12 05 706f696e74 0d 02 1f 20",  # custom type "point"
]


def _subtrees(value, out, rng, limit):
    stack = [value]
    while stack and len(out) < limit:
        v = stack.pop()
        if isinstance(v, (list, dict)):
            items = list(v.values()) if isinstance(v, dict) else list(v)
            rng.shuffle(items)
            stack.extend(items[:20])
            encoded = pytolve.dump_bytes(v)
            if 8 <= len(encoded) <= 4096:
                out.append(encoded)


def bench_seeds(per_file: int = 25):
    if not BENCH_DATA.is_dir():
        return
    rng = random.Random(1)
    for path in sorted(BENCH_DATA.glob("*.json")):
        value = json.loads(path.read_text())
        found: list[bytes] = []
        _subtrees(value, found, rng, per_file)
        yield from found


def all_seeds():
    """Option byte + buffer, for every seed value and a few option combinations."""
    buffers = [pytolve.dump_bytes(v) for v in generated_values()]
    buffers += list(custom_values())
    buffers += [bytes.fromhex(h) for h in HANDMADE]
    buffers += list(bench_seeds())
    for i, buf in enumerate(buffers):
        yield bytes([0x08]) + buf
        yield bytes([(i * 37) & 0x3F]) + buf


def write_corpus(directory: Path) -> int:
    directory.mkdir(parents=True, exist_ok=True)
    n = 0
    for i, seed in enumerate(all_seeds()):
        (directory / f"seed-{i:04d}").write_bytes(seed)
        n += 1
    return n


if __name__ == "__main__":
    import sys

    print(write_corpus(Path(sys.argv[1])))
