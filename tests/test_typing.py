"""The package type-checks under `mypy --strict`, and so does code that uses it."""

import subprocess
import sys
from pathlib import Path

import pytest

pytest.importorskip("mypy")

ROOT = Path(__file__).resolve().parent.parent


def mypy(*args, cwd):
    return subprocess.run([sys.executable, "-m", *args], cwd=cwd, capture_output=True, text=True)


def test_package_and_usage_example_pass_mypy_strict(tmp_path):
    # The example marks each misuse with a bare `type: ignore`; --strict reports an ignore that
    # is not needed, so a stub that stopped refusing a misuse fails here too.
    result = mypy(
        "mypy", "--strict", "--cache-dir", str(tmp_path), "pytolve", "examples/typed_usage.py", cwd=ROOT
    )
    assert result.returncode == 0, result.stdout + result.stderr


def test_stubs_name_what_the_installed_module_has(tmp_path):
    # Run outside the checkout so that the installed package, native module included, is seen.
    result = mypy(
        "mypy.stubtest", "pytolve._pytolve", "pytolve.exceptions", "pytolve.serialize.settings", cwd=tmp_path
    )
    assert result.returncode == 0, result.stdout + result.stderr
