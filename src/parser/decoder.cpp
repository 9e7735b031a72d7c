/*
 * Provides the two ways into the decoder from Python: one builds a new message from bytes, the
 * other decodes into an existing message. Both convert their arguments through decode_arguments,
 * find the core with the field table, and run decode_message over a view of the input.
 */
#include "parser/decoder.h"

#include "binding/args.h"
#include "binding/convert.h"
#include "nativemessage/message_instance.h"
#include "parser/input_view.h"
#include "parser/message_decoder.h"

namespace tx {

namespace {

Result<bool> ignore_flag(Borrowed value) {
  // A null value means the caller left the argument out, which from_binary allows.
  if (value == nullptr) return false;
  return for_param(to_bool(value), "ignore_unknown_fields");
}

// The `data` and `ignore_unknown_fields` arguments of both entry points. Both are converted
// before anything else runs, so a bytearray is copied before any Python code could change it.
struct DecodeArguments {
  InputBytes bytes;  // keeps the input alive until the decode returns
  bool ignore = false;
};

Result<DecodeArguments> decode_arguments(const Signature<2>& sig, PyObject* const* args,
                                         Py_ssize_t nargs, PyObject* kwnames) {
  TX_ASSIGN(auto a, parse_fast(sig, args, nargs, kwnames));
  // The data is converted first, so its error is the one reported when both arguments are bad.
  TX_ASSIGN(InputBytes bytes, InputBytes::of(a[0]));
  TX_ASSIGN(const bool ignore, ignore_flag(a[1]));
  return DecodeArguments{std::move(bytes), ignore};
}

}  // namespace

Result<Ref> message_from_binary(Borrowed cls, PyObject* const* args, Py_ssize_t nargs,
                                PyObject* kwnames) {
  static constexpr Signature<2> sig{"NativeMessage.from_binary", {"data", "ignore_unknown_fields"}, 1};
  TX_ASSIGN(const DecodeArguments call, decode_arguments(sig, args, nargs, kwnames));
  // There is no instance yet, so the core is looked up on the class.
  TX_ASSIGN(Shared<MarshalerCore> core, marshaler_from_attribute(cls));
  TX_ASSIGN(Ref instance, new_template_instance(*core, cls));
  // The view refers to bytes held by call, so call must stay alive until decoding ends.
  InputView input = call.bytes.view();
  // On failure the instance is dropped with its Ref, so the caller gets the error and never a
  // partly decoded message.
  TX_TRY(decode_message(*core->field_table, instance.get(), input, call.ignore, 0));
  return instance;
}

Result<Ref> message_merge_from_binary(Borrowed self, PyObject* const* args, Py_ssize_t nargs,
                                      PyObject* kwnames) {
  static constexpr Signature<2> sig{"NativeMessage._merge_from_binary", {"data", "ignore_unknown_fields"}, 2};
  TX_ASSIGN(const DecodeArguments call, decode_arguments(sig, args, nargs, kwnames));
  TX_ASSIGN(const CoreRef core, marshaler_of(self));
  InputView input = call.bytes.view();
  // Decoding writes straight into self, and this function does not undo fields stored before an
  // error.
  TX_TRY(decode_message(*core->field_table, self, input, call.ignore, 0));
  return none();
}

}  // namespace tx
