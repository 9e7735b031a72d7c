/*
 * Binds the arguments of a Python call to parameter slots and words the TypeError when they do not
 * fit. The core routine works on a flat array, positionals first and keyword values after, and the
 * tuple-and-dict entry point rebuilds its input into that layout before delegating. Results are
 * borrowed pointers written to `out`, which must arrive all null because null is what marks a
 * parameter as not yet given.
 */
#include "binding/args.h"

#include <string>
#include <vector>

namespace tx::args_detail {

namespace {

std::string prefix(const char* function) { return std::string(function) + "()"; }

std::string quoted_list(const std::vector<const char*>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Two names give "'a' and 'b'"; three give "'a', 'b', and 'c'", with a comma before the "and".
    if (i > 0) text += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
    text += "'" + std::string(names[i]) + "'";
  }
  return text;
}

PendingError too_many_positional(const char* function, std::size_t positional,
                                 std::size_t given, std::size_t kwonly_given) {
  std::string text = prefix(function) + " takes " + std::to_string(positional) +
                     " positional argument" + (positional == 1 ? "" : "s") + " but " +
                     std::to_string(given);
  // With one positional parameter, two positionals and one keyword-only argument given, the text
  // becomes "f() takes 1 positional argument but 2 positional arguments (and 1 keyword-only
  // argument) were given".
  if (kwonly_given > 0) {
    text += std::string(" positional argument") + (given == 1 ? "" : "s") + " (and " +
            std::to_string(kwonly_given) + " keyword-only argument" +
            (kwonly_given == 1 ? "" : "s") + ")";
  }
  text += (given == 1 && kwonly_given == 0) ? " was given" : " were given";
  return type_error(std::move(text));
}

PendingError missing_positional(const char* function, const std::vector<const char*>& missing) {
  return type_error(prefix(function) + " missing " + std::to_string(missing.size()) +
                    " required positional argument" + (missing.size() == 1 ? "" : "s") + ": " +
                    quoted_list(missing));
}

// Index of the parameter called `key`, or `count` when there is none.
std::size_t find_param(PyObject* key, const char* const* names, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (PyUnicode_CompareWithASCIIString(key, names[i]) == 0) return i;
  }
  return count;
}

}  // namespace

Status parse(const char* function, const char* const* names, std::size_t count,
             std::size_t positional, PyObject* const* args, std::size_t nargs, PyObject* kwnames,
             PyObject* const* kwvalues, PyObject** out) {
  // Surplus positionals are not stored, which keeps writes inside `out`; they are reported only
  // after the keyword loop, because that message needs `kwonly_given`.
  for (std::size_t i = 0; i < nargs && i < positional; ++i) out[i] = args[i];
  std::size_t kwonly_given = 0;
  const Py_ssize_t nkw = kwnames ? PyTuple_Size(kwnames) : 0;
  for (Py_ssize_t k = 0; k < nkw; ++k) {
    PyObject* key = PyTuple_GetItem(kwnames, k);
    const std::size_t i = find_param(key, names, count);
    // `count` is one past the last valid index, so it must be ruled out before `i` indexes `out`
    // or `names`.
    if (i == count) {
      return type_error(prefix(function) + " got an unexpected keyword argument '" +
                        str_of(key) + "'");
    }
    // A filled slot means the parameter already came by position or by an earlier keyword: f(1,
    // a=2) finds slot 0 taken when `a` is the first parameter.
    if (out[i] != nullptr || (i < positional && i < nargs)) {
      return type_error(prefix(function) + " got multiple values for argument '" + names[i] +
                        "'");
    }
    out[i] = kwvalues[k];
    if (i >= positional) ++kwonly_given;
  }
  if (nargs > positional) return too_many_positional(function, positional, nargs, kwonly_given);
  std::vector<const char*> missing;
  // Keyword-only slots are not checked; they stay null to tell the caller that the option was
  // omitted.
  for (std::size_t i = 0; i < positional; ++i) {
    if (out[i] == nullptr) missing.push_back(names[i]);
  }
  if (!missing.empty()) return missing_positional(function, missing);
  return {};
}

Status parse_tuple(const char* function, const char* const* names, std::size_t count,
                   std::size_t positional, PyObject* args, PyObject* kwargs, PyObject** out) {
  const Py_ssize_t nargs = args ? PyTuple_Size(args) : 0;
  std::vector<PyObject*> flat;
  for (Py_ssize_t i = 0; i < nargs; ++i) flat.push_back(PyTuple_GetItem(args, i));
  Ref kwnames;
  // Without keywords `kwnames` stays null, which the parser counts as zero names.
  if (kwargs != nullptr && PyDict_Size(kwargs) > 0) {
    kwnames = expect_new(PyTuple_New(PyDict_Size(kwargs)), "could not create keyword names");
    Py_ssize_t pos = 0, k = 0;
    PyObject *key = nullptr, *value = nullptr;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      // The dict only lends the key while PyTuple_SetItem takes over a reference, so one is added
      // first.
      Py_INCREF(key);
      PyTuple_SetItem(kwnames.get(), k++, key);
      // Names and values are appended in the same pass, so name k pairs with flat[nargs + k]:
      // after two positionals, the first keyword value is flat[2].
      flat.push_back(value);
    }
  }
  // The data pointers are taken only now, since growing the vector could have moved its storage.
  return parse(function, names, count, positional, flat.data(), static_cast<std::size_t>(nargs),
               kwnames.get(), flat.data() + nargs, out);
}

}  // namespace tx::args_detail

namespace tx {

PendingError no_positional_error(const char* function, std::size_t given) {
  return type_error(std::string(function) + "() takes 0 positional arguments but " +
                    std::to_string(given) + (given == 1 ? " was given" : " were given"));
}

}  // namespace tx
