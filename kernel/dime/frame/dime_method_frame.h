#pragma once
// What every text method shares beyond its own options: its registration at library load, the
// one lock the process-wide option parsers are used under, the rule for file and transform
// names given as "" or "{}", the refusal of a scoring-model name that names no model, the
// call-mode dispatch of `lookup` and the switch of instant update.
//
//   DimeMethodRegistration registration(
//       "MEDIT", "EDIT", &make_method, &make_detector, &build_parser, &recall_parser);
//   dime_parse_options(parser, text, rep, "parser->parse(string, rep)",
//                      [&](AceOptionsParser* p) { return read_values(p); });
//
// The parsers are shared by every object of a class and refilled by each parse, so a parse
// and the read-back of its values hold one process-wide lock; two threads configuring methods
// (two bases loaded at once) cannot see each other's values. Lookups never touch a parser.

#include <cstdint>
#include <functional>
#include <mutex>

#include "kernel/dast/frame/dast_method.h"
#include "kernel/dast/frame/dast_options.h"

class AceOptionsParser;
class AceReporter;
class TeraResult;
class TeraScanGraph;

// The records of one class in the method list and, with a detector factory, the detector list,
// and its option parsers registered under its name. A static object of the class's own file:
// the records must live as long as the process.
class DimeMethodRegistration {
 public:
  using MethodFactory = DastBaseMethod* (*)();
  using DetectorFactory = DastDetectorInterface* (*)();
  using ParserSource = AceOptionsParser* (*)();

  // `tag` names the magic, `name` the class; null factories and parser sources are skipped.
  DimeMethodRegistration(const char* tag, const char* name, MethodFactory method,
                         DetectorFactory detector, ParserSource build_parser,
                         ParserSource recall_parser);
  DimeMethodRegistration(const DimeMethodRegistration&) = delete;
  DimeMethodRegistration& operator=(const DimeMethodRegistration&) = delete;

 private:
  MagicConstructor<DastBaseMethod> method_;
  MagicConstructor<DastDetectorInterface> detector_;
};

// Parses `text` with `parser` and hands the parsed parser to `read_back`, both under the lock of
// the option parsers. 0; -1 after an error line naming `expression` when the parse fails, and
// -1 when `read_back` refuses the values (it leaves the owner unchanged and reports why).
[[nodiscard]] int dime_parse_options(AceOptionsParser* parser, const char* text, AceReporter* rep,
                                     const char* expression,
                                     const std::function<int(AceOptionsParser*)>& read_back);

// The lock `dime_parse_options` holds; for code that fills a parser outside a parse.
std::mutex& dime_options_mutex();

// A file or transform name as given: null for null, "" and "{}".
[[nodiscard]] const char* dime_given_name(const char* value);

// The scoring model of an "eval_model" value into `model`: 0, or -1 after an error line when
// the name names no model (`model` untouched). A model of -1 would reach the index, which has
// no quality function for it.
[[nodiscard]] int dime_eval_model(const char* name, int* model);

// True for FS_DETECT and FS_COMPLETE, the modes that answer with a graph over the query's parts.
inline bool dime_is_free_search(DastOptions::Call call) {
  return call == DastOptions::FS_DETECT || call == DastOptions::FS_COMPLETE;
}

// The error line of a failed lookup step.
void dime_report_failure(const char* expression);
// A two-node graph over `result` (taken over), the query copied, default edge tag -1.
[[nodiscard]] TeraScanGraph* dime_result_graph(TeraResult* result, const char* query);

// The lookup of a text method: null for a null query; the free-search modes through `detect`
// (a callable giving a new graph or null), every other mode through `scan` (a new result or
// null), whose result goes into a two-node graph. A failed step reports its expression and
// gives null.
template <class Detect, class Scan>
[[nodiscard]] TeraScanGraph* dime_lookup(const char* query, DastOptions::Call call, Detect&& detect,
                                         Scan&& scan) {
  if (!query) return nullptr;
  if (dime_is_free_search(call)) {
    TeraScanGraph* graph = detect();
    if (!graph) dime_report_failure("graph = detect(mode, query)");
    return graph;
  }
  TeraResult* result = scan();
  if (!result) {
    dime_report_failure("result = scan(mode, query, rep)");
    return nullptr;
  }
  return dime_result_graph(result, query);
}

// Switches instant update: off always succeeds; on needs an extension, else `message` goes to
// the default reporter and -1 is returned.
[[nodiscard]] int dime_set_instant_enabled(bool on, bool has_extension, bool* enabled,
                                           const char* message);
