#pragma once

#include <Python.h>

#include <string>
#include <string_view>

#include "utils/safe_py_pointer.hpp"

// Raises `exc_type` with `message`; the caller then reports failure.
struct ToPyErr final {
    static void to_py_error(std::string_view message, PyObject* exc_type) noexcept;
};

// Replaces the pending exception with `exc_type`(`message`), keeping the original as its cause
// so that users still see what their own code raised.
void raise_replacing(std::string_view message, PyObject* exc_type) noexcept;

// "{}" placeholders in `pattern` replaced by `args`, in order.
[[nodiscard]] std::string format_message(std::string_view pattern,
                                         std::initializer_list<std::string_view> args);

// The repr of the object's type, for messages.
[[nodiscard]] std::string pretty_type(PyObject* obj);

struct Utf8View final {
    const char* data;
    Py_ssize_t size;
};

// A view of the str's cached UTF-8 form; false with an exception set when it has none.
[[nodiscard]] bool py_str_to_utf8(PyObject* str, Utf8View& out) noexcept;

// A fresh one-item tuple holding `obj`, or nullptr with MemoryError set.
[[nodiscard]] PyObject* temporary_tuple_of(PyObject* obj) noexcept;

[[nodiscard]] PyObject* import_object_from_python(const char* module_name,
                                                  const char* attribute) noexcept;

// Pairs Py_EnterRecursiveCall with its leave, so no early return can forget it.
class RecursionGuard final {
public:
    explicit RecursionGuard(const char* where) noexcept
        : entered_(Py_EnterRecursiveCall(where) == 0) {}
    ~RecursionGuard() {
        if (entered_) Py_LeaveRecursiveCall();
    }
    RecursionGuard(const RecursionGuard&) = delete;
    RecursionGuard& operator=(const RecursionGuard&) = delete;
    [[nodiscard]] bool ok() const noexcept { return entered_; }

private:
    bool entered_;
};

// The byte storage of an ASCII str (compact, one byte per character).
inline const char* ascii_data(PyObject* str) noexcept {
    return reinterpret_cast<const char*>(PyUnicode_DATA(str));
}
