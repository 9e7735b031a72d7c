// Whether a field is written: the presence rules of the encoder, in one place for the
// general path and for the single scalars that decide it while they are written.
#pragma once

#include "descriptor/encode_plan.h"
#include "reverse_buffer/reverse_buffer.h"

namespace tx {

// Whether `value`, read from `field`'s slot of `message` (a NativeMessage), is written.
// IMPLICIT presence: unless the value is the type's zero value (+0.0 by bit pattern for
// double and float, the default member for enums, None for messages, else what bool()
// calls false, also for lists and maps). The other kinds: messages unless None, else the
// message's presence bit for the field.
[[nodiscard]] Result<bool> is_written(const EncoderField& field, Borrowed value, Borrowed message);

// A single scalar field with IMPLICIT presence, under the same rule: nothing for its zero
// value, otherwise the value and the node's tag.
[[nodiscard]] Status encode_implicit_scalar_field(const ValueNode& node, Borrowed value,
                                                  ReverseBuffer& buffer);

}  // namespace tx
