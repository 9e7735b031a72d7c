// The unknown-field store of a NativeMessage: one dict per instance, made on first use,
// {field number: [record bytes, ...]}, records in arrival order. Python code gets the dict
// itself, so every reader here checks what it finds in it.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "nativemessage/message_instance.h"

namespace tx {

// The cell's initialiser: a new empty dict (the interpreter failing to make one is fatal).
[[nodiscard]] Result<Ref> init_unknown_dict();
// The unknown-field dict, created on first use (new reference). Every creator of the
// dict goes through here.
[[nodiscard]] Ref get_or_init_unknown_dict(NativeMessageObject* msg);
// The unknown-field dict if it was ever created (borrowed), else nullptr.
[[nodiscard]] inline PyObject* unknown_dict_if_any(NativeMessageObject* msg) noexcept {
  const Ref* d = msg->unknown_fields.get();
  return d ? d->get() : nullptr;
}

// Appends one record (a bytes object) under `number`, for the decoder. The entry is found
// with the general item lookup, and a failed lookup counts as a missing entry whatever it
// raised; only then is a new list stored. Compare merge_unknown_fields, which passes a
// failed lookup on.
[[nodiscard]] Status append_decoded_record(NativeMessageObject* msg, std::uint32_t number,
                                           Borrowed record);

// For __copy__ and __deepcopy__: `dst` (a new instance) gets a copy of each of `src`'s
// record lists, the records themselves shared. Nothing happens when `src` has no dict.
[[nodiscard]] Status copy_unknown_fields(NativeMessageObject* dst, NativeMessageObject* src);

// For _merge_from: `src`'s records follow `dst`'s own under each field number. The entry
// is found with the dict's own lookup, and a failed lookup's error is passed on. Nothing
// happens when `src` has no dict.
[[nodiscard]] Status merge_unknown_fields(NativeMessageObject* dst, NativeMessageObject* src);

// --- the walk that writes the records out ------------------------------------------

// The records of `fields`, held, in stored order: the dict's order, then each list's.
// Nothing here runs Python code, so the dict and its lists cannot change under the walk.
[[nodiscard]] Status collect_unknown_records(Borrowed fields, std::vector<Ref>& out);
// The bytes of one stored record, which must be a bytes object.
[[nodiscard]] Result<std::string_view> unknown_record_bytes(Borrowed record);

// Calls `write(bytes)` for each stored record of `msg`, the last one first, as a buffer
// that is filled from the back needs them. A message without a dict has no records.
template <class Write>
[[nodiscard]] Status for_each_unknown_record_last_first(NativeMessageObject* msg, Write&& write) {
  PyObject* fields = unknown_dict_if_any(msg);
  if (fields == nullptr) return {};
  std::vector<Ref> records;
  TX_TRY(collect_unknown_records(fields, records));
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    TX_ASSIGN(const std::string_view bytes, unknown_record_bytes(it->get()));
    write(bytes);
  }
  return {};
}

}  // namespace tx
