// The process-wide record of attribute names and host descriptor classes.
#pragma once

#include "binding/error.h"
#include "binding/shared.h"

namespace tx {

// Built once per process on first need, from the host module `tessaro._descriptors`.
// Every fixed attribute name the extension uses comes from here, so none is made per call.
struct ModuleContext : RefCounted {
  // Attribute names, in the order they are made.
  Ref defaults;              // "_defaults"
  Ref delimited_encoding;    // "delimited_encoding"
  Ref desc;                  // "_desc"
  Ref element;               // "element"
  Ref enum_;                 // "enum"
  Ref ext_marshaler;         // "_ext_marshaler"
  Ref ext_value_type;        // "_ext_value_type"
  Ref fields;                // "fields"
  Ref fields_by_name;        // "_fields_by_name"
  Ref key;                   // "key"
  Ref local_name;            // "local_name"
  Ref message;               // "message"
  Ref number;                // "number"
  Ref oneof;                 // "oneof"
  Ref oneofs_by_local_name;  // "_oneofs_by_local_name"
  Ref open;                  // "open"
  Ref packed;                // "packed"
  Ref presence;              // "presence"
  Ref requires_presence;     // "_requires_presence"
  Ref scalar;                // "scalar"
  Ref type_name;             // "type_name"
  Ref type;                  // "type"
  Ref value;                 // "value"
  Ref values;                // "values"
  Ref new_;                  // "__new__"
  // Host descriptor classes, as found when the context was built.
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
[[nodiscard]] Result<Shared<ModuleContext>> module_context();

}  // namespace tx
