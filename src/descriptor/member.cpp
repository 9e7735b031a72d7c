/*
 * Boxes Member records as Python objects and stores them in a dict by name; a name inserted twice
 * keeps the later record.
 */
#include "descriptor/member.h"

namespace tx {

BoxedType<Member> g_member_type{"builtins.Member", "Member", nullptr};

Status insert_member(Borrowed members, std::string_view name, Member member) {
  TX_ASSIGN(Ref key, owned(PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size()))));
  TX_ASSIGN(Ref value, g_member_type.box(std::move(member)));
  return checked(PyDict_SetItem(members, key.get(), value.get()));
}

}  // namespace tx
