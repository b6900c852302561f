/*
 * Builds, queries, extends and stores an index of street names, each split into a stem and an
 * affix. `make` parses every distinct name once, collects stems, affixes and their aliases into
 * sorted string tables, and builds one automaton over each table. Lookups run from a stem through
 * `baseIdByStem` to entry ids and from an entry through `affixArray` to its affix. Ids from
 * `numEntry` up, and stem ids past the stem table, belong to the extension that takes streets
 * added at run time. Such streets go through the same parsing, abbreviation and choice of reading
 * as the build, so both must change together. `save` and `read_block` mirror each other field by
 * field.
 */
#include "kernel/dime/address/dime_street_method.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string_view>
#include <unordered_map>

#include "kernel/ace/ace_bulk.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_input.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/ace/ace_option.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/dime/frame/dime_method_frame.h"
#include "kernel/dime/frame/dime_method_kit.h"
#include "kernel/tera/measure/tera_word.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/result/tera_result_flags.h"
#include "kernel/tera/street/tera_street_abbreviator.h"
#include "kernel/tera/street/tera_street_graph.h"

namespace {

DastBaseMethod* create_method() {
  return new DimeStreetMethod();
}

// A static object, so the method is registered during static initialisation, before any explicit
// call.
DimeMethodRegistration registration(DimeStreetMethod::kMagic, DimeStreetMethod::kName,
                                    &create_method, nullptr, &DimeStreetMethod::get_parser,
                                    &DimeStreetRecallOptions::get_parser);

// (id, penalty) pairs per key, each id once at its lowest penalty.
using AliasLists = std::map<uint32_t, std::map<uint32_t, int>>;

// `emplace` leaves an existing pair alone, so the lower penalty has to be put in by hand.
// Penalties 20, 10 and 30 for the same key and id end as 10.
void add_pair(AliasLists* lists, uint32_t key, uint32_t id, int penalty) {
  auto [it, fresh] = (*lists)[key].emplace(id, penalty);
  if (!fresh && penalty < it->second) it->second = penalty;
}

// An id map over `n` keys from per-key id lists. 0 or -1.
int build_map(const std::vector<std::vector<uint32_t>>& lists, AceIdMap* map) {
  // The index into `slots` is the key itself. A key without ids keeps its null slot, so the map
  // still spans `lists.size()` keys.
  AceBulk pool(10000);
  std::vector<AceBulk::List*> slots(lists.size(), nullptr);
  for (size_t k = 0; k < lists.size(); ++k)
    for (uint32_t id : lists[k])
      if (!pool.inc(&slots[k], id)) return ACE_ERROR("pool.inc(list, id)", -1, -1);
  if (map->build(static_cast<int64_t>(slots.size()), slots.data(), nullptr) < 0)
    return ACE_ERROR("map->build(n, lists, rep)", -1, -1);
  return 0;
}

// An alias map over `n` keys whose lists hold (id, penalty) pairs.
std::unique_ptr<AceIdMap> build_alias_map(const AliasLists& lists, uint32_t n) {
  // Id and penalty are laid side by side: key 7 with id 3 at 10 and id 5 at 20 becomes 3, 10, 5,
  // 20. Readers take the list in twos, so neither order nor repeats may be lost: id 10 at penalty
  // 10 is the list 10, 10.
  std::vector<std::vector<uint32_t>> flat(n);
  for (const auto& [key, pairs] : lists) {
    // A key outside the table has no slot in `flat`, so its pairs are dropped.
    if (key >= n) continue;
    for (const auto& [id, penalty] : pairs) {
      flat[key].push_back(id);
      flat[key].push_back(static_cast<uint32_t>(penalty));
    }
  }
  auto map = std::make_unique<AceIdMap>();
  if (build_map(flat, map.get()) < 0) return nullptr;
  return map;
}

// A table of the distinct strings of `set` in byte order; "" is always id 0.
int make_table(std::set<std::string> set, TeraIndex* table) {
  // The empty string sorts before all others, which is what gives it id 0. Loops over the tables
  // therefore start at 1, and id 0 can stand for "no stem" or "no affix".
  set.insert("");
  // These pointers lead into the strings of `set`, which must stay unchanged until `make` has
  // returned.
  std::vector<const char*> strings;
  strings.reserve(set.size());
  for (const std::string& s : set) strings.push_back(s.c_str());
  if (table->make(static_cast<int>(strings.size()), strings.data(), 0, 0, nullptr) < 0)
    return ACE_ERROR("table->make(n, strings, 0, 0, rep)", -1, -1);
  return 0;
}

// Runs `fn(first, second, penalty)` over every pair of an alias file. 0 or -1.
template <class F>
int read_alias_file(const std::string& path, F&& fn) {
  // Opening the file reports failure by throwing, which is turned into -1 here. The `try` covers
  // the opening alone, so an exception from `fn` passes through.
  std::unique_ptr<AceFileInput> input;
  try {
    input = std::make_unique<AceFileInput>(path.c_str(), DimeStreetMethod::kAliasBuffer);
  } catch (const AceException&) {
    return ACE_ERROR("AceInput(alias_file)", -1, -1);
  }
  TeraAliasFileReader reader(input.get());
  for (;;) {
    const char* first = nullptr;
    const char* second = nullptr;
    int penalty = 0;
    int64_t position = 0;
    const int rc = reader.read_entry(&first, &second, &penalty, &position);
    if (rc == 0) return 0;
    if (rc < 0) return ACE_ERROR("reader.read_entry(...)", rc, -1);
    // A line without a second string names no pair and is skipped, while a missing first string
    // counts as "".
    if (!second) continue;
    fn(first ? first : "", second, penalty);
  }
}

// Builds an automaton over a table with its forward alias map as alias definitions.
int build_automaton(TeraAuto* automaton, const TeraIndex* strings, const AceIdMap* aliases,
                    const TeraMap* map, AceReporter* rep) {
  // Both readers are locals that serve the automaton only while it is being made. Without an alias
  // map the alias reader stays null and the automaton gets no alias definitions.
  TeraIndexReader strings_reader(strings);
  std::unique_ptr<AliasMapReader> alias_reader;
  if (aliases) alias_reader = std::make_unique<AliasMapReader>(aliases, strings);
  if (automaton->make(&strings_reader, map, DimeStreetMethod::kCapacity, TeraAuto::BIDIRECT, rep,
                      alias_reader.get(), nullptr) < 0)
    return ACE_ERROR(
        "automaton->make(&stringsReader, map, 99, TeraAuto::BIDIRECT, rep, aliasReader)", -1, -1);
  return 0;
}

}  // namespace

// One parsed street of the build: the graph after parse and abbreviation, the entry, and
// what `prepare_stems` learned from its paths.
struct DimeStreetMethod::ParsedStreet {
  // Held by pointer so that the graph stays at its address when the vector of streets grows. The
  // lookup in `make` has keys that point into the graph's name.
  std::unique_ptr<StreetGraph> graph;
  // The entries of this street string, in input order: each distinct string is parsed once.
  std::vector<uint32_t> ids;
  // Set when one of the paths is the name as written. Without it `prepare_stems` makes no aliases
  // from this street.
  bool has_original = false;
  std::string original_stem;
  // The stems of the other readings, each with the penalty of its path.
  std::vector<std::pair<std::string, int>> aliases;
};

// Does no work itself, since the registration above needs no call.
int DimeStreetMethod_init() {
  return 1;
}

DimeStreetMethod::DimeStreetMethod() = default;
DimeStreetMethod::~DimeStreetMethod() {
  // `extension` is a raw owning pointer. `clean`, `instant_extend` and `instant_ext_load` delete
  // it too, and the latter two replace it at once or set it to null.
  delete extension;
}

AceOptionsParser* DimeStreetMethod::get_parser() {
  static const std::unique_ptr<AceOptionsParser> parser = [] {
    auto made = std::make_unique<AceOptionsParser>();
    made->add_flag_option("alias_last_stem_only",
                          "Keep only the last stem when generating aliases");
    made->add_flag_option("alias_unified_edge", "Create an alias edge instead of partial edges");
    made->add_flag_option("prune_any", "Allows skipping of any combination of stem parts");
    // The default of -1 marks the two legacy options as not given, and `parse_options` tests for
    // exactly that value.
    made->add_int_option("alias_abbrev_penalty", -1, "Legacy option for compatibility");
    made->add_int_option("alias_skip_penalty", -1, "Legacy option for compatibility");
    made->add_int_option("abbrev_penalty", 10, "Penalty for abbreviation aliases");
    made->add_int_option("skip_penalty", 20, "Penalty for skip aliases");
    made->add_int_option("skip_step_penalty", 20, "Penalty for consequent skip aliases");
    made->add_int_option("abbrev_step_penalty", 10, "Penalty for consequent abbreviation aliases");
    made->add_string_option("affix_file", "", "File containing street affixes", nullptr);
    made->add_string_option("grammar_file", "", "File containing the street grammar", nullptr);
    made->add_string_option("affix_alias_file", "", "File containing aliases for the affix strings",
                            nullptr);
    made->add_string_option("stem_alias_file", "", "File containing aliases for street stems",
                            nullptr);
    return made;
  }();
  return parser.get();
}

// --- Configuration ------------------------------------------------------------------------------

int DimeStreetMethod::parse_options(const char* text) {
  // The lambda copies the parsed values into the members. The two alias files are only named here
  // and are opened by `make`.
  return dime_parse_options(
      get_parser(), text, AceReporter::use_default(), "parser->parse(config_string, rep)",
      [this](AceOptionsParser* p) {
        alias_last_stem_only = p->get_bool_value("alias_last_stem_only");
        alias_unified_edge = p->get_bool_value("alias_unified_edge");
        prune_any = p->get_bool_value("prune_any");
        abbrev_penalty = p->get_int_value("abbrev_penalty");
        skip_penalty = p->get_int_value("skip_penalty");
        skip_step_penalty = p->get_int_value("skip_step_penalty");
        abbrev_step_penalty = p->get_int_value("abbrev_step_penalty");
        // A given legacy option sets the first and the step penalty together and beats the newer
        // ones: `-alias_skip_penalty 15 -skip_penalty 30` leaves both skip penalties at 15.
        if (const int legacy = p->get_int_value("alias_abbrev_penalty"); legacy != -1)
          abbrev_penalty = abbrev_step_penalty = legacy;
        if (const int legacy = p->get_int_value("alias_skip_penalty"); legacy != -1)
          skip_penalty = skip_step_penalty = legacy;
        const char* affix = dime_given_name(p->get_string_value("affix_file"));
        const char* grammar = dime_given_name(p->get_string_value("grammar_file"));
        // An empty file name is passed on as null, so the parser configuration sees just one form
        // of "no file".
        parserConfig.init(affix && *affix ? affix : nullptr,
                          grammar && *grammar ? grammar : nullptr);
        const char* affix_alias = dime_given_name(p->get_string_value("affix_alias_file"));
        const char* stem_alias = dime_given_name(p->get_string_value("stem_alias_file"));
        // The flag is set before the name is copied because `affix_alias` may be null, which a
        // `std::string` can't be assigned from.
        has_affix_alias_file = affix_alias && *affix_alias;
        affix_alias_file = has_affix_alias_file ? affix_alias : "";
        has_stem_alias_file = stem_alias && *stem_alias;
        stem_alias_file = has_stem_alias_file ? stem_alias : "";
        return 0;
      });
}

// The copied map decides which spellings count as alike. Parser, token keys and both automata all
// use this one copy, so it has to be in place before `make`.
int DimeStreetMethod::init(const TeraMap* map) {
  if (autoMap.copy(map) < 0) return ACE_ERROR("autoMap.copy(map)", -1, -1);
  return 0;
}

int DimeStreetMethod::configure_build_options(const char* options, const TeraMap* map) {
  if (parse_options(options) < 0) return ACE_ERROR("parse_options(config_string)", -1, -1);
  if (init(map) < 0) return ACE_ERROR("init(map)", -1, -1);
  return 0;
}

int DimeStreetMethod::configure_recall_options(const char* options) {
  return recallOpts.apply(options, AceReporter::use_default());
}

int DimeStreetMethod::reconfigure(const DastBaseMethod* other) {
  // A null or a method of another kind is refused without an error line. The match of the magic is
  // what makes the cast below valid.
  if (!other || other->magic() != magic()) return -1;
  const auto* street_meth = static_cast<const DimeStreetMethod*>(other);
  // Only the recall options are taken over. Build options, tables and entries stay as they are.
  if (recallOpts.configure(&street_meth->recallOpts) < 0)
    return ACE_ERROR("recallOpts.configure(&(street_meth->recallOpts))", -1, -1);
  return 0;
}

// --- Building -----------------------------------------------------------------------------------

std::string DimeStreetMethod::token_key(const char* text) const {
  // The tokens live in this local arena, so they are copied into the returned string before it
  // goes. Null text is keyed like "", and a failed conversion gives the empty key.
  AceAttach arena;
  const unsigned char* tokens = autoMap.convert(text ? text : "", false, &arena);
  return tokens ? std::string(reinterpret_cast<const char*>(tokens)) : std::string();
}

// The alias file is read twice. The first pass collects its strings, because ids exist only once
// the sorted table is made, and the second pass turns each line into pairs of ids.
int DimeStreetMethod::prepare_affixes(AceReporter* rep) {
  std::set<std::string> set;
  {
    AceAttach arena;
    std::vector<char*> affixes;
    if (parserConfig.affix_file() && parserConfig.get_affixes(&affixes, &arena, rep) < 0)
      return ACE_ERROR("parserConfig.get_affixes(&affixes, &arena, rep)", -1, -1);
    for (const char* a : affixes) set.insert(a);
  }
  if (has_affix_alias_file &&
      read_alias_file(affix_alias_file, [&](const char* first, const char* second, int) {
        set.insert(first);
        set.insert(second);
      }) < 0)
    return ACE_ERROR("read_alias_file(affix_alias_file)", -1, -1);
  if (make_table(std::move(set), &affixStrings) < 0)
    return ACE_ERROR("affixStrings.tree_make(&affixSet)", -1, -1);
  // Spellings that tokenise alike share a key; the table's order makes the smaller id first.
  std::unordered_map<std::string, std::vector<uint32_t>> tree;
  AceAttach scratch;
  for (uint32_t id = 1; id < affixStrings.numEntry; ++id)
    tree[token_key(affixStrings.get_line(id, &scratch))].push_back(id);
  affixTree_ = std::move(tree);
  AliasLists forward, reverse;
  if (has_affix_alias_file &&
      read_alias_file(affix_alias_file, [&](const char* first, const char* second, int penalty) {
        // Both sides are looked up by token key, so a line applies to all spellings that tokenise
        // alike. Where both sides share one key the line would alias an affix to itself and is
        // skipped.
        auto f = affixTree_.find(token_key(first));
        auto s = affixTree_.find(token_key(second));
        if (f == affixTree_.end() || s == affixTree_.end() || f == s) return;
        for (uint32_t fi : f->second)
          for (uint32_t si : s->second) {
            // The forward map is keyed by the second string and lists the first, and the reverse
            // map the other way round. A line with "str", "strasse" and 10 puts ("str", 10) under
            // "strasse" in `forward` and ("strasse", 10) under "str" in `reverse`.
            add_pair(&forward, si, fi, penalty);
            add_pair(&reverse, fi, si, penalty);
          }
      }) < 0)
    return ACE_ERROR("read_alias_file(affix_alias_file)", -1, -1);
  // The forward map feeds the automaton's alias definitions, and the reverse map answers
  // `get_affix_aliases`.
  affixAliasMap = build_alias_map(forward, affixStrings.numEntry);
  revAffixAliasMap = build_alias_map(reverse, affixStrings.numEntry);
  if (!affixAliasMap || !revAffixAliasMap) return ACE_ERROR("affixAliasMap->build(...)", -1, -1);
  return 0;
}

int DimeStreetMethod::prepare_stems(std::vector<ParsedStreet>* streets, AceReporter* rep) {
  std::set<std::string> set;
  for (ParsedStreet& street : *streets) {
    // This changes the graph in place. `make_hit_lists` walks the same graphs later and relies on
    // the edges added here.
    abbreviate(street.graph.get());
    AceAttach arena;
    StreetEdgePath* paths = nullptr;
    // Each path is one reading of the name. Its stem goes into the table whether it is the
    // original or an alias, so that every alias found below has an id.
    const int n = street.graph->walk(&paths, &arena, prune_any);
    for (int k = 0; k < n; ++k) {
      std::string stem = paths[k].get_stem(&arena, false);
      set.insert(stem);
      if (paths[k].is_orig_path()) {
        street.has_original = true;
        street.original_stem = stem;
      } else {
        street.aliases.emplace_back(std::move(stem), paths[k].penalty);
      }
    }
    // A name without any reading is its own stem. `choose_reading` falls back to the same text, so
    // `make_hit_lists` finds it in the table.
    if (n <= 0) set.insert(street.graph->get_name());
  }
  AliasLists forward, reverse;
  // The pairs of the file are kept here until the ids exist, so this file is read once only.
  std::vector<std::pair<std::string, std::pair<std::string, int>>> file_pairs;
  if (has_stem_alias_file &&
      read_alias_file(stem_alias_file, [&](const char* first, const char* second, int penalty) {
        set.insert(first);
        set.insert(second);
        file_pairs.push_back({first, {second, penalty}});
      }) < 0)
    return ACE_ERROR("read_alias_file(stem_alias_file)", -1, -1);
  if (make_table(std::move(set), &stemStrings) < 0)
    return ACE_ERROR("stemStrings.tree_make(&stemSet)", -1, -1);
  // The alias generator's exact lookups: stems by their tokenised form.
  std::unordered_map<std::string, std::vector<uint32_t>> by_key;
  stemIdByString_.clear();
  {
    AceAttach scratch;
    // Two lookups are filled: `by_key` gathers all spellings that tokenise alike, and
    // `stemIdByString_` knows the exact spelling only. Id 0, the empty string, enters neither.
    for (uint32_t id = 1; id < stemStrings.numEntry; ++id) {
      const char* s = stemStrings.get_line(id, &scratch);
      by_key[token_key(s)].push_back(id);
      stemIdByString_.emplace(s, id);
      // Frees the line just read, so `s` must not be used after this. Both maps have made their
      // own strings from it by then.
      scratch.release();
    }
  }
  // Aliases from the file hold in one direction, as for the affixes, and a line whose strings are
  // missing from the lookup is passed over.
  for (const auto& [first, rest] : file_pairs) {
    auto f = by_key.find(token_key(first.c_str()));
    auto s = by_key.find(token_key(rest.first.c_str()));
    if (f == by_key.end() || s == by_key.end()) continue;
    for (uint32_t t : s->second)
      for (uint32_t fi : f->second) {
        add_pair(&forward, t, fi, rest.second);
        add_pair(&reverse, fi, t, rest.second);
      }
  }
  for (const ParsedStreet& street : *streets) {
    // Without a reading as written there is no stem that the other readings could be aliases of.
    if (!street.has_original) continue;
    // The original stem is looked up by its exact spelling, the aliases by token key, so all alike
    // spellings of an alias get linked to this one stem.
    auto o_it = stemIdByString_.find(street.original_stem);
    if (o_it == stemIdByString_.end()) continue;
    const uint32_t o = o_it->second;
    for (const auto& [alias, penalty] : street.aliases) {
      auto a_it = by_key.find(token_key(alias.c_str()));
      if (a_it == by_key.end()) continue;
      for (uint32_t a : a_it->second) {
        if (a == o) continue;
        // Unlike pairs from the file, these hold both ways and go into both maps. If stem 4 is the
        // original and stem 9 a reading at penalty 20, then 4 lists (9, 20) and 9 lists (4, 20) in
        // each map.
        add_pair(&forward, a, o, penalty);
        add_pair(&reverse, a, o, penalty);
        add_pair(&forward, o, a, penalty);
        add_pair(&reverse, o, a, penalty);
      }
    }
  }
  stemAliasMap = build_alias_map(forward, stemStrings.numEntry);
  revStemAliasMap = build_alias_map(reverse, stemStrings.numEntry);
  if (!stemAliasMap || !revStemAliasMap) return ACE_ERROR("stemAliasMap->build(...)", -1, -1);
  return 0;
}

// Needs `stemIdByString_` and `affixTree_` as the two prepare steps left them. Every entry is
// filed under the stem of one chosen reading; the other readings reach it only through the stem
// aliases.
int DimeStreetMethod::make_hit_lists(const std::vector<ParsedStreet>& streets) {
  affixArray.allocate(numEntry);
  // Entry ids may have gaps, and an id that no street names keeps `kNoAffix` from here.
  for (int32_t i = 0; i < numEntry; ++i) affixArray[i] = kNoAffix;
  std::vector<std::vector<uint32_t>> lists(stemStrings.numEntry);
  for (const ParsedStreet& street : streets) {
    std::string stem, affix;
    choose_reading(street.graph.get(), prune_any, &stem, &affix);
    auto it = stemIdByString_.find(stem);
    // `prepare_stems` put the stems of all readings into the table, so a miss means that the two
    // steps no longer agree, and the build stops.
    if (it == stemIdByString_.end()) return ACE_ERROR("stemStrings.search(stem)", -1, -1);
    uint32_t affix_id = kNoAffix;
    if (!affix.empty()) {
      auto a = affixTree_.find(token_key(affix.c_str()));
      // The first id is the smallest of the alike spellings, so they all end up at one affix id.
      // An affix whose key is unknown leaves the entry without one.
      if (a != affixTree_.end()) affix_id = a->second.front();
    }
    for (uint32_t id : street.ids) {
      lists[it->second].push_back(id);
      affixArray[id] = affix_id;
    }
  }
  // The reader may give the same id and text twice, which would list the entry twice under its
  // stem.
  for (auto& list : lists) {
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
  }
  if (build_map(lists, &baseIdByStem) < 0) return ACE_ERROR("baseIdByStem.build(...)", -1, -1);
  // The reverse index leads from an entry back to its stem, which `get_stem_id` needs.
  if (baseIdByStem.build_reverse() < 0) return ACE_ERROR("baseIdByStem.build_reverse()", -1, -1);
  return 0;
}

void DimeStreetMethod::abbreviate(StreetGraph* graph) const {
  // The build and `add_instant_item` both come through here, so the penalties and switches of this
  // method reach streets of either origin alike.
  StreetPathAbbreviator abbreviator;
  abbreviator.graph = graph;
  abbreviator.abbreviation_penalty = abbrev_penalty;
  abbreviator.abbreviation_step_penalty = abbrev_step_penalty;
  abbreviator.skip_penalty = skip_penalty;
  abbreviator.skip_step_penalty = skip_step_penalty;
  abbreviator.skip_whole = alias_last_stem_only;
  abbreviator.unified = alias_unified_edge;
  abbreviator.allow_skip = prune_any;
  (void)abbreviator.abbreviate();  // a walk that gives up (error line) adds nothing
}

void DimeStreetMethod::choose_reading(StreetGraph* graph, bool prune_any, std::string* stem,
                                      std::string* affix) {
  // The paths live in this arena, so the chosen stem and affix are copied into the caller's
  // strings before it goes.
  AceAttach arena;
  StreetEdgePath* paths = nullptr;
  const int n = graph->walk(&paths, &arena, prune_any);
  stem->clear();
  affix->clear();
  // With no reading the whole name serves as the stem and the affix stays empty.
  if (n <= 0) {
    *stem = graph->get_name();
    return;
  }
  // The name as written; where every reading carries a penalty, the cheapest one, so that
  // no street is left unfindable.
  int best = 0;
  // The strict comparison keeps the first of equal readings: penalties 20, 10, 10 choose the
  // second path.
  for (int k = 1; k < n; ++k)
    if (paths[k].penalty < paths[best].penalty) best = k;
  // The first reading at penalty 0 wins whatever the loop above chose, even over a negative
  // penalty: with -5 and 0 the one at 0 is taken.
  for (int k = 0; k < n; ++k)
    if (paths[k].penalty == 0) {
      best = k;
      break;
    }
  *stem = paths[best].get_stem(&arena, false);
  *affix = paths[best].get_affix(&arena);
}

int DimeStreetMethod::make(TeraReader* reader, int, AceReporter* rep, const char*) {
  if (!reader) return ACE_ERROR("reader != null", -1, -1);
  // `clean` wipes the parser configuration along with the old index, so it is saved and put back
  // around the call. The other build options survive `clean`.
  const TeraStreetParserConfig config = parserConfig;
  clean();
  parserConfig = config;
  {
    TimerScope section("\"Prepare Affixes\"");
    // The affix table and its keys are made first, before any street is read, because
    // `make_hit_lists` maps the affixes of the streets onto them.
    if (prepare_affixes(rep) < 0) return ACE_ERROR("prepare_affixes(...)", -1, -1);
    if (streetParser.init(parserConfig, prune_any, rep) < 0)
      return ACE_ERROR("streetParser.init(parserConfig, prune_any, rep)", -1, -1);
    if (streetParser.prepare(&autoMap, rep) < 0)
      return ACE_ERROR("streetParser.prepare(&autoMap, rep)", -1, -1);
  }
  std::vector<ParsedStreet> streets;
  // Keys point into the graphs' own copies of the names.
  std::unordered_map<std::string_view, size_t> street_of;
  std::vector<std::pair<uint32_t, size_t>> entries;  // entry id, street
  int64_t max_id = -1;
  {
    TimerScope section("\"Reading street data\"");
    const char* text = nullptr;
    uint32_t id = 0;
    long long position = 0;
    for (;;) {
      const int rc = reader->get_line(&text, &id, &position);
      if (rc == 0) break;
      if (rc < 0) continue;
      // The largest 32-bit value is refused as an entry id; a stricter limit on the highest id
      // follows once all lines are read.
      if (id == 0xFFFFFFFFu) return ACE_ERROR("entry id < 0xFFFFFFFF", -1, -1);
      // The search uses the reader's text, but the key stored below points at the graph's name,
      // since the reader's pointer is set anew with each line.
      auto it = street_of.find(std::string_view(text ? text : ""));
      if (it == street_of.end()) {
        ParsedStreet street;
        street.graph = std::make_unique<StreetGraph>(text ? text : "");
        // A name that cannot be parsed (reported) keeps no reading but its own text.
        (void)streetParser.parse(street.graph.get(), rep);
        it = street_of.emplace(std::string_view(street.graph->get_name()), streets.size()).first;
        streets.push_back(std::move(street));
      }
      // A repeated name only adds its id to the street already parsed.
      streets[it->second].ids.push_back(id);
      entries.emplace_back(id, it->second);
      max_id = std::max<int64_t>(max_id, id);
    }
  }
  {
    TimerScope section("\"Building street index\"");
    // `numEntry` is a signed 32-bit count one above the highest id, so an id of 2^31 - 1 would
    // already overflow it.
    if (max_id >= INT32_MAX) return ACE_ERROR("entry ids below 2^31", -1, -1);
    numEntry = static_cast<int32_t>(max_id + 1);
    // Ids without a line show as "". The ids 0, 2 and 5 give `numEntry` 6, with empty strings at
    // 1, 3 and 4. If an id comes twice, the later line sets its string.
    std::vector<const char*> strings(numEntry, "");
    for (const auto& [id, street] : entries) strings[id] = streets[street].graph->get_name();
    if (numEntry > 0 && stringStore.make(numEntry, strings.data(), 0, 0, nullptr) < 0)
      return ACE_ERROR("stringStore.make(...)", -1, -1);
    stringStore.optimize(nullptr);
    // Must run before `make_hit_lists`: it assigns the stem ids and adds the abbreviated readings
    // to the graphs.
    if (prepare_stems(&streets, rep) < 0) return ACE_ERROR("prepare_stems(...)", -1, -1);
    if (make_hit_lists(streets) < 0) return ACE_ERROR("make_hit_lists(...)", -1, -1);
  }
  {
    // The automata come last because they read the finished string tables and forward alias maps.
    TimerScope section("\"Making Affix Automaton\"");
    if (build_automaton(&affixAuto, &affixStrings, affixAliasMap.get(), &autoMap, rep) < 0)
      return ACE_ERROR("affix_builder.build_automaton(&affixAuto, &autoMap, rep)", -1, -1);
  }
  {
    TimerScope section("\"Making Stem Automaton\"");
    if (build_automaton(&stemAuto, &stemStrings, stemAliasMap.get(), &autoMap, rep) < 0)
      return ACE_ERROR("stem_builder.build_automaton(&stemAuto, &autoMap, rep)", -1, -1);
  }
  // These lookups serve the build alone. At run time text is turned into ids by the automata.
  affixTree_.clear();
  stemIdByString_.clear();
  return 0;
}

// Drops the index and the extension but keeps the penalties, switches, alias file names, character
// map and recall options. `make` relies on that, so clearing more here would lose options set
// before the build.
int DimeStreetMethod::clean() {
  affixAuto.clean();
  stemAuto.clean();
  stringStore.clean();
  stemStrings.clean();
  affixStrings.clean();
  affixAliasMap.reset();
  stemAliasMap.reset();
  revAffixAliasMap.reset();
  revStemAliasMap.reset();
  baseIdByStem.clean();
  affixArray.reset();
  parserConfig.clean();
  streetParser.clean();
  affixTree_.clear();
  stemIdByString_.clear();
  numEntry = 0;
  mapped_ = false;
  delete extension;
  extension = nullptr;
  instant_enabled_ = false;
  return 0;
}

// Goes further than `clean` and puts the configuration back to its defaults too; `read` uses it
// for a block that can't be read.
void DimeStreetMethod::reset() {
  clean();
  // The automata keep their map through `clean`; a reset one is as new.
  affixAuto.init(nullptr, nullptr);
  stemAuto.init(nullptr, nullptr);
  recallOpts = DimeStreetRecallOptions();
  const TeraMap fresh_map;
  autoMap.copy(&fresh_map);
  stem_alias_file.clear();
  affix_alias_file.clear();
  has_stem_alias_file = has_affix_alias_file = false;
  // These numbers repeat the defaults in `get_parser`, so a changed default has to be changed in
  // both places.
  skip_penalty = 20;
  abbrev_penalty = 10;
  skip_step_penalty = 20;
  abbrev_step_penalty = 10;
  alias_last_stem_only = alias_unified_edge = prune_any = false;
  instant_enabled_ = false;
}

// --- Accessors ----------------------------------------------------------------------------------

const char* DimeStreetMethod::show(uint32_t id, AceAttach* arena) const {
  return get_street_string(id, arena);
}

const char* DimeStreetMethod::get_street_string(uint32_t id, AceAttach* arena) const {
  // Ids from `numEntry` up can only be streets added at run time. Without a live extension they
  // are unknown and give null.
  if (id >= static_cast<uint32_t>(numEntry))
    return live() ? live()->get_street_string(id, arena) : nullptr;
  return stringStore.get_line(id, arena);
}

char* DimeStreetMethod::get_street_string_copy(uint32_t id, AceAttach* arena) const {
  if (id >= static_cast<uint32_t>(numEntry))
    return live() ? live()->get_street_string_copy(id, arena) : nullptr;
  return stringStore.get_line_copy(id, arena);
}

const char* DimeStreetMethod::get_full_string(uint32_t id, TeraResult* result) const {
  AceAttach scratch;
  const char* street = get_street_string(id, &scratch);
  if (!street || !result) return nullptr;
  std::string full = street;
  // With the flag set and a query present the two are joined by a bar, so the street "Lindenweg"
  // and the query "linden" give "Lindenweg|linden".
  if ((result->flags & TERA_RESULT_APPEND_QUERY) && result->query_string)
    full += std::string("|") + result->query_string;
  // `full` is a local, so the text has to move into the result's arena to outlast this call.
  return result->arena.arena.attach(full.c_str());
}

int DimeStreetMethod::resolve_stem_graph(TeraScanGraph* graph) const {
  if (!graph) return -1;
  // With a live extension the stems are resolved through it, and the hit lists of the build are
  // passed along so that entries of both kinds can be found.
  if (live()) return live()->resolve_stem_graph(graph, &baseIdByStem);
  return graph->resolve(&baseIdByStem) < 0 ? -1 : 0;
}

int DimeStreetMethod::get_stem_id(uint32_t id) const {
  if (id >= static_cast<uint32_t>(numEntry)) return live() ? live()->get_stem_id(id) : -1;
  const uint32_t stem = baseIdByStem.get_index(id);
  // An entry that is in no hit list, such as a gap in the ids, has no stem and gives -1.
  return stem == AceIdMap::kNone ? -1 : static_cast<int>(stem);
}

// Finds a stem by its text, first in the automaton of the build and then among the added stems.
// Where several stems match, the first id is taken.
int DimeStreetMethod::get_stem_id(const char* stem) const {
  int count = 0;
  const uint32_t* ids = nullptr;
  if (stem && stemAuto.forward_data() && stemAuto.get_infos(stem, &count, &ids) > 0 && count > 0)
    return static_cast<int>(ids[0]);
  // Stems added at run time, also those not visible yet: the writer must not add one twice.
  return extension && stem ? extension->get_stem_id(stem) : -1;
}

int DimeStreetMethod::get_affix_id(uint32_t id) const {
  if (id >= static_cast<uint32_t>(numEntry)) return live() ? live()->get_affix_id(id) : -1;
  const uint32_t a = affixArray[id];
  return a == kNoAffix ? -1 : static_cast<int>(a);
}

// Affixes aren't extended at run time, so a text that the automaton doesn't know gives -1 with no
// second place to look.
int DimeStreetMethod::get_affix_id(const char* affix) const {
  int count = 0;
  const uint32_t* ids = nullptr;
  if (!affix || !affixAuto.forward_data() || affixAuto.get_infos(affix, &count, &ids) <= 0 ||
      count <= 0)
    return -1;
  return static_cast<int>(ids[0]);
}

const char* DimeStreetMethod::get_stem_string(int stem_id, AceAttach* arena) const {
  // Id 0 is answered without the table, so it holds for a method that has not been built too.
  if (stem_id == 0) return "";
  // Stem ids past the table belong to the live extension. A negative id must not reach the
  // unsigned comparison, where it would look like a very large one.
  if (stem_id >= 0 && static_cast<uint32_t>(stem_id) >= stemStrings.numEntry && live())
    return live()->get_stem_string(stem_id, arena);
  if (stem_id < 0 || static_cast<uint32_t>(stem_id) >= stemStrings.numEntry) return nullptr;
  return stemStrings.get_line(static_cast<uint32_t>(stem_id), arena);
}

const char* DimeStreetMethod::get_affix_string(int affix_id, AceAttach* arena) const {
  if (affix_id == 0) return "";
  if (affix_id < 0 || static_cast<uint32_t>(affix_id) >= affixStrings.numEntry) return nullptr;
  return affixStrings.get_line(static_cast<uint32_t>(affix_id), arena);
}

namespace {
TeraAliasList alias_list(const AceIdMap* map, int id) {
  if (!map || id < 0) return {};
  const uint32_t* pairs = nullptr;
  // The length counts ids and penalties, so 6 values are 3 aliases. A negative length or one below
  // 2 gives the empty list.
  const int n = map->get_array(static_cast<uint32_t>(id), &pairs);
  return n >= 2 ? TeraAliasList(pairs, n / 2) : TeraAliasList();
}
}  // namespace

TeraAliasList DimeStreetMethod::get_stem_aliases(int stem_id) const {
  // Reads the reverse map, which lists under a stem what the alias file gives as its second
  // string, together with the links between readings.
  return alias_list(revStemAliasMap.get(), stem_id);
}

TeraAliasList DimeStreetMethod::get_stem_aliases(int stem_id, AceAttach* arena) const {
  // Aliases of an added stem need an arena to be returned in. Without one the call falls through
  // to the map of the build.
  if (stem_id >= 0 && static_cast<uint32_t>(stem_id) >= stemStrings.numEntry && live() && arena)
    return live()->get_stem_aliases(static_cast<uint32_t>(stem_id), arena);
  return get_stem_aliases(stem_id);
}

TeraAliasList DimeStreetMethod::get_affix_aliases(int affix_id) const {
  return alias_list(revAffixAliasMap.get(), affix_id);
}

bool DimeStreetMethod::affix_is_suffix(const char* affix, uint32_t id) const {
  AceAttach arena;
  const char* street = get_street_string(id, &arena);
  if (!affix || !*affix || !street) return false;
  TeraWord word(affix, &autoMap, false);
  // Only the full score of 255 counts, so an affix that nearly fits is no suffix.
  return word.leven(street, TeraEval::get_model_func(TeraEval::QUERY, 0),
                    TeraWordOption::NO_GLOB | TeraWordOption::DELETE_PREFIX) == 255;
}

// Gives -1 for an entry without an affix, 0 where the affix isn't at the end of the name, and
// otherwise 255 less the byte length of the affix. "weg" as a suffix gives 255 - 3 = 252, so a
// shorter affix scores higher.
int DimeStreetMethod::get_completion_quality(uint32_t id) const {
  const int affix = get_affix_id(id);
  if (affix <= 0) return -1;
  AceAttach arena;
  const char* text = get_affix_string(affix, &arena);
  if (!text) return -1;
  if (!affix_is_suffix(text, id)) return 0;
  return 255 - static_cast<int>(std::strlen(text));
}

int DimeStreetMethod::get_affix_position() const {
  const TeraStreetGrammar& g = streetParser.grammar();
  const bool prefix = g.has_prefix_affixes();
  const bool suffix = g.has_suffix_affixes();
  // The result is 4 for a grammar with affixes on both sides, 1 for prefixes only, 2 for suffixes
  // only and 0 for neither.
  return prefix && suffix ? 4 : prefix ? 1 : suffix ? 2 : 0;
}

// True for an entry without an affix. An id past `numEntry` is looked up in the live extension
// and, where there is none, counts as having no affix.
bool DimeStreetMethod::record_filter(uint32_t id) const {
  if (id >= static_cast<uint32_t>(numEntry)) return get_affix_id(id) < 0;
  return affixArray[id] == kNoAffix;
}

uint64_t DimeStreetMethod::alias_mask() const {
  // One bit for each alias map that exists. `save` writes the mask ahead of the maps, and
  // `read_block` learns from it which maps follow.
  return (affixAliasMap ? kAffixAliases : 0) | (stemAliasMap ? kStemAliases : 0) |
         (revAffixAliasMap ? kRevAffixAliases : 0) | (revStemAliasMap ? kRevStemAliases : 0);
}

// --- Instant update -----------------------------------------------------------------------------

int DimeStreetMethod::instant_extend(AceFileMapMem* mem, unsigned int first_entry, unsigned int) {
  if (!mem) return ACE_ERROR("mem != null", -1, -1);
  // The new extension is made before the old one is deleted, so an exception from the constructor
  // leaves the old one in place. It gets the size of the stem table because the ids of added stems
  // start there.
  auto* made = new DimeStreetMethodExt(mem, first_entry, stemStrings.numEntry, &autoMap);
  delete extension;
  extension = made;
  return 0;
}

int DimeStreetMethod::instant_ext_load() {
  // A method without an extension has nothing to load, which counts as success.
  if (!extension) return 0;
  if (extension->load() < 0) {
    // An extension that failed to load is dropped, and the method goes on with the entries of the
    // build alone.
    delete extension;
    extension = nullptr;
    instant_enabled_ = false;
    return ACE_ERROR("instExt->load()", -1, -1);
  }
  return 0;
}

int DimeStreetMethod::add_instant_item(unsigned int id, const char* text, AceReporter* rep) {
  if (!extension) {
    AceReporter::use_default()->ev_wprintf("%s", kNoExtension);
    return -1;
  }
  if (!text) return ACE_ERROR("text != null", -1, -1);
  // Refused before anything is parsed: a process without the lock stores nothing.
  if (!extension->holds_writer_lock()) return ACE_ERROR("mapMem->holds_writer_lock()", -1, -1);
  // The build's reading: parsed, abbreviated, the name as written where there is one.
  StreetGraph graph(text);
  (void)streetParser.parse(&graph, rep);  // as the build: unparsed names keep their text
  // Has to come before the reading is chosen and the aliases are made, because both walk the edges
  // added here.
  abbreviate(&graph);
  std::string stem, affix;
  choose_reading(&graph, prune_any, &stem, &affix);
  StreetItem item;
  // The item only points at the caller's text and the two local strings, which all last until this
  // function returns.
  item.string = text;
  item.stem = stem.c_str();
  item.affix = affix.empty() ? nullptr : affix.c_str();
  // The result is -1 for a stem that neither the build nor the extension knows. An empty affix is
  // passed as null with id -1.
  item.stem_id = get_stem_id(stem.c_str());
  item.affix_id = affix.empty() ? -1 : get_affix_id(affix.c_str());
  // An added stem takes the aliases of every street read to it, as a rebuild gives them; a
  // stem of the build keeps the build's aliases.
  const bool instant_stem =
      item.stem_id < 0 || static_cast<uint32_t>(item.stem_id) >= extension->static_stems();
  // The street is stored before its aliases, so a failure below returns -1 although the item has
  // been appended.
  if (extension->append_item(&item, id) < 0)
    return ACE_ERROR("instExt->append_item(item, id)", -1, -1);
  if (instant_stem) {
    AceAttach arena;
    if (add_instant_stem_aliases(&graph, item.stem, &arena) < 0)
      return ACE_ERROR("add_instant_stem_aliases(graph, item, arena)", -1, -1);
  }
  return static_cast<int>(id);
}

int DimeStreetMethod::add_instant_stem_aliases(StreetGraph* graph, const char* stem,
                                               AceAttach* arena) {
  if (!extension || !graph || !stem) return ACE_ERROR("instExt && graph && stem", -1, -1);
  StreetEdgePath* paths = nullptr;
  // The graph must have been abbreviated already, or the walk would miss the readings that
  // abbreviation adds.
  const int n = graph->walk(&paths, arena, prune_any);
  // As the build: the readings that are not the name as written alias its stem, and only a
  // street read as written has aliases.
  const char* original = nullptr;
  // Stops at the first path that is the name as written, whose stem all aliases below are attached
  // to.
  for (int k = 0; k < n && !original; ++k)
    if (paths[k].is_orig_path()) original = paths[k].get_stem(arena, false);
  // A street that has only altered readings adds no aliases, and this isn't an error.
  if (!original) return 0;
  for (int k = 0; k < n; ++k) {
    // The name as written is no alias of itself.
    if (paths[k].is_orig_path()) continue;
    const char* alias = paths[k].get_stem(arena, false);
    if (alias && extension->add_stem_alias(original, alias, paths[k].penalty) < 0)
      return ACE_ERROR("instExt->add_stem_alias(stem, alias, penalty)", -1, -1);
  }
  return 0;
}

// --- File block ---------------------------------------------------------------------------------

int DimeStreetMethod::save(AceFile* file) const {
  // The order of the writes is the file format. `read_block` takes the same fields in the same
  // sequence, so both have to be changed together.
  if (file->put_magic(kMagic) < 0) return ACE_ERROR("file->put_magic(\"MSTR2\")", -1, -1);
  const uint64_t mask = alias_mask();
  // The mask stands near the front because a map that doesn't exist is left out further down
  // without leaving a trace.
  if (file->write(8, &mask, 8) < 0) return ACE_ERROR("file->put_mask(mask)", -1, -1);
  file->mem_point("Configuration of method");
  if (autoMap.save(file) < 0) return ACE_ERROR("autoMap.save(file)", -1, -1);
  if (parserConfig.save(file) < 0) return ACE_ERROR("parserConfig.save(file)", -1, -1);
  if (streetParser.save(file) < 0) return ACE_ERROR("streetParser.save(file)", -1, -1);
  file->put_int(abbrev_penalty);
  file->put_int(skip_penalty);
  file->put_int(skip_step_penalty);
  file->put_int(abbrev_step_penalty);
  file->put_bool(alias_last_stem_only);
  file->put_bool(alias_unified_edge);
  file->put_bool(prune_any);
  // A null string records that no alias file was given, and `read_block` sets the matching flag
  // from it.
  file->put_string(has_stem_alias_file ? stem_alias_file.c_str() : nullptr);
  file->put_string(has_affix_alias_file ? affix_alias_file.c_str() : nullptr);
  file->put_int(static_cast<uint32_t>(numEntry));
  file->mem_point("Stem automaton");
  if (stemAuto.save(file) < 0) return ACE_ERROR("stemAuto.save(file)", -1, -1);
  if (affixAuto.save(file) < 0) return ACE_ERROR("affixAuto.save(file)", -1, -1);
  file->mem_point("String store");
  if (stringStore.save(file) < 0) return ACE_ERROR("stringStore.save(file)", -1, -1);
  if (affixStrings.save(file) < 0) return ACE_ERROR("affixStrings.save(file)", -1, -1);
  if (stemStrings.save(file) < 0) return ACE_ERROR("stemStrings.save(file)", -1, -1);
  file->mem_point("Alias Maps");
  // Writes the existing maps only, in the order in which `read_block` goes through its slots.
  if (affixAliasMap && affixAliasMap->save(file) < 0)
    return ACE_ERROR("affixAliasMap->save(file)", -1, -1);
  if (stemAliasMap && stemAliasMap->save(file) < 0)
    return ACE_ERROR("stemAliasMap->save(file)", -1, -1);
  if (revAffixAliasMap && revAffixAliasMap->save(file) < 0)
    return ACE_ERROR("revAffixAliasMap->save(file)", -1, -1);
  if (revStemAliasMap && revStemAliasMap->save(file) < 0)
    return ACE_ERROR("revStemAliasMap->save(file)", -1, -1);
  file->mem_point("Hit Lists");
  // Four bytes for each entry, so 1000 entries take 4000. The number of entries was written
  // earlier and isn't repeated here.
  if (numEntry > 0 && file->write(static_cast<int64_t>(numEntry) * 4, affixArray.get(), 8) < 0)
    return ACE_ERROR("file->put_arr(numEntry, affixArray)", -1, -1);
  // A failed save of the hit lists fails the block: without them no stem finds an entry.
  if (baseIdByStem.save(file) < 0) return ACE_ERROR("baseIdByStem.save(file)", -1, -1);
  file->mem_point("Recall options");
  if (recallOpts.save(file) < 0) return ACE_ERROR("recallOpts.save(file)", -1, -1);
  return 0;
}

int DimeStreetMethod::read(AceFile* file) {
  const bool mapped = file->is_mapped() != 0;
  return dime_read_or_reset(
      "MSTR2 block within the file", [this] { reset(); },
      [this, file, mapped] {
        const int rc = read_block(file);
        // Set only after the whole block has been read, so a failed read never marks the method as
        // mapped.
        if (rc == 0) mapped_ = mapped;
        return rc;
      });
}

namespace {
// Every (id, penalty) pair of an alias map names an id of its table, every key too.
bool alias_ids_within(const AceIdMap* map, uint32_t n) {
  if (!map) return true;
  // A missing map passes. Otherwise the number of keys may not exceed the table, since a key is
  // itself an id of it.
  if (map->numKeys > n) return false;
  for (uint32_t s = 0; s < map->num_slots(); ++s) {
    uint32_t key = 0;
    const uint32_t* ids = nullptr;
    const int count = map->get_by_index(s, &key, &ids);
    if (count < 0) return false;
    // The lists hold pairs, so an odd length means that an id has no penalty.
    if (count % 2) return false;
    // Steps over the penalties, which may be larger than the table: for n = 50 the list 3, 90
    // passes, and 3, 10, 60, 20 fails at the id 60.
    for (int i = 0; i < count; i += 2)
      if (ids[i] >= n) return false;
  }
  return true;
}
}  // namespace

int DimeStreetMethod::read_block(AceFile* file) {
  if (file->get_magic(kMagic) != 0) return ACE_ERROR("file->get_magic(\"MSTR2\")", -1, -1);
  uint64_t mask = 0;
  if (file->copy(8, &mask, 8) != 8) return ACE_ERROR("file->get_mask()", -1, -1);
  // A bit without a known map would stand for data that this reader can't step over, so the block
  // is refused.
  if (mask & ~kAllAliases) return ACE_ERROR("alias mask within 0..15", static_cast<int>(mask), -1);
  if (autoMap.read(file) < 0) return ACE_ERROR("autoMap.read(file)", -1, -1);
  if (parserConfig.read(file) < 0) return ACE_ERROR("parserConfig.read(file)", -1, -1);
  if (streetParser.read(file) < 0) return ACE_ERROR("streetParser.read(file)", -1, -1);
  abbrev_penalty = file->get_int();
  skip_penalty = file->get_int();
  skip_step_penalty = file->get_int();
  abbrev_step_penalty = file->get_int();
  // `ok` is shared by the three flag reads and tested once after the last.
  bool ok = true;
  alias_last_stem_only = dime_read_flag(file, &ok);
  alias_unified_edge = dime_read_flag(file, &ok);
  prune_any = dime_read_flag(file, &ok);
  if (!ok) return ACE_ERROR("flags of the block 0 or 1", -1, -1);
  {
    AceAttach arena;
    const char* stem = file->get_string(&arena);
    const char* affix = file->get_string(&arena);
    // A null string means that no alias file was named. The flag keeps this apart from the empty
    // text in the member.
    has_stem_alias_file = stem != nullptr;
    stem_alias_file = stem ? stem : "";
    has_affix_alias_file = affix != nullptr;
    affix_alias_file = affix ? affix : "";
  }
  // The count stays in a local until every part of the block has passed, and only then becomes
  // `numEntry`.
  const uint32_t entries = file->get_large();
  if (entries > static_cast<uint32_t>(INT32_MAX)) return ACE_ERROR("numEntry < 2^31", -1, -1);
  if (stemAuto.read(file) < 0) return ACE_ERROR("stemAuto.read(file)", -1, -1);
  if (affixAuto.read(file) < 0) return ACE_ERROR("affixAuto.read(file)", -1, -1);
  if (stringStore.read(file) < 0) return ACE_ERROR("stringStore.read(file)", -1, -1);
  if (affixStrings.read(file) < 0) return ACE_ERROR("affixStrings.read(file)", -1, -1);
  if (stemStrings.read(file) < 0) return ACE_ERROR("stemStrings.read(file)", -1, -1);
  // The string store is read by entry id with `numEntry` as the only bound, so the two counts must
  // agree.
  if (stringStore.numEntry != entries) return ACE_ERROR("stringStore entries == numEntry", -1, -1);
  struct MapSlot {
    uint64_t bit;
    std::unique_ptr<AceIdMap>* map;
    const char* expression;
    uint32_t ids;
  };
  // The string tables have to be read before this point, because each slot takes the size of its
  // table as the bound for its ids. The order of the rows is the order in the file.
  const MapSlot slots[] = {
      {kAffixAliases, &affixAliasMap, "affixAliasMap->read(file)", affixStrings.numEntry},
      {kStemAliases, &stemAliasMap, "stemAliasMap->read(file)", stemStrings.numEntry},
      {kRevAffixAliases, &revAffixAliasMap, "revAffixAliasMap->read(file)", affixStrings.numEntry},
      {kRevStemAliases, &revStemAliasMap, "revStemAliasMap->read(file)", stemStrings.numEntry},
  };
  for (const MapSlot& s : slots) {
    // A clear bit means that the map was not written, so nothing is read for it.
    if (!(mask & s.bit)) continue;
    auto map = std::make_unique<AceIdMap>();
    if (map->read(file) < 0) return ACE_ERROR(s.expression, -1, -1);
    if (!alias_ids_within(map.get(), s.ids))
      return ACE_ERROR("alias ids within their table", -1, -1);
    *s.map = std::move(map);
  }
  if (affixArray.read(file, entries) < 0)
    return ACE_ERROR("affixArray within the file", static_cast<int>(entries), -1);
  // Affix id 0 is refused because an entry without an affix is stored as `kNoAffix`.
  // `get_affix_id` later returns these values without a check of its own, so they are all tested
  // here.
  for (uint32_t i = 0; i < entries; ++i)
    if (affixArray[i] != kNoAffix && (affixArray[i] == 0 || affixArray[i] >= affixStrings.numEntry))
      return ACE_ERROR("affix ids within the affix table", static_cast<int>(i), -1);
  if (baseIdByStem.read(file) < 0) return ACE_ERROR("baseIdByStem.read(file)", -1, -1);
  if (baseIdByStem.numKeys > stemStrings.numEntry)
    return ACE_ERROR("stem ids within the stem table", -1, -1);
  // Goes through the hit lists of all stems and requires each entry id to be below the count read
  // above, since lookups use these ids as indexes.
  for (uint32_t s = 0; s < baseIdByStem.num_slots(); ++s) {
    uint32_t key = 0;
    const uint32_t* ids = nullptr;
    const int count = baseIdByStem.get_by_index(s, &key, &ids);
    for (int i = 0; i < count; ++i)
      if (ids[i] >= entries) return ACE_ERROR("entry ids within numEntry", -1, -1);
  }
  // The reverse index is built anew after reading, and only once the ids have passed the check
  // above.
  if (baseIdByStem.build_reverse() < 0) return ACE_ERROR("baseIdByStem.build_reverse()", -1, -1);
  if (recallOpts.read(file) < 0) return ACE_ERROR("recallOpts.read(file)", -1, -1);
  // The last step: from here on the accessors take ids below `numEntry` as entries of the build.
  numEntry = static_cast<int32_t>(entries);
  return 0;
}
