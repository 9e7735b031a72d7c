// The error texts of the wire decoder. Each maker formats only when a decode fails, so
// the readers themselves stay free of string work.
#pragma once

#include <cstdint>

#include "binding/error.h"
#include "descriptor/nesting_limit.h"
#include "descriptor/scalar_type.h"

namespace tx {

[[nodiscard]] PendingError invalid_varint();
[[nodiscard]] PendingError end_of_buffer(std::uint64_t needed, std::uint64_t available);
[[nodiscard]] PendingError invalid_field_number_zero();
[[nodiscard]] PendingError invalid_wire_type(WireType wire_type);
[[nodiscard]] PendingError parse_depth_exceeded();
[[nodiscard]] PendingError skip_depth_exceeded(std::uint32_t field_number);
[[nodiscard]] PendingError unexpected_end_group(std::uint32_t field_number);
[[nodiscard]] PendingError unterminated_unknown_group();
[[nodiscard]] PendingError unterminated_group();
[[nodiscard]] PendingError mismatched_group_end(std::uint32_t expected, std::uint32_t got);

}  // namespace tx
