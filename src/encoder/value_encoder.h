// Encoding one field value, without its tag: the type and range checks of scalars, enums,
// nested messages with their length and groups between their tags.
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

// Type checks shared by the scalar encoders: `int` or a subclass but not `bool`, and
// `float` or a subclass. The error texts are made only when a check fails.
[[nodiscard]] Status check_int(Borrowed value);
[[nodiscard]] Status check_float(Borrowed value);

// The float32 overflow text's number: a whole number written out in full, shortest
// round-trip digits followed by zeros, without an exponent.
[[nodiscard]] std::string whole_number_text(double value);

}  // namespace tx
