"""pytolve: compact binary serialization of Python values in the tolve format."""

from pytolve._pytolve import dump_bytes, load_bytes
from pytolve.exceptions import DeserializationError, SerializationError, TolveError
from pytolve.serialize.settings import CustomType

__all__ = [
    "CustomType",
    "DeserializationError",
    "SerializationError",
    "TolveError",
    "dump_bytes",
    "load_bytes",
]

__version__ = "0.1.0"
