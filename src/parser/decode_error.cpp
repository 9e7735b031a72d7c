/*
 * Builds the errors that a failed decode reports, with the offending numbers put into the text.
 * Each function returns a PendingError for the reader to pass up, and the nesting limits share
 * depth_exceeded, which is told what was being done.
 */
#include "parser/decode_error.h"

#include <string>

namespace tx {

PendingError invalid_varint() { return value_error("invalid varint"); }

// With needed 8 and available 3 the text ends "needed 8 bytes but only 3 available".
PendingError end_of_buffer(std::uint64_t needed, std::uint64_t available) {
  return value_error("unexpected end of buffer: needed " + std::to_string(needed) +
                     " bytes but only " + std::to_string(available) + " available");
}

PendingError invalid_field_number_zero() { return value_error("invalid field number: 0"); }

PendingError invalid_wire_type(WireType wire_type) {
  // The cast makes the text show the wire type's number.
  return value_error("invalid wire type: " + std::to_string(static_cast<unsigned>(wire_type)));
}

PendingError parse_depth_exceeded() { return depth_exceeded("parsing message"); }

PendingError skip_depth_exceeded(std::uint32_t field_number) {
  return depth_exceeded("skipping field " + std::to_string(field_number));
}

PendingError unexpected_end_group(std::uint32_t field_number) {
  return value_error("Unexpected end group tag for field " + std::to_string(field_number));
}

PendingError unterminated_unknown_group() { return value_error("Unterminated group in unknown field"); }

PendingError unterminated_group() { return value_error("unterminated group"); }

// The order of the arguments matters: (3, 5) reads "expected 3, got 5".
PendingError mismatched_group_end(std::uint32_t expected, std::uint32_t got) {
  return value_error("mismatched group end tag: expected " + std::to_string(expected) + ", got " +
                     std::to_string(got));
}

}  // namespace tx
