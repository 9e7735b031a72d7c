// Whether a field is written: the presence rules of the encoder, in one place for the
// general path and for the single scalars that decide it while they are written.
#pragma once

#include "binding/convert.h"
#include "descriptor/encode_plan.h"
#include "nativemessage/message_instance.h"
#include "reverse_buffer/reverse_buffer.h"

namespace tx {

// An enum is written unless it equals the type's default member (when it has one).
[[nodiscard]] Result<bool> enum_is_written(const EnumHandle& handle, Borrowed value);

// A double or float: by bit pattern after the interpreter's float conversion, so that -0.0
// and NaN are written and only +0.0 is skipped; an int 0 is skipped too, and a value the
// conversion refuses raises here. The converted value is left in `d` for the caller.
[[nodiscard]] Result<bool> float_is_written(Borrowed value, double& d);

// IMPLICIT presence: `value` is written unless it is the type's zero value: None for
// messages, the rules above for enums and floating point, else what bool() calls false,
// also for lists and maps.
[[nodiscard]] inline Result<bool> implicit_is_written(const ValueNode& node, Borrowed value) {
  if (node.container != Container::kSingle) return python_truth(value);
  if (is_message_kind(node.kind)) return value != Py_None;
  if (node.kind == NodeKind::kEnum) return enum_is_written(*node.enum_handle, value);
  if (is_floating_point(node.scalar_type)) {
    double d;
    return float_is_written(value, d);
  }
  return python_truth(value);
}

// Whether `value`, read from `field`'s slot of `message` (a NativeMessage), is written:
// under IMPLICIT presence by the rule above; under the other kinds, messages unless None
// and other values when the message's presence bit for the field is set. Inline: the
// encoder asks them for most fields of every message.
[[nodiscard]] inline Result<bool> is_written(const EncoderField& field, Borrowed value, Borrowed message) {
  if (field.presence_kind == PresenceKind::kImplicit) return implicit_is_written(field.node, value);
  if (is_message_kind(field.node.kind)) return value != Py_None;
  return presence_get(as_native(message), field.presence_bit);
}

// A single scalar field with IMPLICIT presence, under the same rule: nothing for its zero
// value, otherwise the value and the node's tag.
[[nodiscard]] Status encode_implicit_scalar_field(const ValueNode& node, Borrowed value,
                                                  ReverseBuffer& buffer);

}  // namespace tx
