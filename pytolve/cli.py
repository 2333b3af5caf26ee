"""The `pytolve` command: encode, decode, inspect, stats and bench.

Every failure that comes from the input or the command line is one line on stderr,
``pytolve: error: ...``, and a non-zero exit status; a traceback means a bug in pytolve.
"""

from __future__ import annotations

import argparse
import base64
import importlib
import json
import math
import os
import pickle
import signal
import struct
import sys
from collections.abc import Callable, Sequence
from typing import IO, Any, Final, NoReturn

from pytolve import __version__
from pytolve._inspect import KIND_ORDER, CustomValue, FormatError, Node, Walk, pointer_savings, walk
from pytolve._pytolve import dump_bytes, load_bytes
from pytolve.exceptions import DeserializationError, TolveError
from pytolve.serialize.settings import CustomType

__all__ = ["TaggedJson", "main", "to_json"]

# Exit statuses: 1 for bad input or a failed operation, 2 for a bad command line (argparse).
EXIT_ERROR: Final = 1

# Keys of the one-key objects by which tagged JSON writes what JSON cannot hold.
TAG_BYTES: Final = "$bytes"
TAG_TUPLE: Final = "$tuple"
TAG_FLOAT: Final = "$float"
TAG_DICT: Final = "$dict"
TAG_CUSTOM: Final = "$custom"
TAGS: Final = frozenset({TAG_BYTES, TAG_TUPLE, TAG_FLOAT, TAG_DICT, TAG_CUSTOM})

_CANONICAL_NAN: Final = 0x7FF8000000000000


class CliError(Exception):
    """A failure to report as one line, without a traceback."""


# -- JSON both ways -------------------------------------------------------------------------


def _float_tag(value: float) -> str:
    if value == math.inf:
        return "inf"
    if value == -math.inf:
        return "-inf"
    bits = struct.unpack(">Q", struct.pack(">d", value))[0]
    # Every NaN comes back bit for bit: the canonical one by name, others with their pattern.
    return "nan" if bits == _CANONICAL_NAN else f"nan:{bits:016x}"


def _float_from_tag(text: object) -> float:
    if text == "inf":
        return math.inf
    if text == "-inf":
        return -math.inf
    if text == "nan":
        return math.nan
    if isinstance(text, str) and text.startswith("nan:") and len(text) == 20:
        try:
            value: float = struct.unpack(">d", bytes.fromhex(text[4:]))[0]
        except ValueError:
            value = 0.0
        if math.isnan(value):
            return value
    raise ValueError(f'"$float" must be "inf", "-inf", "nan" or "nan:<16 hex digits>", not {text!r}')


def _describe(value: object) -> str:
    if isinstance(value, float):
        return f"the float {value!r}"
    if isinstance(value, dict):
        return "a dict with a key that is not a str"
    if isinstance(value, CustomValue):
        return f"a custom-type value with identifier {value.identifier!r}"
    return f"a {type(value).__name__}"


def to_json(value: Any, *, tagged: bool = False, path: str = "$") -> Any:
    """`value` made of what JSON holds, or `CliError` naming the first value it cannot hold.

    With `tagged`, bytes, tuples, non-finite floats, dicts with keys other than str and
    custom-type values become one-key objects (`{"$bytes": base64}`, `{"$tuple": [...]}`,
    `{"$float": "nan"}`, `{"$dict": [[key, value], ...]}`, `{"$custom": [identifier, payload]}`),
    which `TaggedJson` turns back.
    """
    if value is None or isinstance(value, (bool, int, str)):
        return value
    if isinstance(value, float):
        if math.isfinite(value):
            return value
        if tagged:
            return {TAG_FLOAT: _float_tag(value)}
    elif isinstance(value, list):
        return [to_json(item, tagged=tagged, path=f"{path}[{i}]") for i, item in enumerate(value)]
    elif isinstance(value, dict):
        plain = all(type(key) is str for key in value)
        # A lone key that looks like a tag would read back as the tagged value: wrap it too.
        if plain and not (tagged and len(value) == 1 and next(iter(value)) in TAGS):
            return {key: to_json(item, tagged=tagged, path=f"{path}[{key!r}]") for key, item in value.items()}
        if tagged:
            pairs = []
            for i, (key, item) in enumerate(value.items()):
                pairs.append(
                    [
                        to_json(key, tagged=True, path=f"{path}.key{i}"),
                        to_json(item, tagged=True, path=f"{path}[{key!r}]"),
                    ]
                )
            return {TAG_DICT: pairs}
    elif isinstance(value, tuple):
        if tagged:
            return {
                TAG_TUPLE: [to_json(item, tagged=True, path=f"{path}[{i}]") for i, item in enumerate(value)]
            }
    elif isinstance(value, (bytes, bytearray)):
        if tagged:
            return {TAG_BYTES: base64.b64encode(value).decode("ascii")}
    elif isinstance(value, CustomValue):
        if tagged:
            return {
                TAG_CUSTOM: [
                    to_json(value.identifier, tagged=True, path=f"{path}.identifier"),
                    to_json(value.payload, tagged=True, path=f"{path}.payload"),
                ]
            }
    else:
        raise CliError(f"{path} is {_describe(value)}, which has no JSON form")
    raise CliError(
        f"{path} is {_describe(value)}, which JSON cannot hold; --tagged writes it as a tagged object"
    )


class TaggedJson:
    """`json.loads` object hook that reads back what `to_json(..., tagged=True)` wrote.

    A `{"$custom": [identifier, payload]}` becomes an instance of a class made for its
    identifier; `custom_types` registers those classes so that `dump_bytes` writes each one
    back as the same identifier and payload.
    """

    def __init__(self) -> None:
        self._classes: dict[str, type[_Custom]] = {}

    @property
    def custom_types(self) -> dict[type[Any], CustomType]:
        return {cls: CustomType(cls.identifier, _payload_of) for cls in self._classes.values()}

    def __call__(self, obj: dict[str, Any]) -> Any:
        if len(obj) != 1:
            return obj
        ((key, item),) = obj.items()
        if key == TAG_BYTES:
            if not isinstance(item, str):
                raise ValueError('"$bytes" must hold a base64 string')
            return base64.b64decode(item, validate=True)
        if key == TAG_TUPLE:
            if not isinstance(item, list):
                raise ValueError('"$tuple" must hold a list')
            return tuple(item)
        if key == TAG_FLOAT:
            return _float_from_tag(item)
        if key == TAG_DICT:
            if not isinstance(item, list) or not all(isinstance(p, list) and len(p) == 2 for p in item):
                raise ValueError('"$dict" must hold a list of [key, value] pairs')
            result: dict[Any, Any] = {}
            for k, v in item:
                try:
                    result[k] = v
                except TypeError:
                    raise ValueError(f'"$dict" key of type {type(k).__name__} cannot be a key') from None
            return result
        if key == TAG_CUSTOM:
            if not isinstance(item, list) or len(item) != 2:
                raise ValueError('"$custom" must hold [identifier, payload]')
            identifier, payload = item
            cls = self._classes.get(repr(identifier))
            if cls is None:
                cls = type("Custom", (_Custom,), {"__slots__": (), "identifier": identifier})
                self._classes[repr(identifier)] = cls
            return cls(payload)
        return obj


class _Custom:
    """A custom-type value read from tagged JSON, kept as it was written."""

    __slots__ = ("payload",)
    identifier: Any

    def __init__(self, payload: Any) -> None:
        self.payload = payload


def _payload_of(value: _Custom) -> Any:
    return value.payload


# -- reading and writing files ---------------------------------------------------------------


def _read(path: str) -> bytes:
    if path == "-":
        return sys.stdin.buffer.read()
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError as error:
        raise CliError(f"cannot read {path}: {error.strerror or error}") from None


def _write(path: str | None, data: bytes, *, binary: bool) -> None:
    if path is None or path == "-":
        if binary and sys.stdout.isatty():
            raise CliError("refusing to write binary tolve data to a terminal; use -o FILE or a redirection")
        sys.stdout.buffer.write(data)
        sys.stdout.buffer.flush()
        return
    try:
        with open(path, "wb") as f:
            f.write(data)
    except OSError as error:
        raise CliError(f"cannot write {path}: {error.strerror or error}") from None


def _name(path: str) -> str:
    return "<stdin>" if path == "-" else path


def _parse_json(data: bytes, path: str, *, lines: bool, hook: TaggedJson | None = None) -> Any:
    try:
        text = data.decode("utf-8-sig")
    except UnicodeDecodeError as error:
        raise CliError(f"{_name(path)} is not UTF-8 text (byte {error.start})") from None
    try:
        if not lines:
            return json.loads(text, object_hook=hook)
        values = []
        for number, line in enumerate(text.splitlines(), 1):
            if line.strip():
                try:
                    values.append(json.loads(line, object_hook=hook))
                except json.JSONDecodeError as error:
                    raise CliError(
                        f"{_name(path)}, line {number}: invalid JSON: {error.msg} (column {error.colno})"
                    ) from None
        return values
    except json.JSONDecodeError as error:
        raise CliError(
            f"{_name(path)}: invalid JSON: {error.msg} (line {error.lineno}, column {error.colno})"
        ) from None
    except (ValueError, TypeError) as error:  # a malformed tagged object, or a refused number
        raise CliError(f"{_name(path)}: {error}") from None
    except RecursionError:
        raise CliError(f"{_name(path)}: nested too deeply to read") from None


def _is_lines(path: str, flag: bool | None) -> bool:
    if flag is not None:
        return flag
    return path.endswith((".jsonl", ".ndjson"))


def _load_tolve(data: bytes, path: str, *, ignore_extra_data: bool = False) -> Any:
    try:
        return load_bytes(data, ignore_extra_data=ignore_extra_data)
    except (TolveError, TypeError, RecursionError, MemoryError) as error:
        raise CliError(f"{_name(path)} is not a readable tolve buffer: {_one_line(error)}") from None


def _one_line(error: BaseException) -> str:
    text = str(error) or type(error).__name__
    return text.splitlines()[0]


# -- encode and decode -----------------------------------------------------------------------


def cmd_encode(args: argparse.Namespace) -> int:
    hook = TaggedJson() if args.tagged else None
    value = _parse_json(_read(args.input), args.input, lines=_is_lines(args.input, args.lines), hook=hook)
    try:
        encoded = dump_bytes(value, custom_types=hook.custom_types if hook else {})
    except (TolveError, RecursionError) as error:
        raise CliError(f"cannot encode {_name(args.input)}: {_one_line(error)}") from None
    _write(args.output, encoded, binary=True)
    return 0


def _load_keeping_custom_values(data: bytes, path: str, *, ignore_extra_data: bool) -> Any:
    try:
        return load_bytes(data, ignore_extra_data=ignore_extra_data)
    except DeserializationError as error:
        if not str(error).startswith("unknown custom type"):
            raise CliError(f"{_name(path)} is not a readable tolve buffer: {_one_line(error)}") from None
    except (TypeError, RecursionError, MemoryError) as error:
        raise CliError(f"{_name(path)} is not a readable tolve buffer: {_one_line(error)}") from None
    # Custom values need the reader functions of the program that wrote them; without them
    # the walker keeps each one as its identifier and payload.
    try:
        result = walk(data)
    except FormatError as error:
        raise CliError(f"{_name(path)} is not a readable tolve buffer: {error.message}") from None
    if result.extra and not ignore_extra_data:
        raise CliError(
            f"{_name(path)} is not a readable tolve buffer: Unexpected extra data, from position "
            f"{result.end}. If you want to ignore it use the flag `ignore_extra_data`"
        )
    return result.value


def cmd_decode(args: argparse.Namespace) -> int:
    value = _load_keeping_custom_values(
        _read(args.input), args.input, ignore_extra_data=args.ignore_extra_data
    )
    if args.lines and not isinstance(value, list):
        kind = type(value).__name__
        raise CliError(f"--lines needs a list at the root of {_name(args.input)}, not a value of type {kind}")
    items = value if args.lines else [value]
    out = []
    for i, item in enumerate(items):
        try:
            ready = to_json(item, tagged=args.tagged, path=f"$[{i}]" if args.lines else "$")
            text = json.dumps(
                ready, indent=None if args.lines else args.indent, ensure_ascii=False, allow_nan=False
            )
        except RecursionError:
            raise CliError("the value is nested too deeply to write as JSON") from None
        out.append(text + "\n")
    _write(args.output, "".join(out).encode("utf-8"), binary=False)
    return 0


# -- inspect ---------------------------------------------------------------------------------

_STYLES: Final = {
    "offset": "2",
    "name": "36",
    "container": "1;36",
    "string": "32",
    "number": "33",
    "pointer": "35",
    "label": "34",
    "note": "2",
    "error": "1;31",
}

_CONTAINERS: Final = frozenset(
    {"list", "packed list", "dict", "str-key dict", "structured list", "custom", "row"}
)


class _Painter:
    def __init__(self, enabled: bool) -> None:
        self.enabled = enabled

    def __call__(self, style: str, text: str) -> str:
        if not self.enabled or not text:
            return text
        return f"\x1b[{_STYLES[style]}m{text}\x1b[0m"


def _use_colour(choice: str, stream: IO[str]) -> bool:
    if choice == "always":
        return True
    if choice == "never":
        return False
    return stream.isatty() and not os.environ.get("NO_COLOR")


def _node_line(node: Node, data: bytes, width: int, paint: _Painter) -> str:
    tag = "  " if node.name == "row" else f"{data[node.offset]:02x}"
    head = []
    if node.label is not None:
        head.append(paint("label", f"{node.label}:"))
    head.append(paint("container" if node.name in _CONTAINERS else "name", node.name))
    if node.pointer is not None:
        head.append(paint("pointer", node.detail))
    elif node.string is not None:
        head.append(paint("string", node.detail))
        head.append(paint("note", f"[#{node.entered}]"))
    elif node.detail:
        head.append(paint("number" if node.kind in ("integers", "floats") else "note", node.detail))
    return (
        f"{paint('offset', f'{node.offset:>{width}}')} {paint('offset', tag)} {'  ' * node.depth}"
        + " ".join(head)
    )


def _render(result: Walk, data: bytes, max_depth: int | None, paint: _Painter, out: IO[str]) -> None:
    width = max(6, len(str(len(data))))
    out.write(
        f"{paint('offset', f'{0:>{width}}')} {paint('offset', '3c')} {paint('name', 'header')} "
        f"{paint('note', data[:3].hex(' '))}\n"
    )
    nodes = result.nodes
    for i, node in enumerate(nodes):
        if max_depth is not None and node.depth > max_depth:
            continue
        line = _node_line(node, data, width, paint)
        if (
            max_depth is not None
            and node.depth == max_depth
            and i + 1 < len(nodes)
            and nodes[i + 1].depth > node.depth
        ):
            line += " " + paint("note", "…")
        out.write(line + "\n")


def _walk_error(path: str, error: FormatError) -> CliError:
    if error.limit:  # perhaps readable, but beyond what the walker builds
        return CliError(f"cannot inspect {_name(path)}: {error}")
    return CliError(f"{_name(path)} is not a readable tolve buffer: {error}")


def cmd_inspect(args: argparse.Namespace) -> int:
    data = _read(args.input)
    paint = _Painter(_use_colour(args.color, sys.stdout))
    if len(data) < 3:
        raise CliError(f"{_name(args.input)} is too short for a tolve buffer ({len(data)} bytes)")
    try:
        result = walk(data)
    except FormatError as error:
        if error.partial is not None:
            _render(error.partial, data, args.max_depth, paint, sys.stdout)
        sys.stdout.flush()
        raise _walk_error(args.input, error) from None
    _render(result, data, args.max_depth, paint, sys.stdout)
    width = max(6, len(str(len(data))))
    if result.extra:
        note = f"{result.extra} bytes after the root value"
        note += " (load_bytes refuses them unless ignore_extra_data is set)"
        offset = paint("offset", f"{result.end:>{width}}")
        sys.stdout.write(f"{offset}    {paint('error', 'extra data')} {paint('note', note)}\n")
    sys.stdout.write(
        paint(
            "note",
            f"{len(data)} bytes, {len(result.nodes)} entries, "
            f"{len(result.strings)} strings in the pointer table\n",
        )
    )
    return 0


# -- stats -----------------------------------------------------------------------------------


def _comparisons(value: Any) -> dict[str, int | str]:
    sizes: dict[str, int | str] = {}
    try:
        sizes["json"] = len(json.dumps(to_json(value), ensure_ascii=False, separators=(",", ":")).encode())
    except (CliError, ValueError, RecursionError) as error:
        sizes["json"] = f"n/a: {error}"
    try:
        msgpack = importlib.import_module("msgpack")
    except ImportError:
        sizes["msgpack"] = "not installed"
    else:
        try:
            sizes["msgpack"] = len(msgpack.packb(value, use_bin_type=True))
        except Exception as error:  # msgpack refuses big integers and unknown types
            sizes["msgpack"] = f"n/a: {_one_line(error)}"
    try:
        sizes["pickle"] = len(pickle.dumps(value, protocol=5))
    except (pickle.PicklingError, RecursionError) as error:
        sizes["pickle"] = f"n/a: {_one_line(error)}"
    return sizes


def collect_stats(data: bytes, path: str = "-") -> dict[str, Any]:
    """Where the bytes of a tolve buffer go, as a dict that `stats --json` prints."""
    try:
        result = walk(data)
    except FormatError as error:
        raise _walk_error(path, error) from None
    kinds = dict.fromkeys(KIND_ORDER, 0)
    kinds["header"] = 3
    kinds["extra data"] = result.extra
    for node in result.nodes:
        kinds[node.kind] += node.size
    full = [n for n in result.nodes if n.entered is not None]
    pointers = [n for n in result.nodes if n.pointer is not None]
    savings = pointer_savings(result)
    top = sorted(savings, key=lambda s: (-s[2], s[0]))[:5]
    stats: dict[str, Any] = {
        "size": len(data),
        "by_kind": {k: v for k, v in kinds.items() if v},
        "strings": {
            "in_full": len(full),
            "in_full_bytes": sum(n.size for n in full),
            "pointers": len(pointers),
            "pointer_bytes": sum(n.size for n in pointers),
            "bytes_saved": sum(s[2] for s in savings),
            "most_shared": [
                {"string": result.strings[i], "pointers": count, "bytes_saved": saved}
                for i, count, saved in top
            ],
        },
    }
    try:
        value = load_bytes(data, ignore_extra_data=True)
    except (TolveError, TypeError, RecursionError, MemoryError) as error:
        reason = _one_line(error)
        if reason.startswith("unknown custom type"):
            reason = (
                "it holds custom-type values, which other formats would write through their own converters"
            )
        stats["compared"] = {"note": f"not compared: {reason}"}
    else:
        stats["compared"] = {"tolve": len(data) - result.extra, **_comparisons(value)}
    return stats


def _render_stats(stats: dict[str, Any], path: str, out: IO[str]) -> None:
    size = stats["size"]
    out.write(f"{_name(path)}: {size} bytes\n\nbytes by kind of value\n")
    for kind, count in stats["by_kind"].items():
        out.write(f"  {kind:<18}{count:>10}  {100 * count / size:5.1f}%\n")
    s = stats["strings"]
    out.write(
        "\nstring table\n"
        f"  {'strings in full':<18}{s['in_full']:>10}  ({s['in_full_bytes']} bytes)\n"
        f"  {'pointers':<18}{s['pointers']:>10}  ({s['pointer_bytes']} bytes)\n"
        f"  {'bytes saved':<18}{s['bytes_saved']:>10}  by writing repeats as pointers\n"
    )
    for entry in s["most_shared"]:
        text = entry["string"] if len(entry["string"]) <= 30 else entry["string"][:30] + "…"
        out.write(f"    {text!r}: {entry['pointers']} pointers, {entry['bytes_saved']} bytes saved\n")
    out.write("\nsize beside other formats\n")
    compared = stats["compared"]
    if "note" in compared:
        out.write(f"  {compared['note']}\n")
        return
    tolve = compared["tolve"]
    for name, figure in compared.items():
        label = {"json": "json (compact)", "pickle": "pickle (5)"}.get(name, name)
        if isinstance(figure, int):
            out.write(f"  {label:<18}{figure:>10}  {figure / tolve:5.2f}×\n")
        else:
            out.write(f"  {label:<18}{'–':>10}  {figure}\n")


def cmd_stats(args: argparse.Namespace) -> int:
    stats = collect_stats(_read(args.input), args.input)
    if args.json:
        sys.stdout.write(json.dumps(stats, indent=2, ensure_ascii=False) + "\n")
    else:
        _render_stats(stats, args.input, sys.stdout)
    return 0


# -- bench -----------------------------------------------------------------------------------


def _read_value(path: str) -> Any:
    data = _read(path)
    if path.endswith((".json", ".jsonl", ".ndjson")):
        return _parse_json(data, path, lines=_is_lines(path, None))
    return _load_tolve(data, path)


def cmd_bench(args: argparse.Namespace) -> int:
    from pytolve import _benchmark

    datasets = {os.path.basename(path): _read_value(path) for path in args.files}
    codecs = _benchmark.available_codecs(args.codecs.split(",") if args.codecs else None)
    progress: Callable[[str], None] | None = None
    if not args.quiet:
        progress = lambda message: print(message, file=sys.stderr, flush=True)  # noqa: E731
    results = _benchmark.run(datasets, args.rounds, codecs, memory=not args.no_memory, progress=progress)
    report = _benchmark.render_markdown(results, details=not args.summary)
    _write(args.output, report.encode("utf-8"), binary=False)
    return 0


# -- the parser ------------------------------------------------------------------------------


class _Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        # One line, like every other error, with a pointer to the help.
        self.exit(2, f"{self.prog}: error: {message} (see {self.prog} --help)\n")


def _depth(text: str) -> int:
    value = int(text)
    if value < 0:
        raise argparse.ArgumentTypeError("must be 0 or more")
    return value


def _positive(text: str) -> int:
    value = int(text)
    if value < 1:
        raise argparse.ArgumentTypeError("must be 1 or more")
    return value


def build_parser() -> argparse.ArgumentParser:
    parser = _Parser(
        prog="pytolve",
        description="Encode, decode and look inside tolve buffers.",
        epilog="FILE may be - (the default) for standard input.",
    )
    parser.add_argument("--version", action="version", version=f"pytolve {__version__}")
    sub = parser.add_subparsers(dest="command", required=True, metavar="COMMAND", parser_class=_Parser)

    p = sub.add_parser("encode", help="JSON or JSON Lines in, tolve out")
    p.add_argument("input", nargs="?", default="-", metavar="FILE", help="JSON input (default: stdin)")
    p.add_argument("-o", "--output", metavar="FILE", help="tolve output (default: stdout, never a terminal)")
    lines = p.add_mutually_exclusive_group()
    lines.add_argument(
        "--lines",
        action="store_true",
        default=None,
        help="the input is JSON Lines: encode a list of its values (default for .jsonl, .ndjson)",
    )
    lines.add_argument(
        "--no-lines", dest="lines", action="store_false", help="the input is one JSON document"
    )
    p.add_argument(
        "--tagged",
        action="store_true",
        help='read {"$bytes": ...}, {"$tuple": ...}, {"$float": ...}, {"$dict": ...} and {"$custom": ...} '
        "back into the values they stand for",
    )
    p.set_defaults(run=cmd_encode)

    p = sub.add_parser("decode", help="tolve in, JSON out")
    p.add_argument("input", nargs="?", default="-", metavar="FILE", help="tolve input (default: stdin)")
    p.add_argument("-o", "--output", metavar="FILE", help="JSON output (default: stdout)")
    p.add_argument("--indent", type=_depth, metavar="N", help="indent by N spaces (default: one line)")
    p.add_argument("--lines", action="store_true", help="write the items of the root list as JSON Lines")
    p.add_argument(
        "--tagged",
        action="store_true",
        help="write bytes, tuples, non-finite floats, non-str keys and custom-type values as "
        "tagged objects instead of refusing them",
    )
    p.add_argument("--ignore-extra-data", action="store_true", help="accept bytes after the root value")
    p.set_defaults(run=cmd_decode)

    p = sub.add_parser("inspect", help="annotated view of a tolve buffer")
    p.add_argument("input", nargs="?", default="-", metavar="FILE", help="tolve input (default: stdin)")
    p.add_argument("--max-depth", type=_depth, metavar="N", help="hide what is nested deeper than N")
    p.add_argument(
        "--color",
        "--colour",
        choices=("auto", "always", "never"),
        default="auto",
        help="colours: auto (the default) uses them when stdout is a terminal",
    )
    p.set_defaults(run=cmd_inspect)

    p = sub.add_parser("stats", help="where the bytes of a tolve buffer go")
    p.add_argument("input", nargs="?", default="-", metavar="FILE", help="tolve input (default: stdin)")
    p.add_argument("--json", action="store_true", help="print the figures as JSON")
    p.set_defaults(run=cmd_stats)

    p = sub.add_parser("bench", help="time tolve against its peers on given files")
    p.add_argument("files", nargs="+", metavar="FILE", help=".json, .jsonl or tolve files")
    p.add_argument(
        "--rounds", type=_positive, default=10, metavar="N", help="interleaved rounds (default: 10)"
    )
    p.add_argument("--codecs", metavar="LIST", help="comma-separated peers to keep, e.g. msgpack,pickle")
    p.add_argument("--no-memory", action="store_true", help="skip the peak-memory measurements")
    p.add_argument("--summary", action="store_true", help="only the summary table")
    p.add_argument("-o", "--output", metavar="FILE", help="Markdown report (default: stdout)")
    p.add_argument("-q", "--quiet", action="store_true", help="no progress on stderr")
    p.set_defaults(run=cmd_bench)
    return parser


def main(argv: Sequence[str] | None = None) -> int:
    args = build_parser().parse_args(argv)
    # Integers are exact in both formats; the interpreter's guard on long decimal strings
    # would otherwise refuse to read or write one.
    digits_limit = sys.get_int_max_str_digits()
    sys.set_int_max_str_digits(0)
    try:
        status: int = args.run(args)
        return status
    except CliError as error:
        sys.stdout.flush()
        print(f"pytolve: error: {error}", file=sys.stderr)
        return EXIT_ERROR
    except BrokenPipeError:
        # The reader went away (`pytolve inspect big.tolve | head`): stop quietly.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        return 128 + signal.SIGPIPE
    except KeyboardInterrupt:
        return 128 + signal.SIGINT
    finally:
        # main() is also called in-process (tests, embedding): leave the guard as found.
        sys.set_int_max_str_digits(digits_limit)


if __name__ == "__main__":
    sys.exit(main())
