#include "descriptor/scalar_type.h"

#include "binding/convert.h"

namespace tx {

bool is_valid_scalar_code(std::uint32_t code) noexcept {
  return (code >= 1 && code <= 9) || code == 12 || code == 13 || (code >= 15 && code <= 18);
}

std::uint8_t scalar_wire_type(std::uint8_t code) noexcept {
  switch (code) {
    case kDouble:
    case kFixed64:
    case kSfixed64:
      return kWireFixed64;
    case kFloat:
    case kFixed32:
    case kSfixed32:
      return kWireFixed32;
    case kString:
    case kBytes:
      return kWireLengthDelimited;
    default:
      return kWireVarint;
  }
}

std::uint8_t value_wire_type(std::uint8_t kind, std::uint8_t code_or_delimited) noexcept {
  switch (kind) {
    case kKindScalar:
      return scalar_wire_type(code_or_delimited);
    case kKindMessage:
      return code_or_delimited ? kWireStartGroup : kWireLengthDelimited;
    default:
      return kWireVarint;
  }
}

std::uint32_t map_key_tag(std::uint8_t code) noexcept { return (1u << 3) | scalar_wire_type(code); }
std::uint32_t map_value_tag(std::uint8_t code) noexcept { return (2u << 3) | scalar_wire_type(code); }

Ref scalar_default(std::uint8_t code) {
  switch (code) {
    case kDouble:
    case kFloat:
      return expect_new(PyFloat_FromDouble(0.0), "could not create float");
    case kBool:
      return Ref::borrow(Py_False);
    case kString:
      return new_str("");
    case kBytes:
      return expect_new(PyBytes_FromStringAndSize("", 0), "could not create bytes");
    default:
      return new_int(0);
  }
}

Result<std::uint8_t> scalar_type_from_object(Borrowed obj) {
  TX_ASSIGN(const std::uint32_t code, to_u32(obj));
  if (!is_valid_scalar_code(code)) return value_error("invalid scalar type: " + std::to_string(code));
  return static_cast<std::uint8_t>(code);
}

}  // namespace tx
