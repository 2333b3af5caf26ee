# Everything runs inside a venv made from a Python 3.12+ interpreter that this file finds itself.
# PY_VERSION=3.12 or 3.13 picks a version; PYTHON=/path/to/python overrides the search;
# VENV=.venv-name keeps a separate environment (and build directory).
SHELL := /bin/bash
PY_VERSION ?=
PYTHON ?= $(shell tools/find-python.sh $(PY_VERSION))
ifeq ($(strip $(PYTHON)),)
$(error no working Python $(or $(PY_VERSION),3.12 or newer) found: install python3.12 or python3.13, or pass PYTHON=/path/to/python)
endif
PY_TAG := $(shell $(PYTHON) -c 'import sys; print("%d.%d" % sys.version_info[:2])')
VENV ?= .venv-$(PY_TAG)
VPY := $(VENV)/bin/python
SOURCES := $(shell find src pytolve -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.py' -o -name '*.pyi' -o -name 'py.typed' \)) CMakeLists.txt pyproject.toml

.PHONY: run test build venv clean bench

# The main job: the command line on a sample file; encode it, look inside, see where the bytes go.
run: $(VENV)/.built
	@mkdir -p build
	$(VENV)/bin/pytolve encode examples/sample.json -o build/sample.tolve
	$(VENV)/bin/pytolve inspect build/sample.tolve --max-depth 2
	$(VENV)/bin/pytolve stats build/sample.tolve

test: $(VENV)/.built
	$(VENV)/bin/pytest -q tests

build: $(VENV)/.built

# The peers and matplotlib go into the same venv; the results land in benchmarks/results/.
bench: $(VENV)/.built $(VENV)/.bench-deps
	$(VPY) benchmarks/run.py $(BENCH_ARGS)

$(VENV)/.bench-deps: requirements/bench.txt
	$(VPY) -m pip install -q -r requirements/bench.txt
	touch $@

venv: $(VENV)/.deps

$(VENV)/.deps: requirements/dev.txt
	@echo "Using $(PYTHON) ($(PY_TAG))"
	test -x $(VPY) || $(PYTHON) -m venv $(VENV)
	$(VPY) -m pip install -q --upgrade pip
	$(VPY) -m pip install -q -r requirements/dev.txt
	touch $@

$(VENV)/.built: $(VENV)/.deps $(SOURCES)
	PATH="$(abspath $(VENV))/bin:$$PATH" $(VPY) -m pip install -q --no-build-isolation --no-deps --config-settings=build-dir=build/$(notdir $(VENV)) .
	touch $@

clean:
	rm -rf build .venv-* dist

# Hostile input: the two fuzzers, the sanitizers and memcheck, each with its own venv and build
# directory. FUZZ_SECONDS is the total fuzzing time: two thirds for the coverage-guided fuzzer of
# load_bytes, one third for the round-trip fuzzer. Findings land in build/fuzz-artifacts/.
FUZZ_SECONDS ?= 120
FUZZ_VENV ?= .venv-fuzz-$(PY_TAG)
ASAN_VENV ?= .venv-asan-$(PY_TAG)
VALGRIND_TESTS ?= tests
# gcc's own AddressSanitizer runtime, preloaded because the interpreter is not built with it.
LIBASAN = $(shell gcc -print-file-name=libasan.so)
ASAN_ENV = LD_PRELOAD=$(LIBASAN) PYTHONMALLOC=malloc \
	ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1:abort_on_error=1:detect_stack_use_after_return=0 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
FUZZ_CORPUS := build/fuzz-corpus

.PHONY: fuzz asan valgrind

# Coverage of the native code needs clang's sanitizer-coverage; without it the fuzzer still runs
# on a plain build, mutating without feedback from the extension.
$(FUZZ_VENV)/.built: requirements/fuzz.txt requirements/dev.txt $(SOURCES)
	@command -v clang++ >/dev/null || { [ "$$(id -u)" = 0 ] && command -v apt-get >/dev/null && \
		apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends clang; } || \
		echo "clang not available: fuzzing without native coverage"
	test -x $(FUZZ_VENV)/bin/python || $(PYTHON) -m venv $(FUZZ_VENV)
	$(FUZZ_VENV)/bin/python -m pip install -q -r requirements/dev.txt -r requirements/fuzz.txt
	if command -v clang++ >/dev/null; then \
		CC=clang CXX=clang++ PATH="$(abspath $(FUZZ_VENV))/bin:$$PATH" $(FUZZ_VENV)/bin/python -m pip install -q --no-build-isolation --no-deps \
			--config-settings=build-dir=build/$(notdir $(FUZZ_VENV)) --config-settings=cmake.build-type=RelWithDebInfo \
			"--config-settings=cmake.define.CMAKE_CXX_FLAGS=-fsanitize-coverage=inline-8bit-counters,pc-table,trace-cmp" \
			--config-settings=cmake.define.CMAKE_TRY_COMPILE_TARGET_TYPE=STATIC_LIBRARY . ; \
	else \
		PATH="$(abspath $(FUZZ_VENV))/bin:$$PATH" $(FUZZ_VENV)/bin/python -m pip install -q --no-build-isolation --no-deps \
			--config-settings=build-dir=build/$(notdir $(FUZZ_VENV)) . ; \
	fi
	touch $@

fuzz: $(VENV)/.built $(FUZZ_VENV)/.built
	@mkdir -p $(FUZZ_CORPUS) build/fuzz-artifacts
	$(VPY) fuzz/seeds.py build/fuzz-seeds
	$(FUZZ_VENV)/bin/python fuzz/fuzz_load.py -max_total_time=$$(( $(FUZZ_SECONDS) * 2 / 3 )) -max_len=8192 \
		-rss_limit_mb=4096 -timeout=30 -print_final_stats=1 -artifact_prefix=build/fuzz-artifacts/ \
		$(FUZZ_CORPUS) fuzz/corpus build/fuzz-seeds 2>&1 | grep -v -E '(REDUCE|NEW|pulse) +cov:' ; test $${PIPESTATUS[0]} = 0
	$(VPY) fuzz/fuzz_roundtrip.py $$(( $(FUZZ_SECONDS) / 3 ))

$(ASAN_VENV)/.built: requirements/dev.txt $(SOURCES)
	test -x $(ASAN_VENV)/bin/python || $(PYTHON) -m venv $(ASAN_VENV)
	$(ASAN_VENV)/bin/python -m pip install -q -r requirements/dev.txt
	PATH="$(abspath $(ASAN_VENV))/bin:$$PATH" $(ASAN_VENV)/bin/python -m pip install -q --no-build-isolation --no-deps \
		--config-settings=build-dir=build/$(notdir $(ASAN_VENV)) --config-settings=cmake.build-type=RelWithDebInfo \
		--config-settings=cmake.define.PYTOLVE_SANITIZE=ON .
	touch $@

# The whole test suite and the fuzz corpus with AddressSanitizer and UndefinedBehaviorSanitizer;
# any report aborts the run. Leak detection is off: the interpreter keeps its own objects at exit.
# The interpreter's C recursion limit (10000 levels) assumes frames of an optimised build; the
# sanitizers' frames are several times larger, so the stack is raised to match.
asan: $(ASAN_VENV)/.built
	ulimit -s 65536 && $(ASAN_ENV) $(ASAN_VENV)/bin/pytest -q -p no:cacheprovider tests
	ulimit -s 65536 && $(ASAN_ENV) $(ASAN_VENV)/bin/python fuzz/replay.py fuzz/corpus $(wildcard $(FUZZ_CORPUS))

# The test suite under memcheck; fails on a definite leak or an invalid access whose stack passes
# through the extension. Slow: VALGRIND_TESTS=tests/test_x.py narrows it.
valgrind: $(VENV)/.built
	@mkdir -p build
	PYTHONMALLOC=malloc valgrind --tool=memcheck --leak-check=full --show-leak-kinds=definite \
		--num-callers=40 --log-file=build/valgrind.log \
		$(VPY) -P -m pytest -q -p no:cacheprovider -x $(VALGRIND_TESTS)
	$(VPY) fuzz/memcheck.py build/valgrind.log
