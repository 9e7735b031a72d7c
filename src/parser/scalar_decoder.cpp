/*
 * Turns one wire value, or a whole packed run of them, into Python objects. The runtime scalar
 * code is switched on once, in with_code, which hands the chosen code to read_scalar as a template
 * argument. That reads the raw bits from the view as a varint, fixed-width or length-delimited
 * value, and the *_object helpers then give the bits their Python type. Errors come back as a
 * status, and the view moves on past each value read.
 */
#include "parser/scalar_decoder.h"

#include <bit>
#include <type_traits>

#include "binding/convert.h"
#include "descriptor/scalar_type.h"

namespace tx {

namespace {

template <ScalarCode Code>
Ref varint_object(std::uint64_t v) {
  // Keeps the low 32 bits for the 32-bit types. A negative int32 sent as a ten-byte varint
  // therefore comes back right: 0xFFFFFFFFFFFFFFFF becomes 0xFFFFFFFF, which is -1.
  const auto low = static_cast<std::uint32_t>(v);
  if constexpr (Code == ScalarCode::kInt64) return new_int(static_cast<std::int64_t>(v));
  if constexpr (Code == ScalarCode::kUint64) return new_uint(v);
  if constexpr (Code == ScalarCode::kInt32) return new_int(static_cast<std::int32_t>(low));
  if constexpr (Code == ScalarCode::kUint32) return new_int(low);
  if constexpr (Code == ScalarCode::kBool) return Ref::borrow(v ? Py_True : Py_False);
  // Zigzag: the low bit selects an all-ones or all-zero mask for the halved value. For 3 this is 1
  // ^ 0xFFFFFFFF = -2, and for 4 it is 2 ^ 0 = 2.
  if constexpr (Code == ScalarCode::kSint32) return new_int(static_cast<std::int32_t>((low >> 1) ^ (0u - (low & 1u))));
  if constexpr (Code == ScalarCode::kSint64) return new_int(static_cast<std::int64_t>((v >> 1) ^ (0ull - (v & 1ull))));
}

template <ScalarCode Code>
Ref fixed64_object(std::uint64_t bits) {
  if constexpr (Code == ScalarCode::kDouble) return new_float(std::bit_cast<double>(bits));
  // Unsigned on purpose, since values from 2^63 up do not fit a signed 64-bit integer.
  if constexpr (Code == ScalarCode::kFixed64) return new_uint(bits);
  if constexpr (Code == ScalarCode::kSfixed64) return new_int(static_cast<std::int64_t>(bits));
}

template <ScalarCode Code>
Ref fixed32_object(std::uint32_t bits) {
  // A float widens to double exactly: 0.1f stays 0.10000000149011612.
  if constexpr (Code == ScalarCode::kFloat) return new_float(static_cast<double>(std::bit_cast<float>(bits)));
  if constexpr (Code == ScalarCode::kFixed32) return new_int(bits);
  if constexpr (Code == ScalarCode::kSfixed32) return new_int(static_cast<std::int32_t>(bits));
}

// The bytes are checked against the input before anything is made; only the new object
// holds a copy of them.
template <ScalarCode Code>
Status read_length_delimited(InputView& view, Ref& out) {
  std::size_t n = 0;
  TX_TRY(read_length(view, n));
  const char* p = reinterpret_cast<const char*>(view.data());
  // The view moves before the object is made, so a string that fails to decode leaves it past the
  // payload; p still points at the payload's start.
  view.advance(n);
  // Not the fatal makers: invalid UTF-8 (or no memory) raises the interpreter's own error.
  PyObject* made = Code == ScalarCode::kString ? PyUnicode_DecodeUTF8(p, static_cast<Py_ssize_t>(n), nullptr)
                                   : PyBytes_FromStringAndSize(p, static_cast<Py_ssize_t>(n));
  TX_ASSIGN(out, owned(made));
  return {};
}

template <ScalarCode Code>
Status read_scalar(InputView& view, Ref& out) {
  if constexpr (Code == ScalarCode::kString || Code == ScalarCode::kBytes) {
    return read_length_delimited<Code>(view, out);
  } else if constexpr (Code == ScalarCode::kDouble || Code == ScalarCode::kFixed64 || Code == ScalarCode::kSfixed64) {
    std::uint64_t bits = 0;
    // A failed read_fixed leaves the view unchanged, so remaining() reports the bytes that were
    // really there.
    if (!view.read_fixed(bits)) return end_of_buffer(8, view.remaining());
    out = fixed64_object<Code>(bits);
    return {};
  } else if constexpr (Code == ScalarCode::kFloat || Code == ScalarCode::kFixed32 || Code == ScalarCode::kSfixed32) {
    std::uint32_t bits = 0;
    if (!view.read_fixed(bits)) return end_of_buffer(4, view.remaining());
    out = fixed32_object<Code>(bits);
    return {};
  } else {
    std::uint64_t v = 0;
    if (!view.read_varint(v)) return invalid_varint();
    out = varint_object<Code>(v);
    return {};
  }
}

template <ScalarCode Code>
using CodeTag = std::integral_constant<ScalarCode, Code>;

// Calls `f` with the code as a compile-time constant, so each type gets a loop of its own.
template <class F>
decltype(auto) with_code(ScalarCode code, F&& f) {
  // The switch runs once per call of decode_scalar or append_packed_scalars, not once per packed
  // element.
  switch (code) {
    case ScalarCode::kDouble: return f(CodeTag<ScalarCode::kDouble>{});
    case ScalarCode::kFloat: return f(CodeTag<ScalarCode::kFloat>{});
    case ScalarCode::kInt64: return f(CodeTag<ScalarCode::kInt64>{});
    case ScalarCode::kUint64: return f(CodeTag<ScalarCode::kUint64>{});
    case ScalarCode::kInt32: return f(CodeTag<ScalarCode::kInt32>{});
    case ScalarCode::kFixed64: return f(CodeTag<ScalarCode::kFixed64>{});
    case ScalarCode::kFixed32: return f(CodeTag<ScalarCode::kFixed32>{});
    case ScalarCode::kBool: return f(CodeTag<ScalarCode::kBool>{});
    case ScalarCode::kString: return f(CodeTag<ScalarCode::kString>{});
    case ScalarCode::kBytes: return f(CodeTag<ScalarCode::kBytes>{});
    case ScalarCode::kUint32: return f(CodeTag<ScalarCode::kUint32>{});
    case ScalarCode::kSfixed32: return f(CodeTag<ScalarCode::kSfixed32>{});
    case ScalarCode::kSfixed64: return f(CodeTag<ScalarCode::kSfixed64>{});
    case ScalarCode::kSint32: return f(CodeTag<ScalarCode::kSint32>{});
    case ScalarCode::kSint64: return f(CodeTag<ScalarCode::kSint64>{});
    default:
      // Descriptor reading admits only the codes above.
      fatal("invalid scalar type code " + std::to_string(static_cast<unsigned>(code)));
  }
}

}  // namespace

Result<Ref> decode_scalar(ScalarCode code, InputView& view) {
  // The code travels in the type of c, which is why decltype(c)::value can serve as a template
  // argument.
  return with_code(code, [&](auto c) -> Result<Ref> {
    Ref out;
    TX_TRY(read_scalar<decltype(c)::value>(view, out));
    return out;
  });
}

// The run must be cut to the packed payload beforehand, because its end is the only stop
// condition. A value cut short by that end fails and does not read into the next record. An empty
// run appends nothing, and after a failure the elements already appended stay in the list.
Status append_packed_scalars(ScalarCode code, InputView& run, PyObject* list) {
  return with_code(code, [&](auto c) -> Status {
    while (!run.empty()) {
      Ref v;
      TX_TRY(read_scalar<decltype(c)::value>(run, v));
      // PyList_Append takes its own reference, so v can release its one at the end of each pass.
      TX_TRY(checked(PyList_Append(list, v.get())));
    }
    return {};
  });
}

}  // namespace tx
