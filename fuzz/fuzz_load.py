#!/usr/bin/env python3
"""Coverage-guided fuzzer of load_bytes (atheris / libFuzzer).

    python fuzz/fuzz_load.py [libFuzzer flags] CORPUS_DIR [SEED_DIR ...]

The native extension gets coverage feedback when it was built with clang's
-fsanitize-coverage=inline-8bit-counters,pc-table,trace-cmp (`make fuzz` does that); with a plain
build the fuzzer still runs, mutating blindly. Findings are written by libFuzzer as crash-*,
timeout-* and oom-* files; each one becomes a case in tests/test_hostile.py.
"""

import ctypes
import glob
import os
import resource
import sys

import atheris

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

# The unbounded expansions must end in MemoryError, not in the out-of-memory killer.
MEMORY_LIMIT = int(os.environ.get("FUZZ_MEMORY_LIMIT", 3 << 30))

_run_one = None


def _load():
    global _run_one
    # libFuzzer's coverage callbacks live in atheris's core library, which is loaded privately
    # once fuzzing starts; make its symbols visible before the instrumented extension is loaded.
    here = os.path.dirname(atheris.__file__)
    for core in glob.glob(os.path.join(here, "core_with_libfuzzer*.so")):
        try:
            ctypes.CDLL(core, mode=ctypes.RTLD_GLOBAL | os.RTLD_NOLOAD)
        except OSError:
            pass
    from harness import run_one

    _run_one = run_one


def test_one(data: bytes) -> None:
    if _run_one is None:
        _load()
    _run_one(data)


def main() -> None:
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    if hard == resource.RLIM_INFINITY or hard > MEMORY_LIMIT:
        resource.setrlimit(resource.RLIMIT_AS, (MEMORY_LIMIT, hard))
    sys.setrecursionlimit(5000)
    atheris.Setup(sys.argv, test_one)
    atheris.Fuzz()


if __name__ == "__main__":
    main()
