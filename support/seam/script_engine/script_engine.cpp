#include "support/seam/script_engine/script_engine.h"

#include <atomic>

#include "kernel/ace/ace_reporter.h"

namespace {

std::atomic<AceReporter*> scripting_reporter{nullptr};

}  // namespace

ScriptEngine::~ScriptEngine() = default;

int ScriptEngine::set_scripting_reporter(AceReporter* reporter) {
  scripting_reporter.store(reporter, std::memory_order_release);
  return 0;
}

AceReporter* ScriptEngine::get_scripting_reporter() {
  AceReporter* reporter = scripting_reporter.load(std::memory_order_acquire);
  return reporter ? reporter : AceReporter::use_default();
}
