/*
 * Builds one bytes object per record and hands it to append_decoded_record with its field number.
 * A raw record is copied whole, while the other two forms are encoded here: varint_size measures
 * first, then put_varint fills a buffer of exactly that size.
 */
#include "parser/unknown_capture.h"

#include <cstring>

#include "binding/convert.h"
#include "nativemessage/unknown_fields.h"

namespace tx {

namespace {

// Counts from 1 because zero still takes a byte; 300 is shifted once, to 2, which gives 2.
constexpr std::size_t varint_size(std::uint64_t v) noexcept {
  std::size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}

// Returns the position after the last byte written, so calls can be chained: tag first, then
// length or value.
std::uint8_t* put_varint(std::uint8_t* out, std::uint64_t v) noexcept {
  while (v >= 0x80) {
    *out++ = static_cast<std::uint8_t>(v | 0x80);
    v >>= 7;
  }
  *out++ = static_cast<std::uint8_t>(v);
  return out;
}

std::uint8_t* bytes_buffer(const Ref& bytes) noexcept {
  return reinterpret_cast<std::uint8_t*>(PyBytes_AsString(bytes.get()));
}

}  // namespace

Status append_unknown_field(NativeMessageObject* msg, std::uint32_t number,
                            std::span<const std::uint8_t> record) {
  Ref bytes = new_bytes(record.data(), record.size());
  return append_decoded_record(msg, number, bytes.get());
}

Status store_unknown_entry(NativeMessageObject* msg, std::uint32_t tag,
                           std::span<const std::uint8_t> payload, bool ignore) {
  if (ignore) return {};
  const std::size_t size = varint_size(tag) + varint_size(payload.size()) + payload.size();
  Ref bytes = new_uninitialised_bytes(size);
  std::uint8_t* out = put_varint(put_varint(bytes_buffer(bytes), tag), payload.size());
  // An empty span may hold a null pointer, which memcpy must not receive even for zero bytes.
  if (!payload.empty()) std::memcpy(out, payload.data(), payload.size());
  return append_decoded_record(msg, tag >> 3, bytes.get());
}

Status append_closed_enum_record(NativeMessageObject* msg, std::uint32_t tag, std::int32_t number) {
  const auto value = static_cast<std::uint64_t>(static_cast<std::int64_t>(number));
  Ref bytes = new_uninitialised_bytes(varint_size(tag) + varint_size(value));
  put_varint(put_varint(bytes_buffer(bytes), tag), value);
  return append_decoded_record(msg, tag >> 3, bytes.get());
}

}  // namespace tx
