// Decoding the binary wire format into messages.
#pragma once

#include "nativemessage/message_instance.h"

namespace tx {

// Bodies of NativeMessage.from_binary (a class method) and _merge_from_binary.
[[nodiscard]] Result<Ref> message_from_binary(Borrowed cls, PyObject* const* args, Py_ssize_t nargs,
                                              PyObject* kwnames);
[[nodiscard]] Result<Ref> message_merge_from_binary(Borrowed self, PyObject* const* args,
                                                    Py_ssize_t nargs, PyObject* kwnames);

}  // namespace tx
