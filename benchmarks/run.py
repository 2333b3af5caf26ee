"""The benchmark runner that `make bench` starts.

Measures tolve against its peers on ../shared/bench-data (when it exists) and on generated data,
then times tolve alone on growing inputs. Writes benchmarks/results/: results.md, speed.png,
size.png and scaling.png.

    python benchmarks/run.py [--rounds N] [--quick] [--no-scaling] [--data DIR] [FILE.json ...]
"""

from __future__ import annotations

import argparse
import glob
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import datasets  # noqa: E402
from pytolve import _benchmark as bench  # noqa: E402

DEFAULT_DATA = os.path.normpath(os.path.join(HERE, "..", "..", "shared", "bench-data"))
RESULTS = os.path.join(HERE, "results")


def log(message: str) -> None:
    print(f"[{time.strftime('%H:%M:%S')}] {message}", file=sys.stderr, flush=True)


def _ratio_chart(ax, results: bench.Results, figure: str, title: str, log: bool) -> None:
    """Bars from 1.0 (tolve) to each peer's ratio: left of the line the peer does better."""
    peers = [c.name for c in results.codecs if c.name != bench.TOLVE]
    names = results.datasets
    height = 0.8 / len(peers)
    for j, codec in enumerate(peers):
        ys, widths = [], []
        for i, ds in enumerate(names):
            r = results.ratio(ds, codec, figure)
            if r is not None:
                ys.append(i + j * height)
                widths.append(r - 1.0)
        ax.barh(ys, widths, left=1.0, height=height, label=codec, color=f"C{j + 1}")
    ax.axvline(1.0, color="black", linewidth=1)
    if log:
        ax.set_xscale("log")
    ax.set_title(title)
    ax.set_yticks([i + (len(peers) - 1) * height / 2 for i in range(len(names))])
    ax.set_yticklabels(names)
    ax.invert_yaxis()
    ax.grid(axis="x", which="both", alpha=0.3)


def speed_chart(results: bench.Results, path: str) -> None:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, axes = plt.subplots(1, 2, figsize=(14, 0.45 * len(results.datasets) * 2 + 2.5), sharey=True)
    _ratio_chart(axes[0], results, "encode_min", "dump / encode: peer time ÷ tolve time", True)
    _ratio_chart(axes[1], results, "decode_min", "load / decode: peer time ÷ tolve time", True)
    axes[1].legend(loc="lower right", fontsize="small")
    fig.suptitle(
        f"Minimum time per call relative to tolve (right of 1: tolve is faster); "
        f"{results.env['python']}, {results.env['date']}"
    )
    fig.tight_layout(rect=(0, 0, 1, 0.97))
    fig.savefig(path, dpi=80)
    plt.close(fig)


def size_chart(results: bench.Results, path: str) -> None:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, ax = plt.subplots(figsize=(9, 0.45 * len(results.datasets) * 2 + 2.5))
    _ratio_chart(ax, results, "size", "output size ÷ tolve's (right of 1: tolve is smaller)", True)
    ax.legend(loc="lower right", fontsize="small")
    fig.tight_layout()
    fig.savefig(path, dpi=80)
    plt.close(fig)


def scaling_chart(points: list[bench.ScalingPoint], env: dict[str, str], path: str) -> None:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    kinds = list(dict.fromkeys(p.kind for p in points))
    fig, axes = plt.subplots(1, 2, figsize=(13, 5), sharey=True)
    for ax, attr, title in ((axes[0], "dump_per_element", "dump"), (axes[1], "load_per_element", "load")):
        for kind in kinds:
            mine = [p for p in points if p.kind == kind]
            ax.plot([p.n for p in mine], [getattr(p, attr) * 1e9 for p in mine], marker="o", label=kind)
        ax.set_xscale("log")
        ax.set_yscale("log")
        ax.set_xlabel("elements (records, keys, items, levels or characters)")
        ax.set_title(f"tolve {title}: time per element (flat = linear)")
        ax.grid(which="both", alpha=0.3)
    axes[0].set_ylabel("ns per element")
    axes[1].legend(fontsize="small")
    fig.suptitle(f"{env['python']}, {env['date']}")
    fig.tight_layout(rect=(0, 0, 1, 0.96))
    fig.savefig(path, dpi=90)
    plt.close(fig)


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("files", nargs="*", help="JSON files to measure instead of the data folder")
    parser.add_argument("--data", default=DEFAULT_DATA, help="folder of *.json datasets (default: %(default)s)")
    parser.add_argument("--rounds", type=int, default=30, help="interleaved rounds (default: %(default)s)")
    parser.add_argument("--quick", action="store_true", help="few rounds, small scaling run: a smoke test")
    parser.add_argument("--no-scaling", action="store_true", help="skip the scaling run")
    parser.add_argument("--no-generated", action="store_true", help="skip the generated datasets")
    parser.add_argument("--codecs", help="comma-separated codec names to keep (tolve is always kept)")
    parser.add_argument("--out", default=RESULTS, help="output folder (default: %(default)s)")
    args = parser.parse_args(argv)

    files = args.files or sorted(glob.glob(os.path.join(args.data, "*.json")))
    if not args.files and not files:
        log(f"no data folder at {args.data}: generated data only")
    data = bench.load_json_files(files)
    if not args.no_generated:
        data.update(datasets.generated())
    rounds = 3 if args.quick else args.rounds

    codecs = bench.available_codecs(args.codecs.split(",") if args.codecs else None)
    missing = {"msgpack", "ormsgpack", "orjson", "cbor2"} - {c.name for c in codecs}
    if missing and not args.codecs:
        log("not installed, left out: " + ", ".join(sorted(missing)) + " (pip install -r requirements/bench.txt)")
    log(f"{len(data)} datasets, {len(codecs)} codecs, {rounds} rounds")
    results = bench.run(data, rounds=rounds, codecs=codecs, progress=log)

    os.makedirs(args.out, exist_ok=True)
    report = ["## Codecs side by side", "", bench.render_markdown(results)]
    failures = [
        f"- {m.codec} cannot encode {m.dataset}: {m.error}"
        for m in results.measurements.values()
        if not m.ok
    ]
    if failures:
        report += ["### What some codecs cannot encode", "", *failures, ""]

    points: list[bench.ScalingPoint] = []
    if not args.no_scaling:
        kinds = bench.scaling_datasets()
        if args.quick:
            kinds = {k: (sizes[:2], make) for k, (sizes, make) in kinds.items()}
        log("scaling run")
        points = bench.scaling(kinds, rounds=2 if args.quick else 5, progress=log)
        report += ["## Scaling (tolve alone)", "", bench.render_scaling_markdown(points)]

    with open(os.path.join(args.out, "results.md"), "w", encoding="utf-8") as f:
        f.write("\n".join(report))
    try:
        speed_chart(results, os.path.join(args.out, "speed.png"))
        size_chart(results, os.path.join(args.out, "size.png"))
        if points:
            scaling_chart(points, results.env, os.path.join(args.out, "scaling.png"))
    except ImportError:
        log("matplotlib is not installed: no charts")
    print("\n".join(report))
    log(f"written to {args.out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
