"""Module start-up, the module functions and the native classes of the registry."""

import sys

import pytest

import tessaro_ext._tessaro_ext as ext
from support.notes import assert_param_note

EXPECTED_ALL = ["MessageMarshaler", "NativeMessage", "initialize_message_type", "Oneof", "generic_setattr"]


def test_all_lists_the_five_names_in_order():
    assert ext.__all__ == EXPECTED_ALL
    for name in EXPECTED_ALL:
        assert hasattr(ext, name)


def test_module_identity():
    assert ext.__name__ == "tessaro_ext._tessaro_ext"
    assert "natively" in ext.__doc__
    assert ext.initialize_message_type.__self__ is ext
    assert ext.initialize_message_type.__module__ == ext.__name__
    assert ext.initialize_message_type.__text_signature__ == "(message_type)"
    assert ext.generic_setattr.__text_signature__ == "(obj, name, value)"
    assert "recurse" in ext.generic_setattr.__doc__


def test_reimport_gives_new_module_with_the_same_types():
    old = sys.modules.pop("tessaro_ext._tessaro_ext")
    try:
        import importlib

        fresh = importlib.import_module("tessaro_ext._tessaro_ext")
        assert fresh is not old
        for name in ("MessageMarshaler", "NativeMessage", "Oneof"):
            assert getattr(fresh, name) is getattr(old, name)
        assert fresh.initialize_message_type is not old.initialize_message_type
        assert fresh.__all__ == EXPECTED_ALL and fresh.__all__ is not old.__all__
    finally:
        sys.modules["tessaro_ext._tessaro_ext"] = old


def test_message_marshaler_cannot_be_made_or_subclassed():
    assert ext.MessageMarshaler.__module__ == "builtins"
    assert ext.MessageMarshaler.__doc__ == "Entrypoint to native marshaling code."
    with pytest.raises(TypeError):
        ext.MessageMarshaler()
    with pytest.raises(TypeError):
        type("Sub", (ext.MessageMarshaler,), {})


@pytest.mark.parametrize(
    ("call", "text"),
    [
        (lambda: ext.initialize_message_type(), "initialize_message_type() missing 1 required positional argument: 'message_type'"),
        (lambda: ext.initialize_message_type(int, int), "initialize_message_type() takes 1 positional argument but 2 were given"),
        (lambda: ext.initialize_message_type(other=int), "initialize_message_type() got an unexpected keyword argument 'other'"),
        (lambda: ext.initialize_message_type(int, message_type=int), "initialize_message_type() got multiple values for argument 'message_type'"),
        (lambda: ext.generic_setattr(1, "a"), "generic_setattr() missing 1 required positional argument: 'value'"),
        (lambda: ext.generic_setattr(1), "generic_setattr() missing 2 required positional arguments: 'name' and 'value'"),
        (lambda: ext.generic_setattr(), "generic_setattr() missing 3 required positional arguments: 'obj', 'name', and 'value'"),
        (lambda: ext.generic_setattr(1, "a", 2, 3), "generic_setattr() takes 3 positional arguments but 4 were given"),
    ],
)
def test_argument_errors_use_the_interpreters_wording(call, text):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == text


@pytest.mark.parametrize(
    ("call", "text", "param"),
    [
        (lambda: ext.initialize_message_type(5), "'int' object is not an instance of 'type'", "message_type"),
        (lambda: ext.initialize_message_type(None), "'None' is not an instance of 'type'", "message_type"),
        (lambda: ext.generic_setattr(object(), b"x", 1), "'bytes' object is not an instance of 'str'", "name"),
    ],
)
def test_type_mismatch_carries_the_parameter_note(call, text, param):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == text
    assert_param_note(info.value, param)


def test_generic_setattr_bypasses_the_class_setattr():
    class Guarded:
        def __setattr__(self, name, value):
            raise AssertionError("must not be called")

    obj = Guarded()
    assert ext.generic_setattr(obj, "field", 7) is None
    assert obj.field == 7
    assert ext.generic_setattr(obj=obj, name="other", value="x") is None
    assert obj.other == "x"


def test_generic_setattr_passes_store_errors_through():
    class ReadOnly:
        @property
        def fixed(self):
            return 1

    with pytest.raises(AttributeError):
        ext.generic_setattr(ReadOnly(), "fixed", 2)


class TestRegistrationShortcuts:
    """Cases decided before the descriptor is read."""

    def test_a_class_with_any_ext_marshaler_counts_as_registered(self):
        class Meta(type):
            @property
            def _desc(cls):
                raise AssertionError("_desc must not be read")

        cls = Meta("Registered", (), {"_ext_marshaler": None})
        assert ext.initialize_message_type(cls) is None
        assert ext.initialize_message_type(message_type=cls) is None
        assert cls._ext_marshaler is None

    def test_an_inherited_ext_marshaler_counts(self):
        base = type("Base", (), {"_ext_marshaler": object()})
        sub = type("Sub", (base,), {})
        assert ext.initialize_message_type(sub) is None
        assert "_ext_marshaler" not in sub.__dict__

    def test_a_lookup_error_other_than_attribute_error_passes(self):
        class Meta(type):
            def __getattr__(cls, name):
                raise LookupError(name)

        with pytest.raises(LookupError):
            ext.initialize_message_type(Meta("Odd", (), {}))

    def test_a_class_without_desc_raises_and_stays_unregistered(self):
        cls = type("NoDesc", (), {})
        with pytest.raises(AttributeError):
            ext.initialize_message_type(cls)
        assert not hasattr(cls, "_ext_marshaler")
