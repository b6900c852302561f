#include "interface/plcpp/pl_script_engine.h"

// No scripting holder can be made yet: loads run without a script engine.
ScriptEngine* pl_script_engine(PellimarScripting*) {
  return nullptr;
}
