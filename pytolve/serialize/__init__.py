"""Settings for writing tolve values."""

from pytolve.serialize.settings import CustomType

__all__ = ["CustomType"]
