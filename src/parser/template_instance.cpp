/*
 * Creates the instance, then applies the core's template, returning it only if both steps succeed.
 */
#include "parser/template_instance.h"

#include "nativemessage/message_instance.h"

namespace tx {

Result<Ref> new_template_instance(const MarshalerCore& core, Borrowed cls) {
  TX_ASSIGN(Ref instance, new_message_instance(core, cls));
  TX_TRY(apply_instance_template(core, instance.get()));
  return instance;
}

}  // namespace tx
