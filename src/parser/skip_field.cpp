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
    const std::uint8_t w = tag & 7;
    if (w > kWireFixed32) return invalid_wire_type(w);
    if (w == kWireEndGroup) {
      if (n == number) return {};
      return mismatched_group_end(number, n);
    }
    TX_TRY(skip_field(n, w, view, w == kWireStartGroup ? depth + 1 : depth));
    if (view.empty()) return unterminated_unknown_group();
  }
}

}  // namespace

Status skip_field(std::uint32_t number, std::uint8_t wire_type, InputView& view, std::uint64_t depth) {
  if (depth > kMaxDepth) return skip_depth_exceeded(number);
  switch (wire_type) {
    case kWireVarint: {
      std::uint64_t ignored = 0;
      if (!view.read_varint(ignored)) return invalid_varint();
      return {};
    }
    case kWireFixed64:
      return skip_fixed(view, 8);
    case kWireLengthDelimited: {
      std::size_t n = 0;
      TX_TRY(read_length(view, n));
      view.advance(n);
      return {};
    }
    case kWireFixed32:
      return skip_fixed(view, 4);
    case kWireEndGroup:
      return unexpected_end_group(number);
    case kWireStartGroup:
      return skip_group(number, view, depth);
    default:
      // Callers refuse wire types 6 and 7 before they get here.
      return invalid_wire_type(wire_type);
  }
}

}  // namespace tx
