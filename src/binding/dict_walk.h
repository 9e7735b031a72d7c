// Walking a Python dict while the caller runs Python code between the steps.
#pragma once

#include "binding/error.h"

namespace tx {

// Visits a dict's entries in the dict's own order with the interpreter's direct dict
// iteration (a subclass's __iter__ or items() never runs). Code the caller runs between
// steps (a __new__, a property, a key's __eq__) may change the dict, so every step first
// compares the size with the one seen at the start, and the walk refuses an entry beyond
// that many: either way it stops with RuntimeError, as the interpreter's own dict
// iterator does, instead of visiting entries twice or never.
class GuardedDictWalk {
 public:
  explicit GuardedDictWalk(Borrowed dict) noexcept
      : dict_(Ref::borrow(dict)), size_(PyDict_Size(dict)) {}

  // The next entry as new references; false at the end.
  [[nodiscard]] Result<bool> next(Ref& key, Ref& value);

 private:
  Ref dict_;
  Py_ssize_t size_;
  Py_ssize_t pos_ = 0;
  Py_ssize_t yielded_ = 0;
};

// Calls `visit(key, value)` (borrowed, kept alive during the call; returns Status) for
// each entry; the first failure of the walk or of `visit` ends it.
template <class Visit>
[[nodiscard]] Status for_each_dict_entry(Borrowed dict, Visit&& visit) {
  GuardedDictWalk walk(dict);
  Ref key, value;
  for (;;) {
    TX_ASSIGN(const bool more, walk.next(key, value));
    if (!more) return {};
    TX_TRY(visit(key.get(), value.get()));
  }
}

}  // namespace tx
