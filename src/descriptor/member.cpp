#include "descriptor/member.h"

#include <new>

#include "binding/convert.h"

namespace tx {

namespace {

void member_dealloc(PyObject* self) {
  reinterpret_cast<MemberObject*>(self)->slot.~SlotRef();
  free_heap_instance(self);
}

PyType_Slot g_member_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(member_dealloc)},
    {0, nullptr},
};

PyType_Spec g_member_spec = {
    "builtins.Member",
    static_cast<int>(sizeof(MemberObject)),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    g_member_slots,
};

}  // namespace

LazyType g_member_type{&g_member_spec, "Member"};

Status insert_member(Borrowed members, std::string_view name, const SlotRef& slot,
                     std::uint32_t has_presence, std::uint32_t bit) {
  PyTypeObject* type = g_member_type.get_or_fatal();
  Ref key = Ref::steal(PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size())));
  if (!key) return PendingError::fetch();
  TX_ASSIGN(Ref member, alloc_instance(type));
  auto* m = reinterpret_cast<MemberObject*>(member.get());
  new (&m->slot) SlotRef(slot);
  m->has_presence = has_presence;
  m->bit = bit;
  if (PyDict_SetItem(members, key.get(), member.get()) < 0) return PendingError::fetch();
  return {};
}

}  // namespace tx
