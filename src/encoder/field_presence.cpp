#include "encoder/field_presence.h"

#include <bit>
#include <cstdint>

#include "descriptor/handles.h"
#include "encoder/scalar_encoder.h"

namespace tx {

namespace {

Status encode_implicit_float_field(const ValueNode& node, Borrowed value, ReverseBuffer& buffer) {
  double d;
  TX_ASSIGN(const bool written, float_is_written(value, d));
  if (!written) return {};
  if (PyFloat_CheckExact(value)) {
    TX_TRY(encode_converted_float(node.scalar_type, d, buffer));
  } else {
    TX_TRY(scalar_encoder(node.scalar_type)(value, buffer));  // its type check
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

Result<bool> float_is_written(Borrowed value, double& d) {
  d = PyFloat_AsDouble(value);
  if (d == -1.0 && PyErr_Occurred()) return PendingError::fetch();
  return std::bit_cast<std::uint64_t>(d) != 0;
}

Result<bool> enum_is_written(const EnumHandle& handle, Borrowed value) {
  PyObject* zero = handle.default_member.get();
  if (zero == nullptr) return true;
  TX_ASSIGN(Ref eq, owned(PyObject_RichCompare(value, zero, Py_EQ)));
  TX_ASSIGN(const bool same, python_truth(eq.get()));
  return !same;
}

Status encode_implicit_scalar_field(const ValueNode& node, Borrowed value, ReverseBuffer& buffer) {
  const ScalarCode code = node.scalar_type;
  if (is_floating_point(code)) return encode_implicit_float_field(node, value, buffer);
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
    TX_ASSIGN(const bool written, implicit_is_written(node, value));
    if (!written) return {};
    TX_TRY(encode(value, buffer));
  }
  buffer.write_varint(node.tag);
  return {};
}

}  // namespace tx
