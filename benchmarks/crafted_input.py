"""Cost of crafted input: how decode and encode times grow with what an attacker controls.

    python benchmarks/crafted_input.py [--quick]

Integers of 10 KB, 100 KB and 1 MB of decimal digits, long strings and bytes, inputs made of
pointers only, and the two expansions that the format leaves unbounded (a None list and a
structured list without keys, whose counts are not tied to the input's size). Prints a Markdown
table: input size, time, and time per input byte, so a growth faster than linear shows as a
rising last column.
"""

from __future__ import annotations

import argparse
import platform
import random
import sys
import time

import pytolve

HEADER = bytes.fromhex("3c 6f 3e")


def best_of(fn, rounds: int) -> float:
    best = float("inf")
    for _ in range(rounds):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


def varint255(n: int) -> bytes:
    if n <= 254:
        return bytes([n])
    m, digits = n - 255, bytearray()
    while m:
        m, d = divmod(m, 255)
        digits.append(d)
    return b"\xff" + bytes(digits) + b"\xff"


def cases(quick: bool):
    rng = random.Random(1)
    sizes = [10_000, 100_000] if quick else [10_000, 100_000, 1_000_000]
    for digits in sizes:
        # A random integer of that many decimal digits.
        value = rng.randrange(10 ** (digits - 1), 10**digits)
        yield f"int, {digits // 1000} K decimal digits", value, None
    for n in ([10**6] if quick else [10**6, 10**7]):
        yield f"ASCII str, {n // 10**6} M chars", "a" * n, None
        yield f"non-ASCII str, {n // 10**6} M chars", "é" * n, None
        yield f"bytes, {n // 10**6} MB", b"\x01" * n, None
    for n in ([10**5] if quick else [10**5, 10**6]):
        # One string, then nothing but pointers to it.
        yield f"list of {n // 1000} K pointers", None, HEADER + b"\x0d" + varint255(n) + b"\x12\x01a" + b"\x14\x00" * (n - 1)
        # A str-key dict whose keys after the first all point at it.
        yield f"dict of {n // 1000} K key pointers", None, (
            HEADER + b"\x10" + varint255(n) + b"\x03\xfeab\x1e" + b"\xfe\x00\x1e" * (n - 1))
    for n in ([10**6] if quick else [10**6, 10**7]):
        yield f"None list of {n // 10**6} M items", None, HEADER + b"\x0e\x04" + varint255(n)
        yield f"{n // 10**6} M keyless dicts", None, HEADER + b"\x13" + varint255(n) + b"\x00"


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="smaller inputs, one round")
    parser.add_argument("--out", help="also write the table to this Markdown file")
    args = parser.parse_args()
    sys.set_int_max_str_digits(0)
    rounds = 1 if args.quick else 3
    lines = [
        f"pytolve crafted-input costs, {time.strftime('%Y-%m-%d')}, Python {platform.python_version()}",
        "",
        "| input | input bytes | decode s | decode ns/byte | encode s |",
        "|---|---:|---:|---:|---:|",
    ]
    print("\n".join(lines), flush=True)
    for name, value, data in cases(args.quick):
        encode = "n/a"
        if data is None:
            encode = f"{best_of(lambda: pytolve.dump_bytes(value), rounds):.4f}"
            data = pytolve.dump_bytes(value)
        decode = best_of(lambda: pytolve.load_bytes(data), rounds)
        lines.append(f"| {name} | {len(data):,} | {decode:.4f} | {decode / len(data) * 1e9:,.1f} | {encode} |")
        print(lines[-1], flush=True)
    if args.out:
        with open(args.out, "w") as f:
            f.write("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
