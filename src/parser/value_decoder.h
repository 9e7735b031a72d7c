// Decoding one value of a known field: a scalar, an enum number or a nested message.
#pragma once

#include <cstdint>

#include "parser/field_table.h"
#include "parser/input_view.h"
#include "parser/scalar_decoder.h"

namespace tx {

// A decoded value, or a number of a closed enum that names none of its members (which the
// caller keeps as an unknown record, never as a field value).
struct DecodedValue {
  Ref value;
  std::int32_t enum_number = 0;
  bool unknown_enum = false;
};

// One value of `record`'s kind; the view stands just after the tag. `target` is the message
// being decoded into when a nested message should merge into the one the field holds
// (singular fields only), else nullptr. A nested message is decoded at depth + 1.
[[nodiscard]] Result<DecodedValue> decode_value(const FieldRecord& record, std::uint32_t tag,
                                                WireType wire_type, Borrowed target,
                                                InputView& view, bool ignore, std::uint64_t depth);

}  // namespace tx
