/*
 * Creates, fills, copies, merges and reads back the dict of raw records that a message carries.
 * Decoding adds one record at a time, while copying and merging walk the source's dict into the
 * target's. Encoding first gathers the records with collect_unknown_records and then reads each
 * through unknown_record_bytes. Python code can hold and alter the dict, so lists and records are
 * type-checked before they are used.
 */
#include "nativemessage/unknown_fields.h"

#include "binding/convert.h"
#include "binding/dict_walk.h"
#include "binding/list_walk.h"

namespace tx {

namespace {

// Two ways to find the record list under a key; what they do with a failed lookup differs
// on purpose, so they stand side by side.

// The decoder's: the general item lookup (a dict subclass's __getitem__ and __missing__
// take part), and a failed lookup, whatever it raised, means the entry is missing.
Result<Ref> record_list_treating_failed_lookup_as_missing(Borrowed fields, Borrowed key) {
  if (PyObject* found = PyObject_GetItem(fields, key)) {
    Ref list = Ref::steal(found);
    if (!PyList_Check(list.get())) return type_mismatch(list.get(), "list");
    return list;
  }
  // The error has to be cleared before the next calls, which must not run with an exception set.
  PyErr_Clear();
  Ref list = expect_new(PyList_New(0), "could not create list");
  // The dict and the caller share this one list, so what the caller appends shows up in the dict.
  TX_TRY(checked(PyObject_SetItem(fields, key, list.get())));
  return list;
}

// Merge's: the dict's own lookup, whose error (a key's __hash__ or __eq__) is passed on.
Result<Ref> record_list_passing_lookup_errors(Borrowed fields, Borrowed key) {
  // The lookup gives a borrowed pointer, so a reference is taken at once. A null leaves found
  // empty, for a missing key and a raised error alike.
  Ref found = Ref::borrow(PyDict_GetItemWithError(fields, key));
  if (found) {
    if (!PyList_Check(found.get())) return type_mismatch(found.get(), "list");
    return found;
  }
  if (PyErr_Occurred()) return PendingError::fetch();
  Ref made = expect_new(PyList_New(0), "could not create an empty list");
  TX_TRY(checked(PyDict_SetItem(fields, key, made.get())));
  return made;
}

}  // namespace

Result<Ref> init_unknown_dict() { return expect_new(PyDict_New(), "could not create a dict"); }

Ref get_or_init_unknown_dict(NativeMessageObject* msg) {
  if (PyObject* d = unknown_dict_if_any(msg)) return Ref::borrow(d);
  const Ref* d = expect(msg->unknown_fields.get_or_init(init_unknown_dict),
                        "could not create the unknown-field dict");
  // Copying the Ref gives the caller a reference of its own, while the slot keeps the one it
  // holds.
  return *d;
}

// With records a and b for field 7, the first call stores an empty list under 7 and appends a, and
// the second finds [a] and appends b, giving {7: [a, b]}.
Status append_decoded_record(NativeMessageObject* msg, std::uint32_t number, Borrowed record) {
  Ref fields = get_or_init_unknown_dict(msg);
  Ref key = new_uint(number);
  TX_ASSIGN(Ref list, record_list_treating_failed_lookup_as_missing(fields.get(), key.get()));
  return checked(PyList_Append(list.get(), record));
}

Status copy_unknown_fields(NativeMessageObject* dst, NativeMessageObject* src) {
  PyObject* fields = unknown_dict_if_any(src);
  // Returning before the target's dict is requested keeps a message without unknown fields free of
  // an empty one.
  if (fields == nullptr) return {};
  Ref into = get_or_init_unknown_dict(dst);
  return for_each_dict_entry(fields, [&](Borrowed key, Borrowed records) -> Status {
    if (!PyList_Check(records)) return type_mismatch(records, "list");
    // The full slice is a new list over the same record objects, so a later append to either
    // message's list leaves the other alone.
    TX_ASSIGN(Ref copy, owned(PyList_GetSlice(records, 0, PyList_Size(records))));
    return checked(PyDict_SetItem(into.get(), key, copy.get()));
  });
}

// Merging {7: [b], 9: [c]} into {7: [a]} gives {7: [a, b], 9: [c]}: the existing list is extended,
// and a list is made for the new key. The source's lists are never shared with the target.
Status merge_unknown_fields(NativeMessageObject* dst, NativeMessageObject* src) {
  PyObject* fields = unknown_dict_if_any(src);
  if (fields == nullptr) return {};
  Ref into = get_or_init_unknown_dict(dst);
  return for_each_dict_entry(fields, [&](Borrowed key, Borrowed records) -> Status {
    TX_ASSIGN(Ref target, record_list_passing_lookup_errors(into.get(), key));
    if (!PyList_Check(records)) return type_mismatch(records, "list");
    return for_each_list_item(records, [&](Borrowed record) {
      return checked(PyList_Append(target.get(), record));
    });
  });
}

// On a type mismatch, out keeps the records gathered so far, so callers should use it only after
// success.
Status collect_unknown_records(Borrowed fields, std::vector<Ref>& out) {
  if (PyDict_Size(fields) == 0) return {};
  Py_ssize_t pos = 0;
  PyObject* key = nullptr;
  PyObject* list = nullptr;
  while (PyDict_Next(fields, &pos, &key, &list)) {
    if (!PyList_Check(list)) return type_mismatch(list, "list");
    const Py_ssize_t n = PyList_Size(list);
    for (Py_ssize_t i = 0; i < n; ++i) out.push_back(Ref::borrow(PyList_GetItem(list, i)));
  }
  return {};
}

// The view points into the bytes object and is valid only while the caller holds the record.
// Taking the length separately lets a record contain zero bytes.
Result<std::string_view> unknown_record_bytes(Borrowed record) {
  if (!PyBytes_Check(record)) return type_mismatch(record, "bytes");
  char* p = nullptr;
  Py_ssize_t n = 0;
  TX_TRY(checked(PyBytes_AsStringAndSize(record, &p, &n)));
  return std::string_view(p, static_cast<std::size_t>(n));
}

}  // namespace tx
