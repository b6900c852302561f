#pragma once
// The street-name method STREET: every street of a field is parsed with a street grammar into a
// stem (the distinctive part) and at most one affix (a street-type word of the affix file);
// stems and affixes go into two automaton word indexes of their own, each with an alias map,
// so that recall scores the stem and the affix of a query apart and weights the affix by
// `affix_weight`: a misspelt, abbreviated or missing street type costs little, the stem
// decides. Registered as "STREET" (magic "MSTR2").
//
//   std::unique_ptr<DastBaseMethod> m(MagicConstructor<DastBaseMethod>::create("street"));
//   m->configure_build_options("-affix_file a.txt -grammar_file g.txt", map);
//   m->make(&reader, 0, rep, "STREET");
//   TeraScanGraphHandle graph = m->lookup("Lindenwg", DastOptions::APPROX, rep);
//
// Per entry the method keeps one stem id (the reverse map of `baseIdByStem`) and one affix id
// (a flat array, in place in a mapped file). Built on one thread, then read-only: recall and
// detection keep their state per call.
//
// Threads: keeps the promise of the method interface (dast_method.h); a query of `eval`
// publishes each word it builds on first use once, so threads may compare through one query.
//
// Saved block: "MSTR2", the mask of the alias maps present (bit 0 affix, 1 stem, 2 reverse
// affix, 3 reverse stem), the map, parser configuration and parser, the four penalties, three
// flags, the two alias file names, the number of entries, the stem and affix automata, the
// street, affix and stem tables, the alias maps present, the affix array, `baseIdByStem`, and
// the "STROP" recall options. A block read back is checked against itself (array size, ids
// within their tables, mask bits) before use.
//
// Instant update: `instant_extend` attaches a `DimeStreetMethodExt`; entries from the built
// count on and stems from the built stem count on are answered by it in every accessor, and
// recall scans its stems beside the built ones.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_idmap.h"
#include "kernel/ace/ace_owned_array.h"
#include "kernel/dast/frame/dast_method.h"
#include "kernel/dime/address/dime_street_method_extension.h"
#include "kernel/dime/address/dime_street_recall_options.h"
#include "kernel/dime/frame/dime_method_base.h"
#include "kernel/tera/index/tera_auto.h"
#include "kernel/tera/result/tera_synonym.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/store/tera_index.h"
#include "kernel/tera/street/tera_street_parser.h"
#include "kernel/tera/text/tera_map.h"

class StreetGraph;
class TeraFlexCache;
class TeraResult;

// Throws: save passes on what writing throws; the rest fails by value.
class DimeStreetMethod : public DimeInstantMethodBase<DimeStreetMethod, DimeStreetMethodExt> {
 public:
  static constexpr const char* kName = "STREET";
  static constexpr const char* kMagic = "MSTR2";
  static constexpr const char* kNoExtension = "Street method has no instant extension.\n";
  // Edge tags (origin ids) of the scan graphs.
  static constexpr int STEM = 0;
  static constexpr int AFFIX = 1;
  // The affix array's value of an entry without affix.
  static constexpr uint32_t kNoAffix = 0xFFFFFFFFu;
  // Bits of the saved mask.
  static constexpr uint64_t kAffixAliases = 1, kStemAliases = 2, kRevAffixAliases = 4,
                            kRevStemAliases = 8, kAllAliases = 15;
  static constexpr int kAliasBuffer = 10000;
  static constexpr int kCapacity = 99;

  DimeStreetMethod();
  ~DimeStreetMethod() override;
  DimeStreetMethod(const DimeStreetMethod&) = delete;
  DimeStreetMethod& operator=(const DimeStreetMethod&) = delete;

  static AceOptionsParser* get_parser();

  // --- Detector interface ------------------------------------------------------------------
  [[nodiscard]] TeraScanGraphHandle lookup(const char* query, DastOptions::Call call,
                                           AceReporter* rep) override;
  [[nodiscard]] int make(TeraReader* reader, int type, AceReporter* rep, const char* name) override;
  // Everything built or read goes; the configuration stays. 0.
  int clean() override;
  const TeraMap* get_map() const override { return &autoMap; }
  [[nodiscard]] int read(AceFile* file) override;
  [[nodiscard]] int save(AceFile* file) const override;
  // A new extension over `mem` for entries from `first_entry` on; 0, or -1 without memory.
  [[nodiscard]] int instant_extend(AceFileMapMem* mem, unsigned int first_entry,
                                   unsigned int type) override;
  // The extension's load; a failed one leaves the method without an extension.
  [[nodiscard]] int instant_ext_load() override;
  // Parses and stores one added street; the entry, or -1 (no extension, no writer lock, an
  // entry below the instant ones or given before).
  [[nodiscard]] int add_instant_item(unsigned int id, const char* text, AceReporter* rep) override;
  // The abbreviation and skip readings of a new stem's street as aliases of the stem. 0 or -1.
  [[nodiscard]] int add_instant_stem_aliases(StreetGraph* graph, const char* stem,
                                             AceAttach* arena);
  DimeStreetMethodExt* instant_extension() const { return extension; }

  // --- Method interface --------------------------------------------------------------------
  using DastBaseMethod::make;
  using DastBaseMethod::reconfigure;
  [[nodiscard]] int reconfigure(const DastBaseMethod* other) override;
  int configure_recall_options(const char* options) override;
  [[nodiscard]] int configure_build_options(const char* options, const TeraMap* map) override;
  [[nodiscard]] TeraQueryRef eval(DastOptions::Call call, const char* query,
                                  AceReporter* rep) override;
  const char* show(uint32_t id, AceAttach* arena) const override;
  [[nodiscard]] int get_items(uint32_t, uint32_t** items, AceAttach*) override {
    *items = nullptr;
    return -1;
  }

  // Build options into the members (legacy penalties overriding both of their kind). 0 or -1.
  [[nodiscard]] int parse_options(const char* text);
  // Copies the map. 0 or -1.
  [[nodiscard]] int init(const TeraMap* map);

  // --- Accessors of recall and re-evaluation -----------------------------------------------
  const char* get_street_string(uint32_t id, AceAttach* arena) const;
  // A copy in `arena`; null for an unknown entry.
  [[nodiscard]] char* get_street_string_copy(uint32_t id, AceAttach* arena) const;
  // The street in the result's arena, with "|" and the result's query appended when the result
  // asks for it; null for an unknown entry.
  [[nodiscard]] const char* get_full_string(uint32_t id, TeraResult* result) const;
  // Stem ids of the graph's edges to the entries with those stems. 0 or -1.
  [[nodiscard]] int resolve_stem_graph(TeraScanGraph* graph) const;
  // -1 for an unknown entry or one without stem.
  [[nodiscard]] int get_stem_id(uint32_t id) const;
  [[nodiscard]] int get_stem_id(const char* stem) const;
  // The entry's affix id, -1 without affix or for an unknown entry.
  [[nodiscard]] int get_affix_id(uint32_t id) const;
  [[nodiscard]] int get_affix_id(const char* affix) const;
  // "" for 0, null outside the table.
  [[nodiscard]] const char* get_stem_string(int stem_id, AceAttach* arena) const;
  [[nodiscard]] const char* get_affix_string(int affix_id, AceAttach* arena) const;
  TeraAliasList get_stem_aliases(int stem_id) const;
  // The same, also for stems added at run time (their list made in `arena`).
  TeraAliasList get_stem_aliases(int stem_id, AceAttach* arena) const;
  TeraAliasList get_affix_aliases(int affix_id) const;
  // The affix ends the entry's street string.
  bool affix_is_suffix(const char* affix, uint32_t id) const;
  // 255 minus the affix's byte length when it ends the street, 0 when it does not, -1 without.
  [[nodiscard]] int get_completion_quality(uint32_t id) const;
  // Where the grammar admits affixes: 0 none, 1 prefix, 2 suffix, 4 both.
  int get_affix_position() const;

  // --- Recall steps ------------------------------------------------------------------------
  [[nodiscard]] TeraResult* scan(DastOptions::Call call, const char* query);
  [[nodiscard]] TeraScanGraph* detect(DastOptions::Call call, const char* query);
  [[nodiscard]] int scan_affixes(TeraScanGraph* graph, int position, int max_edits,
                                 bool complete) const;
  [[nodiscard]] int scan_complete_suffixes(TeraScanGraph* graph, int max_edits, int options) const;
  [[nodiscard]] int scan_stems(TeraScanGraph* graph, const DimeStreetRecallOptions* options,
                               int max_quality, bool detect, bool complete) const;
  int evaluate(TeraResult* result, TeraScanGraph* graph, const TeraFlexCache* cache,
               int affix_weight, bool complete) const;
  int evaluate_path(TeraResult* result, const TeraScanGraph* graph,
                    const std::vector<std::pair<int, TeraScanGraph::Edge*>>& path,
                    const TeraFlexCache* cache, int affix_weight, bool complete) const;
  int evaluate_flexform(TeraResult* result, const TeraScanGraph* graph, const TeraFlexCache* cache,
                        int affix_weight, bool complete) const;
  // The stem quality needed to reach `min_value` when the affix scores `max_quality`.
  static int compute_stem_min_quality(int min_value, int affix_weight, int max_quality);
  // The weighted mean of a stem and an affix quality.
  static int compute_quality(int stem_quality, int affix_quality, int affix_weight) {
    return (affix_weight * affix_quality + (100 - affix_weight) * stem_quality) / 100;
  }
  // True when an entry has nothing for the affix field.
  bool record_filter(uint32_t id) const;

  const DimeStreetRecallOptions& recall_options() const { return recallOpts; }
  int32_t num_entries() const { return numEntry; }
  int num_affix_strings() const { return static_cast<int>(affixStrings.numEntry); }
  int num_stem_strings() const { return static_cast<int>(stemStrings.numEntry); }
  uint64_t alias_mask() const;
  const TeraAuto& stem_auto() const { return stemAuto; }
  const TeraAuto& affix_auto() const { return affixAuto; }
  const AceIdMap& base_id_by_stem() const { return baseIdByStem; }
  const TeraStreetParser& street_parser() const { return streetParser; }

  // Build options as parsed (penalties after the legacy overrides).
  int32_t skip_penalty = 20;
  int32_t abbrev_penalty = 10;
  int32_t skip_step_penalty = 20;
  int32_t abbrev_step_penalty = 10;
  bool alias_last_stem_only = false;
  bool alias_unified_edge = false;
  bool prune_any = false;

 private:
  struct ParsedStreet;
  [[nodiscard]] int prepare_affixes(AceReporter* rep);
  [[nodiscard]] int prepare_stems(std::vector<ParsedStreet>* streets, AceReporter* rep);
  [[nodiscard]] int make_hit_lists(const std::vector<ParsedStreet>& streets);
  // Back to the state after construction.
  void reset();
  // The extension when it answers: instant update on.
  DimeStreetMethodExt* live() const { return instant_enabled_ ? extension : nullptr; }
  // The stem and affix a build takes from a parsed and abbreviated street.
  static void choose_reading(StreetGraph* graph, bool prune_any, std::string* stem,
                             std::string* affix);
  void abbreviate(StreetGraph* graph) const;
  [[nodiscard]] int read_block(AceFile* file);
  // The tokenised form of a text under the method's map, the key of exact lookups.
  std::string token_key(const char* text) const;

  DimeStreetRecallOptions recallOpts;
  TeraMap autoMap;
  bool mapped_ = false;
  TeraStreetParserConfig parserConfig;
  TeraStreetParser streetParser;
  std::string stem_alias_file;
  std::string affix_alias_file;
  bool has_stem_alias_file = false;
  bool has_affix_alias_file = false;
  int32_t numEntry = 0;
  TeraAuto affixAuto;
  TeraAuto stemAuto;
  TeraIndex stringStore;
  TeraIndex stemStrings;
  TeraIndex affixStrings;
  std::unique_ptr<AceIdMap> affixAliasMap, stemAliasMap, revAffixAliasMap, revStemAliasMap;
  AceOwnedArray<uint32_t> affixArray;
  AceIdMap baseIdByStem;
  // Build state only: affix ids by tokenised form, stem ids by string.
  std::unordered_map<std::string, std::vector<uint32_t>> affixTree_;
  std::unordered_map<std::string, uint32_t> stemIdByString_;
};

int DimeStreetMethod_init();
