// Encoding scalar values without their tag: each scalar type's type and range checks, its
// conversion and its bytes, for single values and for the elements of lists.
#pragma once

#include <cstdint>
#include <string>

#include "descriptor/encode_plan.h"
#include "reverse_buffer/reverse_buffer.h"

namespace tx {

// One scalar type's check, conversion and bytes.
using ScalarEncoder = Status (*)(Borrowed value, ReverseBuffer& buffer);
[[nodiscard]] ScalarEncoder scalar_encoder(ScalarCode code);

// The elements of a list of scalars, from the last (index n - 1) to the first, each
// followed by the node's tag unless the list is packed.
[[nodiscard]] Status encode_scalar_elements(const ValueNode& node, Borrowed list, Py_ssize_t n,
                                            ReverseBuffer& buffer);

// Writes a value the interpreter already converted to a C double, as a double or (with
// the float32 range check) as a float: `code` is kDouble or kFloat.
[[nodiscard]] Status encode_converted_float(ScalarCode code, double d, ReverseBuffer& buffer);

[[nodiscard]] constexpr bool is_floating_point(ScalarCode code) noexcept {
  return code == ScalarCode::kDouble || code == ScalarCode::kFloat;
}

// The float32 overflow text's number: a whole number written out in full, shortest
// round-trip digits followed by zeros, without an exponent.
[[nodiscard]] std::string whole_number_text(double value);

}  // namespace tx
