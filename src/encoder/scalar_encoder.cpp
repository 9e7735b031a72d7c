#include "encoder/scalar_encoder.h"

#include <bit>
#include <charconv>
#include <limits>
#include <string>

#include "binding/convert.h"
#include "descriptor/scalar_type.h"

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

// The range errors of the plain integer types replace whatever the conversion raised.
[[gnu::cold, gnu::noinline]] PendingError range_error(Borrowed value, const char* type) {
  PyErr_Clear();
  return overflow_error("value " + str_of(value) + " out of range for " + type);
}

template <class T>
[[nodiscard]] inline Result<T> in_range_for(Result<T>&& converted, Borrowed value, const char* type) {
  if (!converted.ok()) return range_error(value, type);
  return std::move(converted);
}

// --- wire values ----------------------------------------------------------------------------

[[nodiscard]] constexpr std::uint64_t zigzag32(std::int32_t v) noexcept {
  return (static_cast<std::uint32_t>(v) << 1) ^ static_cast<std::uint32_t>(v >> 31);
}
[[nodiscard]] constexpr std::uint64_t zigzag64(std::int64_t v) noexcept {
  return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
}
// Negative 32-bit numbers are sign-extended: ten bytes on the wire.
[[nodiscard]] constexpr std::uint64_t varint_of_int32(std::int32_t v) noexcept {
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(v));
}

// --- conversions --------------------------------------------------------------------------

// Every numeric scalar type is a conversion to the value its wire form writes: a fast one
// for values of the exact builtin type in range, which sets no error and runs no Python
// code (false sends the value to the full one), and the full one with the type's checks
// and exact error texts.

// An exact int in the range that `Fits` accepts, as the wire value: sign-extended to 64
// bits for varints, truncated to 32 bits for sfixed32.
constexpr bool any_int64(std::int64_t) noexcept { return true; }
constexpr bool non_negative(std::int64_t v) noexcept { return v >= 0; }

template <class Out, auto Fits>
inline bool fast_exact_int(Borrowed v, Out& out) noexcept {
  std::int64_t x;
  if (!exact_int64(v, x) || !Fits(x)) return false;
  out = static_cast<Out>(x);
  return true;
}
constexpr auto fast_int64 = fast_exact_int<std::uint64_t, any_int64>;
constexpr auto fast_uint64 = fast_exact_int<std::uint64_t, non_negative>;
constexpr auto fast_int32 = fast_exact_int<std::uint64_t, fits_int32>;
constexpr auto fast_uint32 = fast_exact_int<std::uint64_t, fits_uint32>;
constexpr auto fast_fixed64 = fast_uint64;
constexpr auto fast_sfixed64 = fast_int64;
constexpr auto fast_fixed32 = fast_exact_int<std::uint32_t, fits_uint32>;
constexpr auto fast_sfixed32 = fast_exact_int<std::uint32_t, fits_int32>;

// int64, uint64, int32, uint32: the range errors name the type.
Result<std::uint64_t> full_int64(Borrowed v) {
  TX_TRY(check_int(v));
  TX_ASSIGN(const std::int64_t x, in_range_for(to_i64(v), v, "int64"));
  return static_cast<std::uint64_t>(x);
}

Result<std::uint64_t> full_uint64(Borrowed v) {
  TX_TRY(check_int(v));
  return in_range_for(to_u64(v), v, "uint64");
}

Result<std::uint64_t> full_int32(Borrowed v) {
  TX_TRY(check_int(v));
  TX_ASSIGN(const std::int32_t x, in_range_for(to_i32(v), v, "int32"));
  return varint_of_int32(x);
}

Result<std::uint64_t> full_uint32(Borrowed v) {
  TX_TRY(check_int(v));
  TX_ASSIGN(const std::uint32_t x, in_range_for(to_u32(v), v, "uint32"));
  return x;
}

// sint64, sint32 and the fixed types below: the conversion's own errors stand.
inline bool fast_sint64(Borrowed v, std::uint64_t& out) noexcept {
  std::int64_t x;
  if (!exact_int64(v, x)) return false;
  out = zigzag64(x);
  return true;
}
Result<std::uint64_t> full_sint64(Borrowed v) {
  TX_TRY(check_int(v));
  TX_ASSIGN(const std::int64_t x, to_i64(v));
  return zigzag64(x);
}

inline bool fast_sint32(Borrowed v, std::uint64_t& out) noexcept {
  std::int64_t x;
  if (!exact_int64(v, x) || !fits_int32(x)) return false;
  out = zigzag32(static_cast<std::int32_t>(x));
  return true;
}
Result<std::uint64_t> full_sint32(Borrowed v) {
  TX_TRY(check_int(v));
  TX_ASSIGN(const std::int32_t x, to_i32(v));
  return zigzag32(x);
}

// The fixed and sfixed types: the wire value of the conversion, as it is or truncated to
// 32 bits.
template <class Out, auto Convert>
Result<Out> full_fixed_int(Borrowed v) {
  TX_TRY(check_int(v));
  TX_ASSIGN(const auto x, Convert(v));
  return static_cast<Out>(x);
}
constexpr auto full_fixed64 = full_fixed_int<std::uint64_t, to_u64>;
constexpr auto full_sfixed64 = full_fixed_int<std::uint64_t, to_i64>;
constexpr auto full_fixed32 = full_fixed_int<std::uint32_t, to_u32>;
constexpr auto full_sfixed32 = full_fixed_int<std::uint32_t, to_i32>;

// A float subclass converts without running Python code: the interpreter reads its value.
inline bool fast_double(Borrowed v, std::uint64_t& out) noexcept {
  if (!PyFloat_CheckExact(v)) return false;
  out = std::bit_cast<std::uint64_t>(PyFloat_AsDouble(v));
  return true;
}
Result<std::uint64_t> full_double(Borrowed v) {
  TX_TRY(check_float(v));
  return std::bit_cast<std::uint64_t>(PyFloat_AsDouble(v));
}

inline bool fast_float(Borrowed v, std::uint32_t& out) noexcept {
  if (!PyFloat_CheckExact(v)) return false;
  float f;
  if (!float32_of(PyFloat_AsDouble(v), f)) return false;
  out = std::bit_cast<std::uint32_t>(f);
  return true;
}
Result<std::uint32_t> full_float(Borrowed v) {
  TX_TRY(check_float(v));
  const double d = PyFloat_AsDouble(v);
  float f;
  if (!float32_of(d, f)) return float32_overflow(d);
  return std::bit_cast<std::uint32_t>(f);
}

inline bool fast_bool(Borrowed v, std::uint64_t& out) noexcept {
  if (v != Py_True && v != Py_False) return false;
  out = v == Py_True ? 1 : 0;
  return true;
}
Result<std::uint64_t> full_bool(Borrowed v) {
  if (!PyBool_Check(v)) return expected_type("bool", v);
  return std::uint64_t{v == Py_True ? 1u : 0u};
}

// --- wire forms of numbers ------------------------------------------------------------------

struct VarintForm {
  using Value = std::uint64_t;
  static void write(Value v, ReverseBuffer& buffer) { buffer.write_varint(v); }
};
// A bool's varint is its one byte.
struct BoolForm {
  using Value = std::uint64_t;
  static void write(Value v, ReverseBuffer& buffer) { buffer.write_byte(static_cast<std::uint8_t>(v)); }
};
struct Fixed32Form {
  using Value = std::uint32_t;
  static constexpr std::uint64_t kWidth = 4;
  static void write(Value v, ReverseBuffer& buffer) { buffer.write_fixed32(v); }
  static void store(std::byte* p, Value v) noexcept { ReverseBuffer::store_fixed32(p, v); }
};
struct Fixed64Form {
  using Value = std::uint64_t;
  static constexpr std::uint64_t kWidth = 8;
  static void write(Value v, ReverseBuffer& buffer) { buffer.write_fixed64(v); }
  static void store(std::byte* p, Value v) noexcept { ReverseBuffer::store_fixed64(p, v); }
};

template <class Form>
concept FixedWidth = requires { Form::kWidth; };

template <class Form>
using FastConversion = bool (*)(Borrowed, typename Form::Value&) noexcept;
template <class Form>
using FullConversion = Result<typename Form::Value> (*)(Borrowed);

// A numeric scalar type: its conversions and its wire form.
template <class Form, FastConversion<Form> Fast, FullConversion<Form> Full>
struct NumberEncoder {
  using Value = typename Form::Value;

  // The full conversion may run Python code (an __index__) that changes a list the value
  // came from, so the value is held while it runs.
  [[gnu::noinline]] static Result<Value> convert_in_full(Borrowed item) {
    Ref held = Ref::borrow(item);
    return Full(held.get());
  }

  static Status encode(Borrowed value, ReverseBuffer& buffer) {
    Value v;
    if (!Fast(value, v)) { TX_ASSIGN(v, convert_in_full(value)); }
    Form::write(v, buffer);
    return {};
  }

  // Elements are read by index at their turn: the list may shrink while a full conversion
  // runs. Those that the fast path takes are written under the list's own reference.
  static Status encode_elements(const ValueNode& node, Borrowed list, Py_ssize_t n, ReverseBuffer& buffer) {
    if constexpr (FixedWidth<Form>) {
      if (node.is_packed) return store_packed_run(list, n, buffer);
    }
    const bool packed = node.is_packed;
    for (Py_ssize_t i = n - 1; i >= 0; --i) {
      PyObject* item = PyList_GetItem(list, i);
      if (item == nullptr) return PendingError::fetch();  // the list shrank meanwhile
      Value v;
      if (!Fast(item, v)) { TX_ASSIGN(v, convert_in_full(item)); }
      Form::write(v, buffer);
      if (!packed) buffer.write_varint(node.tag);
    }
    return {};
  }

  // A packed run of fixed-width values has its size before any value is converted: it is
  // claimed once and each value is stored at its place. The values are still converted
  // from the last to the first, so that the same element fails first as when written one
  // by one; after a failure the half-filled run goes with the output.
  static Status store_packed_run(Borrowed list, Py_ssize_t n, ReverseBuffer& buffer)
    requires FixedWidth<Form>
  {
    std::byte* run = buffer.claim_front(static_cast<std::uint64_t>(n) * Form::kWidth);
    for (Py_ssize_t i = n - 1; i >= 0; --i) {
      PyObject* item = PyList_GetItem(list, i);
      if (item == nullptr) return PendingError::fetch();  // the list shrank meanwhile
      Value v;
      if (!Fast(item, v)) { TX_ASSIGN(v, convert_in_full(item)); }
      Form::store(run + static_cast<std::uint64_t>(i) * Form::kWidth, v);
    }
    return {};
  }
};

// --- strings and bytes ----------------------------------------------------------------------

// The contents, then their length in front of them.
inline void write_length_delimited(const char* p, Py_ssize_t n, ReverseBuffer& buffer) {
  buffer.write_bytes(p, static_cast<std::size_t>(n));
  buffer.write_varint(static_cast<std::uint64_t>(n));
}

// A string's bytes come from the interpreter's own UTF-8 form, copied once into the buffer.
Status encode_string(Borrowed value, ReverseBuffer& buffer) {
  if (!is_str(value)) return expected_type("string", value);
  Py_ssize_t n = 0;
  const char* p = PyUnicode_AsUTF8AndSize(value, &n);
  if (p == nullptr) return PendingError::fetch();
  write_length_delimited(p, n, buffer);
  return {};
}

Status encode_bytes(Borrowed value, ReverseBuffer& buffer) {
  if (!is_bytes(value)) return expected_type("bytes", value);
  char* p = nullptr;
  Py_ssize_t n = 0;
  TX_TRY(checked(PyBytes_AsStringAndSize(value, &p, &n)));
  write_length_delimited(p, n, buffer);
  return {};
}

// Values of the exact builtin type: each writes the value and returns true, or writes
// nothing, leaves no error set and returns false, and the full encoder then decides
// (subclasses, other types, unencodable text). Nothing here runs Python code.
inline bool fast_string(Borrowed v, ReverseBuffer& b) {
  if (!PyUnicode_CheckExact(v)) return false;
  Py_ssize_t n = 0;
  const char* p = PyUnicode_AsUTF8AndSize(v, &n);
  if (p == nullptr) {
    PyErr_Clear();  // the full encoder raises it again
    return false;
  }
  write_length_delimited(p, n, b);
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
  write_length_delimited(p, n, b);
  return true;
}

using FastEncoder = bool (*)(Borrowed value, ReverseBuffer& buffer);

template <FastEncoder Fast, ScalarEncoder Full>
struct LengthDelimitedEncoder {
  static Status encode(Borrowed value, ReverseBuffer& buffer) {
    if (Fast(value, buffer)) return {};
    return Full(value, buffer);
  }

  // As for numbers: elements by index, the full encoder's ones held while it runs.
  static Status encode_elements(const ValueNode& node, Borrowed list, Py_ssize_t n, ReverseBuffer& buffer) {
    const bool packed = node.is_packed;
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
};

// --- the table ------------------------------------------------------------------------------

template <class Encoder>
constexpr ScalarEncoders kEncodersOf{Encoder::encode, Encoder::encode_elements};

template <FastConversion<VarintForm> Fast, FullConversion<VarintForm> Full>
constexpr ScalarEncoders kVarint = kEncodersOf<NumberEncoder<VarintForm, Fast, Full>>;
template <FastConversion<BoolForm> Fast, FullConversion<BoolForm> Full>
constexpr ScalarEncoders kBool = kEncodersOf<NumberEncoder<BoolForm, Fast, Full>>;
template <FastConversion<Fixed32Form> Fast, FullConversion<Fixed32Form> Full>
constexpr ScalarEncoders kFixed32 = kEncodersOf<NumberEncoder<Fixed32Form, Fast, Full>>;
template <FastConversion<Fixed64Form> Fast, FullConversion<Fixed64Form> Full>
constexpr ScalarEncoders kFixed64 = kEncodersOf<NumberEncoder<Fixed64Form, Fast, Full>>;
template <FastEncoder Fast, ScalarEncoder Full>
constexpr ScalarEncoders kLengthDelimited = kEncodersOf<LengthDelimitedEncoder<Fast, Full>>;

}  // namespace

constexpr ScalarEncoders kScalarEncoders[kScalarEncoderCount] = {
    {nullptr, nullptr},
    kFixed64<fast_double, full_double>,
    kFixed32<fast_float, full_float>,
    kVarint<fast_int64, full_int64>,
    kVarint<fast_uint64, full_uint64>,
    kVarint<fast_int32, full_int32>,
    kFixed64<fast_fixed64, full_fixed64>,
    kFixed32<fast_fixed32, full_fixed32>,
    kBool<fast_bool, full_bool>,
    kLengthDelimited<fast_string, encode_string>,
    {nullptr, nullptr},
    {nullptr, nullptr},
    kLengthDelimited<fast_bytes, encode_bytes>,
    kVarint<fast_uint32, full_uint32>,
    {nullptr, nullptr},
    kFixed32<fast_sfixed32, full_sfixed32>,
    kFixed64<fast_sfixed64, full_sfixed64>,
    kVarint<fast_sint32, full_sint32>,
    kVarint<fast_sint64, full_sint64>,
};

void invalid_scalar_type(ScalarCode code) {
  fatal("encoder plan holds an invalid scalar type " + std::to_string(static_cast<unsigned>(code)));
}

PendingError float32_overflow(double d) {
  return overflow_error("value " + whole_number_text(d) + " out of range for float32");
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

}  // namespace tx
