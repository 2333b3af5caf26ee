"""Registration of user types for `dump_bytes`."""

from __future__ import annotations

from typing import Any, Callable

__all__ = ["CustomType"]


class CustomType:
    """How `dump_bytes` writes instances of one user type.

    `identifier` is written before each value so that `load_bytes` can find the
    matching reader callable; `converter` turns an instance into a value that
    tolve can encode; with `include_subclasses` set to ``True`` instances of
    subclasses match as well.
    """

    __slots__ = ("identifier", "converter", "include_subclasses")

    def __init__(
        self,
        identifier: Any,
        converter: Callable[[Any], Any],
        include_subclasses: bool = False,
    ) -> None:
        if not callable(converter):
            raise TypeError(f"converter must be callable, not {type(converter).__name__!r}")
        self.identifier = identifier
        self.converter = converter
        self.include_subclasses = include_subclasses

    def __repr__(self) -> str:
        return (
            f"CustomType(identifier={self.identifier!r}, converter={self.converter!r}, "
            f"include_subclasses={self.include_subclasses!r})"
        )
