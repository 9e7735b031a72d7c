#include "parser/value_decoder.h"

#include <string_view>

#include "binding/convert.h"
#include "descriptor/handles.h"
#include "descriptor/scalar_type.h"
#include "nativemessage/message_instance.h"
#include "oneof/oneof.h"
#include "parser/group_scan.h"
#include "parser/message_decoder.h"
#include "parser/scalar_decoder.h"

namespace tx {

namespace {

Result<DecodedValue> decode_enum(const EnumHandle& handle, InputView& view) {
  std::uint64_t v = 0;
  if (!view.read_varint(v)) return invalid_varint();
  const auto number = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
  if (PyObject* member = handle.member(number)) return DecodedValue{Ref::borrow(member)};
  if (!handle.open) return DecodedValue{Ref(), number, true};
  Ref arg = new_int(number);
  TX_ASSIGN(Ref made, owned(PyObject_CallFunctionObjArgs(handle.enum_class.get(), arg.get(), nullptr)));
  return DecodedValue{std::move(made)};
}

// The content of a nested message record: a length-delimited body or a group.
Result<InputView> message_content(std::uint32_t tag, WireType wire_type, InputView& view) {
  if (wire_type != WireType::kLengthDelimited) return scan_group(tag, view);
  std::size_t n = 0;
  TX_TRY(read_length(view, n));
  return view.split_front(n);
}

// The message a oneof member's record merges into: the value of the Oneof the oneof
// attribute holds when that Oneof names this member; none otherwise.
Result<Ref> current_oneof_member(const FieldRecord& record, Borrowed target) {
  TX_ASSIGN(Ref held, read_slot(record.oneof_slot, target));
  TX_ASSIGN(const bool selected, oneof_selects(held.get(), record.name_object.get(), record.name));
  if (!selected) return Ref();
  return oneof_of(held.get()).value;
}

// The message already held by the field, or none when a new one is to be made.
Result<Ref> merge_target(const FieldRecord& record, Borrowed target) {
  Ref current;
  if (record.oneof_slot.empty()) {
    TX_ASSIGN(current, read_slot(record.slot, target));
  } else {
    TX_ASSIGN(current, current_oneof_member(record, target));
  }
  if (!current || current.get() == Py_None) return Ref();
  return downcast_native_message(std::move(current));
}

Result<DecodedValue> decode_nested_message(const FieldRecord& record, std::uint32_t tag,
                                           WireType wire_type, Borrowed target, InputView& view,
                                           bool ignore, std::uint64_t depth) {
  // The content is found and checked before the type is resolved, so a truncated body
  // fails with the buffer error whatever the state of its class.
  TX_ASSIGN(InputView content, message_content(tag, wire_type, view));
  TX_ASSIGN(const MarshalerCore* core, record.message_handle->marshaler());
  Ref instance;
  if (target != nullptr) {
    TX_ASSIGN(instance, merge_target(record, target));
  }
  if (!instance) {
    TX_ASSIGN(instance, new_template_instance(*core, core->field_table->message_class.get()));
  }
  TX_TRY(decode_message(*core->field_table, instance.get(), content, ignore, depth + 1));
  return DecodedValue{std::move(instance)};
}

}  // namespace

Result<DecodedValue> decode_value(const FieldRecord& record, std::uint32_t tag, WireType wire_type,
                                  Borrowed target, InputView& view, bool ignore, std::uint64_t depth) {
  switch (record.value_kind) {
    case ValueKind::kScalar: {
      TX_ASSIGN(Ref v, decode_scalar(record.scalar_type, view));
      return DecodedValue{std::move(v)};
    }
    case ValueKind::kEnum:
      return decode_enum(*record.enum_handle, view);
    default:
      return decode_nested_message(record, tag, wire_type, target, view, ignore, depth);
  }
}

}  // namespace tx
