#include "parser/unknown_capture.h"

#include <cstring>

namespace tx {

namespace {

constexpr std::size_t varint_size(std::uint64_t v) noexcept {
  std::size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}

std::uint8_t* put_varint(std::uint8_t* out, std::uint64_t v) noexcept {
  while (v >= 0x80) {
    *out++ = static_cast<std::uint8_t>(v | 0x80);
    v >>= 7;
  }
  *out++ = static_cast<std::uint8_t>(v);
  return out;
}

// A new bytes object of `size` bytes whose contents the caller writes.
Ref new_uninitialised_bytes(std::size_t size) {
  return expect_new(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size)),
                    "could not create bytes");
}

std::uint8_t* bytes_buffer(const Ref& bytes) noexcept {
  return reinterpret_cast<std::uint8_t*>(PyBytes_AsString(bytes.get()));
}

// The list stored under `key`, made and stored when the dict has none.
Result<Ref> record_list(PyObject* dict, PyObject* key) {
  if (PyObject* found = PyObject_GetItem(dict, key)) {
    Ref list = Ref::steal(found);
    if (!PyList_Check(list.get())) return type_mismatch(list.get(), "list");
    return list;
  }
  PyErr_Clear();  // a missing entry, whatever the lookup raised
  Ref list = expect_new(PyList_New(0), "could not create list");
  if (PyObject_SetItem(dict, key, list.get()) < 0) return PendingError::fetch();
  return list;
}

Status append_record(NativeMessageObject* msg, std::uint32_t number, const Ref& record) {
  Ref dict = get_or_init_unknown_dict(msg);
  Ref key = expect_new(PyLong_FromUnsignedLong(number), "could not create int");
  TX_ASSIGN(Ref list, record_list(dict.get(), key.get()));
  if (PyList_Append(list.get(), record.get()) < 0) return PendingError::fetch();
  return {};
}

}  // namespace

Status append_unknown_field(NativeMessageObject* msg, std::uint32_t number,
                            std::span<const std::uint8_t> record) {
  Ref bytes = expect_new(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(record.data()),
                                                   static_cast<Py_ssize_t>(record.size())),
                         "could not create bytes");
  return append_record(msg, number, bytes);
}

Status store_unknown_entry(NativeMessageObject* msg, std::uint32_t tag,
                           std::span<const std::uint8_t> payload, bool ignore) {
  if (ignore) return {};
  const std::size_t size = varint_size(tag) + varint_size(payload.size()) + payload.size();
  Ref bytes = new_uninitialised_bytes(size);
  std::uint8_t* out = put_varint(put_varint(bytes_buffer(bytes), tag), payload.size());
  if (!payload.empty()) std::memcpy(out, payload.data(), payload.size());
  return append_record(msg, tag >> 3, bytes);
}

Status append_closed_enum_record(NativeMessageObject* msg, std::uint32_t tag, std::int32_t number) {
  const auto value = static_cast<std::uint64_t>(static_cast<std::int64_t>(number));
  Ref bytes = new_uninitialised_bytes(varint_size(tag) + varint_size(value));
  put_varint(put_varint(bytes_buffer(bytes), tag), value);
  return append_record(msg, tag >> 3, bytes);
}

}  // namespace tx
