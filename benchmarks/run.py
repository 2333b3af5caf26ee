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


def speed_chart(results: bench.Results, path: str) -> None:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    peers = [c.name for c in results.codecs]
    names = results.datasets
    fig, axes = plt.subplots(1, 2, figsize=(14, 0.55 * len(names) * len(peers) / 3 + 2.5), sharey=True)
    height = 0.8 / len(peers)
    for ax, figure, title in (
        (axes[0], "encode_min", "dump / encode"),
        (axes[1], "decode_min", "load / decode"),
    ):
        for j, codec in enumerate(peers):
            ys, xs = [], []
            for i, ds in enumerate(names):
                r = results.ratio(ds, codec, figure)
                if r is not None:
                    ys.append(i + j * height)
                    xs.append(r)
            ax.barh(ys, xs, height=height, label=codec)
        ax.axvline(1.0, color="black", linewidth=0.8)
        ax.set_xscale("log")
        ax.set_title(f"{title}: time relative to tolve (lower is faster)")
        ax.set_yticks([i + 0.4 - height / 2 for i in range(len(names))])
        ax.set_yticklabels(names)
        ax.invert_yaxis()
        ax.grid(axis="x", which="both", alpha=0.3)
    axes[1].legend(loc="lower right", fontsize="small")
    fig.suptitle(f"{results.env['python']}, {results.env['date']}: minimum time per call")
    fig.tight_layout()
    fig.savefig(path, dpi=90)
    plt.close(fig)


def size_chart(results: bench.Results, path: str) -> None:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    peers = [c.name for c in results.codecs]
    names = results.datasets
    fig, ax = plt.subplots(figsize=(9, 0.55 * len(names) * len(peers) / 3 + 2.5))
    height = 0.8 / len(peers)
    for j, codec in enumerate(peers):
        ys, xs = [], []
        for i, ds in enumerate(names):
            r = results.ratio(ds, codec, "size")
            if r is not None:
                ys.append(i + j * height)
                xs.append(r)
        ax.barh(ys, xs, height=height, label=codec)
    ax.axvline(1.0, color="black", linewidth=0.8)
    ax.set_title("output size relative to tolve (lower is smaller)")
    ax.set_yticks([i + 0.4 - height / 2 for i in range(len(names))])
    ax.set_yticklabels(names)
    ax.invert_yaxis()
    ax.grid(axis="x", alpha=0.3)
    ax.legend(loc="lower right", fontsize="small")
    fig.tight_layout()
    fig.savefig(path, dpi=90)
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
    fig.tight_layout()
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
