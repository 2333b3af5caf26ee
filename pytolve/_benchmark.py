"""Side-by-side speed, size and memory measurements of tolve and other serializers.

Everything runs in one process and is interleaved round by round (every codec on every dataset
once per round), so that a slow moment of a shared machine spreads over all codecs instead of
landing on one. Times are per call; the minimum is the figure least disturbed by noise, the
median says what a typical call costs.

Used by ``benchmarks/run.py`` and by ``pytolve bench``::

    results = run({"data": value}, rounds=20)
    print(render_markdown(results))
"""

from __future__ import annotations

import gc
import importlib
import importlib.metadata
import json
import marshal
import pickle
import platform
import statistics
import sys
import time
import tracemalloc
from dataclasses import dataclass, field
from typing import Any, Callable, Iterable, Sequence

from pytolve import _pytolve

__all__ = [
    "Codec",
    "Measurement",
    "Results",
    "ScalingPoint",
    "available_codecs",
    "environment",
    "load_json_files",
    "render_markdown",
    "render_scaling_markdown",
    "run",
    "scaling",
    "scaling_datasets",
]

TOLVE = "tolve"


@dataclass(frozen=True)
class Codec:
    """One serializer: an encoder to bytes and a decoder back."""

    name: str
    encode: Callable[[Any], bytes]
    decode: Callable[[bytes], Any]
    version: str
    binary: bool = True


def _version(distribution: str) -> str:
    try:
        return importlib.metadata.version(distribution)
    except importlib.metadata.PackageNotFoundError:
        return "?"


def available_codecs(names: Iterable[str] | None = None) -> list[Codec]:
    """tolve and every peer that is importable here, tolve first.

    `names` keeps only the codecs named (tolve is always kept, since every ratio refers to it).
    """
    python = platform.python_version()
    codecs = [Codec(TOLVE, _pytolve.dump_bytes, _pytolve.load_bytes, _version("pytolve"))]

    def optional(module: str, make: Callable[[Any], Codec]) -> None:
        try:
            codecs.append(make(importlib.import_module(module)))
        except ImportError:
            pass

    optional("msgpack", lambda m: Codec("msgpack", m.packb, m.unpackb, _version("msgpack")))
    optional("ormsgpack", lambda m: Codec("ormsgpack", m.packb, m.unpackb, _version("ormsgpack")))
    optional("orjson", lambda m: Codec("orjson", m.dumps, m.loads, _version("orjson"), False))
    optional("cbor2", lambda m: Codec("cbor2", m.dumps, m.loads, _version("cbor2")))
    codecs.append(
        Codec("pickle", lambda v: pickle.dumps(v, protocol=5), pickle.loads, f"protocol 5 ({python})")
    )
    codecs.append(Codec("marshal", marshal.dumps, marshal.loads, f"version {marshal.version} ({python})"))
    codecs.append(
        Codec("json", lambda v: json.dumps(v).encode(), json.loads, f"stdlib ({python})", False)
    )
    if names is not None:
        wanted = set(names) | {TOLVE}
        codecs = [c for c in codecs if c.name in wanted]
    return codecs


def environment(codecs: Sequence[Codec]) -> dict[str, str]:
    """Date, interpreter and codec versions, for the header of a report."""
    info = {
        "date": time.strftime("%Y-%m-%d %H:%M %Z"),
        "python": f"{platform.python_implementation()} {platform.python_version()}",
        "machine": f"{platform.machine()}, {platform.system()}",
    }
    for codec in codecs:
        info[codec.name] = codec.version
    return info


def load_json_files(paths: Iterable[str]) -> dict[str, Any]:
    """Each JSON file's value, keyed by its file name."""
    import os

    datasets = {}
    for path in paths:
        with open(path, "rb") as f:
            datasets[os.path.basename(path)] = json.loads(f.read())
    return datasets


@dataclass
class Measurement:
    """One codec on one dataset. Times are seconds per call, memory is peak bytes."""

    codec: str
    dataset: str
    size: int | None = None
    encode_times: list[float] = field(default_factory=list)
    decode_times: list[float] = field(default_factory=list)
    encode_peak: int | None = None
    decode_peak: int | None = None
    round_trip: str = "ok"
    error: str | None = None  # why the codec cannot encode the dataset

    @property
    def ok(self) -> bool:
        return self.error is None

    @property
    def encode_min(self) -> float:
        return min(self.encode_times)

    @property
    def decode_min(self) -> float:
        return min(self.decode_times)

    @property
    def encode_median(self) -> float:
        return statistics.median(self.encode_times)

    @property
    def decode_median(self) -> float:
        return statistics.median(self.decode_times)


@dataclass
class Results:
    """Every measurement of one run, with the environment it ran in."""

    datasets: list[str]
    codecs: list[Codec]
    measurements: dict[tuple[str, str], Measurement]
    env: dict[str, str]
    rounds: int

    def get(self, dataset: str, codec: str) -> Measurement:
        return self.measurements[(dataset, codec)]

    def ratio(self, dataset: str, codec: str, figure: str) -> float | None:
        """The codec's figure divided by tolve's (above 1: tolve is faster or smaller)."""
        mine = self.get(dataset, codec)
        tolve = self.get(dataset, TOLVE)
        if not mine.ok or not tolve.ok:
            return None
        a, b = getattr(mine, figure), getattr(tolve, figure)
        if a is None or b is None or b == 0:
            return None
        return float(a / b)

    def fastest_peer(self, dataset: str, figure: str) -> tuple[str, float] | None:
        """The peer with the lowest figure on this dataset, and its ratio to tolve."""
        best = None
        for codec in self.codecs:
            if codec.name == TOLVE:
                continue
            r = self.ratio(dataset, codec.name, figure)
            if r is not None and (best is None or r < best[1]):
                best = (codec.name, r)
        return best


def _normalise(value: Any) -> Any:
    """Tuples as lists, for codecs that read every sequence back as a list."""
    if isinstance(value, (list, tuple)):
        return [_normalise(v) for v in value]
    if isinstance(value, dict):
        return {k: _normalise(v) for k, v in value.items()}
    return value


def _check_round_trip(value: Any, decoded: Any) -> str:
    try:
        if decoded == value:
            return "ok"
        if _normalise(decoded) == _normalise(value):
            return "ok, tuples read back as lists"
    except Exception as exc:  # comparison of exotic values
        return f"cannot compare: {type(exc).__name__}"
    return "differs"


def _calibrate(fn: Callable[[Any], Any], arg: Any, target: float) -> int:
    """Calls per sample so that one sample lasts about `target` seconds."""
    start = time.perf_counter()
    fn(arg)
    once = time.perf_counter() - start
    if once >= target:
        return 1
    loops = 1
    while True:
        start = time.perf_counter()
        for _ in range(loops):
            fn(arg)
        elapsed = time.perf_counter() - start
        if elapsed >= target / 4 or loops >= 1 << 20:
            return max(1, min(1 << 20, int(loops * target / max(elapsed, 1e-9))))
        loops *= 4


def _sample(fn: Callable[[Any], Any], arg: Any, loops: int) -> float:
    perf = time.perf_counter
    if loops == 1:
        start = perf()
        fn(arg)
        return perf() - start
    start = perf()
    for _ in range(loops):
        fn(arg)
    return (perf() - start) / loops


def _peak(fn: Callable[[Any], Any], arg: Any) -> int:
    """Peak memory of one call, as the interpreter's allocators see it (tracemalloc)."""
    gc.collect()
    tracemalloc.start()
    try:
        tracemalloc.reset_peak()
        base = tracemalloc.get_traced_memory()[0]
        result = fn(arg)
        peak = tracemalloc.get_traced_memory()[1] - base
        del result
    finally:
        tracemalloc.stop()
    return peak


def run(
    datasets: dict[str, Any],
    rounds: int = 20,
    codecs: Sequence[Codec] | None = None,
    *,
    sample_time: float = 0.002,
    memory: bool = True,
    progress: Callable[[str], None] | None = None,
) -> Results:
    """Measures every codec on every dataset, `rounds` samples per figure, interleaved.

    A codec that cannot encode a dataset is recorded with the error and skipped there; one
    whose decoded value differs from the original is still timed, and the difference noted.
    """
    if rounds < 1:
        raise ValueError("rounds must be at least 1")
    codecs = list(codecs) if codecs is not None else available_codecs()
    # Every ratio refers to tolve: it is always measured, and first.
    tolve = [c for c in codecs if c.name == TOLVE] or available_codecs([TOLVE])
    codecs = tolve[:1] + [c for c in codecs if c.name != TOLVE]
    say = progress or (lambda _msg: None)

    measurements: dict[tuple[str, str], Measurement] = {}
    encoded: dict[tuple[str, str], bytes] = {}
    loops: dict[tuple[str, str, str], int] = {}
    for ds_name, value in datasets.items():
        for codec in codecs:
            m = Measurement(codec.name, ds_name)
            measurements[(ds_name, codec.name)] = m
            try:
                blob = codec.encode(value)
            except Exception as exc:
                m.error = f"{type(exc).__name__}: {str(exc).splitlines()[0] if str(exc) else ''}"
                say(f"{codec.name} cannot encode {ds_name}: {m.error}")
                continue
            try:
                decoded = codec.decode(blob)
            except Exception as exc:
                m.error = f"cannot decode its own output: {type(exc).__name__}: {exc}"
                say(f"{codec.name} on {ds_name}: {m.error}")
                continue
            m.size = len(blob)
            m.round_trip = _check_round_trip(value, decoded)
            del decoded
            encoded[(ds_name, codec.name)] = blob
            loops[(ds_name, codec.name, "e")] = _calibrate(codec.encode, value, sample_time)
            loops[(ds_name, codec.name, "d")] = _calibrate(codec.decode, blob, sample_time)
            if memory:
                m.encode_peak = _peak(codec.encode, value)
                m.decode_peak = _peak(codec.decode, blob)

    for r in range(rounds):
        say(f"round {r + 1}/{rounds}")
        for ds_name, value in datasets.items():
            for codec in codecs:
                key = (ds_name, codec.name)
                m = measurements[key]
                if not m.ok:
                    continue
                m.encode_times.append(_sample(codec.encode, value, loops[(*key, "e")]))
                m.decode_times.append(_sample(codec.decode, encoded[key], loops[(*key, "d")]))

    return Results(list(datasets), codecs, measurements, environment(codecs), rounds)


def _time(seconds: float) -> str:
    if seconds < 1e-3:
        return f"{seconds * 1e6:.1f} µs"
    if seconds < 1:
        return f"{seconds * 1e3:.2f} ms"
    return f"{seconds:.2f} s"


def _bytes(n: int | None) -> str:
    if n is None:
        return "–"
    if n < 10_000:
        return f"{n} B"
    if n < 10_000_000:
        return f"{n / 1024:.1f} KiB"
    return f"{n / 1024 / 1024:.1f} MiB"


def _with_ratio(text: str, ratio: float | None, codec: str) -> str:
    if codec == TOLVE or ratio is None:
        return text
    return f"{text} ({ratio:.2f}×)"


def render_markdown(results: Results, *, details: bool = True) -> str:
    """A summary table of tolve against the fastest peer, then one table per dataset.

    Ratios are the codec's figure over tolve's: above 1.00× tolve is faster or smaller.
    """
    env = results.env
    lines = [
        f"Measured {env['date']} on {env['python']} ({env['machine']}), "
        f"{results.rounds} interleaved rounds; "
        + ", ".join(f"{c.name} {c.version}" for c in results.codecs)
        + ".",
        "",
        "Ratios are the other codec's figure divided by tolve's: above 1.00× tolve is faster "
        "or smaller.",
        "",
        "| dataset | tolve dump | fastest peer encoder | tolve load | fastest peer decoder "
        "| tolve size | smallest binary peer |",
        "|---|---:|---|---:|---|---:|---|",
    ]
    for ds in results.datasets:
        tolve = results.get(ds, TOLVE)
        if not tolve.ok:
            lines.append(f"| {ds} | {tolve.error} | | | | | |")
            continue
        enc = results.fastest_peer(ds, "encode_min")
        dec = results.fastest_peer(ds, "decode_min")
        sizes = [
            (results.ratio(ds, c.name, "size"), c.name)
            for c in results.codecs
            if c.name != TOLVE and c.binary and results.get(ds, c.name).ok
        ]
        small = min(sizes) if sizes else None
        lines.append(
            f"| {ds} | {_time(tolve.encode_min)} "
            f"| {f'{enc[0]} {enc[1]:.2f}×' if enc else '–'} "
            f"| {_time(tolve.decode_min)} "
            f"| {f'{dec[0]} {dec[1]:.2f}×' if dec else '–'} "
            f"| {_bytes(tolve.size)} "
            f"| {f'{small[1]} {small[0]:.2f}×' if small else '–'} |"
        )
    if not details:
        return "\n".join(lines) + "\n"

    for ds in results.datasets:
        lines += [
            "",
            f"#### {ds}",
            "",
            "| codec | dump min | dump median | load min | load median | size "
            "| dump peak memory | load peak memory | round trip |",
            "|---|---:|---:|---:|---:|---:|---:|---:|---|",
        ]
        for codec in results.codecs:
            m = results.get(ds, codec.name)
            if not m.ok:
                lines.append(f"| {codec.name} | cannot encode: {m.error} | | | | | | | |")
                continue
            name = codec.name if codec.binary else f"{codec.name} (text)"
            cells = [
                _with_ratio(_time(m.encode_min), results.ratio(ds, codec.name, "encode_min"), codec.name),
                _with_ratio(
                    _time(m.encode_median), results.ratio(ds, codec.name, "encode_median"), codec.name
                ),
                _with_ratio(_time(m.decode_min), results.ratio(ds, codec.name, "decode_min"), codec.name),
                _with_ratio(
                    _time(m.decode_median), results.ratio(ds, codec.name, "decode_median"), codec.name
                ),
                _with_ratio(_bytes(m.size), results.ratio(ds, codec.name, "size"), codec.name),
                _with_ratio(_bytes(m.encode_peak), results.ratio(ds, codec.name, "encode_peak"), codec.name),
                _with_ratio(_bytes(m.decode_peak), results.ratio(ds, codec.name, "decode_peak"), codec.name),
            ]
            lines.append(f"| {name} | " + " | ".join(cells) + f" | {m.round_trip} |")
    return "\n".join(lines) + "\n"


# Scaling: time per element as the input grows, so that super-linear growth shows.


def _record(i: int) -> dict[str, Any]:
    return {
        "id": i,
        "name": f"user{i % 1000}",
        "score": i * 0.25,
        "active": i % 3 == 0,
        "tags": ["a", "b"] if i % 2 else [],
    }


def _deep(depth: int) -> Any:
    value: Any = [depth]
    for i in range(depth - 1):
        value = {"level": i, "child": value}
    return value


def scaling_datasets() -> dict[str, tuple[Sequence[int], Callable[[int], Any]]]:
    """Kinds of growth: name -> (sizes, make(n)). n counts the elements of the structure."""
    return {
        "records": ((100, 1_000, 10_000, 100_000, 1_000_000), lambda n: [_record(i) for i in range(n)]),
        "wide dict": (
            (100, 1_000, 10_000, 100_000, 1_000_000),
            lambda n: {f"k{i}": i for i in range(n)},
        ),
        "wide list of ints": ((100, 1_000, 10_000, 100_000, 1_000_000), lambda n: list(range(n))),
        "deep nesting": ((10, 30, 100, 300), _deep),
        "long ASCII string": (
            (100, 10_000, 1_000_000, 10_000_000),
            lambda n: ("lorem ipsum " * (n // 12 + 1))[:n],
        ),
        "long non-ASCII string": (
            (100, 10_000, 1_000_000, 10_000_000),
            lambda n: ("naïve café ünïcødé " * (n // 19 + 1))[:n],
        ),
    }


@dataclass
class ScalingPoint:
    kind: str
    n: int
    dump_per_element: float
    load_per_element: float
    size: int


def scaling(
    kinds: dict[str, tuple[Sequence[int], Callable[[int], Any]]] | None = None,
    rounds: int = 5,
    *,
    codec: Codec | None = None,
    sample_time: float = 0.01,
    progress: Callable[[str], None] | None = None,
) -> list[ScalingPoint]:
    """Minimum time per element of dump and load for each kind and size."""
    kinds = kinds or scaling_datasets()
    codec = codec or available_codecs([TOLVE])[0]
    say = progress or (lambda _msg: None)
    points = []
    for kind, (sizes, make) in kinds.items():
        for n in sizes:
            value = make(n)
            blob = codec.encode(value)
            if codec.decode(blob) != value:
                raise AssertionError(f"{codec.name} does not round-trip {kind} of {n}")
            enc_loops = _calibrate(codec.encode, value, sample_time)
            dec_loops = _calibrate(codec.decode, blob, sample_time)
            dump = min(_sample(codec.encode, value, enc_loops) for _ in range(rounds))
            load = min(_sample(codec.decode, blob, dec_loops) for _ in range(rounds))
            points.append(ScalingPoint(kind, n, dump / n, load / n, len(blob)))
            say(f"{kind} n={n}: dump {dump / n * 1e9:.1f} ns, load {load / n * 1e9:.1f} ns per element")
            del value, blob
    return points


def render_scaling_markdown(points: Sequence[ScalingPoint]) -> str:
    lines = [
        "| structure | n | dump per element | load per element | size |",
        "|---|---:|---:|---:|---:|",
    ]
    for p in points:
        lines.append(
            f"| {p.kind} | {p.n:,} | {p.dump_per_element * 1e9:.3g} ns "
            f"| {p.load_per_element * 1e9:.3g} ns | {_bytes(p.size)} |"
        )
    return "\n".join(lines) + "\n"


if __name__ == "__main__":  # a quick look: python -m pytolve._benchmark FILE.json...
    data = load_json_files(sys.argv[1:]) or {"records": [_record(i) for i in range(1000)]}
    print(render_markdown(run(data, rounds=5, progress=lambda m: print(m, file=sys.stderr))))
