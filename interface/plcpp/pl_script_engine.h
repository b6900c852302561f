#pragma once
// The script engine a scripting holder has started, for the data manager's load (hidden).

class PellimarScripting;
class ScriptEngine;

// Null for a null holder or one without a started engine.
ScriptEngine* pl_script_engine(PellimarScripting* scripting);
