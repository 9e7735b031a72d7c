#include "nativemessage/copy_merge.h"

#include <string>

#include "binding/args.h"
#include "binding/convert.h"
#include "binding/dict_walk.h"
#include "binding/list_walk.h"
#include "descriptor/host_read.h"
#include "descriptor/nesting_limit.h"
#include "nativemessage/unknown_fields.h"
#include "oneof/oneof.h"

// Lists and dicts are read and filled with the interpreter's direct list and dict
// operations only: a subclass's __iter__, __getitem__, append or __setitem__ never runs,
// so a container is copied as what it holds, not as what its class pretends to hold.
// Borrowed items are owned before any Python code can run and drop the container's
// reference to them.

namespace tx {

namespace {

// How copy and merge treat a value; tested in this order, the first match wins.
enum class CopyKind { kMessage, kList, kDict, kOneof, kOther };

// Values of the exact builtin types that fields hold most: none of them can be a message,
// list, dict or Oneof, and recognising them costs no call into the interpreter.
[[nodiscard]] inline bool is_plain_value(Borrowed v) noexcept {
  return v == Py_None || PyUnicode_CheckExact(v) || PyLong_CheckExact(v) || PyFloat_CheckExact(v) ||
         PyBool_Check(v) || PyBytes_CheckExact(v);
}

// The exact list, dict and Oneof types are tested by identity first; none of them is a
// message type, so the order of the tests below still decides only for the other types.
CopyKind kind_of(Borrowed v) noexcept {
  if (is_plain_value(v)) return CopyKind::kOther;
  if (PyList_CheckExact(v)) return CopyKind::kList;
  if (PyDict_CheckExact(v)) return CopyKind::kDict;
  if (is_oneof(v)) return CopyKind::kOneof;
  if (is_native_message(v)) return CopyKind::kMessage;
  if (PyList_Check(v)) return CopyKind::kList;
  if (PyDict_Check(v)) return CopyKind::kDict;
  if (is_oneof(v)) return CopyKind::kOneof;
  return CopyKind::kOther;
}

Borrowed type_of(Borrowed obj) noexcept { return reinterpret_cast<PyObject*>(Py_TYPE(obj)); }

// Message graphs may contain themselves; the limit turns that into an ordinary error
// long before the native stack runs out.
Status check_depth(std::uint64_t depth, const char* doing) {
  if (depth <= kMaxDepth) return {};
  return depth_exceeded(doing);
}

Ref new_empty_list() { return expect_new(PyList_New(0), "could not create an empty list"); }
Ref new_empty_dict() { return expect_new(PyDict_New(), "could not create an empty dict"); }

// An item of a list or value of a dict held by a message at `depth`: messages are
// copied, anything else (inner lists and dicts included) is shared.
Result<Ref> copy_item(Borrowed item, std::uint64_t depth) {
  if (is_plain_value(item)) return Ref::borrow(item);
  if (is_native_message(item)) return deep_copy_message(item, depth + 1);
  return Ref::borrow(item);
}

Status extend_list_copies(Borrowed dst, Borrowed src, std::uint64_t depth) {
  return for_each_list_item(src, [&](Borrowed item) -> Status {
    TX_ASSIGN(Ref copy, copy_item(item, depth));
    return checked(PyList_Append(dst, copy.get()));
  });
}

Status copy_dict_entries(Borrowed dst, Borrowed src, std::uint64_t depth) {
  return for_each_dict_entry(src, [&](Borrowed key, Borrowed value) -> Status {
    TX_ASSIGN(Ref copy, copy_item(value, depth));
    return checked(PyDict_SetItem(dst, key, copy.get()));
  });
}

// A Oneof is immutable, so only one holding a message needs a new pair.
Result<Ref> copy_oneof(Borrowed oneof, std::uint64_t depth) {
  const OneofObject& pair = oneof_of(oneof);
  if (!is_native_message(pair.value.get())) return Ref::borrow(oneof);
  TX_ASSIGN(Ref value, deep_copy_message(pair.value.get(), depth + 1));
  return new_oneof(pair.field, std::move(value));
}

Result<Ref> deep_copy_value(Borrowed v, std::uint64_t depth) {
  switch (kind_of(v)) {
    case CopyKind::kMessage:
      return deep_copy_message(v, depth + 1);
    case CopyKind::kList: {
      Ref copy = new_empty_list();
      TX_TRY(extend_list_copies(copy.get(), v, depth));
      return copy;
    }
    case CopyKind::kDict: {
      Ref copy = new_empty_dict();
      TX_TRY(copy_dict_entries(copy.get(), v, depth));
      return copy;
    }
    case CopyKind::kOneof:
      return copy_oneof(v, depth);
    case CopyKind::kOther:
      break;
  }
  return Ref::borrow(v);
}

Result<std::string> qualname_text(Borrowed cls) {
  // Only read on the way to an error, so the name string is not worth keeping.
  TX_ASSIGN(Ref name, owned(PyObject_GetAttrString(cls, "__qualname__")));
  if (!PyUnicode_Check(name.get())) return type_mismatch(name.get(), "str");
  return str_of(name.get());
}

Status check_source_class(const MarshalerCore& core, Borrowed src) {
  TX_ASSIGN(const bool is, host_isinstance(src, core.message_class.get()));
  if (is) return {};
  TX_ASSIGN(std::string expected, qualname_text(core.message_class.get()));
  TX_ASSIGN(std::string got, qualname_text(type_of(src)));
  return type_error("invalid source message type, expected " + expected + ", got " + got);
}

// A singular message field: merged into the destination's message, or into a new one of
// the source value's own class, stored before anything is merged into it.
Status merge_message_field(const SlotRef& slot, Borrowed dst, Borrowed value, bool ignore,
                           std::uint64_t depth) {
  TX_ASSIGN(Ref current, read_slot(slot, dst));
  if (current.get() == Py_None) {
    TX_ASSIGN(const CoreRef core, marshaler_of(value));
    TX_ASSIGN(Ref fresh, new_template_instance(*core, type_of(value)));
    TX_TRY(slot.store(dst, fresh.get()));
    return merge_message(fresh.get(), value, ignore, depth + 1);
  }
  if (!is_native_message(current.get())) return type_mismatch(current.get(), "NativeMessage");
  return merge_message(current.get(), value, ignore, depth + 1);
}

Status merge_slot(const CopySlot& s, Borrowed dst, Borrowed src, bool ignore, std::uint64_t depth) {
  if (s.has_presence != 0 && !presence_get(as_native(src), s.bit)) return {};
  TX_ASSIGN(Ref v, read_slot(s.slot, src));
  if (v.get() == Py_None) return {};
  switch (kind_of(v.get())) {
    case CopyKind::kMessage:
      return merge_message_field(s.slot, dst, v.get(), ignore, depth);
    case CopyKind::kList: {
      TX_ASSIGN(Ref current, read_slot(s.slot, dst));
      if (!PyList_Check(current.get())) return type_mismatch(current.get(), "list");
      return extend_list_copies(current.get(), v.get(), depth);
    }
    case CopyKind::kDict: {
      TX_ASSIGN(Ref current, read_slot(s.slot, dst));
      if (!PyDict_Check(current.get())) return type_mismatch(current.get(), "dict");
      return copy_dict_entries(current.get(), v.get(), depth);
    }
    case CopyKind::kOneof: {
      TX_ASSIGN(Ref copy, copy_oneof(v.get(), depth));
      return s.slot.store(dst, copy.get());
    }
    case CopyKind::kOther:
      break;
  }
  return s.slot.store(dst, v.get());
}

}  // namespace

Result<Ref> deep_copy_message(Borrowed msg, std::uint64_t depth) {
  TX_TRY(check_depth(depth, "copying message"));
  TX_ASSIGN(const CoreRef core, marshaler_of(msg));
  TX_ASSIGN(Ref copy, new_message_instance(*core, type_of(msg)));
  for (const CopySlot& s : core->copy_slots) {
    TX_ASSIGN(Ref v, read_slot(s.slot, msg));
    TX_ASSIGN(Ref value, deep_copy_value(v.get(), depth));
    TX_TRY(s.slot.store(copy.get(), value.get()));
  }
  presence_merge(as_native(copy.get()), as_native(msg));
  TX_TRY(copy_unknown_fields(as_native(copy.get()), as_native(msg)));
  return copy;
}

Status merge_message(Borrowed dst, Borrowed src, bool ignore_unknown_fields, std::uint64_t depth) {
  TX_TRY(check_depth(depth, "merging message"));
  TX_ASSIGN(const CoreRef core, marshaler_of(dst));
  TX_TRY(check_source_class(*core, src));
  // The union comes first, so fields whose values fail to merge are still marked present.
  presence_merge(as_native(dst), as_native(src));
  for (const CopySlot& s : core->copy_slots) {
    TX_TRY(merge_slot(s, dst, src, ignore_unknown_fields, depth));
  }
  if (ignore_unknown_fields) return {};
  return merge_unknown_fields(as_native(dst), as_native(src));
}

Result<Ref> message_copy(Borrowed self) {
  TX_ASSIGN(const CoreRef core, marshaler_of(self));
  TX_ASSIGN(Ref copy, new_message_instance(*core, type_of(self)));
  for (const CopySlot& s : core->copy_slots) {
    TX_ASSIGN(Ref v, read_slot(s.slot, self));
    TX_TRY(s.slot.store(copy.get(), v.get()));
  }
  presence_merge(as_native(copy.get()), as_native(self));
  TX_TRY(copy_unknown_fields(as_native(copy.get()), as_native(self)));
  return copy;
}

Result<Ref> message_deepcopy(Borrowed self, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kwnames) {
  // The memo is accepted for the copy protocol only: messages reachable twice are copied
  // twice, and cycles end at the depth limit.
  static constexpr Signature<1> sig{"NativeMessage.__deepcopy__", {"_memo"}, 1};
  TX_TRY(parse_fast(sig, args, nargs, kwnames));
  return deep_copy_message(self, 0);
}

Result<Ref> message_merge_from(Borrowed self, PyObject* const* args, Py_ssize_t nargs,
                               PyObject* kwnames) {
  static constexpr Signature<2> sig{"NativeMessage._merge_from", {"source", "ignore_unknown_fields"}, 2};
  TX_ASSIGN(auto a, parse_fast(sig, args, nargs, kwnames));
  PyObject* source = a[0];
  if (!is_native_message(source)) {
    return type_mismatch(source, "NativeMessage").with_param_note("source");
  }
  TX_ASSIGN(const bool ignore, for_param(to_bool(a[1]), "ignore_unknown_fields"));
  TX_TRY(merge_message(self, source, ignore, 0));
  return none();
}

}  // namespace tx
