"""The native codec. Both functions hold the interpreter lock for the whole call."""

from collections.abc import Buffer, Callable
from typing import Any

from pytolve.serialize.settings import CustomType

def dump_bytes(
    obj: object,
    *,
    custom_types: dict[type[Any], CustomType] = ...,
    serialize_dates: bool = ...,
    allow_non_string_keys: bool = ...,
) -> bytes:
    """Encodes `obj` as a tolve buffer: the header b"<o>" and the value."""

def load_bytes(
    buffer: Buffer,
    *,
    custom_types: dict[Any, Callable[[Any], Any]] = ...,
    use_tuples: bool = ...,
    stop_gc: bool = ...,
    ignore_extra_data: bool = ...,
) -> Any:
    """Decodes a tolve buffer from any bytes-like object."""
