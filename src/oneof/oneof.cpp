#include "oneof/oneof.h"

namespace tx {

namespace {

PyType_Slot g_slots[] = {
    {0, nullptr},
};

PyType_Spec g_spec = {
    "tessaro._oneof.Oneof",
    static_cast<int>(sizeof(OneofObject)),
    0,
    Py_TPFLAGS_DEFAULT,
    g_slots,
};

}  // namespace

LazyType g_oneof_type{&g_spec, "Oneof"};

}  // namespace tx
