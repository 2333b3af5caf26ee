/*
 * Holds the module's fixed message texts as compile-time constants in one namespace. Texts
 * containing "{}" are patterns that format_message fills left to right, one argument per
 * placeholder; the others are raised as they stand.
 */
#pragma once

// Every fixed message text the module raises; tests compare against these verbatim.
namespace msg {
inline constexpr const char* UNEXPECTED_END = "Unexpected end of input";
inline constexpr const char* CORRUPTED = "Corrupted data";
inline constexpr const char* UNEXPECTED_CONSISTENT_LIST = "Unexpected consistent list type";
// One placeholder: format_message needs a single argument here, and any further argument would be
// ignored.
inline constexpr const char* INVALID_KEY_TYPE = "Invalid type for a key: {}";
inline constexpr const char* EXTRA_DATA =
    "Unexpected extra data, from position {}. If you want to ignore it use the flag "
    "`ignore_extra_data`";
// Two placeholders, filled in order: the identifier first, then the type. With only one argument,
// the second "{}" stays in the text literally.
inline constexpr const char* UNKNOWN_CUSTOM_TYPE =
    "unknown custom type. please provide the correct mapping when deserializing. identifier: "
    "`{}` (type: `{}`)";
inline constexpr const char* FAILED_DESERIALIZE_CUSTOM = "Failed to deserialize custom type";

// With format_message and the argument "<class 'set'>", this yields "Unexpected type: <class
// 'set'>".
inline constexpr const char* UNEXPECTED_TYPE = "Unexpected type: {}";
inline constexpr const char* UNEXPECTED_DATETIME =
    "Unexpected type: datetime, with flag serialize_dates disabled";
inline constexpr const char* TUPLE_DICT_KEY = "Invalid type for dict key: tuple";
inline constexpr const char* FAILED_SERIALIZE_DATE = "Failed to serialize date";
inline constexpr const char* FAILED_SERIALIZE_CUSTOM = "Failed to serialize custom type";
inline constexpr const char* INVALID_STR = "Invalid str: not encodable as UTF-8";
inline constexpr const char* LIST_CHANGED = "list changed size during serialization";
inline constexpr const char* DICT_CHANGED = "dict changed size during serialization";
inline constexpr const char* DICT_KEYS_CHANGED = "dict keys changed during serialization";

inline constexpr const char* CUSTOM_TYPES_NOT_DICT = "custom_types must be a dict";
inline constexpr const char* CUSTOM_TYPES_KEY = "custom_types key must be a valid type";
inline constexpr const char* CUSTOM_TYPES_VALUE = "custom_types value must be of type CustomType";
inline constexpr const char* CUSTOM_TYPES_FUNCTION = "custom_types value must be a function";
}  // namespace msg
