#include "encoder/value_encoder.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>

#include "descriptor/handles.h"
#include "descriptor/nesting_limit.h"
#include "descriptor/scalar_type.h"
#include "encoder/encoder.h"
#include "nativemessage/message_instance.h"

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

// --- errors (kept out of line, so that the encoders stay small) -----------------------------

[[gnu::cold, gnu::noinline]] PendingError expected_type(const char* expected, Borrowed value) {
  return type_error(std::string("expected ") + expected + ", got " +
                    str_of(reinterpret_cast<PyObject*>(Py_TYPE(value))));
}

// `int` or a subclass but not `bool`; `float` or a subclass (an `int` is refused).
inline Status check_int(Borrowed value) {
  if (is_int_not_bool(value)) return {};
  return expected_type("int", value);
}
inline Status check_float(Borrowed value) {
  if (is_float(value)) return {};
  return expected_type("float", value);
}

// The range errors replace whatever the conversion raised.
[[gnu::cold, gnu::noinline]] PendingError range_error(Borrowed value, const char* type) {
  PyErr_Clear();
  return overflow_error("value " + str_of(value) + " out of range for " + type);
}

[[gnu::cold, gnu::noinline]] PendingError conversion_error() {
  if (PyErr_Occurred()) return PendingError::fetch();
  return out_of_range_conversion();
}

[[gnu::cold, gnu::noinline]] PendingError float32_overflow(double d) {
  return overflow_error("value " + whole_number_text(d) + " out of range for float32");
}

[[gnu::cold, gnu::noinline]] PendingError unknown_enum_number(const EnumHandle& handle, std::int32_t number) {
  return value_error("invalid enum value " + std::to_string(number) + " for enum '" +
                     str_of(handle.name.get()) + "'");
}

// --- conversions ------------------------------------------------------------------------------

// The interpreter's signed and unsigned 64-bit conversions; on failure the error is set.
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
// The 32-bit conversions: the signed 64-bit one, then a range test (no error set for it).
[[nodiscard]] inline bool int32_of(Borrowed v, std::int32_t& out) noexcept {
  std::int64_t x;
  if (!int64_of(v, x) || x < std::numeric_limits<std::int32_t>::min() ||
      x > std::numeric_limits<std::int32_t>::max()) {
    return false;
  }
  out = static_cast<std::int32_t>(x);
  return true;
}
[[nodiscard]] inline bool uint32_of(Borrowed v, std::uint32_t& out) noexcept {
  std::int64_t x;
  if (!int64_of(v, x) || x < 0 || x > std::numeric_limits<std::uint32_t>::max()) return false;
  out = static_cast<std::uint32_t>(x);
  return true;
}

[[nodiscard]] inline std::uint64_t zigzag32(std::int32_t v) noexcept {
  return (static_cast<std::uint32_t>(v) << 1) ^ static_cast<std::uint32_t>(v >> 31);
}
[[nodiscard]] inline std::uint64_t zigzag64(std::int64_t v) noexcept {
  return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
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

// Rounding to binary32 (to nearest, ties to even), or false when a finite value rounds to
// infinity: from 2^128 - 2^103 up. Finite values between the largest float and that bound
// round down to the largest float; infinities and NaN stay what they are.
[[nodiscard]] inline bool float32_of(double d, float& out) noexcept {
  constexpr double kRoundsToInfinity = 3.4028235677973366e38;
  const double magnitude = std::fabs(d);
  if (std::isfinite(d)) {
    if (magnitude >= kRoundsToInfinity) return false;
    if (magnitude > std::numeric_limits<float>::max()) {
      constexpr float kLargest = std::numeric_limits<float>::max();
      out = std::signbit(d) ? -kLargest : kLargest;
      return true;
    }
  }
  out = static_cast<float>(d);
  return true;
}

// --- scalar encoders ------------------------------------------------------------------------

inline void write_double(double d, ReverseBuffer& buffer) { buffer.write_fixed64(double_bits(d)); }

inline Status write_float(double d, ReverseBuffer& buffer) {
  float f;
  if (!float32_of(d, f)) return float32_overflow(d);
  buffer.write_fixed32(float_bits(f));
  return {};
}

Status encode_double(Borrowed value, ReverseBuffer& buffer) {
  TX_TRY(check_float(value));
  write_double(PyFloat_AsDouble(value), buffer);
  return {};
}

Status encode_float(Borrowed value, ReverseBuffer& buffer) {
  TX_TRY(check_float(value));
  return write_float(PyFloat_AsDouble(value), buffer);
}

Status encode_int64(Borrowed value, ReverseBuffer& buffer) {
  TX_TRY(check_int(value));
  std::int64_t v;
  if (!int64_of(value, v)) return range_error(value, "int64");
  buffer.write_varint(static_cast<std::uint64_t>(v));
  return {};
}

Status encode_uint64(Borrowed value, ReverseBuffer& buffer) {
  TX_TRY(check_int(value));
  std::uint64_t v;
  if (!uint64_of(value, v)) return range_error(value, "uint64");
  buffer.write_varint(v);
  return {};
}

Status encode_int32(Borrowed value, ReverseBuffer& buffer) {
  TX_TRY(check_int(value));
  std::int32_t v;
  if (!int32_of(value, v)) return range_error(value, "int32");
  buffer.write_varint(static_cast<std::uint64_t>(static_cast<std::int64_t>(v)));  // negatives: ten bytes
  return {};
}

Status encode_uint32(Borrowed value, ReverseBuffer& buffer) {
  TX_TRY(check_int(value));
  std::uint32_t v;
  if (!uint32_of(value, v)) return range_error(value, "uint32");
  buffer.write_varint(v);
  return {};
}

Status encode_fixed64(Borrowed value, ReverseBuffer& buffer) {
  TX_TRY(check_int(value));
  std::uint64_t v;
  if (!uint64_of(value, v)) return conversion_error();
  buffer.write_fixed64(v);
  return {};
}

Status encode_fixed32(Borrowed value, ReverseBuffer& buffer) {
  TX_TRY(check_int(value));
  std::uint32_t v;
  if (!uint32_of(value, v)) return conversion_error();
  buffer.write_fixed32(v);
  return {};
}

Status encode_sfixed64(Borrowed value, ReverseBuffer& buffer) {
  TX_TRY(check_int(value));
  std::int64_t v;
  if (!int64_of(value, v)) return conversion_error();
  buffer.write_fixed64(static_cast<std::uint64_t>(v));
  return {};
}

Status encode_sfixed32(Borrowed value, ReverseBuffer& buffer) {
  TX_TRY(check_int(value));
  std::int32_t v;
  if (!int32_of(value, v)) return conversion_error();
  buffer.write_fixed32(static_cast<std::uint32_t>(v));
  return {};
}

Status encode_sint64(Borrowed value, ReverseBuffer& buffer) {
  TX_TRY(check_int(value));
  std::int64_t v;
  if (!int64_of(value, v)) return conversion_error();
  buffer.write_varint(zigzag64(v));
  return {};
}

Status encode_sint32(Borrowed value, ReverseBuffer& buffer) {
  TX_TRY(check_int(value));
  std::int32_t v;
  if (!int32_of(value, v)) return conversion_error();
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

// --- fast paths --------------------------------------------------------------------------

// Values of the exact builtin type, in range: each writes the value and returns true, or
// writes nothing, leaves no error set and returns false, and the full encoder above then
// decides (subclasses, other types, numbers out of range, unencodable text). Nothing here
// runs Python code, so a list element needs no reference of its own while it is written.
[[nodiscard]] inline bool exact_int(Borrowed v, long long& x) noexcept {
  if (!PyLong_CheckExact(v)) return false;
  int overflow = 0;
  x = PyLong_AsLongLongAndOverflow(v, &overflow);
  return overflow == 0;
}
[[nodiscard]] inline bool fits_i32(long long x) noexcept {
  return x >= std::numeric_limits<std::int32_t>::min() && x <= std::numeric_limits<std::int32_t>::max();
}
[[nodiscard]] inline bool fits_u32(long long x) noexcept {
  return x >= 0 && x <= static_cast<long long>(std::numeric_limits<std::uint32_t>::max());
}

inline bool fast_double(Borrowed v, ReverseBuffer& b) {
  if (!PyFloat_CheckExact(v)) return false;
  write_double(PyFloat_AsDouble(v), b);
  return true;
}
inline bool fast_float(Borrowed v, ReverseBuffer& b) {
  if (!PyFloat_CheckExact(v)) return false;
  float f;
  if (!float32_of(PyFloat_AsDouble(v), f)) return false;
  b.write_fixed32(float_bits(f));
  return true;
}
inline bool fast_int64(Borrowed v, ReverseBuffer& b) {
  long long x;
  if (!exact_int(v, x)) return false;
  b.write_varint(static_cast<std::uint64_t>(x));
  return true;
}
inline bool fast_uint64(Borrowed v, ReverseBuffer& b) {
  long long x;
  if (!exact_int(v, x) || x < 0) return false;
  b.write_varint(static_cast<std::uint64_t>(x));
  return true;
}
inline bool fast_int32(Borrowed v, ReverseBuffer& b) {
  long long x;
  if (!exact_int(v, x) || !fits_i32(x)) return false;
  b.write_varint(static_cast<std::uint64_t>(x));
  return true;
}
inline bool fast_uint32(Borrowed v, ReverseBuffer& b) {
  long long x;
  if (!exact_int(v, x) || !fits_u32(x)) return false;
  b.write_varint(static_cast<std::uint64_t>(x));
  return true;
}
inline bool fast_fixed64(Borrowed v, ReverseBuffer& b) {
  long long x;
  if (!exact_int(v, x) || x < 0) return false;
  b.write_fixed64(static_cast<std::uint64_t>(x));
  return true;
}
inline bool fast_fixed32(Borrowed v, ReverseBuffer& b) {
  long long x;
  if (!exact_int(v, x) || !fits_u32(x)) return false;
  b.write_fixed32(static_cast<std::uint32_t>(x));
  return true;
}
inline bool fast_sfixed64(Borrowed v, ReverseBuffer& b) {
  long long x;
  if (!exact_int(v, x)) return false;
  b.write_fixed64(static_cast<std::uint64_t>(x));
  return true;
}
inline bool fast_sfixed32(Borrowed v, ReverseBuffer& b) {
  long long x;
  if (!exact_int(v, x) || !fits_i32(x)) return false;
  b.write_fixed32(static_cast<std::uint32_t>(x));
  return true;
}
inline bool fast_sint64(Borrowed v, ReverseBuffer& b) {
  long long x;
  if (!exact_int(v, x)) return false;
  b.write_varint(zigzag64(x));
  return true;
}
inline bool fast_sint32(Borrowed v, ReverseBuffer& b) {
  long long x;
  if (!exact_int(v, x) || !fits_i32(x)) return false;
  b.write_varint(zigzag32(static_cast<std::int32_t>(x)));
  return true;
}
inline bool fast_bool(Borrowed v, ReverseBuffer& b) {
  if (v != Py_True && v != Py_False) return false;
  b.write_byte(v == Py_True ? 1 : 0);
  return true;
}
inline bool fast_string(Borrowed v, ReverseBuffer& b) {
  if (!PyUnicode_CheckExact(v)) return false;
  Py_ssize_t n = 0;
  const char* p = PyUnicode_AsUTF8AndSize(v, &n);
  if (p == nullptr) {
    PyErr_Clear();  // the full encoder raises it again
    return false;
  }
  b.write_bytes(p, static_cast<std::size_t>(n));
  b.write_varint(static_cast<std::uint64_t>(n));
  return true;
}
inline bool fast_bytes(Borrowed v, ReverseBuffer& b) {
  if (!PyBytes_CheckExact(v)) return false;
  char* p = nullptr;
  Py_ssize_t n = 0;
  if (PyBytes_AsStringAndSize(v, &p, &n) < 0) {
    PyErr_Clear();
    return false;
  }
  b.write_bytes(p, static_cast<std::size_t>(n));
  b.write_varint(static_cast<std::uint64_t>(n));
  return true;
}

using FastEncoder = bool (*)(Borrowed value, ReverseBuffer& buffer);

template <FastEncoder Fast, ScalarEncoder Full>
Status encode_with_fast_path(Borrowed value, ReverseBuffer& buffer) {
  if (Fast(value, buffer)) return {};
  return Full(value, buffer);
}

// Elements are read by index at their turn. Those that the fast path takes are written
// under the list's own reference; the others are held while the full encoder, which may
// run Python code that changes the list, writes them.
template <FastEncoder Fast, ScalarEncoder Full>
Status encode_elements(const ValueNode& node, Borrowed list, Py_ssize_t n, ReverseBuffer& buffer) {
  const bool packed = node.is_packed != 0;
  for (Py_ssize_t i = n - 1; i >= 0; --i) {
    PyObject* item = PyList_GetItem(list, i);
    if (item == nullptr) return PendingError::fetch();  // the list shrank meanwhile
    if (!Fast(item, buffer)) {
      Ref element = Ref::borrow(item);
      TX_TRY(Full(element.get(), buffer));
    }
    if (!packed) buffer.write_varint(node.tag);
  }
  return {};
}

using ElementsEncoder = Status (*)(const ValueNode&, Borrowed, Py_ssize_t, ReverseBuffer&);

struct ScalarEncoders {
  ScalarEncoder single;
  ElementsEncoder elements;
};

template <FastEncoder Fast, ScalarEncoder Full>
constexpr ScalarEncoders kEncodersOf{encode_with_fast_path<Fast, Full>, encode_elements<Fast, Full>};

// Indexed by ScalarType code; the codes that are no scalar type have no encoders.
constexpr ScalarEncoders kScalarEncoders[] = {
    {nullptr, nullptr},
    kEncodersOf<fast_double, encode_double>,
    kEncodersOf<fast_float, encode_float>,
    kEncodersOf<fast_int64, encode_int64>,
    kEncodersOf<fast_uint64, encode_uint64>,
    kEncodersOf<fast_int32, encode_int32>,
    kEncodersOf<fast_fixed64, encode_fixed64>,
    kEncodersOf<fast_fixed32, encode_fixed32>,
    kEncodersOf<fast_bool, encode_bool>,
    kEncodersOf<fast_string, encode_string>,
    {nullptr, nullptr},
    {nullptr, nullptr},
    kEncodersOf<fast_bytes, encode_bytes>,
    kEncodersOf<fast_uint32, encode_uint32>,
    {nullptr, nullptr},
    kEncodersOf<fast_sfixed32, encode_sfixed32>,
    kEncodersOf<fast_sfixed64, encode_sfixed64>,
    kEncodersOf<fast_sint32, encode_sint32>,
    kEncodersOf<fast_sint64, encode_sint64>,
};

[[noreturn, gnu::cold, gnu::noinline]] void invalid_scalar_type(ScalarCode code) {
  fatal("encoder plan holds an invalid scalar type " + std::to_string(static_cast<unsigned>(code)));
}

[[nodiscard]] inline const ScalarEncoders& encoders_of(ScalarCode code) {
  const auto index = static_cast<std::size_t>(code);
  if (index >= std::size(kScalarEncoders) || kScalarEncoders[index].single == nullptr) {
    invalid_scalar_type(code);
  }
  return kScalarEncoders[index];
}

// --- enums, messages, groups --------------------------------------------------------------

// No type check: whatever the interpreter takes as an integer index is a number, so True
// and False encode as 1 and 0.
Status encode_enum(const EnumHandle& handle, Borrowed value, ReverseBuffer& buffer) {
  std::int32_t number;
  if (!int32_of(value, number)) return conversion_error();
  if (!handle.open && handle.member(number) == nullptr) return unknown_enum_number(handle, number);
  buffer.write_varint(static_cast<std::uint64_t>(static_cast<std::int64_t>(number)));
  return {};
}

// The nested message's body; the caller writes what frames it (a length or group tags).
Status encode_nested_body(const ValueNode& node, Borrowed value, ReverseBuffer& buffer,
                          EncodeState& state) {
  if (!is_native_message(value)) return type_mismatch(value, "NativeMessage");
  TX_ASSIGN(const MarshalerCore* core, node.message_handle->marshaler());
  // A message that holds itself would otherwise recurse for ever; the limit is the
  // decoder's, so whatever decodes also encodes.
  if (state.depth >= kMaxDepth) return depth_exceeded("encoding message");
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

// --- IMPLICIT presence of single scalars ------------------------------------------------

// +0.0 by bit pattern is skipped, after the interpreter's float conversion (so an int 0 is
// skipped too, and a value it cannot convert raises here).
Status encode_implicit_float_field(const ValueNode& node, Borrowed value, ReverseBuffer& buffer) {
  const double d = PyFloat_AsDouble(value);
  if (d == -1.0 && PyErr_Occurred()) return PendingError::fetch();
  if (double_bits(d) == 0) return {};
  if (!PyFloat_CheckExact(value)) {
    TX_TRY(encoders_of(node.scalar_type).single(value, buffer));
  } else if (node.scalar_type == ScalarCode::kDouble) {
    write_double(d, buffer);
  } else {
    TX_TRY(write_float(d, buffer));
  }
  buffer.write_varint(node.tag);
  return {};
}

// Values of the exact builtin type that the field takes. Their bool() runs no Python code
// and is false exactly when their encoding comes out as zero bytes only: 0 in any integer
// type, False, and the lone zero length of an empty string or bytes.
[[nodiscard]] inline bool has_exact_field_type(ScalarCode code, Borrowed v) noexcept {
  switch (code) {
    case ScalarCode::kBool: return PyBool_Check(v);
    case ScalarCode::kString: return PyUnicode_CheckExact(v);
    case ScalarCode::kBytes: return PyBytes_CheckExact(v);
    default: return PyLong_CheckExact(v);
  }
}

}  // namespace

ScalarEncoder scalar_encoder(ScalarCode code) { return encoders_of(code).single; }

Status encode_scalar_elements(const ValueNode& node, Borrowed list, Py_ssize_t n, ReverseBuffer& buffer) {
  return encoders_of(node.scalar_type).elements(node, list, n, buffer);
}

Status encode_implicit_scalar_field(const ValueNode& node, Borrowed value, ReverseBuffer& buffer) {
  const ScalarCode code = node.scalar_type;
  if (code == ScalarCode::kDouble || code == ScalarCode::kFloat) return encode_implicit_float_field(node, value, buffer);
  const ScalarEncoder encode = scalar_encoder(code);
  if (has_exact_field_type(code, value)) {
    // The zero test without a call into the interpreter: write, then take back zeros.
    const std::uint64_t before = buffer.size();
    TX_TRY(encode(value, buffer));
    const std::uint64_t written = buffer.size() - before;
    if (buffer.front_is_zero(written)) {
      buffer.discard_front(written);
      return {};
    }
  } else {
    const int truth = PyObject_IsTrue(value);
    if (truth < 0) return PendingError::fetch();
    if (truth == 0) return {};
    TX_TRY(encode(value, buffer));
  }
  buffer.write_varint(node.tag);
  return {};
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
    case NodeKind::kScalar: return scalar_encoder(node.scalar_type)(value, buffer);
    case NodeKind::kEnum: return encode_enum(*node.enum_handle, value, buffer);
    case NodeKind::kMessage: return encode_message_value(node, value, buffer, state);
    case NodeKind::kGroup: return encode_group_value(node, value, buffer, state);
    default: break;
  }
  fatal("encoder plan holds an invalid value kind " + std::to_string(static_cast<unsigned>(node.kind)));
}

}  // namespace tx
