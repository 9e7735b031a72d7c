// Encoding one field value, without its tag: scalars through their encoders, enums with
// their range and member checks, nested messages with their length and groups between
// their tags.
#pragma once

#include <cstdint>

#include "descriptor/encode_plan.h"
#include "reverse_buffer/reverse_buffer.h"

namespace tx {

// What one to_binary call carries down through nested messages.
struct EncodeState {
  bool write_unknown_fields = true;
  // Messages and groups between the top-level message and the one being written.
  std::uint64_t depth = 0;
};

// Writes `value` as `node` describes it in front of the buffer.
[[nodiscard]] Status encode_value(const ValueNode& node, Borrowed value, ReverseBuffer& buffer,
                                  EncodeState& state);

}  // namespace tx
