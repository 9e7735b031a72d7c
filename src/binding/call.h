// The boundary between the interpreter and native code: every entry from Python goes
// through one of these, which raise a returned error and turn a fatal internal error
// (or any escaped C++ exception) into the internal-error exception.
#pragma once

#include <new>

#include "binding/error.h"

namespace tx {

template <class F>
PyObject* guard(F&& body) noexcept {
  try {
    Result<Ref> r = body();
    if (!r.ok()) {
      std::move(r).error().raise();
      return nullptr;
    }
    return std::move(r).value().release();
  } catch (...) {
    raise_native_exception();
  }
  return nullptr;
}

// For slots that report success as 0 and failure as -1.
template <class F>
int guard_status(F&& body) noexcept {
  try {
    Status s = body();
    if (!s.ok()) {
      std::move(s).error().raise();
      return -1;
    }
    return 0;
  } catch (...) {
    raise_native_exception();
  }
  return -1;
}

}  // namespace tx
