// The lifecycle natives of every row of JIE_WRAPPED_CLASSES, after the generated headers of
// all the table's classes: a definition that differs from its Java declaration conflicts with
// the header's and does not compile.

#include "support/jie/jie_classes.h"

#include "jie_classes_headers.h"

JIE_WRAPPED_CLASSES(JIE_LIFECYCLE_NATIVES)
