// The record loop: decodes a message body into an instance, one record at a time.
#pragma once

#include <cstdint>

#include "parser/field_table.h"
#include "parser/input_view.h"

namespace tx {

// Reads records from `input` until it is empty and stores them into `message` (a
// NativeMessage) as `table` describes. Depths above the decoder's limit are refused before
// anything is read. A failure leaves whatever was stored before it in the message.
[[nodiscard]] Status decode_message(const FieldTable& table, Borrowed message, InputView& input,
                                    bool ignore, std::uint64_t depth);

}  // namespace tx
