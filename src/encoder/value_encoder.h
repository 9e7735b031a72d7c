// Encoding one field value, without its tag: the type and range checks of scalars, enums,
// nested messages with their length and groups between their tags.
#pragma once

#include <cstdint>
#include <string>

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

// One scalar type's check, conversion and bytes.
using ScalarEncoder = Status (*)(Borrowed value, ReverseBuffer& buffer);
[[nodiscard]] ScalarEncoder scalar_encoder(ScalarCode code);

// The elements of a list of scalars, from the last (index n - 1) to the first, each
// followed by the node's tag unless the list is packed.
[[nodiscard]] Status encode_scalar_elements(const ValueNode& node, Borrowed list, Py_ssize_t n,
                                            ReverseBuffer& buffer);

// A single scalar field with IMPLICIT presence: nothing for its zero value (+0.0 by bit
// pattern for double and float, else what bool() calls false), otherwise the value and
// the node's tag.
[[nodiscard]] Status encode_implicit_scalar_field(const ValueNode& node, Borrowed value,
                                                  ReverseBuffer& buffer);

// The float32 overflow text's number: a whole number written out in full, shortest
// round-trip digits followed by zeros, without an exponent.
[[nodiscard]] std::string whole_number_text(double value);

}  // namespace tx
