#include "encoder/value_encoder.h"

#include <cstdint>
#include <string>

#include "binding/convert.h"
#include "descriptor/handles.h"
#include "descriptor/nesting_limit.h"
#include "encoder/encoder.h"
#include "encoder/scalar_encoder.h"
#include "nativemessage/message_instance.h"

namespace tx {

namespace {

[[gnu::cold, gnu::noinline]] PendingError unknown_enum_number(const EnumHandle& handle, std::int32_t number) {
  return value_error("invalid enum value " + std::to_string(number) + " for enum '" +
                     str_of(handle.name.get()) + "'");
}

// No type check: whatever the interpreter takes as an integer index is a number, so True
// and False encode as 1 and 0.
Status encode_enum(const EnumHandle& handle, Borrowed value, ReverseBuffer& buffer) {
  TX_ASSIGN(const std::int32_t number, to_i32(value));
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

}  // namespace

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
