"""Every byte example in docs/format.md is what pytolve really writes and reads."""

import dataclasses
import datetime
import re
import subprocess
import sys
from pathlib import Path

import pytest

from pytolve import CustomType, dump_bytes, load_bytes

DOC = Path(__file__).resolve().parent.parent / "docs" / "format.md"


@dataclasses.dataclass
class Point:
    x: int
    y: int


NAMESPACE = {
    "dump_bytes": dump_bytes,
    "load_bytes": load_bytes,
    "CustomType": CustomType,
    "Point": Point,
    "datetime": datetime.datetime,
}


def examples():
    lines = DOC.read_text(encoding="utf-8").splitlines()
    for i, line in enumerate(lines):
        if line.startswith(">>> "):
            yield pytest.param(line[4:], lines[i + 1], id=line[4:][:70])


def hex_pattern(text):
    # "…" stands for any bytes left out of a long example.
    parts = [bytes.fromhex(part).hex() for part in text.split("…")]
    return re.compile(".*".join(parts))


@pytest.mark.parametrize(("call", "expected"), list(examples()))
def test_doc_example_is_exact(call, expected):
    result = eval(call, NAMESPACE)
    if call.startswith("dump_bytes"):
        assert hex_pattern(expected).fullmatch(result.hex()), result.hex(" ")
    else:
        assert repr(result) == expected


def test_annotated_view_is_what_inspect_prints(tmp_path):
    text = DOC.read_text(encoding="utf-8")
    shown = text[text.index("     0 3c header") :].split("```")[0]
    path = tmp_path / "records.tolve"
    path.write_bytes(dump_bytes([{"id": 1, "name": "a"}, {"id": 2, "name": "b"}]))
    out = subprocess.run(
        [sys.executable, "-m", "pytolve", "inspect", path],
        capture_output=True,
        text=True,
        check=True,
        cwd=tmp_path,
    ).stdout
    assert out == shown


README = DOC.parent.parent / "README.md"


def readme_code():
    # The Python examples of the usage, recipe and typing sections, each run on its own.
    section = ""
    for chunk in re.split(r"^(## .*)$", README.read_text(encoding="utf-8"), flags=re.M):
        if chunk.startswith("## "):
            section = chunk[3:]
        elif section in ("Usage", "Recipes", "Typing"):
            for block in re.findall(r"```python\n(.*?)```", chunk, re.S):
                yield pytest.param(block, id=f"{section}: {block.strip().splitlines()[0][:50]}")


@pytest.mark.parametrize("code", list(readme_code()))
def test_readme_example_runs(code):
    exec(compile(code, "README.md", "exec"), {"__name__": "readme_example"})
