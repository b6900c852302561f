/*
 * Parses input texts, runs the filter and acceptor checks, and walks a chain of rules until one
 * decides a category. For each rule the engine resolves the input result, then the output result,
 * and lets the rule copy, judge and pick its target. Both lookups share one map from text to
 * result, so an output stored under a name is what a later rule finds when its input has that
 * text. The engine owns what the map holds until the run ends; then the deciding output leaves it
 * and the rest is deleted.
 */
#include "kernel/dare/assess/dare_assess.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <set>

#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_str.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/ace/ace_tracer.h"

namespace {

int32_t acceptor_trace() {
  ACE_TRACE(trace, "EXRE_ACCEPTOR");
  return AceTracer::load(trace);
}

// Text beyond 511 characters is cut, as the buffer keeps one byte for the terminator. The separate
// declaration carries the attribute that lets the compiler check arguments against the format.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  char buffer[512];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buffer, sizeof buffer, fmt, args);
  va_end(args);
  return buffer;
}

// Checks that test this count before calling get_sugg never touch a null result.
int count_of(const DastResult* result) {
  return result ? result->get_num_suggs() : 0;
}

bool has_word(const DastSuggestion* sugg, const std::string& word) {
  return strlocate(sugg->get_record_info(), word.c_str()) != 0;
}

// Recurses on the text between the first "(" and the last character. "a(b(c))" gives function "a"
// and argument text "b(c)", which gives function "b" and the argument "c", a named input without
// function. Each level keeps its own whole text, so inner inputs have cache keys of their own.
std::unique_ptr<DareExreInput> parse_input(const char* text, int depth) {
  if (depth > DareExreInput::kMaxDepth) return nullptr;
  auto input = std::make_unique<DareExreInput>();
  if (!text || !*text) return input;
  input->text = text;
  const char* open = std::strchr(text, '(');
  if (!open) {
    input->kind = DareExreInput::NAMED;
    return input;
  }
  input->function.assign(text, open);
  // Everything after "(" but the last character, taken to be ")".
  std::string arg(open + 1);
  // pop_back on an empty string is undefined, hence the test: "a(" leaves nothing after the
  // parenthesis and becomes a search just as "a()" does.
  if (!arg.empty()) arg.pop_back();
  if (arg.empty()) {
    input->kind = DareExreInput::SEARCH;
    return input;
  }
  input->kind = DareExreInput::REEVAL;
  input->argument = parse_input(arg.c_str(), depth + 1);
  // A level nested too deep fails the whole text, since each enclosing level hands the null on.
  // The outermost text has depth 0, so depth 64 is still parsed and 65 is refused.
  if (!input->argument) return nullptr;
  return input;
}

}  // namespace

std::unique_ptr<DareExreInput> DareExreInput::parse(const char* text) {
  return parse_input(text, 0);
}

// --- Filters ---

bool DareExreRecordMinQualFilter::check(const DastSuggestion* sugg) const {
  return sugg->get_quality() >= min_;
}

bool DareExreFieldMinQualFilter::check(const DastSuggestion* sugg) const {
  return sugg->get_field_quality(field_) >= min_;
}

// A field without a string never matches, not even when the wanted value is empty.
bool DareExreFieldValueFilter::check(const DastSuggestion* sugg) const {
  const char* s = sugg->get_field(field_);
  return s && value_ == s;
}

bool DareExreExcludeRelationFilter::check(const DastSuggestion* sugg) const {
  return !has_word(sugg, word_);
}

bool DareExreIncludeRelationFilter::check(const DastSuggestion* sugg) const {
  return has_word(sugg, word_);
}

bool DareExreIsRelationFilter::check(const DastSuggestion* sugg) const {
  return text_ == sugg->get_record_info();
}

bool DareExreAndFilter::check(const DastSuggestion* sugg) const {
  for (const DareExreFilter* m : members_)
    if (!m->check(sugg)) return false;
  return true;
}

bool DareExreOrFilter::check(const DastSuggestion* sugg) const {
  for (const DareExreFilter* m : members_)
    if (m->check(sugg)) return true;
  return false;
}

// --- Acceptors ---

void DareExreAcceptor::analysis() const {
  std::string text = describe();
  time_analysis_print(0, kTimeMessage, "%s", text.c_str());
  if (printed() && acceptor_trace()) AceReporter::use_default()->printf("%s\n", text.c_str());
}

bool DareExreHasNumRecordsAcceptor::check(const DastResult* result) const {
  return count_of(result) == n_;
}
std::string DareExreHasNumRecordsAcceptor::describe() const {
  return format("HasNumRecordsAcceptor: %d Records exact", n_);
}

bool DareExreMinNumRecordsAcceptor::check(const DastResult* result) const {
  return count_of(result) >= n_;
}
std::string DareExreMinNumRecordsAcceptor::describe() const {
  return format("MinNumRecordsAcceptor: %d Records min", n_);
}

// A null or empty result passes for every limit of zero or more.
bool DareExreMaxNumRecordsAcceptor::check(const DastResult* result) const {
  return count_of(result) <= n_;
}
std::string DareExreMaxNumRecordsAcceptor::describe() const {
  return format("MaxNumRecordsAcceptor: %d Records max", n_);
}

bool DareExreRecordMinQualAcceptor::check(const DastResult* result) const {
  return count_of(result) >= 1 && result->get_sugg(0)->get_quality() >= q_;
}
std::string DareExreRecordMinQualAcceptor::describe() const {
  return format("RecordMinQualAcceptor: %d ", q_);
}

// Without suggestions the check fails; a single one passes whatever its quality. With a difference
// of 10, qualities 90 and 80 pass while 90 and 81 do not.
bool DareExreRecordMinDiffAcceptor::check(const DastResult* result) const {
  int n = count_of(result);
  if (n == 1) return true;
  return n >= 2 && result->get_sugg(0)->get_quality() - result->get_sugg(1)->get_quality() >= d_;
}
std::string DareExreRecordMinDiffAcceptor::describe() const {
  return format("RecordMinDiffAcceptor: %d ", d_);
}

// Suggestions sharing the first one's field string are skipped, and the first with another string
// settles the answer; later ones are not looked at. With a difference of 20 and A:200, A:190,
// B:185, the second is skipped and 200 - 185 = 15 rejects.
bool DareExreRecordMinDiffWithDedupAcceptor::check(const DastResult* result) const {
  int n = count_of(result);
  if (n == 0) return false;
  const DastSuggestion* first = result->get_sugg(0);
  const char* value = first->get_field(field_);
  std::string own = value ? value : "";
  for (int i = 1; i < n; ++i) {
    const DastSuggestion* other = result->get_sugg(i);
    const char* v = other->get_field(field_);
    // A missing field string counts as empty on both sides, so two suggestions lacking the field
    // are alike.
    if (own == (v ? v : "")) continue;
    bool accepted = first->get_quality() - other->get_quality() >= d_;
    if (!accepted && acceptor_trace())
      AceReporter::use_default()->printf(
          "RecordMinDiffWithDedupAcceptor: Rejected (%d-%d) (%s-%s)\n", first->get_quality(),
          other->get_quality(), own.c_str(), v ? v : "");
    return accepted;
  }
  return true;
}
std::string DareExreRecordMinDiffWithDedupAcceptor::describe() const {
  return format("RecordMinDiffWithDedupAcceptor: %d with dedup field %d ", d_, field_);
}

// One suggestion carrying the word rejects the whole result; a result without suggestions is
// accepted, whereas the include counterpart rejects it.
bool DareExreExcludeRelationAcceptor::check(const DastResult* result) const {
  for (int i = 0, n = count_of(result); i < n; ++i)
    if (has_word(result->get_sugg(i), word_)) return false;
  return true;
}
std::string DareExreExcludeRelationAcceptor::describe() const {
  return format("ExreExcludeRelationAcceptor: Relation=%s", word_.c_str());
}

bool DareExreIncludeRelationAcceptor::check(const DastResult* result) const {
  for (int i = 0, n = count_of(result); i < n; ++i)
    if (has_word(result->get_sugg(i), word_)) return true;
  return false;
}
std::string DareExreIncludeRelationAcceptor::describe() const {
  return format("ExreIncludeRelationAcceptor: Relation=%s", word_.c_str());
}

bool DareExreAndAcceptor::check(const DastResult* result) const {
  // Members are asked in the order they were added and the first refusal ends the check, so the
  // index written to the time analysis is zero-based and members after it are not evaluated.
  for (int i = 0; i < size(); ++i) {
    if (members_[i]->check(result)) continue;
    time_analysis_print(0, kTimeMessage, "AndAcceptor: Rejected by acceptor %d", i);
    members_[i]->analysis();
    return false;
  }
  return true;
}
std::string DareExreAndAcceptor::describe() const {
  return format("AndAcceptor: %d subacceptors", size());
}
// Writes its own line first and then lets each member write its own, so nested And acceptors are
// described down to their members. An Or acceptor keeps the base behaviour and describes only
// itself.
void DareExreAndAcceptor::analysis() const {
  DareExreAcceptor::analysis();
  for (const DareExreAcceptor* m : members_) m->analysis();
}

bool DareExreOrAcceptor::check(const DastResult* result) const {
  for (const DareExreAcceptor* m : members_)
    if (m->check(result)) return true;
  if (acceptor_trace()) AceReporter::use_default()->printf("OrAcceptor: Rejected\n");
  return false;
}
std::string DareExreOrAcceptor::describe() const {
  return format("OrAcceptor: %d subacceptors", size());
}

// A negative field number switches the condition off. The default-flag exceptions come before the
// count test, so they can accept a result that has no suggestions, though not a null one, which
// has no status to read.
bool DareExreCompatFieldAcceptor::check(const DastResult* result) const {
  if (field_ < 0) return true;
  const DastStatus* status = result ? result->get_field_status(field_) : nullptr;
  if (default_ >= 1 && status) {
    if (status->get_status() == DastStatus::EMPTY) return true;
    int mode = status->get_mode();
    if (status->get_best_qual() == 0 && (mode == -1 || mode == 0 || mode == 16 || mode == 17))
      return true;
  }
  if (count_of(result) == 0) return false;
  int q = result->get_sugg(0)->get_field_quality(field_);
  if (q < min_) return false;
  // Without a status the best quality is taken as 0, so the distance cannot be positive for a
  // non-negative quality. With a minimum of 100 and a distance of 30, quality 120 passes against a
  // best of 150 (30) and fails against 160 (40).
  int best = status ? status->get_best_qual() : 0;
  return best - q <= max_dist_;
}
std::string DareExreCompatFieldAcceptor::describe() const {
  return format("CompatFieldAcceptor %d (%s): Min:%d(Diff:%d) ", field_,
                default_ >= 1 ? "mandatory" : "optional", min_, max_dist_);
}

// --- Rules ---

DareExreRule::DareExreRule(std::string id, std::string relation,
                           std::unique_ptr<DareExreInput> input, DareExreOutput output, int penalty,
                           const DareExreFilter* filter, const DareExreAcceptor* acceptor,
                           Target decision, Target otherwise)
    : id_(std::move(id)),
      relation_(std::move(relation)),
      input_(input ? std::move(input) : std::make_unique<DareExreInput>()),
      output_(std::move(output)),
      penalty_(penalty),
      filter_(filter),
      acceptor_(acceptor),
      decision_(decision),
      otherwise_(otherwise) {}

// Works in two stages: the filter, if there is one, fills `output`, then the acceptor judges
// `output`, never `input`. Without a filter nothing is copied and `output` is judged as it stands.
// `*next` is set on both outcomes, and a null acceptor leads to the otherwise target.
int DareExreRule::execute(const DastResult* input, DastResult* output,
                          const DareExreRule** next) const {
  // Counted before filtering, because an in-place filter empties this same result further down.
  int n_input = count_of(input);
  time_analysis_print(0, kTimeMessage, "Rule %s: %s: Combination: %s->%s, %d suggs", id_.c_str(),
                      relation_.c_str(), input_->function.c_str(), input_->text.c_str(), n_input);
  int32_t trace = acceptor_trace();
  if (trace)
    AceReporter::use_default()->printf("Rule %s: %s: Combination: %s->%s,\n", id_.c_str(),
                                       relation_.c_str(), input_->function.c_str(),
                                       input_->text.c_str());
  if (filter_ && input && output) {
    // A rule writing into its own input filters in place: it walks a snapshot and refills.
    std::unique_ptr<DastResult> snapshot;
    const DastResult* source = input;
    if (input == output) {
      // The copy must be taken before cut(0), which would otherwise remove the suggestions the
      // loop is about to read.
      snapshot = std::make_unique<DastResult>(*input, 0, -1);
      source = snapshot.get();
      output->cut(0);
    }
    int copies = 0;
    for (int i = 0, n = source->get_num_suggs(); i < n; ++i) {
      const DastSuggestion* from = source->get_sugg(i);
      if (!filter_->check(from)) continue;
      (void)output->add_suggs(1, copies);  // one more at the end: a position the array has
      DastSuggestion* to = output->get_sugg(copies);
      // Advanced before the copy's outcome is tested, so a suggestion without record still uses up
      // its slot and the next one goes behind it instead of over it.
      ++copies;
      // A suggestion without record stays as blank in the output as it was in the input.
      if (to->copy(from) < 0) continue;
      // A penalty past the quality leaves 0, never the unpenalised quality.
      if (penalty_ != 0) (void)to->set_quality(std::clamp(from->get_quality() - penalty_, 0, 255));
      // Added after the copy, so the relation follows the record info taken over from the source.
      // The info thus collects the relations of the rules a suggestion has passed, which the
      // relation filters and acceptors can test later.
      to->append_record_info(relation_.c_str());
    }
  }
  if (acceptor_ && acceptor_->check(output)) {
    *next = decision_.rule;
    if (trace) {
      AceReporter::use_default()->printf("Rule %s accepted\n", id_.c_str());
      acceptor_->analysis();
    }
    // With a filter the relation was already added during copying, and a second pass would add it
    // twice. The smaller of the two counts keeps the index inside `output`, which can hold fewer
    // suggestions than the input had.
    if (!filter_ && output)
      for (int i = 0, n = std::min(n_input, output->get_num_suggs()); i < n; ++i)
        output->get_sugg(i)->append_record_info(relation_.c_str());
    return decision_.category;
  }
  *next = otherwise_.rule;
  return otherwise_.category;
}

// --- Engine ---

DastResult* DareExreEngine::cache(const std::string& name, DastResult* result) {
  if (result) cache_[name] = result;
  return result;
}

DastResult* DareExreEngine::get_result(const char* name) const {
  auto it = cache_.find(name ? name : "");
  return it == cache_.end() ? nullptr : it->second;
}

// For a re-evaluation the argument is resolved first, through this same method, and cached under
// its own text. "a(b())" thus stores the search as "b()" and the re-evaluation as "a(b())", and a
// later rule with input "b()" reuses the search. An input of kind NONE gives null, which ends the
// run.
DastResult* DareExreEngine::get_input_result(const DareExreInput& input,
                                             const DareMultiQuery* query) {
  if (DastResult* cached = get_result(input.text.c_str())) return cached;
  switch (input.kind) {
    case DareExreInput::NAMED:
      return cache(input.text, ops_->create());
    case DareExreInput::SEARCH:
      return cache(input.text, ops_->search(query, input.function.c_str()));
    case DareExreInput::REEVAL: {
      if (!input.argument) return nullptr;
      DastResult* arg = get_input_result(*input.argument, query);
      if (!arg) return nullptr;
      return cache(input.text, ops_->reeval(arg, input.function.c_str()));
    }
    default:
      return nullptr;
  }
}

// A name already in the cache returns that very object, with whatever suggestions it holds. When a
// rule's input text equals its output name, both lookups give the same pointer, which is the
// in-place case in `execute`.
DastResult* DareExreEngine::get_output_result(const DareExreOutput& output,
                                              const DastResult* input) {
  if (DastResult* cached = get_result(output.name.c_str())) return cached;
  if (!input || output.kind == 0) return nullptr;
  return cache(output.name, new DastResult(*input, 0, 0));
}

void DareExreEngine::delete_cached_results(DastResult* keep) {
  // A set of pointers deletes a result only once even if it is cached under several names.
  std::set<DastResult*> distinct;
  for (auto& [name, result] : cache_) distinct.insert(result);
  // Emptying the map also drops the entry for `keep`; if it stayed, the destructor would delete a
  // result the caller already owns.
  cache_.clear();
  for (DastResult* result : distinct)
    if (result != keep) delete result;
}

// Leaves the loop with -1 and a null result unless a rule returns a category other than
// kDareExreContinue. The loop has no step limit and relies on rules naming only later rules.
int DareExreEngine::run(DastResult** result, const DareMultiQuery* query) {
  TimerScope section("EXRE_ENGINE_RUN");
  DastResult* kept = nullptr;
  int rc = -1;
  try {
    for (const DareExreRule* rule = start_; rule;) {
      if (!rule->get_acceptor()) break;
      DastResult* input = get_input_result(rule->get_input(), query);
      // The input has to come first, because a new output is made as a copy of it.
      DastResult* output = input ? get_output_result(rule->get_output(), input) : nullptr;
      if (!output) break;
      const DareExreRule* next = nullptr;
      int category = rule->execute(input, output, &next);
      if (category != kDareExreContinue) {
        // Category and rule id are written on the output while the cache still owns it; ownership
        // passes on only after the loop.
        output->set_category(category);
        output->set_rule(rule->get_rule_id());
        kept = output;
        rc = 0;
        break;
      }
      rule = next;
    }
  } catch (...) {
    // Nothing is kept here, not even an output already chosen, since the caller receives no result
    // when the exception goes on.
    delete_cached_results(nullptr);
    throw;
  }
  // From here `kept` is no longer in the cache, so it must either be handed to the caller or, when
  // no result pointer was given, be deleted here.
  delete_cached_results(kept);
  if (result)
    *result = kept;
  else
    delete kept;
  return rc;
}
