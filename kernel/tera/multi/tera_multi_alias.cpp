/*
 * Learns aliases from a log: pairs of a dictionary word and a span of several words that the
 * automaton matches to it. `initialize` builds the automaton from the log file and loads the pairs
 * the alias file already holds, and has to run before `process_entry`, which scans one entry and
 * counts its new pairs. `dump` appends the pairs counted often enough to the alias file. A pair is
 * counted in `found_` until it is written, then moves to `known_`, which keeps later entries from
 * counting it again. The keys of both maps live in `arena_`.
 */
#include "kernel/tera/multi/tera_multi_alias.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_input.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/tera/index/tera_auto.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/score/tera_eval.h"
#include "kernel/tera/store/tera_reader.h"
#include "kernel/tera/text/tera_utf.h"

namespace {

constexpr int kLogBuffer = 10000;
constexpr int kEdgeCands = 2000;

int32_t verbose_switch() {
  ACE_TRACE(verbose, "VERBOSE_MULTI_ALIAS");
  return AceTracer::load(verbose);
}

// Log words in trace lines are personal data: shown only when query strings may be.
const char* shown(const char* text, AceAttach* arena) {
  ACE_TRACE(query_strings, "TIME_ANALYSIS_QUERY_STRINGS");
  return AceTracer::load(query_strings) ? text : TeraUtf::anonymize(text, arena);
}

// A text that would break the alias file's line format.
bool breaks_line(const char* text) {
  // The alias file has one pair a line with tabs between its fields, so a tab or line end inside a
  // word or span would make a line that `read_alias_file` misreads or skips.
  return std::strpbrk(text, "\t\r\n") != nullptr;
}

}  // namespace

// Orders by word, then by span. `joins` takes no part, so a probe with any value there (-1 when
// loading, 0 in `count_of`) finds the stored pair.
int32_t SpanningAlias::compare(SpanningAlias* a, SpanningAlias* b) {
  if (int c = std::strcmp(a->word, b->word); c != 0) return c < 0 ? -1 : 1;
  int c = std::strcmp(a->span, b->span);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Null strings become empty, and `initialize` refuses an empty file name. The automaton made here
// has no words yet; `build_auto` takes the map from it.
TeraMultiAlias::TeraMultiAlias(const TeraMap* map, const char* log_file, const char* alias_file,
                               int penalty, const char* extra_separators, int max_edits,
                               int min_quality)
    : log_file_(log_file ? log_file : ""),
      alias_file_(alias_file ? alias_file : ""),
      auto_(std::make_unique<TeraAuto>(map, nullptr)),
      penalty_(penalty),
      extra_separators_(extra_separators ? extra_separators : ""),
      max_edits_(max_edits),
      min_quality_(min_quality) {}

TeraMultiAlias::~TeraMultiAlias() = default;

// Returns 1 when ready and -1 after a report. The number of aliases read is dropped, since an
// alias file that does not exist yet is no failure.
int TeraMultiAlias::initialize() {
  if (log_file_.empty() || alias_file_.empty()) {
    AceReporter::use_default()->ev_wprintf(
        "Cannot initialize decompose alias generator due to invalid files: input file '%s', "
        "output file '%s'",
        log_file_.c_str(), alias_file_.c_str());
    return -1;
  }
  if (build_auto() < 0) return ACE_ERROR("build_auto()", -1, -1);
  read_alias_file();
  return 1;
}

int TeraMultiAlias::build_auto() {
  try {
    AceInput input(log_file_.c_str(), kLogBuffer, 1);
    SingleWordReader words(&input, extra_separators_.c_str());
    auto fresh = std::make_unique<TeraAuto>(auto_->get_map(), nullptr);
    // The automaton's progress lines are not this generator's; its failures still report.
    const int rc = fresh->make(&words, nullptr, 100, 0, AceReporter::null(), nullptr, nullptr);
    if (rc < 0) return ACE_ERROR("make(&words, nullptr, 100, 0)", rc, -1);
    // Replaced only after a successful build, so a failure leaves the previous automaton in place.
    auto_ = std::move(fresh);
  } catch (const AceException& e) {
    e.print(AceReporter::use_default());
    return ACE_ERROR("AceInput(log_file)", -1, -1);
  }
  return 0;
}

int TeraMultiAlias::read_alias_file() {
  FILE* file = std::fopen(alias_file_.c_str(), "rb");
  if (!file) return 0;
  char* line = nullptr;
  size_t capacity = 0;
  int taken = 0;
  for (ssize_t len; (len = getline(&line, &capacity, file)) >= 0;) {
    while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r')) line[--len] = '\0';
    char* first_tab = std::strchr(line, '\t');
    char* second_tab = first_tab ? std::strchr(first_tab + 1, '\t') : nullptr;
    // Exactly two tabs are required: span, value, word. Other lines are skipped, and the value is
    // not read back, so loaded pairs carry -1 as `joins`.
    if (!second_tab || std::strchr(second_tab + 1, '\t')) continue;
    *first_tab = *second_tab = '\0';
    SpanningAlias probe{second_tab + 1, line, -1};
    if (known_.get(&probe) != 0) continue;
    // The probe points into the line buffer, which the next `getline` overwrites, so the key and
    // both its texts are copied to the arena.
    auto* pair = static_cast<SpanningAlias*>(arena_.alloc(sizeof(SpanningAlias)));
    *pair = {arena_.attach(probe.word), arena_.attach(probe.span), -1};
    known_[pair] = 1;
    ++taken;
  }
  std::free(line);
  std::fclose(file);
  return taken;
}

int TeraMultiAlias::process_entry(const char* entry) {
  if (!entry) return ACE_ERROR("entry", -1, -1);
  TeraScanGraph graph(TeraScanGraph::ORIGINAL_EDGES | TeraScanGraph::CHAR_POSITIONS, entry,
                      min_quality_, kEdgeCands, 255, 0);
  const int options = TeraEval::NO_GLOB | TeraEval::DONT_RESOLVE | TeraAutoRecall::SKIP_BLANKS;
  if (int rc = auto_->scan(&graph, TeraEval::ENTRY, options, max_edits_, 100,
                           extra_separators_.c_str(), nullptr);
      rc < 0)
    return ACE_ERROR("auto->scan(&graph, ENTRY, options, max_edits, 100, extra_separators)", rc,
                     -1);
  const bool verbose = verbose_switch() != 0;
  AceAttach scratch;
  for (int i = 0; i < graph.get_num_nodes(); ++i) {
    for (const TeraScanGraph::Edge* e = graph.get_node(i)->edges; e; e = e->next) {
      // An edge to the next node covers a single word and cannot be a multi-word span.
      if (e->target - i < 2 || !e->result) continue;
      const char* span = e->get_query();
      if (!span || breaks_line(span)) continue;
      for (const TeraCandGroup* g = e->result->groups; g; g = g->next) {
        for (const TeraCand* c = g->cands; c; c = c->next) {
          const char* word = c->shown_string();
          if (verbose)
            AceReporter::use_default()->printf("Found potential multi word alias '%s' -> '%s'\n",
                                               shown(word, &scratch), shown(span, &scratch));
          // Tested after the trace line, so the trace also shows words that are dropped here or
          // are already known.
          if (breaks_line(word)) continue;
          // `joins` is the number of gaps closed: an edge from node 2 to node 5 covers three words
          // and gives 5 - 2 - 1 = 2.
          SpanningAlias probe{word, span, e->target - i - 1};
          if (known_.get(&probe) != 0) continue;
          if (int count = found_.get(&probe); count > 0) {
            found_[&probe] = count + 1;  // the stored key compares equal
            continue;
          }
          auto* pair = static_cast<SpanningAlias*>(arena_.alloc(sizeof(SpanningAlias)));
          *pair = {arena_.attach(word), arena_.attach(span), probe.joins};
          found_[pair] = 1;
        }
      }
    }
  }
  return 0;
}

// Finds so far of a pair not yet written; a pair that `dump` has written is no longer counted
// here.
int TeraMultiAlias::count_of(const char* word, const char* span) {
  SpanningAlias probe{word, span, 0};
  return found_.get(&probe);
}

// Returns the number of pairs written, or -1 when the alias file cannot be opened or written; the
// pairs then stay in `found_` for a later call.
int TeraMultiAlias::dump(int min_count) {
  if (found_.count == 0) return 0;
  std::vector<SpanningAlias*> accepted;
  std::string text;
  const bool verbose = verbose_switch() != 0;
  AceAttach scratch;
  found_.for_each([&](SpanningAlias* pair, int count) {
    // Rarer pairs stay in `found_` with their count, so later entries can still lift them over the
    // limit.
    if (count < min_count) return 0;
    char value[16];
    std::snprintf(value, sizeof value, "%i", pair->joins * penalty_);
    // The value grows with the words joined: 2 joins at a penalty of 10 are written as 20.
    text.append(pair->span).append("\t").append(value).append("\t").append(pair->word).append("\n");
    accepted.push_back(pair);
    if (verbose)
      AceReporter::use_default()->printf(
          "Accepting multi word alias '%s' -> '%s' with confidence %i\n",
          shown(pair->word, &scratch), shown(pair->span, &scratch), count);
    return 0;
  });
  if (!accepted.empty()) {
    FILE* file = std::fopen(alias_file_.c_str(), "ab");
    if (!file) return ACE_ERROR("fopen(alias_file, \"ab\")", -1, -1);
    // The end of the file before the append, to which a failed write is cut back so that no
    // partial line remains.
    const long before = std::fseek(file, 0, SEEK_END) == 0 ? std::ftell(file) : -1;
    const bool written = before >= 0 &&
                         std::fwrite(text.data(), 1, text.size(), file) == text.size() &&
                         std::fflush(file) == 0;
    if (!written) {
      if (before >= 0 && ftruncate(fileno(file), before) != 0)
        AceReporter::use_default()->ev_wprintf("Cannot cut alias file '%s' back to %ld bytes\n",
                                               alias_file_.c_str(), before);
      std::fclose(file);
      return ACE_ERROR("fwrite(alias_file)", -1, -1);
    }
    if (std::fclose(file) != 0) return ACE_ERROR("fclose(alias_file)", -1, -1);
    // Written pairs are in the file now: known, so that no later dump writes them again.
    for (SpanningAlias* pair : accepted) {
      // Erasing drops only the map entry; the pair itself stays in the arena and serves as key in
      // `known_`.
      found_.erase(pair);
      known_[pair] = 1;
    }
  }
  const int written = static_cast<int>(accepted.size());
  ACE_TRACE(warn_at, "WARN_MULTI_ALIAS");
  const int32_t warn = AceTracer::load(warn_at);
  // 0 turns the warning off. `known_` already includes this call's pairs, hence the subtraction:
  // 120 known before and 5 written make 125, reported as 5 and 120.
  if (warn != 0 && warn < found_.count + known_.count)
    AceReporter::use_default()->ev_wprintf(
        "Alias file is getting large. This run has added %i new aliases to a file containing %i "
        "aliases",
        written, known_.count - written);
  return written;
}
