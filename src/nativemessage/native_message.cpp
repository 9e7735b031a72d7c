/*
 * Defines a type spec for NativeMessage with an empty slot table, and the lazily made type built
 * from it.
 */
#include "nativemessage/native_message.h"

namespace tx {

namespace {

PyType_Slot g_slots[] = {
    {0, nullptr},
};

PyType_Spec g_spec = {
    "tessaro_ext.NativeMessage",
    static_cast<int>(sizeof(NativeMessageObject)),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    g_slots,
};

}  // namespace

LazyType g_native_message_type{&g_spec, "NativeMessage"};

}  // namespace tx
