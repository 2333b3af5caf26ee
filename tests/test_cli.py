"""The `pytolve` command line: each subcommand, and one clear line for every bad input."""

import json
import math
import subprocess
import sys
from pathlib import Path

import pytest

from pytolve import CustomType, dump_bytes, load_bytes
from pytolve.cli import main

RECORDS = [{"id": 1, "name": "ab"}, {"id": 2, "name": "ab"}]


@pytest.fixture
def run(capsysbinary):
    """Runs the command in-process: (exit status, stdout bytes, stderr text)."""

    def invoke(*argv):
        status = main([str(a) for a in argv])
        out, err = capsysbinary.readouterr()
        return status, out, err.decode()

    return invoke


def tolve_file(tmp_path, value, name="data.tolve"):
    path = tmp_path / name
    path.write_bytes(dump_bytes(value))
    return path


@pytest.mark.parametrize(
    ("name", "text", "options", "expected"),
    [
        pytest.param(
            "in.json",
            '{"a": [1, 2.5, null, true], "b": "é"}',
            [],
            {"a": [1, 2.5, None, True], "b": "é"},
            id="a JSON document",
        ),
        pytest.param(
            "in.jsonl", '{"id": 1}\n\n{"id": 2}\n', [], [{"id": 1}, {"id": 2}], id="JSON Lines by extension"
        ),
        pytest.param("in.txt", "1\n[2]\n", ["--lines"], [1, [2]], id="JSON Lines by flag"),
        pytest.param("in.jsonl", "[1, 2]", ["--no-lines"], [1, 2], id="one document despite the extension"),
    ],
)
def test_encode_writes_what_dump_bytes_writes(run, tmp_path, name, text, options, expected):
    source = tmp_path / name
    source.write_text(text, encoding="utf-8")
    target = tmp_path / "out.tolve"
    assert run("encode", source, "-o", target, *options) == (0, b"", "")
    assert target.read_bytes() == dump_bytes(expected)


def test_encode_reads_stdin_and_writes_stdout(run, monkeypatch):
    monkeypatch.setattr(sys, "stdin", _Stdin(json.dumps(RECORDS).encode()))
    status, out, _ = run("encode")
    assert status == 0 and out == dump_bytes(RECORDS)


def test_decode_writes_json_lines_and_indented_json(run, tmp_path):
    path = tolve_file(tmp_path, RECORDS)
    assert run("decode", path) == (0, b'[{"id": 1, "name": "ab"}, {"id": 2, "name": "ab"}]\n', "")
    assert run("decode", path, "--lines")[1] == b'{"id": 1, "name": "ab"}\n{"id": 2, "name": "ab"}\n'
    assert run("decode", path, "--indent", "2")[1].decode() == json.dumps(RECORDS, indent=2) + "\n"


UNHOLDABLE = [
    pytest.param({"blob": b"\x00"}, "$['blob'] is a bytes", id="bytes"),
    pytest.param([1.0, math.nan], "$[1] is the float nan", id="NaN"),
    pytest.param({"x": -math.inf}, "$['x'] is the float -inf", id="infinity"),
    pytest.param({1: "one"}, "$ is a dict with a key that is not a str", id="int key"),
]


@pytest.mark.parametrize(("value", "words"), UNHOLDABLE)
def test_decode_refuses_what_json_cannot_hold_and_names_where(run, tmp_path, value, words):
    status, out, err = run("decode", tolve_file(tmp_path, value))
    assert (status, out) == (1, b"")
    assert err == f"pytolve: error: {words}, which JSON cannot hold; --tagged writes it as a tagged object\n"


@pytest.mark.parametrize(
    ("value", "tagged_json"),
    [
        pytest.param(b"\x00\xff", {"$bytes": "AP8="}, id="bytes as base64"),
        pytest.param(
            [math.inf, -math.inf, math.nan],
            [{"$float": "inf"}, {"$float": "-inf"}, {"$float": "nan"}],
            id="non-finite floats",
        ),
        pytest.param(-math.nan, {"$float": "nan:fff8000000000000"}, id="a NaN with its sign bit"),
        pytest.param(
            {1: 2, None: b"", 2.5: "x"},
            {"$dict": [[1, 2], [None, {"$bytes": ""}], [2.5, "x"]]},
            id="non-str keys",
        ),
        pytest.param(
            {"$bytes": "not base64"},
            {"$dict": [["$bytes", "not base64"]]},
            id="a lone key that looks like a tag",
        ),
        pytest.param({"$bytes": 1, "n": 2}, {"$bytes": 1, "n": 2}, id="two keys are never a tag"),
    ],
)
def test_tagged_json_carries_every_value_exactly_both_ways(run, tmp_path, value, tagged_json):
    status, out, _ = run("decode", tolve_file(tmp_path, value), "--tagged")
    assert status == 0 and json.loads(out) == tagged_json
    source = tmp_path / "tagged.json"
    source.write_bytes(out)
    target = tmp_path / "again.tolve"
    assert run("encode", source, "--tagged", "-o", target)[0] == 0
    # Byte-equal encodings: NaN bits, key types and order all survived.
    assert target.read_bytes() == dump_bytes(value)


def test_custom_values_are_refused_or_carried_as_identifier_and_payload(run, tmp_path):
    class Point:
        pass

    data = dump_bytes([Point(), Point()], custom_types={Point: CustomType("point", lambda p: {"x": (1, 2)})})
    path = tmp_path / "points.tolve"
    path.write_bytes(data)
    status, _, err = run("decode", path)
    assert status == 1
    assert err.startswith(
        "pytolve: error: $[0] is a custom-type value with identifier 'point', which JSON cannot hold"
    )
    status, out, _ = run("decode", path, "--tagged")
    assert json.loads(out) == [{"$custom": ["point", {"x": [1, 2]}]}] * 2
    source = tmp_path / "points.json"
    source.write_bytes(out)
    target = tmp_path / "again.tolve"
    assert run("encode", source, "--tagged", "-o", target)[0] == 0
    assert target.read_bytes() == data


def test_inspect_shows_offsets_tags_pointers_and_indentation(run, tmp_path):
    status, out, err = run("inspect", tolve_file(tmp_path, ["ab", {"ab": "cd"}, "cd", [True, False, True]]))
    assert status == 0 and err == ""
    lines = out.decode().splitlines()
    assert lines[:8] == [
        "     0 3c header 3c 6f 3e",
        "     3 0d list 4 items",
        "     5 12   ascii str 'ab' [#0]",
        "     9 10   str-key dict 1 entry",
        "    11 fe     key pointer #0 → 'ab'",
        "    13 12     ascii str 'cd' [#1]",
        "    17 14   pointer1 #1 → 'cd'",
        "    19 0e   packed list 3 × bool: 101",
    ]
    assert lines[8] == "23 bytes, 7 entries, 2 strings in the pointer table"


def test_inspect_max_depth_hides_nested_values_and_marks_the_cut(run, tmp_path):
    path = tolve_file(tmp_path, {"k": [[1, [2]]]})
    out = run("inspect", path, "--max-depth", "1")[1].decode().splitlines()
    assert [line.split(maxsplit=2)[2] for line in out[1:-1]] == [
        "str-key dict 1 entry",
        "key 'k' [#0]",
        "list 1 item …",
    ]


def test_inspect_colours_only_on_request_or_on_a_terminal(run, tmp_path):
    path = tolve_file(tmp_path, RECORDS)
    assert b"\x1b[" not in run("inspect", path)[1]
    assert b"\x1b[" in run("inspect", path, "--color", "always")[1]


def test_inspect_of_a_damaged_file_shows_what_it_read_then_the_fault(run, tmp_path):
    path = tmp_path / "cut.tolve"
    path.write_bytes(dump_bytes(["ab", "ab", "cd"])[:-2])
    status, out, err = run("inspect", path)
    assert status == 1
    assert out.decode().splitlines()[-2:] == [
        "     9 14   pointer1 #0 → 'ab'",
        "    11 12   ascii str (cut short)",
    ]
    assert (
        err
        == f"pytolve: error: {path} is not a readable tolve buffer: Unexpected end of input (at offset 13)\n"
    )


def test_inspect_reports_extra_data_after_the_root(run, tmp_path):
    path = tmp_path / "extra.tolve"
    path.write_bytes(dump_bytes(1) + b"\x00\x00")
    out = run("inspect", path)[1].decode()
    assert "     4    extra data 2 bytes after the root value" in out


def test_stats_accounts_for_every_byte_and_for_the_string_table(run, tmp_path):
    path = tolve_file(tmp_path, ["ab", "ab", "ab", {"n": [1.5, None]}])
    status, out, _ = run("stats", path, "--json")
    stats = json.loads(out)
    assert status == 0
    assert sum(stats["by_kind"].values()) == stats["size"] == path.stat().st_size
    assert stats["strings"] == {
        "in_full": 2,
        "in_full_bytes": 4 + 3,
        "pointers": 2,
        "pointer_bytes": 4,
        "bytes_saved": 2 * (4 - 2),
        "most_shared": [{"string": "ab", "pointers": 2, "bytes_saved": 4}],
    }
    assert stats["compared"]["tolve"] == stats["size"]
    assert stats["compared"]["json"] == len(b'["ab","ab","ab",{"n":[1.5,null]}]')
    assert stats["compared"]["pickle"] > 0


def test_stats_in_words_names_each_section(run, tmp_path):
    out = run("stats", tolve_file(tmp_path, {"blob": b"xyz"}))[1].decode()
    for heading in ("bytes by kind of value", "string table", "size beside other formats"):
        assert heading in out
    assert "json (compact)             –  n/a: $['blob'] is a bytes" in out


def test_bench_runs_the_benchmark_on_given_files(run, tmp_path):
    source = tmp_path / "records.json"
    source.write_text(json.dumps(RECORDS))
    status, out, _ = run(
        "bench", source, "--rounds", "1", "--codecs", "pickle", "--no-memory", "--summary", "-q"
    )
    assert status == 0
    report = out.decode()
    assert "| records.json |" in report and "pickle" in report


@pytest.mark.parametrize(
    ("argv", "content", "message"),
    [
        pytest.param(
            ["decode", "{missing}"],
            None,
            "cannot read {missing}: No such file or directory",
            id="missing file",
        ),
        pytest.param(
            ["encode", "{file}"],
            b'{"a": [1,}',
            "{file}: invalid JSON: Expecting value (line 1, column 10)",
            id="invalid JSON",
        ),
        pytest.param(
            ["encode", "{file}", "--lines"],
            b"1\n{\n",
            "{file}, line 2: invalid JSON: Expecting property name enclosed in double quotes (column 2)",
            id="invalid JSON line",
        ),
        pytest.param(["encode", "{file}"], b"\xff\xfe", "{file} is not UTF-8 text (byte 0)", id="not text"),
        pytest.param(
            ["encode", "{file}", "--tagged"],
            b'{"$bytes": "%%"}',
            "{file}: Only base64 data is allowed",
            id="bad base64 in a tag",
        ),
        pytest.param(
            ["encode", "{file}", "--tagged"],
            b'{"$dict": [[{"$tuple": [1]}, 2]]}',
            "cannot encode {file}: Invalid type for dict key: tuple",
            id="value dump_bytes refuses",
        ),
        pytest.param(
            ["decode", "{file}"],
            b"<o>\x0d\x02\x1f",
            "{file} is not a readable tolve buffer: Unexpected end of input",
            id="truncated tolve",
        ),
        pytest.param(
            ["decode", "{file}"],
            b"<o>\x1f\x1f",
            "{file} is not a readable tolve buffer: Unexpected extra data, from position 4. If you want to ignore it use the flag `ignore_extra_data`",
            id="extra data",
        ),
        pytest.param(
            ["decode", "{file}"],
            b"<o>\x0e\x07\x00",
            "{file} is not a readable tolve buffer: Unexpected consistent list type",
            id="unknown packed kind",
        ),
        pytest.param(
            ["decode", "{file}", "--lines"],
            b"<o>\x1f",
            "--lines needs a list at the root of {file}, not a value of type int",
            id="lines without a list",
        ),
        pytest.param(
            ["inspect", "{file}"],
            b"<o",
            "{file} is too short for a tolve buffer (2 bytes)",
            id="shorter than the header",
        ),
        pytest.param(
            ["stats", "{file}"],
            b"<o>\x14\x00",
            "{file} is not a readable tolve buffer: Corrupted data (at offset 3)",
            id="bad pointer",
        ),
        pytest.param(
            ["encode", "{file}"],
            b"[" * 100_000 + b"]" * 100_000,
            "{file}: nested too deeply to read",
            id="JSON nested too deeply",
        ),
        pytest.param(
            ["stats", "{file}"],
            b"<o>" + b"\x0d\x01" * 30_000 + b"\x05",
            "cannot inspect {file}: nested more than 20000 levels deep (at offset 40005)",
            id="tolve nested deeper than the walker follows",
        ),
        pytest.param(
            ["stats", "{file}"],
            bytes.fromhex("3c 6f 3e 0e 04 ff 73 7e a0 80 ec ff"),
            "cannot inspect {file}: a list of None of 1000000000000 items is more than 10000000 to build"
            " (at offset 3)",
            id="a list of None too long to build",
        ),
    ],
)
def test_bad_input_is_one_line_on_stderr_and_status_1(run, tmp_path, argv, content, message):
    file = tmp_path / "input"
    if content is not None:
        file.write_bytes(content)
    names = {"file": file, "missing": tmp_path / "missing"}
    status, out, err = run(*[a.format(**names) for a in argv])
    assert (status, out) == (1, b"")
    assert err == f"pytolve: error: {message.format(**names)}\n"


def test_decode_can_ignore_extra_data(run, tmp_path):
    path = tmp_path / "extra.tolve"
    path.write_bytes(dump_bytes([1]) + b"junk")
    assert run("decode", path, "--ignore-extra-data")[:2] == (0, b"[1]\n")


def test_binary_output_never_goes_to_a_terminal(run, tmp_path, monkeypatch):
    source = tmp_path / "in.json"
    source.write_text("1")
    monkeypatch.setattr(sys.stdout, "isatty", lambda: True)
    status, _, err = run("encode", source)
    assert status == 1 and "refusing to write binary tolve data to a terminal" in err


def test_console_script_and_module_share_one_command(tmp_path):
    script = Path(sys.executable).with_name("pytolve")
    data = dump_bytes(RECORDS)
    # From elsewhere than the checkout, whose pytolve/ has no native module.
    piped = subprocess.run([script, "inspect"], input=data, capture_output=True, check=True, cwd=tmp_path)
    assert b"structured list 2 dicts \xc3\x97 2 keys" in piped.stdout and b"\x1b[" not in piped.stdout
    module = subprocess.run(
        [sys.executable, "-m", "pytolve", "decode"], input=data, capture_output=True, check=True, cwd=tmp_path
    )
    assert json.loads(module.stdout) == load_bytes(data)
    usage = subprocess.run(
        [sys.executable, "-m", "pytolve", "frobnicate"], capture_output=True, text=True, cwd=tmp_path
    )
    assert usage.returncode == 2 and usage.stderr.count("\n") == 1 and "Traceback" not in usage.stderr


class _Stdin:
    def __init__(self, data):
        import io

        self.buffer = io.BytesIO(data)
