#include "serializing/custom_types.hpp"

#include "format.hpp"
#include "serializing/utils.hpp"
#include "utils/messages.hpp"
#include "utils/py_helpers.hpp"

const CustomType* get_custom_type_mapping(CustomTypeTable* table, PyTypeObject* type) noexcept {
    if (!table || table->size() == 0) return nullptr;
    // Which of several matching registrations wins is ours to choose: the type's own
    // registration first, then any base registered with include_subclasses.
    if (const CustomType* exact = table->find_exact(type)) return exact;
    if (!table->has_subclass_entries()) return nullptr;
    const CustomType* found = nullptr;
    table->for_each([&](PyTypeObject* registered, const CustomType& record) {
        if (!found && record.include_subclasses && PyType_IsSubtype(type, registered))
            found = &record;
    });
    return found;
}

bool serialize_custom_type(PyObject* value, Encoder& enc, const CustomType& record) noexcept {
    RecursionGuard guard(" while serializing a custom type");
    if (!guard.ok()) return false;
    // The table owns the record for the whole call; hold the parts anyway, as serializing the
    // identifier and calling the converter both run user code.
    PyPointer identifier = PyPointer::borrow(record.identifier);
    PyPointer converter = PyPointer::borrow(record.converter);
    if (!enc.buf.push(TAG_CUSTOM_TYPE)) return false;
    if (!serialize(identifier.get(), enc)) return false;
    PyPointer args(temporary_tuple_of(value));
    if (!args) return false;
    PyPointer converted(PyObject_CallObject(converter.get(), args.get()));
    if (!converted) {
        raise_replacing(msg::FAILED_SERIALIZE_CUSTOM, SERIALIZATION_ERROR_TYPE);
        return false;
    }
    return serialize(converted.get(), enc);
}
