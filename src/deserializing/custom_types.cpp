/*
 * Turns a custom-type record into a Python value by calling the reader callable registered for its
 * identifier, with the payload as the argument. When there is no table or the identifier has no
 * match, the call raises the deserialization error, naming the identifier's str() text and its
 * type. When the callable itself raises, the failure goes through raise_replacing with the
 * failed-custom message.
 */
#include "deserializing/custom_types.hpp"

#include "deserializing/utils.hpp"
#include "utils/messages.hpp"
#include "utils/py_helpers.hpp"

namespace {

// str() of the identifier for the message; its type's description if str() fails.
std::string identifier_text(PyObject* identifier) {
    PyPointer text(PyObject_Str(identifier));
    if (text) {
        Utf8View view;
        if (py_str_to_utf8(text.get(), view))
            return std::string(view.data, static_cast<size_t>(view.size));
    }
    // Clears an error from str() or from the UTF-8 conversion, so the message can still be built
    // from the type.
    PyErr_Clear();
    return pretty_type(identifier);
}

}  // namespace

PyObject* decode_custom_type(PyObject* identifier, PyObject* payload,
                             ConverterTable* converters) noexcept {
    PyObject* callable = converters ? converters->find(identifier) : nullptr;
    if (!callable) {
        std::string text = identifier_text(identifier);
        ToPyErr::to_py_error(
            format_message(msg::UNKNOWN_CUSTOM_TYPE, {text, pretty_type(identifier)}),
            DESERIALIZATION_ERROR_TYPE);
        return nullptr;
    }
    // The table only lends the callable; holding a reference keeps it alive while its user code
    // runs.
    PyPointer held = PyPointer::borrow(callable);
    // PyObject_CallObject takes its positional arguments as a tuple.
    PyPointer args(temporary_tuple_of(payload));
    if (!args) return nullptr;
    PyObject* out = PyObject_CallObject(held.get(), args.get());
    if (!out) {
        raise_replacing(msg::FAILED_DESERIALIZE_CUSTOM, DESERIALIZATION_ERROR_TYPE);
    }
    return out;
}
