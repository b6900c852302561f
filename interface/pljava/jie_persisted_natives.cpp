// The persisted natives of every row of JIE_PERSISTED_CLASSES, beside the generated headers
// that declare them.

#include "com_quorvent_jie_TeraMap.h"
#include "support/jie/jie_classes.h"
#include "support/jie/jie_persisted.h"

JIE_PERSISTED_CLASSES(JIE_PERSISTED_NATIVES)
