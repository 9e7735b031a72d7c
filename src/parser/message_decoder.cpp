#include "parser/message_decoder.h"

#include "descriptor/handles.h"
#include "descriptor/scalar_type.h"
#include "oneof/oneof.h"
#include "parser/skip_field.h"
#include "parser/unknown_capture.h"
#include "parser/value_decoder.h"

namespace tx {

namespace {

// Everything one record of a message body needs besides the record's FieldRecord.
struct RecordContext {
  Borrowed message;
  NativeMessageObject* native;
  bool ignore;
  std::uint64_t depth;
};

Status store_single(const FieldRecord& rec, const RecordContext& c, Ref value) {
  if (rec.oneof_slot.empty()) {
    TX_TRY(rec.slot.store(c.message, value.get()));
    if (rec.set_presence) presence_set(c.native, rec.field_number, true);
    return {};
  }
  TX_ASSIGN(Ref oneof, new_oneof(rec.name_object, std::move(value)));
  return rec.oneof_slot.store(c.message, oneof.get());
}

Status decode_single(const FieldRecord& rec, std::uint32_t tag, WireType wire_type,
                     InputView& input, const RecordContext& c) {
  if (rec.value_kind == ValueKind::kScalar) {
    TX_ASSIGN(Ref v, decode_scalar(rec.scalar_type, input));
    return store_single(rec, c, std::move(v));
  }
  TX_ASSIGN(DecodedValue v, decode_value(rec, tag, wire_type, c.message, input, c.ignore, c.depth));
  if (v.unknown_enum) {
    // The field keeps its value; the number survives as an unknown varint record.
    if (c.ignore) return {};
    return append_closed_enum_record(c.native, with_wire_type(tag, WireType::kVarint), v.enum_number);
  }
  return store_single(rec, c, std::move(v.value));
}

Status append_element(PyObject* list, const RecordContext& c, std::uint32_t enum_tag,
                      const DecodedValue& v) {
  if (v.unknown_enum) {
    if (c.ignore) return {};
    return append_closed_enum_record(c.native, enum_tag, v.enum_number);
  }
  return checked(PyList_Append(list, v.value.get()));
}

Status decode_packed_run(const FieldRecord& rec, std::uint32_t tag, PyObject* list, InputView& input,
                         const RecordContext& c) {
  std::size_t n = 0;
  TX_TRY(read_length(input, n));
  InputView run = input.split_front(n);
  const std::uint32_t element_tag = with_wire_type(tag, rec.element_wire_type);
  if (rec.value_kind == ValueKind::kScalar) return append_packed_scalars(rec.scalar_type, run, list);
  while (!run.empty()) {
    TX_ASSIGN(DecodedValue v, decode_value(rec, tag, WireType::kLengthDelimited, nullptr, run, c.ignore, c.depth));
    TX_TRY(append_element(list, c, element_tag, v));
  }
  return {};
}

Status decode_list(const FieldRecord& rec, std::uint32_t tag, WireType wire_type, InputView& input,
                   const RecordContext& c) {
  // Read afresh for every record: code run by an earlier record may have replaced it.
  TX_ASSIGN(Ref list, read_slot(rec.slot, c.message));
  if (!PyList_Check(list.get())) return type_mismatch(list.get(), "list");
  if (wire_type == WireType::kLengthDelimited && rec.packable) {
    return decode_packed_run(rec, tag, list.get(), input, c);
  }
  TX_ASSIGN(DecodedValue v, decode_value(rec, tag, wire_type, nullptr, input, c.ignore, c.depth));
  return append_element(list.get(), c, tag, v);
}

// What an entry holds once its records are read; a value missing from the entry is
// completed from the map's defaults.
struct MapEntry {
  Ref key;
  DecodedValue value;
  bool has_value = false;
  bool wrong_wire_type = false;
};

Status read_map_entry(const FieldRecord& rec, InputView& entry, const RecordContext& c, MapEntry& out) {
  const FieldRecord& value_rec = *rec.value_record;
  const WireType key_wire_type = scalar_wire_type(rec.key_type);
  while (!entry.empty()) {
    std::uint32_t t = 0;
    if (!entry.read_tag(t)) return invalid_varint();
    const std::uint32_t n = t >> 3;
    const WireType w = wire_type_of(t);
    if (!is_valid_wire_type(w)) return invalid_wire_type(w);
    if (n == 1) {
      if (w != key_wire_type) {
        out.wrong_wire_type = true;
        return {};
      }
      TX_ASSIGN(out.key, decode_scalar(rec.key_type, entry));
    } else if (n == 2) {
      if (w != value_rec.wire_type) {
        out.wrong_wire_type = true;
        return {};
      }
      TX_ASSIGN(out.value, decode_value(value_rec, t, w, nullptr, entry, c.ignore, c.depth));
      out.has_value = true;
    } else {
      // Stray fields of an entry are dropped even when unknown fields are kept.
      TX_TRY(skip_field(n, w, entry, c.depth + 1));
    }
  }
  return {};
}

Status complete_map_entry(const FieldRecord& rec, MapEntry& e) {
  if (!e.key) e.key = rec.default_key;
  if (e.has_value) return {};
  const FieldRecord& value_rec = *rec.value_record;
  if (value_rec.value_kind != ValueKind::kMessage) {
    e.value.value = rec.default_value;
    return {};
  }
  // A missing message value is made as the host makes one, __init__ included.
  TX_ASSIGN(e.value.value, owned(PyObject_CallNoArgs(value_rec.message_handle->message_class.get())));
  return {};
}

Status decode_map(const FieldRecord& rec, std::uint32_t tag, InputView& input, const RecordContext& c) {
  std::size_t n = 0;
  TX_TRY(read_length(input, n));
  const std::span<const std::uint8_t> whole(input.data(), n);
  InputView entry = input.split_front(n);
  MapEntry e;
  TX_TRY(read_map_entry(rec, entry, c, e));
  // An entry that cannot become a dict item is kept whole, as one record of the map.
  if (e.wrong_wire_type) return store_unknown_entry(c.native, tag, whole, c.ignore);
  TX_TRY(complete_map_entry(rec, e));
  if (e.value.unknown_enum) return store_unknown_entry(c.native, tag, whole, c.ignore);
  TX_ASSIGN(Ref dict, read_slot(rec.slot, c.message));
  if (!PyDict_Check(dict.get())) return type_mismatch(dict.get(), "dict");
  return checked(PyObject_SetItem(dict.get(), e.key.get(), e.value.value.get()));
}

Status decode_unknown(std::uint32_t number, WireType wire_type, InputView& input,
                      InputView::Mark record_start, const RecordContext& c) {
  // Skipping validates the record even when it is then dropped.
  TX_TRY(skip_field(number, wire_type, input, c.depth + 1));
  if (c.ignore) return {};
  return append_unknown_field(c.native, number, input.span_since(record_start));
}

// Whether a record of `wire_type` is stored as the field `rec` describes; any other
// record of a known field is kept like an unknown one.
bool accepts(const FieldRecord& rec, WireType wire_type) noexcept {
  if (wire_type == rec.wire_type) return true;
  return rec.container == Container::kList &&
         (wire_type == rec.element_wire_type || (wire_type == WireType::kLengthDelimited && rec.packable));
}

Status decode_known(const FieldRecord& rec, std::uint32_t tag, WireType wire_type, InputView& input,
                    const RecordContext& c) {
  switch (rec.container) {
    case Container::kSingle:
      return decode_single(rec, tag, wire_type, input, c);
    case Container::kList:
      return decode_list(rec, tag, wire_type, input, c);
    default:
      return decode_map(rec, tag, input, c);
  }
}

}  // namespace

Status decode_message(const FieldTable& table, Borrowed message, InputView& input, bool ignore,
                      std::uint64_t depth) {
  if (depth > kMaxDepth) return parse_depth_exceeded();
  const RecordContext c{message, as_native(message), ignore, depth};
  while (!input.empty()) {
    const InputView::Mark record_start = input.mark();
    std::uint32_t tag = 0;
    if (!input.read_tag(tag)) return invalid_varint();
    const std::uint32_t number = tag >> 3;
    const WireType wire_type = wire_type_of(tag);
    if (number == 0) return invalid_field_number_zero();
    if (!is_valid_wire_type(wire_type)) return invalid_wire_type(wire_type);
    const FieldRecord* rec = table.find(number);
    if (rec != nullptr && accepts(*rec, wire_type)) {
      TX_TRY(decode_known(*rec, tag, wire_type, input, c));
    } else {
      TX_TRY(decode_unknown(number, wire_type, input, record_start, c));
    }
  }
  return {};
}

}  // namespace tx
