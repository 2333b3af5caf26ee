"""How code that uses pytolve reads to a type checker; `mypy --strict` passes on this file.

The lines marked `type: ignore` are misuses that the stubs must reject: under --strict an
ignore that is not needed is itself an error, so each one proves that the misuse is caught.
"""

from __future__ import annotations

import dataclasses
import datetime
import decimal
from collections.abc import Callable
from typing import Any

import pytolve
from pytolve import CustomType, DeserializationError, SerializationError, TolveError


@dataclasses.dataclass
class Point:
    x: int
    y: int


def point_to_list(p: Point) -> list[int]:
    return [p.x, p.y]


def list_to_point(items: Any) -> Point:
    return Point(*items)


def round_trip(value: object) -> Any:
    blob: bytes = pytolve.dump_bytes(value, serialize_dates=True)
    return pytolve.load_bytes(memoryview(blob), use_tuples=False, stop_gc=True)


writers = {
    Point: CustomType(identifier="point", converter=point_to_list),
    decimal.Decimal: CustomType("decimal", str, include_subclasses=True),
}
blob = pytolve.dump_bytes([Point(1, 2), decimal.Decimal("1.5")], custom_types=writers)
readers: dict[str, Callable[[Any], Any]] = {"point": list_to_point, "decimal": decimal.Decimal}
points = pytolve.load_bytes(bytearray(blob), custom_types=readers, ignore_extra_data=True)
when = round_trip(datetime.datetime(2026, 1, 2))

try:
    pytolve.load_bytes(b"<o>")
except DeserializationError as error:
    reason: str = str(error)
except TolveError:
    pass
assert issubclass(SerializationError, ValueError)
version: str = pytolve.__version__

print(points, when, version)


def misuses(blob: bytes) -> None:
    """Never called: what the stubs refuse."""
    pytolve.load_bytes("text")  # type: ignore
    pytolve.dump_bytes(1, {})  # type: ignore
    pytolve.load_bytes(blob, True)  # type: ignore
    pytolve.dump_bytes(1, custom_types={Point: point_to_list})  # type: ignore
    pytolve.load_bytes(blob, custom_types={"point": 5})  # type: ignore
    pytolve.dump_bytes(1, stop_gc=True)  # type: ignore
    CustomType("id", 5)  # type: ignore
