// The persisted natives of every row of JIE_PERSISTED_CLASSES, after the generated headers
// of all the class table's classes (the persisted ones among them), which declare them.

#include "jie_classes_headers.h"
#include "support/jie/jie_classes.h"
#include "support/jie/jie_persisted.h"

JIE_PERSISTED_CLASSES(JIE_PERSISTED_NATIVES)
