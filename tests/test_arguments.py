"""Arguments and options of dump_bytes and load_bytes."""

import collections
import datetime
import gc

import pytest

from pytolve import CustomType, DeserializationError, SerializationError, dump_bytes, load_bytes

ENCODED = dump_bytes([1, "a"])


class SubCustomType(CustomType):
    pass


class Explodes:
    def __bool__(self):
        raise ZeroDivisionError("truth test failed")


def _convert(value):
    return 0


DUMP_ERRORS = [
    pytest.param(
        lambda: dump_bytes(),
        "dump_bytes() expected exactly 1 positional argument, but 0 were provided",
        id="no value",
    ),
    pytest.param(
        lambda: dump_bytes(1, 2),
        "dump_bytes() expected exactly 1 positional argument, but 2 were provided",
        id="two values",
    ),
    pytest.param(
        lambda: dump_bytes(serialize_dates=True),
        "dump_bytes() expected exactly 1 positional argument, but 0 were provided",
        id="only options",
    ),
    pytest.param(
        lambda: dump_bytes(1, obj=1),
        "dump_bytes() got multiple values for argument 'obj'",
        id="obj twice",
    ),
    pytest.param(
        lambda: dump_bytes(1, 2, obj=1),
        "dump_bytes() got multiple values for argument 'obj'",
        id="obj by keyword after two values",
    ),
    pytest.param(
        lambda: dump_bytes(1, foo=1),
        "dump_bytes() got an unexpected keyword argument 'foo'",
        id="unknown keyword",
    ),
    pytest.param(
        lambda: dump_bytes(1, Obj=1),
        "dump_bytes() got an unexpected keyword argument 'Obj'",
        id="keywords are matched exactly",
    ),
    pytest.param(
        lambda: dump_bytes(1, stop_gc=True),
        "dump_bytes() got an unexpected keyword argument 'stop_gc'",
        id="a load option",
    ),
    pytest.param(
        lambda: dump_bytes(1, **{"clé": 1}),
        "dump_bytes() got an unexpected keyword argument 'clé'",
        id="non-ascii keyword",
    ),
    pytest.param(
        lambda: dump_bytes(1, 2, foo=1),
        "dump_bytes() got an unexpected keyword argument 'foo'",
        id="unknown keyword before the count",
    ),
    pytest.param(
        lambda: dump_bytes(1, custom_types=None),
        "custom_types must be a dict",
        id="custom types None",
    ),
    pytest.param(
        lambda: dump_bytes(1, custom_types=[]),
        "custom_types must be a dict",
        id="custom types a list",
    ),
    pytest.param(
        lambda: dump_bytes(1, 2, custom_types=None),
        "custom_types must be a dict",
        id="custom types before the count",
    ),
    pytest.param(
        lambda: dump_bytes(1, custom_types={"int": CustomType(1, _convert)}),
        "custom_types key must be a valid type",
        id="str key",
    ),
    pytest.param(
        lambda: dump_bytes(1, custom_types={int: 5}),
        "custom_types value must be of type CustomType",
        id="int value",
    ),
    pytest.param(
        lambda: dump_bytes(1, custom_types={int: SubCustomType(1, _convert)}),
        "custom_types value must be of type CustomType",
        id="subclass of CustomType",
    ),
    pytest.param(
        lambda: dump_bytes(1, custom_types={"int": 5}),
        "custom_types key must be a valid type",
        id="key checked before its value",
    ),
    pytest.param(
        lambda: dump_bytes(1, custom_types={int: CustomType(1, _convert), str: None, 3: None}),
        "custom_types value must be of type CustomType",
        id="entries checked in order",
    ),
    pytest.param(
        lambda: dump_bytes(1, foo=1, custom_types=None),
        "dump_bytes() got an unexpected keyword argument 'foo'",
        id="first bad keyword wins",
    ),
    pytest.param(
        lambda: dump_bytes(1, custom_types=None, foo=1),
        "custom_types must be a dict",
        id="first bad keyword wins again",
    ),
    pytest.param(
        lambda: dump_bytes(1, foo=1, serialize_dates=Explodes()),
        "dump_bytes() got an unexpected keyword argument 'foo'",
        id="later options are not looked at",
    ),
]


@pytest.mark.parametrize(("call", "message"), DUMP_ERRORS)
def test_dump_bytes_argument_errors(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert type(info.value) is TypeError
    assert str(info.value) == message


LOAD_ERRORS = [
    pytest.param(
        lambda: load_bytes(),
        "load_bytes() expected exactly 1 positional argument, but 0 were provided",
        id="no input",
    ),
    pytest.param(
        lambda: load_bytes(ENCODED, ENCODED),
        "load_bytes() expected exactly 1 positional argument, but 2 were provided",
        id="two inputs",
    ),
    pytest.param(
        lambda: load_bytes(use_tuples=True),
        "load_bytes() expected exactly 1 positional argument, but 0 were provided",
        id="only options",
    ),
    pytest.param(
        lambda: load_bytes(ENCODED, buffer=ENCODED),
        "load_bytes() got multiple values for argument 'buffer'",
        id="buffer twice",
    ),
    pytest.param(
        lambda: load_bytes(ENCODED, foo=1),
        "load_bytes() got an unexpected keyword argument 'foo'",
        id="unknown keyword",
    ),
    pytest.param(
        lambda: load_bytes(ENCODED, serialize_dates=True),
        "load_bytes() got an unexpected keyword argument 'serialize_dates'",
        id="a dump option",
    ),
    pytest.param(
        lambda: load_bytes(ENCODED, obj=ENCODED),
        "load_bytes() got an unexpected keyword argument 'obj'",
        id="the dump argument name",
    ),
    pytest.param(
        lambda: load_bytes(ENCODED, ENCODED, foo=1),
        "load_bytes() got an unexpected keyword argument 'foo'",
        id="unknown keyword before the count",
    ),
    pytest.param(
        lambda: load_bytes(ENCODED, custom_types=None),
        "custom_types must be a dict",
        id="custom types None",
    ),
    pytest.param(
        lambda: load_bytes(custom_types=None),
        "custom_types must be a dict",
        id="custom types before the count",
    ),
    pytest.param(
        lambda: load_bytes(ENCODED, custom_types={1: 5}),
        "custom_types value must be a function",
        id="value not callable",
    ),
    pytest.param(
        lambda: load_bytes(ENCODED, foo=1, custom_types=None),
        "load_bytes() got an unexpected keyword argument 'foo'",
        id="first bad keyword wins",
    ),
    pytest.param(
        lambda: load_bytes(ENCODED, custom_types={}, bar=1, use_tuples=Explodes()),
        "load_bytes() got an unexpected keyword argument 'bar'",
        id="later options are not looked at",
    ),
]


@pytest.mark.parametrize(("call", "message"), LOAD_ERRORS)
def test_load_bytes_argument_errors(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert type(info.value) is TypeError
    assert str(info.value) == message


def test_value_and_input_may_come_by_keyword():
    assert dump_bytes(obj=[1, "a"]) == ENCODED
    assert dump_bytes(serialize_dates=False, obj=[1, "a"]) == ENCODED
    assert load_bytes(buffer=ENCODED) == [1, "a"]
    assert load_bytes(use_tuples=True, buffer=ENCODED) == (1, "a")


@pytest.mark.parametrize(
    "custom_types",
    [
        pytest.param({}, id="empty dict"),
        pytest.param(collections.OrderedDict(), id="empty dict subclass"),
        pytest.param(
            collections.OrderedDict({bytearray: CustomType(1, bytes)}), id="dict subclass"
        ),
    ],
)
def test_dump_custom_types_that_change_nothing_here(custom_types):
    assert dump_bytes([1, "a"], custom_types=custom_types) == ENCODED


def test_dump_custom_types_reads_the_registration():
    class Base:
        pass

    class Sub(Base):
        pass

    assert (
        load_bytes(
            dump_bytes(Sub(), custom_types={Base: CustomType("b", lambda v: 7, True)}),
            custom_types={"b": lambda v: v},
        )
        == 7
    )
    # include_subclasses counts only when it is True itself.
    with pytest.raises(SerializationError, match="^Unexpected type: "):
        dump_bytes(Sub(), custom_types={Base: CustomType("b", lambda v: 7, 1)})


def test_dump_custom_type_attribute_error_is_raised_as_it_is():
    broken = CustomType("id", _convert)
    del broken.converter
    with pytest.raises(AttributeError, match="converter"):
        dump_bytes(1, custom_types={int: broken})


class Converter:
    def __init__(self, payload):
        self.payload = payload

    def __call__(self, payload):
        return ("called", payload)

    def method(self, payload):
        return ("method", payload)


CUSTOM_VALUE = bytes.fromhex("3c 6f 3e 18 12 01 63 1f")  # identifier "c", payload 1


@pytest.mark.parametrize(
    ("reader", "check"),
    [
        pytest.param(
            Converter, lambda out: type(out) is Converter and out.payload == 1, id="class"
        ),
        pytest.param(Converter(0), lambda out: out == ("called", 1), id="callable object"),
        pytest.param(Converter(0).method, lambda out: out == ("method", 1), id="bound method"),
    ],
)
def test_load_custom_types_accepts_any_callable(reader, check):
    assert check(load_bytes(CUSTOM_VALUE, custom_types=collections.OrderedDict(c=reader)))


def test_empty_load_custom_types_is_like_none():
    assert load_bytes(ENCODED, custom_types={}) == load_bytes(ENCODED)


@pytest.mark.parametrize(
    ("option", "truthy"),
    [
        pytest.param([], False, id="empty list is false"),
        pytest.param([0], True, id="list holding 0 is true"),
        pytest.param("", False, id="empty str is false"),
        pytest.param(2, True, id="2 is true"),
        pytest.param(None, False, id="None is false"),
    ],
)
def test_options_use_the_truth_of_their_value(option, truthy):
    assert load_bytes(ENCODED, use_tuples=option) == ((1, "a") if truthy else [1, "a"])
    if truthy:
        assert load_bytes(ENCODED + b"\x00", ignore_extra_data=option) == [1, "a"]
    else:
        with pytest.raises(DeserializationError, match="extra data"):
            load_bytes(ENCODED + b"\x00", ignore_extra_data=option)
    when = datetime.datetime(2020, 1, 2, 3, 4, 5)
    if truthy:
        assert load_bytes(dump_bytes(when, serialize_dates=option)) == when.isoformat()
    else:
        with pytest.raises(SerializationError, match="serialize_dates disabled"):
            dump_bytes(when, serialize_dates=option)


@pytest.mark.parametrize(
    "call",
    [
        pytest.param(lambda: dump_bytes(1, serialize_dates=Explodes()), id="serialize_dates"),
        pytest.param(lambda: load_bytes(ENCODED, use_tuples=Explodes()), id="use_tuples"),
        pytest.param(lambda: load_bytes(ENCODED, stop_gc=Explodes()), id="stop_gc"),
        pytest.param(
            lambda: load_bytes(ENCODED, ignore_extra_data=Explodes()), id="ignore_extra_data"
        ),
    ],
)
def test_failing_truth_test_is_raised_as_it_is(call):
    with pytest.raises(ZeroDivisionError, match="truth test failed"):
        call()


@pytest.fixture
def restore_gc():
    enabled = gc.isenabled()
    yield
    if enabled:
        gc.enable()
    else:
        gc.disable()


def _gc_probe(seen):
    def reader(payload):
        seen.append(gc.isenabled())
        if payload == "fail":
            raise RuntimeError("reader failed")
        return payload

    return {"c": reader}


def _custom(payload):
    return bytes.fromhex("3c 6f 3e 18 12 01 63") + dump_bytes(payload)[3:]


@pytest.mark.usefixtures("restore_gc")
@pytest.mark.parametrize(
    ("stop_gc", "enabled_before", "seen_during"),
    [
        pytest.param(True, True, False, id="collector paused and resumed"),
        pytest.param(True, False, False, id="collector left off when it was off"),
        pytest.param(False, True, True, id="collector untouched without the option"),
        pytest.param([0], True, False, id="any true value pauses it"),
    ],
)
def test_stop_gc_restores_the_collector(stop_gc, enabled_before, seen_during):
    gc.enable() if enabled_before else gc.disable()
    seen = []
    assert load_bytes(_custom(1), stop_gc=stop_gc, custom_types=_gc_probe(seen)) == 1
    assert seen == [seen_during]
    assert gc.isenabled() is enabled_before

    with pytest.raises(DeserializationError):
        load_bytes(_custom("fail"), stop_gc=stop_gc, custom_types=_gc_probe(seen))
    assert seen == [seen_during, seen_during]
    assert gc.isenabled() is enabled_before

    for bad in (_custom(1)[:-1], _custom(1) + b"\x00", b""):
        with pytest.raises(DeserializationError):
            load_bytes(bad, stop_gc=stop_gc)
        assert gc.isenabled() is enabled_before


@pytest.mark.usefixtures("restore_gc")
def test_nested_stop_gc_leaves_the_collector_to_the_outer_call():
    gc.enable()
    seen = []

    def reader(payload):
        assert load_bytes(_custom(2), stop_gc=True, custom_types=_gc_probe(seen)) == 2
        seen.append(gc.isenabled())
        return payload

    assert load_bytes(_custom(1), stop_gc=True, custom_types={"c": reader}) == 1
    assert seen == [False, False]
    assert gc.isenabled()


@pytest.mark.parametrize("flag", [True, False, None, "yes", Explodes()])
def test_allow_non_string_keys_changes_nothing(flag):
    for value in ({1: "a", "b": 2}, {"a": {"b": [1, None]}}, [{"k": 1}, {"k": 2}], "x", 2**80):
        assert dump_bytes(value, allow_non_string_keys=flag) == dump_bytes(value)
    with pytest.raises(SerializationError, match="Invalid type for dict key: tuple"):
        dump_bytes({(1,): 1}, allow_non_string_keys=flag)
