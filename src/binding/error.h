// Errors as they travel through native code until they reach the interpreter.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "binding/python.h"
#include "binding/ref.h"

namespace tx {

// An error on its way to Python: either an exception the interpreter already raised,
// fetched as it is, or an exception class with its message text, turned into an
// exception object only when it is raised.
class [[nodiscard]] PendingError {
 public:
  PendingError() noexcept = default;  // "no error"; only Result uses this state
  PendingError(PendingError&&) noexcept = default;
  PendingError& operator=(PendingError&&) noexcept = default;

  // Takes the exception currently set in the interpreter (which must be set).
  static PendingError fetch();
  // An exception of `type` with `text` as its single argument, made when raised.
  static PendingError make(PyObject* type, std::string text);

  explicit operator bool() const noexcept { return impl_ != nullptr; }

  // Sets the error as the interpreter's current exception.
  void raise() &&;
  // Whether the exception is an instance of `type` (or a subclass).
  [[nodiscard]] bool matches(PyObject* type) const;
  // On interpreters with exception notes, adds "while processing '{param}'".
  [[nodiscard]] PendingError with_param_note(std::string_view param) &&;
  // str() of the exception object, for texts that embed another error.
  [[nodiscard]] std::string describe() &&;

 private:
  struct Impl {
    Ref type;
    Ref value;
    Ref traceback;
    std::string text;  // used while `value` is empty and `formatted` is true
    bool formatted = false;
  };
  explicit PendingError(std::unique_ptr<Impl> impl) noexcept : impl_(std::move(impl)) {}
  void normalize();
  std::unique_ptr<Impl> impl_;
};

// A value or the error that prevented it.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  Result(PendingError error) : error_(std::move(error)) {}  // NOLINT

  [[nodiscard]] bool ok() const noexcept { return !error_; }
  T& value() & { return value_; }
  T&& value() && { return std::move(value_); }
  PendingError error() && { return std::move(error_); }

 private:
  T value_{};
  PendingError error_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() noexcept = default;
  Result(PendingError error) : error_(std::move(error)) {}  // NOLINT

  [[nodiscard]] bool ok() const noexcept { return !error_; }
  PendingError error() && { return std::move(error_); }

 private:
  PendingError error_;
};

using Status = Result<void>;

#define TX_CAT_(a, b) a##b
#define TX_CAT(a, b) TX_CAT_(a, b)

// Returns the error of a Status or Result expression from the enclosing function.
#define TX_TRY(expr)                                        \
  do {                                                      \
    auto&& tx_try_ = (expr);                                \
    if (!tx_try_.ok()) return std::move(tx_try_).error();   \
  } while (0)

// `TX_ASSIGN(auto x, f());` declares x from a Result or returns its error.
#define TX_ASSIGN(decl, expr) TX_ASSIGN_(TX_CAT(tx_res_, __LINE__), decl, expr)
#define TX_ASSIGN_(tmp, decl, expr)                 \
  auto tmp = (expr);                                \
  if (!tmp.ok()) return std::move(tmp).error();     \
  decl = std::move(tmp).value()

// --- makers --------------------------------------------------------------------------

[[nodiscard]] PendingError type_error(std::string text);
[[nodiscard]] PendingError value_error(std::string text);
[[nodiscard]] PendingError overflow_error(std::string text);
[[nodiscard]] PendingError attribute_error(std::string text);
[[nodiscard]] PendingError recursion_error(std::string text);
[[nodiscard]] PendingError runtime_error(std::string text);
[[nodiscard]] PendingError key_error(std::string text);

// "'{}' object is not an instance of '{}'", or "'None' is not an instance of '{}'".
[[nodiscard]] PendingError type_mismatch(Borrowed value, std::string_view expected);
// The 32-bit conversion's "out of range integral type conversion attempted".
[[nodiscard]] PendingError out_of_range_conversion();

// Fetches the interpreter's current exception if one is set, else the given fallback.
[[nodiscard]] PendingError fetch_or(PyObject* type, const char* text);

// --- text of objects for error messages -------------------------------------------

// str(obj); a failing str() goes to the unraisable hook and yields
// "<unprintable {type name} object>".
[[nodiscard]] std::string str_of(Borrowed obj);
// The `__name__` of a type, with the same fallback.
[[nodiscard]] std::string type_name(Borrowed type);
// The UTF-8 text of a str, or empty when it cannot be encoded (the error is cleared).
[[nodiscard]] std::string_view utf8_view(Borrowed str) noexcept;

// --- fatal internal errors ------------------------------------------------------------

// Thrown for states that must not occur; the call wrappers turn it into the
// internal-error exception, which derives from BaseException so that ordinary
// `except Exception` handlers do not swallow it.
struct FatalError {
  std::string text;
};

// Reports the interpreter's pending exception (if any) to the unraisable hook and
// throws FatalError with `text`.
[[noreturn]] void fatal(std::string text);
// Raises the internal-error exception with `text` in the interpreter.
void raise_internal_error(const std::string& text) noexcept;
// Inside a catch block: raises the internal-error exception for the C++ exception being
// handled (a FatalError's text, or a description of any other).
void raise_native_exception() noexcept;

// Unwraps a Result whose failure can only mean the interpreter could not make a small
// object (a string, an int, an empty dict): such failures are fatal.
template <class T>
T expect(Result<T>&& r, const char* what) {
  if (!r.ok()) {
    std::move(r).error().raise();
    fatal(what);
  }
  return std::move(r).value();
}

// A new reference from a C API call that can only fail for lack of memory.
[[nodiscard]] Ref expect_new(PyObject* p, const char* what);

// --- adapters for C API results --------------------------------------------------------

// The new reference a C API call returned, or the exception it raised (nullptr result).
[[nodiscard]] inline Result<Ref> owned(PyObject* p) {
  if (p == nullptr) return PendingError::fetch();
  return Ref::steal(p);
}

// The outcome of a C API call that reports failure as a negative result with the
// exception raised.
[[nodiscard]] inline Status checked(int rc) {
  if (rc < 0) return PendingError::fetch();
  return {};
}

}  // namespace tx
