// Shallow copy, deep copy and merge of whole messages.
#pragma once

#include <cstdint>

#include "nativemessage/message_instance.h"

namespace tx {

// Bodies of NativeMessage.__copy__, __deepcopy__ and _merge_from.
[[nodiscard]] Result<Ref> message_copy(Borrowed self);
[[nodiscard]] Result<Ref> message_deepcopy(Borrowed self, PyObject* const* args, Py_ssize_t nargs,
                                           PyObject* kwnames);
[[nodiscard]] Result<Ref> message_merge_from(Borrowed self, PyObject* const* args, Py_ssize_t nargs,
                                             PyObject* kwnames);

// A new message of `msg`'s class holding copies of its nested messages, lists and dicts.
// `depth` is how many messages `msg` is nested below the one the caller started from; past
// kMaxDepth the copy stops with RecursionError, which also ends copies of cyclic graphs.
[[nodiscard]] Result<Ref> deep_copy_message(Borrowed msg, std::uint64_t depth);

// Merges the NativeMessage `src` into the NativeMessage `dst`; `depth` as above.
[[nodiscard]] Status merge_message(Borrowed dst, Borrowed src, bool ignore_unknown_fields,
                                   std::uint64_t depth);

}  // namespace tx
