/*
 * Moves the view past a field by its wire type, checking the encoding and building no value.
 * skip_field and skip_group call each other, so nested groups recurse, and the depth limit is
 * tested on each entry to skip_field. Values that cannot nest go to skip_flat_value.
 */
#include "parser/skip_field.h"

#include "descriptor/scalar_type.h"

namespace tx {

namespace {

Status skip_group(std::uint32_t number, InputView& view, std::uint64_t depth) {
  if (view.empty()) return unterminated_unknown_group();
  for (;;) {
    std::uint32_t tag = 0;
    if (!view.read_tag(tag)) return invalid_varint();
    const std::uint32_t n = tag >> 3;
    const WireType w = wire_type_of(tag);
    if (!is_valid_wire_type(w)) return invalid_wire_type(w);
    // Handled before the call below, because skip_field refuses every end tag; only this loop
    // knows which number closes the group.
    if (w == WireType::kEndGroup) {
      if (n == number) return {};
      return mismatched_group_end(number, n);
    }
    TX_TRY(skip_field(n, w, view, w == WireType::kStartGroup ? depth + 1 : depth));
    // The group's own end tag must still come, so input that runs out after a complete inner field
    // is an error.
    if (view.empty()) return unterminated_unknown_group();
  }
}

}  // namespace

Status skip_flat_value(WireType wire_type, InputView& view) {
  switch (wire_type) {
    case WireType::kVarint: {
      std::uint64_t ignored = 0;
      if (!view.read_varint(ignored)) return invalid_varint();
      return {};
    }
    case WireType::kFixed64:
      return skip_fixed(view, 8);
    case WireType::kLengthDelimited: {
      std::size_t n = 0;
      TX_TRY(read_length(view, n));
      view.advance(n);
      return {};
    }
    case WireType::kFixed32:
      return skip_fixed(view, 4);
    default:
      return invalid_wire_type(wire_type);
  }
}

Status skip_field(std::uint32_t number, WireType wire_type, InputView& view, std::uint64_t depth) {
  if (depth > kMaxDepth) return skip_depth_exceeded(number);
  switch (wire_type) {
    case WireType::kEndGroup:
      return unexpected_end_group(number);
    case WireType::kStartGroup:
      return skip_group(number, view, depth);
    default:
      // Callers refuse wire types 6 and 7 before they get here.
      return skip_flat_value(wire_type, view);
  }
}

}  // namespace tx
