/*
 * Maps scalar type codes to their wire types and default values, and checks codes that come from
 * host objects.
 */
#include "descriptor/scalar_type.h"

#include "binding/convert.h"

namespace tx {

bool is_valid_scalar_code(std::uint32_t code) noexcept {
  return (code >= 1 && code <= 9) || code == 12 || code == 13 || (code >= 15 && code <= 18);
}

WireType scalar_wire_type(ScalarCode code) noexcept {
  switch (code) {
    case ScalarCode::kDouble:
    case ScalarCode::kFixed64:
    case ScalarCode::kSfixed64:
      return WireType::kFixed64;
    case ScalarCode::kFloat:
    case ScalarCode::kFixed32:
    case ScalarCode::kSfixed32:
      return WireType::kFixed32;
    case ScalarCode::kString:
    case ScalarCode::kBytes:
      return WireType::kLengthDelimited;
    // Bool and the integer codes that are not fixed-width, zigzag ones included, share the varint
    // form.
    default:
      return WireType::kVarint;
  }
}

Ref scalar_default(ScalarCode code) {
  switch (code) {
    case ScalarCode::kDouble:
    case ScalarCode::kFloat:
      return new_float(0.0);
    case ScalarCode::kBool:
      return Ref::borrow(Py_False);
    case ScalarCode::kString:
      return new_str("");
    case ScalarCode::kBytes:
      return new_bytes("", 0);
    default:
      return new_int(0);
  }
}

Result<ScalarCode> scalar_type_from_object(Borrowed obj) {
  TX_ASSIGN(const std::uint32_t code, to_u32(obj));
  // Checked at full width before the cast, since the enum has 8 bits: 257 would otherwise narrow
  // to 1 and pass for a double.
  if (!is_valid_scalar_code(code)) return value_error("invalid scalar type: " + std::to_string(code));
  return static_cast<ScalarCode>(code);
}

}  // namespace tx
