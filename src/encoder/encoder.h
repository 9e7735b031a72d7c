// Encoding messages into the binary wire format.
#pragma once

#include "descriptor/encode_plan.h"
#include "encoder/value_encoder.h"
#include "nativemessage/message_instance.h"
#include "reverse_buffer/reverse_buffer.h"

namespace tx {

// Body of NativeMessage.to_binary.
[[nodiscard]] Result<Ref> message_to_binary(Borrowed self, PyObject* const* args, Py_ssize_t nargs,
                                            PyObject* kwnames);

// Writes one message in front of the buffer: its class and oneof checks, its stored
// unknown records and its fields with their presence rules. `message` is a NativeMessage.
[[nodiscard]] Status encode_message(const EncodePlan& plan, Borrowed message, ReverseBuffer& buffer,
                                    EncodeState& state);

// Writes one field value with its tag(s): a single record, a list or a map.
[[nodiscard]] Status encode_field(const ValueNode& node, Borrowed value, ReverseBuffer& buffer,
                                  EncodeState& state);

}  // namespace tx
