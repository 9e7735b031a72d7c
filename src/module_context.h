// The process-wide record of attribute names and host descriptor classes.
#pragma once

#include "binding/error.h"
#include "binding/shared.h"

namespace tx {

// Built once per process on first need, from the host module `tessaro._descriptors`.
// Every fixed attribute name the extension uses comes from here, so none is made per call.
struct ModuleContext : RefCounted {
  // Attribute names as str objects, in the order they are made; each comment gives the
  // exact text.
  Ref attr_defaults;               // "_defaults"
  Ref attr_delimited_encoding;     // "delimited_encoding"
  Ref attr_desc;                   // "_desc"
  Ref attr_element;                // "element"
  Ref attr_enum;                   // "enum"
  Ref attr_ext_marshaler;          // "_ext_marshaler"
  Ref attr_ext_value_type;         // "_ext_value_type"
  Ref attr_fields;                 // "fields"
  Ref attr_fields_by_name;         // "_fields_by_name"
  Ref attr_key;                    // "key"
  Ref attr_local_name;             // "local_name"
  Ref attr_message;                // "message"
  Ref attr_number;                 // "number"
  Ref attr_oneof;                  // "oneof"
  Ref attr_oneofs_by_local_name;   // "_oneofs_by_local_name"
  Ref attr_open;                   // "open"
  Ref attr_packed;                 // "packed"
  Ref attr_presence;               // "presence"
  Ref attr_requires_presence;      // "_requires_presence"
  Ref attr_scalar;                 // "scalar"
  Ref attr_type_name;              // "type_name"
  Ref attr_type;                   // "type"
  Ref attr_value;                  // "value"
  Ref attr_values;                 // "values"
  Ref attr_new;                    // "__new__"
  // Host descriptor classes, each under its host name, as found when the context was built.
  Ref DescField;
  Ref DescFieldValueScalar;
  Ref DescFieldValueEnum;
  Ref DescFieldValueMessage;
  Ref DescFieldValueList;
  Ref DescFieldValueMap;
  Ref ScalarType;
  Ref DescMessage;
  Ref DescEnum;
};

// The context, building it on first need (the caller's interpreter lock is released while
// another thread builds it). A failed build is returned and retried by the next caller.
// Once built it lives until the process ends, so it is handed out borrowed: every message
// construction asks for it, and a copy would cost two atomic operations each time. Records
// that keep the context copy the Shared.
[[nodiscard]] Result<const Shared<ModuleContext>*> module_context();

}  // namespace tx
