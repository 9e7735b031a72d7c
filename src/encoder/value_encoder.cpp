#include "encoder/value_encoder.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "binding/convert.h"
#include "descriptor/handles.h"
#include "descriptor/scalar_type.h"
#include "encoder/encoder.h"
#include "nativemessage/native_message.h"

namespace tx {

namespace {

// Type tests by identity first: the exact builtin types are the common case, and the flag
// tests cost a call under the stable ABI.
[[nodiscard]] inline bool is_int_not_bool(Borrowed v) noexcept {
  return PyLong_CheckExact(v) || (PyLong_Check(v) && !PyBool_Check(v));
}
[[nodiscard]] inline bool is_float(Borrowed v) noexcept {
  return PyFloat_CheckExact(v) || PyFloat_Check(v);
}
[[nodiscard]] inline bool is_str(Borrowed v) noexcept {
  return PyUnicode_CheckExact(v) || PyUnicode_Check(v);
}
[[nodiscard]] inline bool is_bytes(Borrowed v) noexcept {
  return PyBytes_CheckExact(v) || PyBytes_Check(v);
}

[[nodiscard]] PendingError expected_type(const char* expected, Borrowed value) {
  return type_error(std::string("expected ") + expected + ", got " +
                    str_of(reinterpret_cast<PyObject*>(Py_TYPE(value))));
}

[[nodiscard]] PendingError range_error(Borrowed value, const char* type) {
  return overflow_error("value " + str_of(value) + " out of range for " + type);
}

// The range errors replace whatever the conversion raised.
[[nodiscard]] PendingError int32_range_error(Borrowed value) { return range_error(value, "int32"); }
[[nodiscard]] PendingError int64_range_error(Borrowed value) { return range_error(value, "int64"); }
[[nodiscard]] PendingError uint32_range_error(Borrowed value) { return range_error(value, "uint32"); }
[[nodiscard]] PendingError uint64_range_error(Borrowed value) { return range_error(value, "uint64"); }

[[nodiscard]] inline std::uint64_t zigzag32(std::int32_t v) noexcept {
  return (static_cast<std::uint32_t>(v) << 1) ^ static_cast<std::uint32_t>(v >> 31);
}
[[nodiscard]] inline std::uint64_t zigzag64(std::int64_t v) noexcept {
  return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
}

// A value already known to be an int: its signed 64-bit value, or nothing on overflow
// (the interpreter's error is left for the caller to keep or drop).
[[nodiscard]] inline bool int64_of(Borrowed v, std::int64_t& out) noexcept {
  const long long x = PyLong_AsLongLong(v);
  if (x == -1 && PyErr_Occurred()) return false;
  out = x;
  return true;
}
[[nodiscard]] inline bool uint64_of(Borrowed v, std::uint64_t& out) noexcept {
  const unsigned long long x = PyLong_AsUnsignedLongLong(v);
  if (x == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
  out = x;
  return true;
}
[[nodiscard]] inline bool fits_int32(std::int64_t v) noexcept {
  return v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
}
[[nodiscard]] inline bool fits_uint32(std::int64_t v) noexcept {
  return v >= 0 && v <= std::numeric_limits<std::uint32_t>::max();
}

[[nodiscard]] inline std::uint64_t double_bits(double d) noexcept {
  std::uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return bits;
}
[[nodiscard]] inline std::uint32_t float_bits(float f) noexcept {
  std::uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

Status encode_double(Borrowed value, ReverseBuffer& buffer) {
  if (!is_float(value)) return expected_type("float", value);
  buffer.write_fixed64(double_bits(PyFloat_AsDouble(value)));
  return {};
}

Status encode_float(Borrowed value, ReverseBuffer& buffer) {
  if (!is_float(value)) return expected_type("float", value);
  const double d = PyFloat_AsDouble(value);
  const float f = static_cast<float>(d);  // round to nearest, ties to even
  if (std::isinf(f) && !std::isinf(d)) {
    return overflow_error("value " + whole_number_text(d) + " out of range for float32");
  }
  buffer.write_fixed32(float_bits(f));
  return {};
}

Status encode_int64(Borrowed value, ReverseBuffer& buffer) {
  TX_TRY(check_int(value));
  std::int64_t v;
  if (!int64_of(value, v)) {
    PyErr_Clear();
    return int64_range_error(value);
  }
  buffer.write_varint(static_cast<std::uint64_t>(v));
  return {};
}

Status encode_uint64(Borrowed value, ReverseBuffer& buffer) {
  TX_TRY(check_int(value));
  std::uint64_t v;
  if (!uint64_of(value, v)) {
    PyErr_Clear();
    return uint64_range_error(value);
  }
  buffer.write_varint(v);
  return {};
}

Status encode_int32(Borrowed value, ReverseBuffer& buffer) {
  TX_TRY(check_int(value));
  std::int64_t v;
  if (!int64_of(value, v)) {
    PyErr_Clear();
    return int32_range_error(value);
  }
  if (!fits_int32(v)) return int32_range_error(value);
  buffer.write_varint(static_cast<std::uint64_t>(v));  // sign-extended: negatives take ten bytes
  return {};
}

Status encode_uint32(Borrowed value, ReverseBuffer& buffer) {
  TX_TRY(check_int(value));
  std::int64_t v;
  if (!int64_of(value, v)) {
    PyErr_Clear();
    return uint32_range_error(value);
  }
  if (!fits_uint32(v)) return uint32_range_error(value);
  buffer.write_varint(static_cast<std::uint64_t>(v));
  return {};
}

Status encode_fixed64(Borrowed value, ReverseBuffer& buffer) {
  TX_TRY(check_int(value));
  TX_ASSIGN(const std::uint64_t v, to_u64(value));
  buffer.write_fixed64(v);
  return {};
}

Status encode_fixed32(Borrowed value, ReverseBuffer& buffer) {
  TX_TRY(check_int(value));
  TX_ASSIGN(const std::uint32_t v, to_u32(value));
  buffer.write_fixed32(v);
  return {};
}

Status encode_sfixed64(Borrowed value, ReverseBuffer& buffer) {
  TX_TRY(check_int(value));
  TX_ASSIGN(const std::int64_t v, to_i64(value));
  buffer.write_fixed64(static_cast<std::uint64_t>(v));
  return {};
}

Status encode_sfixed32(Borrowed value, ReverseBuffer& buffer) {
  TX_TRY(check_int(value));
  TX_ASSIGN(const std::int32_t v, to_i32(value));
  buffer.write_fixed32(static_cast<std::uint32_t>(v));
  return {};
}

Status encode_sint64(Borrowed value, ReverseBuffer& buffer) {
  TX_TRY(check_int(value));
  TX_ASSIGN(const std::int64_t v, to_i64(value));
  buffer.write_varint(zigzag64(v));
  return {};
}

Status encode_sint32(Borrowed value, ReverseBuffer& buffer) {
  TX_TRY(check_int(value));
  TX_ASSIGN(const std::int32_t v, to_i32(value));
  buffer.write_varint(zigzag32(v));
  return {};
}

Status encode_bool(Borrowed value, ReverseBuffer& buffer) {
  if (!PyBool_Check(value)) return expected_type("bool", value);
  buffer.write_byte(value == Py_True ? 1 : 0);
  return {};
}

// A string's bytes come from the interpreter's own UTF-8 form, copied once into the buffer.
Status encode_string(Borrowed value, ReverseBuffer& buffer) {
  if (!is_str(value)) return expected_type("string", value);
  Py_ssize_t n = 0;
  const char* p = PyUnicode_AsUTF8AndSize(value, &n);
  if (p == nullptr) return PendingError::fetch();
  buffer.write_bytes(p, static_cast<std::size_t>(n));
  buffer.write_varint(static_cast<std::uint64_t>(n));
  return {};
}

Status encode_bytes(Borrowed value, ReverseBuffer& buffer) {
  if (!is_bytes(value)) return expected_type("bytes", value);
  char* p = nullptr;
  Py_ssize_t n = 0;
  if (PyBytes_AsStringAndSize(value, &p, &n) < 0) return PendingError::fetch();
  buffer.write_bytes(p, static_cast<std::size_t>(n));
  buffer.write_varint(static_cast<std::uint64_t>(n));
  return {};
}

Status encode_scalar(std::uint8_t code, Borrowed value, ReverseBuffer& buffer) {
  switch (code) {
    case kDouble: return encode_double(value, buffer);
    case kFloat: return encode_float(value, buffer);
    case kInt64: return encode_int64(value, buffer);
    case kUint64: return encode_uint64(value, buffer);
    case kInt32: return encode_int32(value, buffer);
    case kFixed64: return encode_fixed64(value, buffer);
    case kFixed32: return encode_fixed32(value, buffer);
    case kBool: return encode_bool(value, buffer);
    case kString: return encode_string(value, buffer);
    case kBytes: return encode_bytes(value, buffer);
    case kUint32: return encode_uint32(value, buffer);
    case kSfixed32: return encode_sfixed32(value, buffer);
    case kSfixed64: return encode_sfixed64(value, buffer);
    case kSint32: return encode_sint32(value, buffer);
    case kSint64: return encode_sint64(value, buffer);
    default: break;
  }
  fatal("encoder plan holds an invalid scalar type " + std::to_string(code));
}

// No type check: whatever the interpreter takes as an integer index is a number, so True
// and False encode as 1 and 0.
Status encode_enum(const EnumHandle& handle, Borrowed value, ReverseBuffer& buffer) {
  TX_ASSIGN(const std::int32_t number, to_i32(value));
  if (!handle.open && handle.member(number) == nullptr) {
    return value_error("invalid enum value " + std::to_string(number) + " for enum '" +
                       str_of(handle.name.get()) + "'");
  }
  buffer.write_varint(static_cast<std::uint64_t>(static_cast<std::int64_t>(number)));
  return {};
}

// The nested message's body; the caller writes what frames it (a length or group tags).
Status encode_nested_body(const ValueNode& node, Borrowed value, ReverseBuffer& buffer,
                          EncodeState& state) {
  if (!is_native_message(value)) return type_mismatch(value, "NativeMessage");
  TX_ASSIGN(MarshalerCore* core, resolved_core(*node.message_handle));
  // A message that holds itself would otherwise recurse for ever; the limit is the
  // decoder's, so whatever decodes also encodes.
  if (state.depth >= kMaxDepth) {
    return recursion_error("exceeded maximum recursion depth " + std::to_string(kMaxDepth) +
                           " while encoding message");
  }
  ++state.depth;
  Status s = encode_message(*core->plan, value, buffer, state);
  --state.depth;
  return s;
}

Status encode_message_value(const ValueNode& node, Borrowed value, ReverseBuffer& buffer,
                            EncodeState& state) {
  if (value == Py_None) {
    buffer.write_byte(0);  // an empty message
    return {};
  }
  const std::uint64_t before = buffer.size();
  TX_TRY(encode_nested_body(node, value, buffer, state));
  buffer.write_varint(buffer.size() - before);
  return {};
}

// Written back to front: the end tag first, so it comes out after the body; the caller's
// start tag goes in front of everything.
Status encode_group_value(const ValueNode& node, Borrowed value, ReverseBuffer& buffer,
                          EncodeState& state) {
  buffer.write_varint(node.end_group_tag);
  if (value == Py_None) return {};
  return encode_nested_body(node, value, buffer, state);
}

}  // namespace

Status check_int(Borrowed value) {
  if (is_int_not_bool(value)) return {};
  return expected_type("int", value);
}

Status check_float(Borrowed value) {
  if (is_float(value)) return {};
  return expected_type("float", value);
}

std::string whole_number_text(double value) {
  char digits[32];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::scientific);
  if (ec != std::errc()) fatal("could not format a float");
  // "-d.ddde+XX": collect the sign and significant digits, then pad to the magnitude.
  std::string out;
  const char* p = digits;
  if (*p == '-') out.push_back(*p++);
  std::size_t significant = 0;
  for (; p != end && *p != 'e'; ++p) {
    if (*p == '.') continue;
    out.push_back(*p);
    ++significant;
  }
  int exponent = 0;
  if (p != end) std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, exponent);
  const long zeros = static_cast<long>(exponent) + 1 - static_cast<long>(significant);
  if (zeros > 0) out.append(static_cast<std::size_t>(zeros), '0');
  return out;
}

Status encode_value(const ValueNode& node, Borrowed value, ReverseBuffer& buffer, EncodeState& state) {
  switch (node.kind) {
    case kNodeScalar: return encode_scalar(node.scalar_type, value, buffer);
    case kNodeEnum: return encode_enum(*node.enum_handle, value, buffer);
    case kNodeMessage: return encode_message_value(node, value, buffer, state);
    case kNodeGroup: return encode_group_value(node, value, buffer, state);
    default: break;
  }
  fatal("encoder plan holds an invalid value kind " + std::to_string(node.kind));
}

}  // namespace tx
