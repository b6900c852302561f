#include "support/jie/jie_classes.h"

JIE_WRAPPED_CLASSES(JIE_LIFECYCLE_NATIVES)
