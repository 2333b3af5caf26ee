import pytolve


def test_record_list_round_trips_with_keys_written_once():
    value = [{"id": 1, "name": "a"}, {"id": 2, "name": "b"}]
    encoded = pytolve.dump_bytes(value)
    assert encoded == bytes.fromhex(
        "3c 6f 3e 13 02 02 12 02 69 64 1f 12 04 6e 61 6d 65 12 01 61 20 12 01 62"
    )
    assert pytolve.load_bytes(encoded) == value
