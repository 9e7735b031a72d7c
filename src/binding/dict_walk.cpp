#include "binding/dict_walk.h"

namespace tx {

Result<bool> GuardedDictWalk::next(Ref& key, Ref& value) {
  if (PyDict_Size(dict_.get()) != size_) {
    return runtime_error("dictionary changed size during iteration");
  }
  PyObject* k = nullptr;
  PyObject* v = nullptr;
  if (!PyDict_Next(dict_.get(), &pos_, &k, &v)) return false;
  // Same size but more entries than at the start: keys were removed and others added.
  if (++yielded_ > size_) return runtime_error("dictionary keys changed during iteration");
  // Owned at once: the caller's Python code may drop the dict's own references.
  key = Ref::borrow(k);
  value = Ref::borrow(v);
  return true;
}

}  // namespace tx
