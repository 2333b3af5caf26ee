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
