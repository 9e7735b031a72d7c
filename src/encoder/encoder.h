// Encoding messages into the binary wire format.
#pragma once

#include "nativemessage/native_message.h"

namespace tx {

// Body of NativeMessage.to_binary.
[[nodiscard]] Result<Ref> message_to_binary(Borrowed self, PyObject* const* args, Py_ssize_t nargs,
                                            PyObject* kwnames);

}  // namespace tx
