"""The Python side of the package: CustomType, the exception classes and the version."""

import importlib.metadata

import pytest

import pytolve
from pytolve import CustomType, DeserializationError, SerializationError, TolveError


def test_custom_type_takes_keywords_and_shows_them():
    custom = CustomType(identifier="point", converter=list, include_subclasses=True)
    assert (custom.identifier, custom.converter, custom.include_subclasses) == ("point", list, True)
    assert repr(custom) == "CustomType(identifier='point', converter=<class 'list'>, include_subclasses=True)"
    assert CustomType("p", str).include_subclasses is False


@pytest.mark.parametrize("converter", [5, None, "str"], ids=["an int", "None", "a str"])
def test_custom_type_refuses_a_converter_that_cannot_be_called(converter):
    with pytest.raises(TypeError, match=f"converter must be callable, not '{type(converter).__name__}'"):
        CustomType("id", converter)


@pytest.mark.parametrize(
    ("call", "error"),
    [
        pytest.param(lambda: pytolve.dump_bytes(object()), SerializationError, id="an unsupported value"),
        pytest.param(lambda: pytolve.load_bytes(b"<o>"), DeserializationError, id="a truncated buffer"),
    ],
)
def test_both_errors_share_a_base_and_are_value_errors(call, error):
    with pytest.raises(error) as raised:
        call()
    assert isinstance(raised.value, TolveError) and isinstance(raised.value, ValueError)


def test_version_is_the_installed_distribution_version():
    assert pytolve.__version__ == importlib.metadata.version("pytolve")
