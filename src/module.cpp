// Module start-up and the two entry points: argument parsing and settings only.
#include <Python.h>
#include <datetime.h>

#include <string>

#include "deserializing/converter_table.hpp"
#include "deserializing/decoder.hpp"
#include "deserializing/utils.hpp"
#include "format.hpp"
#include "serializing/encoder.hpp"
#include "serializing/settings.hpp"
#include "serializing/utils.hpp"
#include "utils/compat.hpp"
#include "utils/messages.hpp"
#include "utils/py_helpers.hpp"

namespace {

// Keyword names from a vectorcall are str; a result of 0 means an exact match with the ASCII text.
bool keyword_is(PyObject* name, const char* expected) noexcept {
    return PyUnicode_CompareWithASCIIString(name, expected) == 0;
}

// Always returns nullptr, so callers can return its result directly. If the name cannot be turned
// into UTF-8, a MemoryError is reported instead of the TypeError.
PyObject* unexpected_keyword(const char* function, PyObject* name) noexcept {
    Utf8View view;
    if (!py_str_to_utf8(name, view)) return PyErr_NoMemory();
    std::string text = std::string(function) + "() got an unexpected keyword argument '" +
                       std::string(view.data, static_cast<size_t>(view.size)) + "'";
    ToPyErr::to_py_error(text, PyExc_TypeError);
    return nullptr;
}

// Checks the positional count once the keywords are taken; the single positional value or
// the keyword value is left in `target`.
bool check_positional(const char* function, const char* argument, PyObject* const* args,
                      Py_ssize_t nargs, PyObject*& target) noexcept {
    // A value given by keyword allows no positional. For example, dump_bytes(x, obj=y) has nargs 1
    // with target set, which is a duplicate. Without the keyword, exactly one positional is
    // needed, and 0 or 2 get the count message.
    if (target) {
        if (nargs == 0) return true;
        ToPyErr::to_py_error(
            std::string(function) + "() got multiple values for argument '" + argument + "'",
            PyExc_TypeError);
        return false;
    }
    if (nargs == 1) {
        target = args[0];
        return true;
    }
    ToPyErr::to_py_error(std::string(function) +
                             "() expected exactly 1 positional argument, but " +
                             std::to_string(nargs) + " were provided",
                         PyExc_TypeError);
    return false;
}

// PyObject_IsTrue returns -1 with an exception set. In that case out is left unchanged and false
// is returned.
bool truth(PyObject* value, bool& out) noexcept {
    int r = PyObject_IsTrue(value);
    if (r < 0) return false;
    out = r == 1;
    return true;
}

constexpr size_t DUMP_INITIAL_CAPACITY = 256;

// With METH_FASTCALL | METH_KEYWORDS, the keyword values follow the positionals in args, so the
// i-th keyword's value is args[nargs + i].
PyObject* dump_bytes(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
    Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    PyObject* obj = nullptr;
    bool serialize_dates = false;
    CustomTypeTable custom_types;
    bool has_custom_types = false;

    Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t i = 0; i < nkw; ++i) {
        PyObject* name = PyTuple_GET_ITEM(kwnames, i);
        PyObject* value = args[nargs + i];
        if (keyword_is(name, "obj")) {
            obj = value;
        } else if (keyword_is(name, "allow_non_string_keys")) {
            // Accepted for compatibility; the key form depends on the key types alone.
        } else if (keyword_is(name, "serialize_dates")) {
            if (!truth(value, serialize_dates)) return nullptr;
        } else if (keyword_is(name, "custom_types")) {
            if (!custom_types.build(value)) return nullptr;
            has_custom_types = true;
        } else {
            return unexpected_keyword("dump_bytes", name);
        }
    }
    if (!check_positional("dump_bytes", "obj", args, nargs, obj)) return nullptr;

    PyBytesBuffer buf;
    // Room for a typical small value from the start: growing a tiny object by doubling costs a
    // dozen reallocations before the first kilobyte. The result is shrunk to its length.
    if (!buf.init(DUMP_INITIAL_CAPACITY)) return nullptr;
    if (!buf.extend_from_slice(FORMAT_HEADER, FORMAT_HEADER_LEN)) return nullptr;
    StringTable strings;
    // custom_types lives on this frame and settings keep only a pointer to it. It is passed only
    // when the keyword was given, and it must outlive serialize.
    SerializationSettings settings{has_custom_types ? &custom_types : nullptr, serialize_dates};
    Encoder enc{buf, strings, settings};
    if (!serialize(obj, enc)) return nullptr;
    return buf.finish();
}

// Re-enables the collector on every path if this call disabled it.
class GcPause final {
public:
    // PyGC_Disable returns the previous state, 1 when the collector was on. So paused_ is set only
    // when this call switched it off, and a collector that was already off stays off.
    explicit GcPause(bool wanted) noexcept : paused_(wanted && PyGC_Disable() == 1) {}
    ~GcPause() { resume(); }
    void resume() noexcept {
        if (paused_) {
            PyGC_Enable();
            paused_ = false;
        }
    }

private:
    bool paused_;
};

// Holds the input's buffer export for the call, so user code cannot resize or free it.
class InputView final {
public:
    InputView() noexcept = default;
    ~InputView() {
        if (held_) PyBuffer_Release(&view_);
    }
    // PyBUF_SIMPLE asks for one contiguous byte buffer. An export error other than TypeError is
    // propagated. Otherwise the error is replaced by a TypeError naming the argument's type, with
    // "?" when the type name cannot be read.
    bool acquire(PyObject* obj) noexcept {
        if (!PyObject_CheckBuffer(obj) || PyObject_GetBuffer(obj, &view_, PyBUF_SIMPLE) < 0) {
            if (PyErr_Occurred() && !PyErr_ExceptionMatches(PyExc_TypeError)) return false;
            PyErr_Clear();
            PyPointer name(PyType_GetName(Py_TYPE(obj)));
            Utf8View text{"?", 1};
            if (!name || !py_str_to_utf8(name.get(), text)) PyErr_Clear();
            ToPyErr::to_py_error(
                std::string("load_bytes() argument 'buffer' must be a bytes-like object, not '") +
                    std::string(text.data, static_cast<size_t>(text.size)) + "'",
                PyExc_TypeError);
            return false;
        }
        held_ = true;
        return true;
    }
    // Before a successful acquire, view_ is zero-initialised, so data() is null and size() is 0.
    const uint8_t* data() const noexcept { return static_cast<const uint8_t*>(view_.buf); }
    size_t size() const noexcept { return static_cast<size_t>(view_.len); }

private:
    Py_buffer view_{};
    bool held_ = false;
};

PyObject* load_bytes(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
    Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    PyObject* input = nullptr;
    bool use_tuples = false, stop_gc = false, ignore_extra_data = false;
    ConverterTable converters;
    bool has_converters = false;

    Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t i = 0; i < nkw; ++i) {
        PyObject* name = PyTuple_GET_ITEM(kwnames, i);
        PyObject* value = args[nargs + i];
        if (keyword_is(name, "buffer")) {
            input = value;
        } else if (keyword_is(name, "use_tuples")) {
            if (!truth(value, use_tuples)) return nullptr;
        } else if (keyword_is(name, "stop_gc")) {
            if (!truth(value, stop_gc)) return nullptr;
        } else if (keyword_is(name, "ignore_extra_data")) {
            if (!truth(value, ignore_extra_data)) return nullptr;
        } else if (keyword_is(name, "custom_types")) {
            if (!converters.build(value)) return nullptr;
            has_converters = true;
        } else {
            return unexpected_keyword("load_bytes", name);
        }
    }
    if (!check_positional("load_bytes", "buffer", args, nargs, input)) return nullptr;

    InputView view;
    if (!view.acquire(input)) return nullptr;

    VecPointerHolder holder;
    DictTemplates templates;
    // The decoder keeps pointers to holder, converters and templates, which live on this frame for
    // the whole call. Decoding starts at FORMAT_HEADER_LEN, just after the header.
    Decoder dec{view.data(), view.size(), FORMAT_HEADER_LEN, holder, use_tuples,
                has_converters ? &converters : nullptr, &templates};
    PyObject* result;
    {
        // The block ends the pause before the trailing-data check, and it does so on the failure
        // path too.
        GcPause pause(stop_gc);
        // Inputs shorter than the header have no value in them.
        if (dec.len < FORMAT_HEADER_LEN) dec.pos = dec.len;
        result = deserialize_object(dec);
    }
    if (!result) return nullptr;
    // Exactly one value must fill the input unless ignore_extra_data is set. For example, a 7-byte
    // input whose value ends at offset 5 is rejected with 5 in the message, and the decoded result
    // is released.
    if (!ignore_extra_data && dec.pos != dec.len) {
        Py_DECREF(result);
        ToPyErr::to_py_error(format_message(msg::EXTRA_DATA, {std::to_string(dec.pos)}),
                             DESERIALIZATION_ERROR_TYPE);
        return nullptr;
    }
    return result;
}

// The flags make CPython call these functions with the fastcall-with-keywords signature, so the
// pointer only passes through PyCFunction. The table ends with a null sentinel.
PyMethodDef METHODS[] = {
    {"dump_bytes", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(dump_bytes)),
     METH_FASTCALL | METH_KEYWORDS, "serializes tolve"},
    {"load_bytes", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(load_bytes)),
     METH_FASTCALL | METH_KEYWORDS, "deserializes tolve"},
    {nullptr, nullptr, 0, nullptr},
};

// An m_size of 0 gives the module no per-module state; the handles live in process-wide globals
// instead.
PyModuleDef MODULE_DEF = {
    PyModuleDef_HEAD_INIT,
    "_pytolve",
    "Native Python module that writes and reads the tolve binary format.",
    0,
    METHODS,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// Takes ownership of a new reference. A null value means its creating call failed and left its
// exception set. Py_XSETREF releases any earlier handle, so a second start-up replaces the handle
// instead of keeping both.
bool set_handle(PyObject*& handle, PyObject* value) noexcept {
    if (!value) return false;
    Py_XSETREF(handle, value);
    return true;
}

}  // namespace

// Any failed step returns null with its exception set, and the handles already filled stay filled.
PyMODINIT_FUNC PyInit__pytolve() {
    // Module-import errors (a missing pytolve.exceptions, a missing class) propagate as they
    // are: they say what is wrong.
    if (!set_handle(EMPTY_TUPLE, PyTuple_New(0)) || !set_handle(EMPTY_STRING, PyUnicode_New(0, 127)) ||
        !set_handle(EMPTY_BYTES, PyBytes_FromStringAndSize(nullptr, 0)))
        return nullptr;
    if (!set_handle(DESERIALIZATION_ERROR_TYPE,
                    import_object_from_python("pytolve.exceptions", "DeserializationError")) ||
        !set_handle(SERIALIZATION_ERROR_TYPE,
                    import_object_from_python("pytolve.exceptions", "SerializationError")) ||
        !set_handle(CUSTOM_TYPE_CLASS,
                    import_object_from_python("pytolve.serialize.settings", "CustomType")))
        return nullptr;
    if (!compat::check_dict_layout()) return nullptr;
    // The datetime C API is imported only if PyDateTimeAPI is not yet set, and it is checked again
    // afterwards.
    if (!PyDateTimeAPI) {
        PyDateTime_IMPORT;
        if (!PyDateTimeAPI) return nullptr;
    }
    DATETIME_TYPE = PyDateTimeAPI->DateTimeType;
    if (!set_handle(ISO_FORMAT_FUNC,
                    PyObject_GetAttrString(reinterpret_cast<PyObject*>(DATETIME_TYPE), "isoformat")))
        return nullptr;
    if (!set_handle(ATTR_IDENTIFIER, PyUnicode_InternFromString("identifier")) ||
        !set_handle(ATTR_CONVERTER, PyUnicode_InternFromString("converter")) ||
        !set_handle(ATTR_INCLUDE_SUBCLASSES, PyUnicode_InternFromString("include_subclasses")))
        return nullptr;
    return PyModule_Create2(&MODULE_DEF, PYTHON_API_VERSION);
}
