// Shallow copy, deep copy and merge of whole messages.
#pragma once

#include "nativemessage/native_message.h"

namespace tx {

// Bodies of NativeMessage.__copy__, __deepcopy__ and _merge_from.
[[nodiscard]] Result<Ref> message_copy(Borrowed self);
[[nodiscard]] Result<Ref> message_deepcopy(Borrowed self, PyObject* const* args, Py_ssize_t nargs,
                                           PyObject* kwnames);
[[nodiscard]] Result<Ref> message_merge_from(Borrowed self, PyObject* const* args, Py_ssize_t nargs,
                                             PyObject* kwnames);

}  // namespace tx
