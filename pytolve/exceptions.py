"""Exceptions raised by pytolve."""

__all__ = ["TolveError", "SerializationError", "DeserializationError"]


class TolveError(Exception):
    """Base class of every error that pytolve raises for a value or an input."""


class SerializationError(TolveError, ValueError):
    """A value cannot be written in the tolve format."""


class DeserializationError(TolveError, ValueError):
    """An input is not a valid tolve buffer, or cannot be turned back into a value."""
