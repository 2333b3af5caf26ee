/*
 * Implements the shared error and text helpers: raising a message, replacing a pending exception,
 * filling "{}" patterns and naming an object's type. Thin wrappers over str, tuple and import
 * calls fail by returning null or false.
 */
#include "utils/py_helpers.hpp"

void ToPyErr::to_py_error(std::string_view message, PyObject* exc_type) noexcept {
    // The copy gives PyErr_SetString the terminating null that a string_view need not have.
    std::string copy(message);
    PyErr_SetString(exc_type, copy.c_str());
}

void raise_replacing(std::string_view message, PyObject* exc_type) noexcept {
    PyObject* original = PyErr_GetRaisedException();
    ToPyErr::to_py_error(message, exc_type);
    if (!original) return;
    PyObject* replacement = PyErr_GetRaisedException();
    // Both setters steal a reference: the new one goes to the context, and the one already held
    // goes to the cause.
    PyException_SetContext(replacement, Py_NewRef(original));
    PyException_SetCause(replacement, original);
    PyErr_SetRaisedException(replacement);
}

std::string format_message(std::string_view pattern,
                           std::initializer_list<std::string_view> args) {
    std::string out;
    out.reserve(pattern.size() + 32);
    auto arg = args.begin();
    size_t i = 0;
    while (i < pattern.size()) {
        // Example: pattern "a {} b {}" with args {"x"} gives "a x b {}", because a placeholder
        // past the last argument is copied literally.
        if (arg != args.end() && pattern.compare(i, 2, "{}") == 0) {
            out.append(*arg++);
            i += 2;
        } else {
            out.push_back(pattern[i++]);
        }
    }
    return out;
}

std::string pretty_type(PyObject* obj) {
    // A metaclass whose repr fails still gets a readable description.
    PyObject* repr = PyObject_Repr(reinterpret_cast<PyObject*>(Py_TYPE(obj)));
    if (repr) {
        Py_ssize_t size = 0;
        const char* text = PyUnicode_AsUTF8AndSize(repr, &size);
        if (text) {
            std::string out(text, static_cast<size_t>(size));
            Py_DECREF(repr);
            return out;
        }
        Py_DECREF(repr);
    }
    // Clears whatever failed above, so the fallback name returns with no exception pending.
    PyErr_Clear();
    return std::string("<class '") + Py_TYPE(obj)->tp_name + "'>";
}

bool py_str_to_utf8(PyObject* str, Utf8View& out) noexcept {
    out.data = PyUnicode_AsUTF8AndSize(str, &out.size);
    return out.data != nullptr;
}

PyObject* temporary_tuple_of(PyObject* obj) noexcept {
    PyObject* tuple = PyTuple_New(1);
    if (!tuple) return PyErr_NoMemory();
    PyTuple_SET_ITEM(tuple, 0, Py_NewRef(obj));
    return tuple;
}

PyObject* import_object_from_python(const char* module_name, const char* attribute) noexcept {
    // The import's own error (ImportError, AttributeError) tells the user what is missing.
    PyPointer module(PyImport_ImportModule(module_name));
    if (!module) return nullptr;
    return PyObject_GetAttrString(module.get(), attribute);
}
