// Natives of com/quorvent/jie/DastAliasGenResult: the collection an alias generator writes its
// aliases into. Java never makes one; the library hands them out (the Java script engine for
// one call of a Java generator, clearing the object after it).

#include "com_quorvent_jie_DastAliasGenResult.h"

#include "interface/pljava/jie_rows.h"
#include "kernel/dast/instant/dast_instant_aliases.h"

extern "C" int jie_load_DastAliasGenResult_module() {
  return 0;
}

// clang-format off
#define JIE_ALIAS_RESULT_ROWS(X)                                                                 \
  X(DastAliasGenResult, addAlias, jint, jie_own_self, (jstring jalias, jint penalty),           \
    jie_checked, self->add_alias(jie_needed(h, jalias, "jalias"), penalty))
// clang-format on

JIE_ALIAS_RESULT_ROWS(JIE_ROW_NATIVE)
