// Making the records that the decoder does not store as field values, and handing them
// to the message's unknown-field store (nativemessage/unknown_fields.h).
#pragma once

#include <cstdint>
#include <span>

#include "nativemessage/message_instance.h"

namespace tx {

// Appends a bytes copy of `record` (a complete raw record, tag included) under `number`.
[[nodiscard]] Status append_unknown_field(NativeMessageObject* msg, std::uint32_t number,
                                          std::span<const std::uint8_t> record);

// Unless `ignore`, appends the record re-encoded from its tag and a length-delimited payload
// (tag and length in their shortest forms) under the tag's field number.
[[nodiscard]] Status store_unknown_entry(NativeMessageObject* msg, std::uint32_t tag,
                                         std::span<const std::uint8_t> payload, bool ignore);

// Appends a varint record of `tag` holding an enum number that names no member of a closed
// enum; the number is written as its 64-bit two's complement, so a negative one takes ten bytes.
[[nodiscard]] Status append_closed_enum_record(NativeMessageObject* msg, std::uint32_t tag,
                                               std::int32_t number);

}  // namespace tx
