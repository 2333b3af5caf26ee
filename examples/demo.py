"""Dumps a sample value, loads it back and compares its size with json and pickle."""

import json
import pickle

import pytolve

sample = {
    "users": [
        {"id": i, "name": f"user{i % 7}", "active": i % 3 != 0, "tags": ["a", "b"], "score": i * 1.5}
        for i in range(50)
    ],
    "flags": [True, False] * 20,
    "missing": [None] * 10,
    "blob": b"\x00\x01\x02",
    "big": 2**100,
}

encoded = pytolve.dump_bytes(sample)
decoded = pytolve.load_bytes(encoded)
assert decoded == sample, "round trip changed the value"

json_size = len(json.dumps({k: v for k, v in sample.items() if k != "blob"}, separators=(",", ":")))
print(f"tolve : {len(encoded):6d} bytes")
print(f"json  : {json_size:6d} bytes (without the bytes field, which json cannot hold)")
print(f"pickle: {len(pickle.dumps(sample, protocol=5)):6d} bytes")
print("round trip: ok")
