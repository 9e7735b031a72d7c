// Walking a Python list while the caller runs Python code between the items.
#pragma once

#include "binding/error.h"

namespace tx {

// Calls `each(item)` (borrowed, held for the call; returns Status) for the items the list
// held when the walk began. The bound is also the list's current length, because code run
// per item may shrink the list; items it gains are not visited, so a list that grows while
// it is walked (it may be the list being extended) still ends the walk.
template <class Each>
[[nodiscard]] Status for_each_list_item(Borrowed list, Each&& each) {
  const Py_ssize_t at_start = PyList_Size(list);
  for (Py_ssize_t i = 0; i < at_start && i < PyList_Size(list); ++i) {
    Ref item = Ref::borrow(PyList_GetItem(list, i));
    TX_TRY(each(item.get()));
  }
  return {};
}

}  // namespace tx
