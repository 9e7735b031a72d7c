// Argument parsing for the interpreter's fast calling convention, with the interpreter's
// own wording for missing, unexpected, duplicate and surplus arguments.
#pragma once

#include <array>
#include <cstddef>

#include "binding/error.h"

namespace tx {

// Parameters: the first `positional` may be given by position or keyword and are
// required; the rest are keyword-only and optional.
template <std::size_t N>
struct Signature {
  const char* function;  // as shown in messages, without "()"
  std::array<const char*, N> names;
  std::size_t positional;
};

namespace args_detail {
Status parse(const char* function, const char* const* names, std::size_t count,
             std::size_t positional, PyObject* const* args, std::size_t nargs, PyObject* kwnames,
             PyObject* const* kwvalues, PyObject** out);
Status parse_tuple(const char* function, const char* const* names, std::size_t count,
                   std::size_t positional, PyObject* args, PyObject* kwargs, PyObject** out);
}  // namespace args_detail

// The arguments in parameter order, borrowed from the call; nullptr for a missing
// optional one.
template <std::size_t N>
[[nodiscard]] Result<std::array<PyObject*, N>> parse_fast(const Signature<N>& sig,
                                                          PyObject* const* args,
                                                          Py_ssize_t nargs, PyObject* kwnames) {
  std::array<PyObject*, N> out{};
  const auto n = static_cast<std::size_t>(nargs);
  TX_TRY(args_detail::parse(sig.function, sig.names.data(), N, sig.positional, args, n, kwnames,
                            args + n, out.data()));
  return out;
}

// The same for slots that receive a tuple and a dict (`__new__`).
template <std::size_t N>
[[nodiscard]] Result<std::array<PyObject*, N>> parse_tuple(const Signature<N>& sig,
                                                           PyObject* args, PyObject* kwargs) {
  std::array<PyObject*, N> out{};
  TX_TRY(args_detail::parse_tuple(sig.function, sig.names.data(), N, sig.positional, args,
                                  kwargs, out.data()));
  return out;
}

// "f() takes 0 positional arguments but N were given", for functions with only **kwargs.
[[nodiscard]] PendingError no_positional_error(const char* function, std::size_t given);

// Adds the parameter note to the error of a failed conversion.
template <class T>
[[nodiscard]] Result<T> for_param(Result<T>&& r, const char* param) {
  if (r.ok()) return std::move(r);
  return std::move(r).error().with_param_note(param);
}

}  // namespace tx
