// The assess command: the template's assessment rules run over searches of this session, each
// rule's search made with the combination it names.
#include <memory>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dare/assess/dare_assess.h"
#include "kernel/dare/assess/dare_assess_rules.h"
#include "kernel/dare/result/dare_result.h"
#include "kernel/dare/session/dare_session.h"

namespace {

// Every part a rule may read: strings, field qualities and alternatives.
constexpr int kAllParts = 7;

// Restores the session's result type however the run ends.
class ResultTypeScope {
 public:
  ResultTypeScope(DastSession* s, int type) : s_(s), old_(s->get_config().get_result_type()) {
    s_->set_result_type(type);
  }
  ~ResultTypeScope() { s_->set_result_type(old_); }
  ResultTypeScope(const ResultTypeScope&) = delete;
  ResultTypeScope& operator=(const ResultTypeScope&) = delete;

 private:
  DastSession* s_;
  int old_;
};

}  // namespace

std::unique_ptr<DastResult> DastSession::assess(const DareMultiQuery* query, AceReporter* rep) {
  std::unique_ptr<DastResult> start = result();
  if (!start) return ACE_ERROR("result()", -1, nullptr);
  const DareExreConfig* rules = config_.get_rule_config();
  if (!rules) return start;
  DareFunctionOperations ops(
      // The engine takes raw results: each hands its new one over there.
      [this] { return result().release(); },
      [this](const DastResult*, const char*) { return result().release(); },
      [this, rep](const DareMultiQuery* q, const char* combination) -> DastResult* {
        globals_.reset();
        const int index = combination ? config_.get_combi_id(combination) : -1;
        if (index < 0 || config_.switch_combination(index, &history_) < 0)
          return ACE_ERROR("configuration.switch_combination(combination)", -1, nullptr);
        return search_fields(q, 0, rep).release();
      });
  stamp();
  DareExreEngine engine(&ops, rules->get_start_rule());
  DastResult* out = start.get();
  int rc;
  {
    ResultTypeScope all_parts(this, kAllParts);
    try {
      rc = engine.run(&out, query);
    } catch (const AceException& e) {
      e.print(rep ? rep : AceReporter::use_default());
      rc = -1;
    }
  }
  if (rc < 0) return ACE_ERROR("engine.run(result, query)", rc, nullptr);
  if (out == start.get()) return start;
  return std::unique_ptr<DastResult>(out);
}
