"""The native module itself: its names, its start-up and the limits it keeps."""

import os
import shutil
import subprocess
import sys
import textwrap

import pytest

import pytolve
from pytolve import _pytolve
from pytolve.exceptions import DeserializationError, SerializationError


def test_names_and_docstrings():
    assert _pytolve.__name__ == "pytolve._pytolve"
    assert _pytolve.dump_bytes.__doc__ == "serializes tolve"
    assert _pytolve.load_bytes.__doc__ == "deserializes tolve"
    doc = _pytolve.__doc__
    assert doc and doc.endswith(".") and doc.count(".") == 1
    assert pytolve.dump_bytes is _pytolve.dump_bytes
    assert pytolve.load_bytes is _pytolve.load_bytes


def test_errors_are_the_package_classes():
    with pytest.raises(SerializationError) as info:
        pytolve.dump_bytes(object())
    assert type(info.value) is SerializationError
    with pytest.raises(DeserializationError) as info:
        pytolve.load_bytes(b"<o>")
    assert type(info.value) is DeserializationError


@pytest.mark.parametrize(
    "value",
    [
        pytest.param("\ud800", id="value"),
        pytest.param(["ok", "a\udfffb"], id="item of a list"),
        pytest.param({"\udc80": 1}, id="key of a str-key dict"),
        pytest.param({1: 2, "\udc80": 1}, id="key of a generic dict"),
        pytest.param({"k": {"j": "x\ud83d"}}, id="nested value"),
        pytest.param([{"\ud800": 1}, {"\ud800": 2}], id="key of a list of records"),
    ],
)
def test_str_with_a_lone_surrogate_is_refused(value):
    with pytest.raises(SerializationError) as info:
        pytolve.dump_bytes(value)
    assert str(info.value) == "Invalid str: not encodable as UTF-8"
    assert pytolve.dump_bytes("ok\U0001f642") == bytes.fromhex("3c 6f 3e 0a 06 6f 6b f0 9f 99 82")


# A stand-in for the Python side of the package, next to a copy of the native module.
PLAIN_EXCEPTIONS = """
class DeserializationError(Exception):
    pass

class SerializationError(Exception):
    pass
"""
PLAIN_SETTINGS = """
class CustomType:
    def __init__(self, identifier, converter, include_subclasses=False):
        self.identifier = identifier
        self.converter = converter
        self.include_subclasses = include_subclasses
"""
PLAIN_PACKAGE = {
    "pytolve/__init__.py": "",
    "pytolve/exceptions.py": PLAIN_EXCEPTIONS,
    "pytolve/serialize/__init__.py": "",
    "pytolve/serialize/settings.py": PLAIN_SETTINGS,
}
REPORT_IMPORT = """
try:
    import pytolve._pytolve
except BaseException as error:
    print(type(error).__name__, error)
else:
    print("imported")
"""


def run_python(code, cwd, timeout=120):
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env["PYTHONPATH"] = str(cwd)
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        cwd=cwd,
        env=env,
        capture_output=True,
        text=True,
        timeout=timeout,
    )


def make_package(root, files):
    for name, text in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(textwrap.dedent(text))
    shutil.copy(_pytolve.__file__, root / "pytolve")


def without(name, **replaced):
    files = {k: v for k, v in PLAIN_PACKAGE.items() if k != name}
    files.update({k.replace("__", "/"): v for k, v in replaced.items()})
    return files


@pytest.mark.parametrize(
    ("files", "expected"),
    [
        pytest.param(
            without("pytolve/exceptions.py"),
            "ModuleNotFoundError No module named 'pytolve.exceptions'",
            id="missing exceptions module",
        ),
        pytest.param(
            without("pytolve/serialize/settings.py"),
            "ModuleNotFoundError No module named 'pytolve.serialize.settings'",
            id="missing settings module",
        ),
        pytest.param(
            {
                **PLAIN_PACKAGE,
                "pytolve/exceptions.py": "class SerializationError(Exception): pass\n",
            },
            "AttributeError module 'pytolve.exceptions' has no attribute 'DeserializationError'",
            id="missing DeserializationError",
        ),
        pytest.param(
            {
                **PLAIN_PACKAGE,
                "pytolve/exceptions.py": "class DeserializationError(Exception): pass\n",
            },
            "AttributeError module 'pytolve.exceptions' has no attribute 'SerializationError'",
            id="missing SerializationError",
        ),
        pytest.param(
            {**PLAIN_PACKAGE, "pytolve/serialize/settings.py": "Custom = object\n"},
            "AttributeError module 'pytolve.serialize.settings' has no attribute 'CustomType'",
            id="missing CustomType",
        ),
        pytest.param(
            {
                **PLAIN_PACKAGE,
                "pytolve/exceptions.py": "raise ImportError('exceptions are broken')\n",
            },
            "ImportError exceptions are broken",
            id="exceptions module failing to import",
        ),
    ],
)
def test_start_up_failure_raises_the_original_error(tmp_path, files, expected):
    make_package(tmp_path, files)
    result = run_python(REPORT_IMPORT, tmp_path)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == expected


def test_start_up_with_a_plain_package_and_after_a_failed_attempt(tmp_path):
    make_package(tmp_path, without("pytolve/exceptions.py"))
    retry = textwrap.dedent(
        f"""
        import importlib, pathlib
        pathlib.Path("pytolve/exceptions.py").write_text({PLAIN_EXCEPTIONS!r})
        importlib.invalidate_caches()
        from pytolve._pytolve import dump_bytes, load_bytes
        from pytolve.exceptions import DeserializationError, SerializationError
        from pytolve.serialize.settings import CustomType

        class Point:
            pass

        encoded = dump_bytes([Point(), "a"], custom_types={{Point: CustomType("p", lambda p: 1)}})
        print(load_bytes(encoded, custom_types={{"p": lambda v: ("point", v)}}))
        for call in (lambda: dump_bytes(Point()), lambda: load_bytes(b"<o>")):
            try:
                call()
            except (DeserializationError, SerializationError) as error:
                print(type(error).__module__, type(error).__name__, error)
        """
    )
    result = run_python(REPORT_IMPORT + retry, tmp_path)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [
        "ModuleNotFoundError No module named 'pytolve.exceptions'",
        "[('point', 1), 'a']",
        "pytolve.exceptions SerializationError Unexpected type: <class '__main__.Point'>",
        "pytolve.exceptions DeserializationError Unexpected end of input",
    ]


DEPTH = 200_000
OVER_DEEP = {
    "nested lists": f"""
        v = 0
        for _ in range({DEPTH}):
            v = [v]
        dump_bytes(v)
    """,
    "nested tuples": f"""
        v = 0
        for _ in range({DEPTH}):
            v = (v, 1)
        dump_bytes(v)
    """,
    "nested str-key dicts": f"""
        v = 0
        for _ in range({DEPTH}):
            v = {{"k": v}}
        dump_bytes(v)
    """,
    "nested generic dicts": f"""
        v = 0
        for _ in range({DEPTH}):
            v = {{1: v}}
        dump_bytes(v)
    """,
    "nested records": f"""
        v = 0
        for _ in range({DEPTH}):
            v = [{{"k": v}}, {{"k": 1}}]
        dump_bytes(v)
    """,
    "nested list input": f"""
        load_bytes(b"<o>" + b"\\x0d\\x01" * {DEPTH} + b"\\x1e")
    """,
    "nested tuple input": f"""
        load_bytes(b"<o>" + b"\\x0d\\x01" * {DEPTH} + b"\\x1e", use_tuples=True)
    """,
    "nested str-key dict input": f"""
        load_bytes(b"<o>" + b"\\x10\\x01\\x00" * {DEPTH} + b"\\x1e")
    """,
    "nested generic dict input": f"""
        load_bytes(b"<o>" + b"\\x0f\\x01\\x1e" * {DEPTH} + b"\\x1e")
    """,
    "nested record input": f"""
        load_bytes(b"<o>" + b"\\x13\\x01\\x01\\x00" * {DEPTH} + b"\\x1e")
    """,
    "nested custom input": f"""
        load_bytes(b"<o>" + b"\\x18\\x1e" * {DEPTH} + b"\\x1e", custom_types={{0: lambda v: v}})
    """,
}


DEEP_CHECK = """
import sys
from pytolve import dump_bytes, load_bytes
try:
{code}
except RecursionError:
    print("RecursionError")
else:
    print("no error")
# the interpreter is still sound afterwards
deep = 0
for _ in range(100):
    deep = [{{"k": deep}}]
assert load_bytes(dump_bytes(deep)) == deep
print("ok")
"""


@pytest.mark.parametrize("code", OVER_DEEP.values(), ids=OVER_DEEP.keys())
def test_over_deep_value_or_input_raises_recursion_error(tmp_path, code):
    script = DEEP_CHECK.format(code=textwrap.indent(textwrap.dedent(code), "    "))
    result = run_python(script, tmp_path)
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.stdout.split() == ["RecursionError", "ok"]
