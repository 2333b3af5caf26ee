"""Hostile input and hostile callers: deep nesting, threads, user code that re-enters the codec or
changes what is being read or written, big integers at the conversion's split points, and the
fuzzers' corpus replayed through the fuzz harness."""

import gc
import os
import random
import subprocess
import sys
import textwrap
import threading
from pathlib import Path

import pytest

from pytolve import CustomType, DeserializationError, SerializationError, dump_bytes, load_bytes

HEADER = bytes.fromhex("3c 6f 3e")
ROOT = Path(__file__).resolve().parent.parent
FUZZ = ROOT / "fuzz"
DEPTH = 1_000_000


def run_isolated(code: str) -> str:
    """Runs code in a fresh interpreter (a crash there fails the test instead of the run)."""
    proc = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        capture_output=True,
        text=True,
        timeout=120,
        cwd=str(ROOT / "tests"),  # keeps the source tree's package off the path
    )
    assert proc.returncode == 0, proc.stderr[-3000:]
    return proc.stdout.strip()


@pytest.mark.parametrize(
    ("prefix", "options"),
    [
        pytest.param("0d 01", "", id="lists inside lists"),
        pytest.param("0d 01", "use_tuples=True", id="tuples inside tuples"),
        pytest.param("0f 01 1e", "", id="dicts as values of generic dicts"),
        pytest.param("10 01 00", "", id="dicts as values of str-key dicts"),
        pytest.param("0f 01 0d 01", "", id="alternating lists and dict keys"),
        pytest.param("13 02 01 00", "", id="structured lists in the first record"),
        pytest.param("18 1e", "custom_types={0: list}", id="custom values in payloads"),
        pytest.param("18", "custom_types={0: list}", id="custom values in identifiers"),
    ],
)
def test_input_nested_a_million_levels_raises_recursion_error(prefix, options):
    out = run_isolated(
        f"""
        from pytolve import load_bytes
        data = b"<o>" + bytes.fromhex("{prefix}") * {DEPTH} + b"\\x1e" * {DEPTH}
        try:
            load_bytes(data, {options})
        except RecursionError:
            print("RecursionError")
        """
    )
    assert out == "RecursionError"


@pytest.mark.parametrize(
    ("build", "expected"),
    [
        pytest.param("v = [v]", "RecursionError", id="lists"),
        pytest.param("v = (v,)", "RecursionError", id="tuples"),
        pytest.param("v = {'k': v}", "RecursionError", id="str-key dicts"),
        pytest.param("v = {1: v}", "RecursionError", id="generic dicts"),
        pytest.param("v = [{'k': v}, {'k': 1}]", "RecursionError", id="structured lists"),
        # The limit is met inside the converter, whose failure the writer reports as its own.
        pytest.param("v = Box(v)", "SerializationError", id="custom values"),
    ],
)
def test_a_value_nested_a_million_levels_fails_cleanly(build, expected):
    out = run_isolated(
        f"""
        from pytolve import CustomType, SerializationError, dump_bytes
        class Box:
            def __init__(self, inner):
                self.inner = inner
        types = {{Box: CustomType("b", lambda b: b.inner)}}
        v = None
        for _ in range({DEPTH}):
            {build}
        try:
            dump_bytes(v, custom_types=types)
        except (RecursionError, SerializationError) as error:
            print(type(error).__name__)
        """
    )
    assert out == expected


def test_a_converter_returning_its_own_type_ends_in_an_error():
    class Loop:
        pass

    # The limit is met in the converter's own call, reported as the converter's failure.
    with pytest.raises(SerializationError, match="Failed to serialize custom type"):
        dump_bytes(Loop(), custom_types={Loop: CustomType("l", lambda v: Loop())})


def test_the_depth_a_recursion_limit_allows_still_works():
    value = None
    for _ in range(200):
        value = [value, {"k": value}] if value is None else [value]
    assert load_bytes(dump_bytes(value)) == value


def _thread_values():
    rng = random.Random(5)
    words = [f"word{i}" for i in range(50)]
    values = []
    for i in range(40):
        values.append(
            {
                "rows": [{"id": j, "name": rng.choice(words), "ok": j % 2 == 0} for j in range(20)],
                "big": rng.getrandbits(3000) * (-1) ** i,
                "floats": [rng.random() for _ in range(10)],
                "flags": [True, False] * i,
                "nones": [None] * (i + 2),
                "nested": [[words[i % 50]] * 3, (1, 2.5, b"x" * i)],
            }
        )
    return values


def test_eight_threads_give_the_results_of_one():
    values = _thread_values()
    expected = [(dump_bytes(v), load_bytes(dump_bytes(v), use_tuples=True)) for v in values]
    results = [None] * 8
    barrier = threading.Barrier(8)

    def work(slot):
        barrier.wait()
        out = []
        for _ in range(15):
            for v in values:
                encoded = dump_bytes(v)
                out.append((encoded, load_bytes(encoded, use_tuples=True)))
        results[slot] = out

    threads = [threading.Thread(target=work, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for out in results:
        assert out == expected * 15


class Hook:
    """A value whose converter runs arbitrary code while its container is being written."""

    def __init__(self, action):
        self.action = action


HOOKS = {Hook: CustomType("hook", lambda h: h.action())}


def _dump_with(make_value):
    holder = {}
    value = make_value(holder)
    holder["value"] = value
    try:
        encoded = dump_bytes(value, custom_types=HOOKS)
    except SerializationError:
        return SerializationError
    return load_bytes(encoded, custom_types={"hook": lambda payload: payload})


@pytest.mark.parametrize(
    ("make_value", "expected"),
    [
        pytest.param(
            lambda h: [Hook(lambda: h["value"].clear()), 1, 2],
            SerializationError,
            id="a converter empties the list being written",
        ),
        pytest.param(
            lambda h: [Hook(lambda: h["value"].extend(range(100))), 1],
            SerializationError,
            id="a converter grows the list being written",
        ),
        pytest.param(
            lambda h: [Hook(lambda: h["value"].__setitem__(1, "swapped")), "old"],
            [None, "swapped"],
            id="a converter replaces a later item, which is written as it then is",
        ),
        pytest.param(
            lambda h: {"a": Hook(lambda: h["value"].clear()), "b": 1},
            SerializationError,
            id="a converter empties the dict being written",
        ),
        pytest.param(
            lambda h: {"a": Hook(lambda: h["value"].update(c=3)), "b": 1},
            SerializationError,
            id="a converter adds a key to the dict being written",
        ),
        pytest.param(
            lambda h: {1: Hook(lambda: h["value"].pop(2)), 2: "x"},
            SerializationError,
            id="a converter removes a key from a generic dict being written",
        ),
        pytest.param(
            lambda h: {"a": Hook(lambda: h["value"].__setitem__(5, 5)), "b": 1},
            SerializationError,
            id="a converter adds a non-str key to a str-key dict being written",
        ),
        pytest.param(
            lambda h: [Hook(lambda: dump_bytes(h["value"], custom_types={})), 1],
            SerializationError,
            id="a converter fails inside a nested dump of its own container",
        ),
        pytest.param(
            lambda h: [Hook(lambda: load_bytes(dump_bytes([1, "a"]))), "a"],
            [[1, "a"], "a"],
            id="a converter runs a full round trip",
        ),
    ],
)
def test_converters_that_reenter_or_mutate(make_value, expected):
    outcome = _dump_with(make_value)
    assert outcome == expected


def test_a_converter_dumping_its_own_container_ends_in_an_error():
    value = []
    value.append(Hook(lambda: dump_bytes(value, custom_types=HOOKS)))
    with pytest.raises(SerializationError, match="Failed to serialize custom type"):
        dump_bytes(value, custom_types=HOOKS)


def _custom_input(payload_hex="0d 02 1f 20"):
    # [<custom "r" of payload>, "tail", <custom "r" of payload>]
    return HEADER + bytes.fromhex(f"0d 03 18 12 01 72 {payload_hex} 12 04 74 61 69 6c 18 14 00 {payload_hex}")


@pytest.mark.parametrize(
    ("reader", "expected"),
    [
        pytest.param(lambda p, buf: load_bytes(dump_bytes(p)), [[1, 2], "tail", [1, 2]],
                     id="a reader runs a full round trip"),
        pytest.param(lambda p, buf: load_bytes(buf, custom_types={"r": tuple}),
                     [[(1, 2), "tail", (1, 2)], "tail", [(1, 2), "tail", (1, 2)]],
                     id="a reader decodes the very input being read"),
        pytest.param(lambda p, buf: buf.clear(), DeserializationError,
                     id="a reader tries to empty the input"),
        pytest.param(lambda p, buf: buf.__setitem__(slice(3, None), b""), DeserializationError,
                     id="a reader tries to cut the input"),
        pytest.param(lambda p, buf: buf.__setitem__(4, 0xFF) or p, [[1, 2], "tail", [1, 2]],
                     id="a reader overwrites a byte already read"),
        pytest.param(lambda p, buf: gc.collect() and p or p, [[1, 2], "tail", [1, 2]],
                     id="a reader runs the collector"),
    ],
)
def test_reader_callables_that_reenter_or_mutate(reader, expected):
    buf = bytearray(_custom_input())
    try:
        outcome = load_bytes(buf, custom_types={"r": lambda p: reader(p, buf)}, stop_gc=True)
    except DeserializationError as error:
        assert str(error) == "Failed to deserialize custom type"
        outcome = DeserializationError
    assert outcome == expected
    assert gc.isenabled()
    buf.extend(b"\x00")  # the export is released after the call


def test_a_reader_switching_the_collector_leaves_it_as_it_found_it_after_stop_gc():
    readers = {"r": lambda p: gc.disable() or p}
    assert load_bytes(_custom_input(), custom_types=readers, stop_gc=True)[1] == "tail"
    assert gc.isenabled()


def test_a_reader_emptying_the_custom_types_dict_keeps_its_converters_for_the_call():
    readers = {}
    readers["r"] = lambda p: readers.clear() or tuple(p)
    assert load_bytes(_custom_input(), custom_types=readers) == [(1, 2), "tail", (1, 2)]
    assert readers == {}


def _base255_reference(magnitude: int) -> bytes:
    m = magnitude - 255
    digits = bytearray()
    while m:
        m, d = divmod(m, 255)
        digits.append(d)
    return bytes(digits)


def _split_points():
    # The conversion works on blocks of 1024 base-255 digits and powers 255^(1024 * 2^j).
    rng = random.Random(3)
    out = []
    for j in range(3):
        power = 255 ** (1024 << j)
        for delta in (-256, -1, 0, 1, 254, 255):
            out += [power + delta, 254 * power + delta, 255 * power + delta]
        out.append(rng.randrange(power, power * 255))
    out += [255**7 + 255, 2**63, 2**64 + 1, rng.getrandbits(8000)]
    return out


@pytest.mark.parametrize("magnitude", _split_points(), ids=lambda m: f"{m.bit_length()} bits")
def test_big_integers_match_a_plain_base_255_conversion_at_the_split_points(magnitude):
    digits = _base255_reference(magnitude)
    for sign, tag in ((1, b"\x07"), (-1, b"\x08")):
        encoded = dump_bytes(sign * magnitude)
        assert encoded == HEADER + tag + b"\xff" + digits + b"\xff"
        assert load_bytes(encoded) == sign * magnitude
        # Zero digits on top are accepted by the reader.
        padded = HEADER + tag + b"\xff" + digits + bytes(2500) + b"\xff"
        assert load_bytes(padded) == sign * magnitude


def test_the_fuzz_corpus_decodes_or_fails_cleanly():
    # Seeds and every past finding of the fuzzers, through the fuzz harness's own checks.
    sys.path.insert(0, str(FUZZ))
    try:
        from harness import run_one
    finally:
        sys.path.remove(str(FUZZ))
    paths = sorted((FUZZ / "corpus").iterdir())
    assert paths
    for path in paths:
        try:
            run_one(path.read_bytes())
        except AssertionError as error:
            raise AssertionError(f"{path.name}: {error}") from error
