"""Dicts are read and built in place where the interpreter's layout allows: whatever the storage
of a dict, its encoding is that of an equal dict built key by key, and decoded dicts behave like
any other."""

import gc
import weakref

import pytest

from pytolve import dump_bytes, load_bytes


def rebuilt(d: dict) -> dict:
    """An equal dict with the same key order, built one key at a time."""
    fresh = {}
    for k, v in d.items():
        fresh[k] = v
    return fresh


def with_holes() -> dict:
    d = {f"k{i}": i for i in range(12)}
    for i in range(0, 12, 3):
        del d[f"k{i}"]
    return d


def str_keys_after_a_non_str_key() -> dict:
    d = {"a": 1, 2: "two", "b": 3}
    del d[2]  # the table keeps the general layout although every key is a str again
    return d


def instance_dict() -> dict:
    class Point:
        def __init__(self) -> None:
            self.x = 1
            self.y = "y"

    return Point().__dict__


def presized_by_the_decoder() -> dict:
    return load_bytes(dump_bytes({f"key{i}": i for i in range(12)}))


def records_with_holes() -> list:
    rows = [{"id": i, "name": f"n{i}", "gone": None} for i in range(4)]
    for row in rows:
        del row["gone"]
    return rows


def records_with_a_shuffled_row() -> list:
    rows = [{"id": i, "name": f"n{i}", "tags": [i]} for i in range(4)]
    rows[2] = {"tags": [2], "name": "n2", "id": 2}
    return rows


@pytest.mark.parametrize(
    "make",
    [
        pytest.param(with_holes, id="a dict with deleted entries"),
        pytest.param(str_keys_after_a_non_str_key, id="str keys in a table that once held an int key"),
        pytest.param(instance_dict, id="an instance's attribute dict"),
        pytest.param(presized_by_the_decoder, id="a dict the decoder built at its final size"),
    ],
)
def test_a_dict_encodes_like_an_equal_dict_built_key_by_key(make):
    d = make()
    assert dump_bytes(d) == dump_bytes(rebuilt(d))
    assert dump_bytes([d, d]) == dump_bytes([rebuilt(d), rebuilt(d)])


@pytest.mark.parametrize(
    "make",
    [
        pytest.param(records_with_holes, id="records with deleted entries"),
        pytest.param(records_with_a_shuffled_row, id="records where one row has another key order"),
    ],
)
def test_a_list_of_records_encodes_like_records_built_key_by_key(make):
    rows = make()
    expected = dump_bytes([rebuilt(r) for r in rows])
    assert dump_bytes(rows) == expected
    assert load_bytes(expected) == rows


@pytest.mark.parametrize("n_keys", [2, 12], ids=["small records", "records of twelve keys"])
def test_decoded_records_are_tracked_by_the_collector_exactly_when_they_hold_containers(n_keys):
    rows = [{f"k{j}": i for j in range(n_keys)} for i in range(3)]
    rows[1]["k1"] = [1, 2]
    decoded = load_bytes(dump_bytes(rows))
    assert decoded == rows
    assert [gc.is_tracked(d) for d in decoded] == [False, True, False]


def test_a_cycle_through_a_decoded_record_is_collected():
    class Node:
        pass

    decoded = load_bytes(dump_bytes([{"a": [], "b": 1}, {"a": [], "b": 2}]))
    record = decoded[1]
    node = Node()
    node.back = record
    record["a"].append(node)
    alive = weakref.ref(node)
    del decoded, record, node
    gc.collect()
    assert alive() is None


def test_decoded_records_share_their_key_objects_and_accept_new_keys():
    decoded = load_bytes(dump_bytes([{"id": i, "name": "x"} for i in range(3)]))
    keys = [list(d) for d in decoded]
    assert all(a is b for a, b in zip(keys[0], keys[2]))
    decoded[2]["extra"] = 1
    del decoded[1]["id"]
    assert decoded[2] == {"id": 2, "name": "x", "extra": 1}
    assert decoded[1] == {"name": "x"}
    assert decoded[0] == {"id": 0, "name": "x"}


@pytest.mark.parametrize("n_keys", [3, 20, 300], ids=["few keys", "more keys than fit on the stack", "more keys than a template takes"])
def test_repeated_key_sets_decode_to_equal_independent_dicts(n_keys):
    # Not a list of records (one dict in between breaks it), so each dict is read on its own.
    value = {"a": [{f"k{j}": [i] if j == 1 else i for j in range(n_keys)} for i in range(4)] + [1]}
    decoded = load_bytes(dump_bytes(value))
    assert decoded == value
    rows = decoded["a"][:4]
    assert [gc.is_tracked(d) for d in rows] == [True] * 4
    rows[0]["k0"] = "changed"
    assert rows[1]["k0"] == 1


def test_a_key_read_twice_in_one_dict_keeps_the_last_value_every_time():
    one = bytes.fromhex("10 02 02 fe 61 1f fe 00 20")  # {"a": 1, "a": 2} with the key as a pointer
    again = bytes.fromhex("10 02 fe 00 1f fe 00 20")
    data = bytes.fromhex("3c 6f 3e 0d 03") + one + again + again
    assert load_bytes(data) == [{"a": 2}, {"a": 2}, {"a": 2}]
