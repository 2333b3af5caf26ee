"""Structured lists (tag 19): lists of dicts that share their str keys, written with the keys
once and read back with shared key objects."""

import json
import weakref
from pathlib import Path

import pytest

from pytolve import CustomType, DeserializationError, SerializationError, dump_bytes, load_bytes

HEADER = bytes.fromhex("3c 6f 3e")
HUGE = "ff fe fe fe fe fe fe fe fe ff"  # 255**8 + 254
BENCH_DATA = Path(__file__).resolve().parents[2] / "shared" / "bench-data"


def body(value, **options):
    return dump_bytes(value, **options)[3:]


def load(hex_body, **options):
    return load_bytes(HEADER + bytes.fromhex(hex_body), **options)


class Label(str):
    pass


def reordered():
    d = {"a": 1, "b": 2}
    del d["a"]
    d["a"] = 1
    return [d, {"a": 3, "b": 4}]


@pytest.mark.parametrize(
    ("value", "expected"),
    [
        ([{"a": 1}, {"a": 2}], "13 02 01 12 01 61 1f 20"),
        (({"a": 1}, {"a": 2}), "13 02 01 12 01 61 1f 20"),
        ([{"a": "a"}, {"a": "b"}], "13 02 01 12 01 61 14 00 12 01 62"),
        ([{"a": 1, "b": 2}, {"b": 3, "a": 4}], "13 02 02 12 01 61 1f 12 01 62 20 22 21"),
        (reordered(), "13 02 02 12 01 62 20 12 01 61 1f 22 21"),
        ([{}, {}], "13 02 00"),
        ([{}, {}, {}], "13 03 00"),
        ([{"é": 1}, {"é": 2}], "13 02 01 0a 02 c3 a9 1f 20"),
        ([{"": "x", "y": 1}, {"": "x", "y": 2}], "13 02 02 00 12 01 78 12 01 79 1f 14 00 20"),
        ([{"a": 1}, {Label("a"): 2}], "13 02 01 12 01 61 1f 20"),
        (
            [{"a": "b", "b": "a"}, {"a": "a", "b": "b"}],
            "13 02 02 12 01 61 12 01 62 14 01 14 00 14 00 14 01",
        ),
        (
            [{"a": ["x", "y"], "b": "x"}, {"a": ["y"], "b": "z"}],
            "13 02 02 12 01 61 0d 02 12 01 78 12 01 79 12 01 62 14 01 0d 01 14 02 12 01 7a",
        ),
        (
            [{"r": [{"a": 1}, {"a": 2}], "k": "a"}, {"r": [{"a": 3}, {"a": 4}], "k": "r"}],
            "13 02 02 12 01 72 13 02 01 12 01 61 1f 20 12 01 6b 14 01 13 02 01 14 01 21 22 14 00",
        ),
        (["a", [{"a": 1}, {"a": 2}]], "0d 02 12 01 61 13 02 01 14 00 1f 20"),
    ],
    ids=[
        "two one-key dicts",
        "a tuple of dicts is written like a list",
        "a value repeating the key is a pointer",
        "a later dict is written in the first dict's key order",
        "columns follow the first dict's order after a key was re-inserted",
        "two empty dicts",
        "three empty dicts",
        "a non-ASCII key",
        "the empty key takes no index",
        "a str-subclass key with the same text matches its column",
        "keys repeated as values and values as keys",
        "strings inside the first dict's values come between its keys",
        "a structured list nested in another's values",
        "a key written earlier is a pointer",
    ],
)
def test_record_lists_are_written_with_their_keys_once(value, expected):
    assert body(value) == bytes.fromhex(expected)
    decoded = load(expected)
    assert decoded == list(value)
    if all(type(d) is dict for d in decoded):
        # Every dict comes back in the first dict's key order.
        assert all(list(d) == list(decoded[0]) for d in decoded)


@pytest.mark.parametrize(
    ("value", "expected"),
    [
        ([{"a": 1}], "0d 01 10 01 02 fe 61 1f"),
        ([{"a": 1}, {"b": 2}], "0d 02 10 01 02 fe 61 1f 10 01 02 fe 62 20"),
        ([{"a": 1}, {"a": 1, "b": 2}], "0d 02 10 01 02 fe 61 1f 10 02 fe 00 1f 02 fe 62 20"),
        ([{"a": 1, "b": 2}, {"a": 1}], "0d 02 10 02 02 fe 61 1f 02 fe 62 20 10 01 fe 00 1f"),
        (
            [{"a": 1}, {"a": 2}, {"b": 3}],
            "0d 03 10 01 02 fe 61 1f 10 01 fe 00 20 10 01 02 fe 62 21",
        ),
        ([{"a": 1}, {1: 2}], "0d 02 10 01 02 fe 61 1f 0f 01 1f 20"),
        ([{1: "x"}, {1: "y"}], "0d 02 0f 01 1f 12 01 78 0f 01 1f 12 01 79"),
        ([{"a": 1}, 3], "0d 02 10 01 02 fe 61 1f 21"),
        ([{}, {"a": 1}], "0d 02 06 10 01 02 fe 61 1f"),
    ],
    ids=[
        "a single dict",
        "different keys",
        "a later dict with an extra key",
        "a later dict with a missing key",
        "a mismatch in the last dict",
        "a non-str key in a later dict",
        "non-str keys in the first dict",
        "a non-dict item",
        "an empty first dict and a non-empty later one",
    ],
)
def test_lists_that_decline_are_written_as_generic_lists(value, expected):
    assert body(value) == bytes.fromhex(expected)
    assert load(expected) == value


def test_use_tuples_turns_the_list_and_lists_in_values_into_tuples():
    value = ({"a": [1, [2]], "b": ()}, {"a": [3], "b": (4,)})
    encoded = dump_bytes(value)
    assert encoded[3] == 0x13
    assert load_bytes(encoded) == [{"a": [1, [2]], "b": []}, {"a": [3], "b": [4]}]
    assert load_bytes(encoded, use_tuples=True) == (
        {"a": (1, (2,)), "b": ()},
        {"a": (3,), "b": (4,)},
    )


def test_every_dict_shares_the_first_dicts_key_objects():
    decoded = load_bytes(dump_bytes([{"name": 1, "kind": 2}, {"kind": 3, "name": 4}] * 3))
    first = list(decoded[0])
    for d in decoded[1:]:
        assert all(a is b for a, b in zip(d, first, strict=True))


@pytest.mark.parametrize(
    ("hex_body", "options", "expected"),
    [
        ("13 01 01 12 01 61 1f", {}, [{"a": 1}]),
        ("13 01 00", {}, [{}]),
        ("13 02 01 05 1f 20", {"use_tuples": True}, ({(): 1}, {(): 2})),
    ],
    ids=["a count of one", "a count of one without keys", "a list key with use_tuples"],
)
def test_unusual_but_valid_bodies_read(hex_body, options, expected):
    assert load(hex_body, **options) == expected


@pytest.mark.parametrize(
    ("hex_body", "message"),
    [
        ("13 00 00", "Corrupted data"),
        ("13 00 01 12 01 61 1f", "Corrupted data"),
        ("13 00 " + HUGE, "Corrupted data"),
        ("13 02 01 05 1f 20", "Invalid type for a key: <class 'list'>"),
        ("13", "Unexpected end of input"),
        ("13 02", "Unexpected end of input"),
        ("13 00", "Unexpected end of input"),
        ("13 02 01", "Unexpected end of input"),
        ("13 02 01 12 01 61 1f", "Unexpected end of input"),
        ("13 02 05 12 01 61 1f", "Unexpected end of input"),
        ("13 02 " + HUGE, "Unexpected end of input"),
        ("13 " + HUGE + " 01 12 01 61 1f", "Unexpected end of input"),
        ("13 05 01 12 01 61 1f 20", "Unexpected end of input"),
    ],
    ids=[
        "a count of zero",
        "a count of zero with a body",
        "a count of zero is refused before a huge key count is bounded",
        "a key that decodes to a list",
        "no count",
        "no key count",
        "a count of zero without a key count",
        "nothing after a key count of one",
        "the second dict's values are missing",
        "more keys than bytes left",
        "a huge key count is refused before allocating",
        "a huge count with keys is refused before allocating",
        "a count larger than the bytes left",
    ],
)
def test_malformed_bodies_fail_cleanly(hex_body, message):
    with pytest.raises(DeserializationError) as caught:
        load(hex_body)
    assert str(caught.value) == message


def test_a_huge_count_without_keys_is_bounded_only_by_allocation():
    with pytest.raises(MemoryError):
        load("13 " + HUGE + " 00")


class Hook:
    """A value whose converter runs `action(rows)` while the list is being written."""


def mutated_dump(rows, action):
    def convert(_):
        action(rows)
        return 0

    types = {Hook: CustomType("h", convert)}
    try:
        encoded = dump_bytes(rows, custom_types=types)
    except SerializationError:
        return SerializationError
    return load_bytes(encoded, custom_types={"h": lambda payload: payload})


def rows_with_hook(where, later_reversed):
    rows = [{"a": 1, "b": 2}, {"a": 3, "b": 4}, {"a": 5, "b": 6}]
    if later_reversed:
        # Later dicts whose keys come in another order are matched by lookup, not position.
        rows[1:] = [dict(reversed(d.items())) for d in rows[1:]]
    row, key = where
    rows[row][key] = Hook()
    return rows


def swap_later_dict(rows):
    rows[2] = {"b": 60, "a": 50}


@pytest.mark.parametrize(
    ("where", "action", "expected"),
    [
        ((0, "a"), lambda rows: rows[2].pop("a"), SerializationError),
        ((0, "a"), lambda rows: rows[2].update(c=7), SerializationError),
        ((0, "a"), lambda rows: (rows[1].clear(), rows[1].update(a=0, c=0)), SerializationError),
        ((0, "a"), lambda rows: rows.__setitem__(2, 5), SerializationError),
        ((0, "a"), lambda rows: rows.__setitem__(2, []), SerializationError),
        ((0, "a"), lambda rows: rows[0].update(c=7), SerializationError),
        ((0, "a"), lambda rows: rows[0].pop("b"), SerializationError),
        ((0, "a"), swap_later_dict, [{"a": 0, "b": 2}, {"a": 3, "b": 4}, {"a": 50, "b": 60}]),
        (
            (1, "a"),
            lambda rows: rows[1].clear(),
            [{"a": 1, "b": 2}, {"a": 0, "b": 4}, {"a": 5, "b": 6}],
        ),
        ((1, "a"), lambda rows: rows[2].clear(), SerializationError),
        ((2, "b"), lambda rows: rows.clear(), None),
        ((0, "b"), lambda rows: rows.clear(), None),
        ((0, "a"), lambda rows: rows.append({"a": 0, "b": 0}), None),
        ((0, "a"), lambda rows: rows.pop(), None),
    ],
    ids=[
        "a later dict loses a key",
        "a later dict gains a key",
        "a later dict swaps a key for another",
        "a later dict is replaced by an int",
        "a later dict is replaced by a list",
        "the first dict gains a key while it is written",
        "the first dict loses its next key while it is written",
        "a later dict is replaced by an equal-shaped one",
        "the dict being written is cleared after its values were taken",
        "the next dict is cleared while the current one is written",
        "the list is cleared from the last dict",
        "the list is cleared from the first dict",
        "the list grows",
        "the list shrinks",
    ],
)
@pytest.mark.parametrize("later_reversed", [False, True], ids=["in order", "reversed"])
def test_a_converter_changing_the_records_never_breaks_the_output(
    where, action, expected, later_reversed
):
    outcome = mutated_dump(rows_with_hook(where, later_reversed), action)
    if expected is None:
        # Either ending is allowed: a clean error, or a readable list of records.
        assert outcome is SerializationError or all(isinstance(d, dict) for d in outcome)
    else:
        assert outcome == expected


def test_a_tuple_of_records_whose_later_dict_changes_fails_cleanly():
    rows = ({"a": Hook()}, {"a": 1})
    types = {Hook: CustomType("h", lambda _: rows[1].clear())}
    with pytest.raises(SerializationError):
        dump_bytes(rows, custom_types=types)


def test_a_key_whose_hash_empties_its_dict_fails_cleanly():
    class Value:
        pass

    class ClearingKey(str):
        calls = 0

        def __hash__(self):
            # Hashed when the dict is built, when the list is checked, then when it is written.
            ClearingKey.calls += 1
            if ClearingKey.calls == 3:
                alive = weakref.ref(next(iter(rows[1].values())))
                rows[1].clear()
                # The writer took the value before looking its key up.
                survived.append(alive() is not None)
            return str.__hash__(self)

        __eq__ = str.__eq__

    survived = []
    rows = [{"a": 1, "b": 2}, {ClearingKey("a"): Value(), "b": 3}]
    with pytest.raises(SerializationError):
        dump_bytes(rows)
    assert survived == [True]


@pytest.mark.skipif(
    not (BENCH_DATA / "github_events.json").exists(), reason="benchmark data not present"
)
def test_github_event_lists_round_trip_exactly():
    events = json.loads((BENCH_DATA / "github_events.json").read_text(encoding="utf-8"))
    decoded = load_bytes(dump_bytes(events))
    # json.dumps sees key order and tells True from 1, which == does not.
    assert json.dumps(decoded) == json.dumps(events)

    record_lists = []

    def collect(value):
        if isinstance(value, list):
            if len(value) > 1 and all(
                type(d) is dict and d.keys() == value[0].keys() for d in value
            ):
                record_lists.append(value)
            for item in value:
                collect(item)
        elif isinstance(value, dict):
            for item in value.values():
                collect(item)

    collect(events)
    assert record_lists
    for records in record_lists:
        assert body(records)[0] == 0x13
