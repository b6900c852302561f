#pragma once
// Decomposition aliases from a query log: spans of several words of a log entry that, within a
// few edits, spell one single word occurring in the log ("new york" spelling "newyork"). An
// automaton of every single word of the log scans each entry; every span-to-word pair it finds
// is counted, and `dump` appends the pairs seen often enough to an alias file, one line each:
// span, TAB, joins × penalty, TAB, word. Pairs already in the alias file (read at
// `initialize`, or written by an earlier `dump`) are not counted again, so repeated dumps
// never write a pair twice. The file serves later index builds as an alias file.
//
//   TeraMultiAlias gen(map, "queries.log", "aliases.txt", 10, "-", 1, 200);
//   if (gen.initialize() < 0) return -1;
//   for (each log entry) gen.process_entry(entry);
//   gen.dump(3);
//
// Traces: VERBOSE_MULTI_ALIAS announces found and accepted pairs, their texts anonymised
// unless TIME_ANALYSIS_QUERY_STRINGS is on; WARN_MULTI_ALIAS warns when the pairs pass it.

#include <cstdint>
#include <memory>
#include <string>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_avl.h"

class TeraAuto;
class TeraMap;

// One span-to-word pair; texts in the generator's arena.
struct SpanningAlias {
  const char* word;  // the single word found
  const char* span;  // the entry's words that spell it
  int32_t joins;     // word boundaries inside the span; -1 for a pair read from the alias file
  // By word, then by span, byte order.
  static int32_t compare(SpanningAlias* a, SpanningAlias* b);
};

// Nothing throws: a log file that cannot be read fails `initialize` by value.
class TeraMultiAlias {
 public:
  // Copies the texts; the automaton starts empty over a copy of `map`.
  TeraMultiAlias(const TeraMap* map, const char* log_file, const char* alias_file, int penalty,
                 const char* extra_separators, int max_edits, int min_quality);
  ~TeraMultiAlias();
  TeraMultiAlias(const TeraMultiAlias&) = delete;
  TeraMultiAlias& operator=(const TeraMultiAlias&) = delete;

  // 1, or -1: both file names must be given (else a warning), the automaton must build. The
  // alias file's pairs become known when it can be read.
  [[nodiscard]] int initialize();
  // The automaton of the log's single words (split at the extra separators and blanks); 0, or
  // -1 after an error line (a missing log among them). An empty log leaves it empty.
  [[nodiscard]] int build_auto();
  // Known pairs from the alias file; lines that are not three TAB-separated fields are
  // skipped. The number of lines taken, 0 for a file that cannot be opened.
  int read_alias_file();
  // Counts the pairs of one log entry; 0, or -1 when the scan fails.
  [[nodiscard]] int process_entry(const char* entry);
  // Appends every pair found at least `min_count` times and not written before; those pairs
  // become known. The number of lines written, -1 when the file cannot be written (it is then
  // cut back to its former length and no pair counts as written).
  [[nodiscard]] int dump(int min_count);

  int num_known() const { return known_.count; }
  int num_found() const { return found_.count; }
  // How often the pair was found (0 when never, or known).
  int count_of(const char* word, const char* span);

 private:
  AceAttach arena_;
  AVLTree<SpanningAlias*, int> known_{SpanningAlias::compare, 0};
  AVLTree<SpanningAlias*, int> found_{SpanningAlias::compare, 0};
  std::string log_file_;
  std::string alias_file_;
  std::unique_ptr<TeraAuto> auto_;
  int32_t penalty_;
  std::string extra_separators_;
  int32_t max_edits_;
  int32_t min_quality_;
};
