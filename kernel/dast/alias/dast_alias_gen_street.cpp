/*
 * Reads a street name into a graph, adds abbreviated and shortened edges to it and offers the text
 * of the walked paths as aliases, each at its path's penalty. Configuring only stores the settings
 * and drops the kept parser; the next non-empty name makes a new one, which later names reuse. A
 * parser that could not be made is remembered too, so names give -1 until the generator is
 * configured again. A static initializer at the end ties the generator to its type when the
 * library loads.
 */
#include "kernel/dast/alias/dast_alias_gen_street.h"

#include <string_view>
#include <unordered_set>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_option.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dast/alias/dast_alias_gen_builtin.h"
#include "kernel/tera/street/tera_street_abbreviator.h"
#include "kernel/tera/street/tera_street_graph.h"

DastStreetAliasGenerator::DastStreetAliasGenerator() = default;
DastStreetAliasGenerator::~DastStreetAliasGenerator() = default;

void DastStreetAliasGenerator::declare_options(AceOptionsParser* parser) {
  parser->add_flag_option("abbreviate_single", "Flag to create a single edge for each stem");
  parser->add_flag_option("partial_stem_skip",
                          "Flag to create an abbreviation that contains the last stem edge");
  parser->add_flag_option("prune_any", "Allows skipping of any combination of stem parts");
  parser->add_int_option("skip_penalty", 20, "Penalty for skipping a stem edge");
  parser->add_int_option("abbreviate_penalty", 10, "Penalty for abbreviation of a stem edge");
  parser->add_int_option("skip_step_penalty", 20, "Penalty for consequent skipping of stem edges");
  parser->add_int_option("skip_affix_penalty", -1,
                         "Penalty for skipping an affix edge, by default disabled");
  parser->add_int_option("abbrev_step_penalty", 10,
                         "Penalty for consequent abbreviation of stem edges");
  parser->add_string_option("affix_file", nullptr, "File containing affix definitions", nullptr);
  parser->add_string_option("grammar_file", nullptr, "File containing grammar definitions",
                            nullptr);
  // The defaults of the two legacy options stand for "not given": `configure` compares against the
  // same 10 and 20, so a change here has to be made there as well.
  parser->add_int_option("abbrev_penalty", 10, "(Legacy) Penalty for abbreviation of a stem edge");
  parser->add_int_option("skip_stem_penalty", 20, "(Legacy) Penalty for skipping a stem edge");
}

std::unique_ptr<DastAliasGenerator> DastStreetAliasGenerator::create_street_generator() {
  return std::make_unique<DastStreetAliasGenerator>();
}

// The failure flag is left out along with the parser, so the clone of a generator whose files
// could not be read tries them once more itself.
std::unique_ptr<DastAliasGenerator> DastStreetAliasGenerator::clone() const {
  auto copy = std::make_unique<DastStreetAliasGenerator>();
  copy->abbreviate_penalty = abbreviate_penalty;
  copy->skip_penalty = skip_penalty;
  copy->skip_step_penalty = skip_step_penalty;
  copy->skip_affix_penalty = skip_affix_penalty;
  copy->abbrev_step_penalty = abbrev_step_penalty;
  copy->partial_stem_skip = partial_stem_skip;
  copy->abbreviate_single = abbreviate_single;
  copy->prune_any = prune_any;
  copy->config_ = config_;
  return copy;
}

int DastStreetAliasGenerator::configure(const char* options, AceReporter* reporter) {
  AceOptionsParser p;
  declare_options(&p);
  // Parsing comes before the first assignment; that is what keeps a rejected option string from
  // changing half the settings.
  if (dast_parse_generator_options(&p, options, reporter, "STREET") < 0)
    return ACE_ERROR("dast_parse_generator_options(STREET)", -1, -1);
  abbreviate_single = p.get_bool_value("abbreviate_single") != 0;
  partial_stem_skip = p.get_bool_value("partial_stem_skip") != 0;
  prune_any = p.get_bool_value("prune_any") != 0;
  skip_penalty = p.get_int_value("skip_penalty");
  abbreviate_penalty = p.get_int_value("abbreviate_penalty");
  skip_step_penalty = p.get_int_value("skip_step_penalty");
  skip_affix_penalty = p.get_int_value("skip_affix_penalty");
  abbrev_step_penalty = p.get_int_value("abbrev_step_penalty");
  const int32_t legacy_abbrev = p.get_int_value("abbrev_penalty");
  // With "-abbreviate_penalty 5 -abbrev_penalty 15" both abbreviation penalties end at 15. A
  // legacy value of exactly 10 cannot be told from an absent one and overrides nothing.
  if (legacy_abbrev != 10) abbreviate_penalty = abbrev_step_penalty = legacy_abbrev;
  const int32_t legacy_skip = p.get_int_value("skip_stem_penalty");
  if (legacy_skip != 20) skip_penalty = skip_step_penalty = legacy_skip;
  config_ =
      TeraStreetParserConfig(p.get_string_value("affix_file"), p.get_string_value("grammar_file"));
  // A parser made from the old files or switches no longer fits.
  parser_.reset();
  parser_failed_ = false;
  return 0;
}

const TeraStreetParser* DastStreetAliasGenerator::parser(AceReporter* reporter) {
  if (parser_) return parser_.get();
  if (parser_failed_) return nullptr;
  auto made = std::make_unique<TeraStreetParser>();
  // The parser takes `prune_any` here, which is why a new switch needs a new parser just as new
  // files do. The penalties are read again for each name. `parser_` is set only once both calls
  // have succeeded, so a half-made parser is not kept.
  if (made->init(config_, prune_any, reporter) < 0 || made->prepare(nullptr, reporter) < 0) {
    parser_failed_ = true;
    (reporter ? reporter : AceReporter::use_default())
        ->ev_wprintf("Street alias generator without parser: affix file '%s', grammar file '%s'\n",
                     config_.affix_file() ? config_.affix_file() : "",
                     config_.grammar_file() ? config_.grammar_file() : "");
    return nullptr;
  }
  parser_ = std::move(made);
  return parser_.get();
}

int DastStreetAliasGenerator::generate_aliases(const char* text, DastAliasResult* result,
                                               AceReporter* reporter) {
  if (!result) return ACE_ERROR("generate_aliases: result", -1, -1);
  if (!text || !*text) return 0;
  const TeraStreetParser* street_parser = parser(reporter);
  // Reported once, when making the parser failed.
  if (!street_parser) return -1;

  StreetGraph graph(text);
  if (street_parser->parse(&graph, reporter) <= 0) return 0;
  StreetPathAbbreviator abbreviator;
  abbreviator.graph = &graph;
  abbreviator.abbreviation_penalty = abbreviate_penalty;
  abbreviator.abbreviation_step_penalty = abbrev_step_penalty;
  abbreviator.skip_penalty = skip_penalty;
  abbreviator.skip_step_penalty = skip_step_penalty;
  // Both switches are handed over inverted: with the defaults, stems are skipped whole and
  // abbreviations are unified.
  abbreviator.skip_whole = !partial_stem_skip;
  abbreviator.unified = !abbreviate_single;
  abbreviator.allow_skip = prune_any;
  if (abbreviator.abbreviate() < 0) return 0;

  // Paths and their texts live in this arena for one call only. Forms that become aliases are
  // copied into `strings`; the views in `used` point into the arena or into `text`, and both
  // outlive the set.
  AceAttach scratch;
  StreetEdgePath* paths = nullptr;
  const int n = graph.walk(&paths, &scratch, prune_any);
  if (n <= 0) return 0;
  // No alias repeats the name or another alias.
  std::unordered_set<std::string_view> used;
  // Room for a form and a stem from each path plus the name itself: 3 paths reserve 7.
  used.reserve(2 * static_cast<size_t>(n) + 1);
  used.insert(text);
  int count = 0;
  for (int i = 0; i < n; ++i) {
    const StreetEdgePath& path = paths[i];
    const char* form = path.to_string(&scratch);
    // The insertion is also the test. The first path to give a form sets its penalty, and later
    // paths with the same form add nothing.
    if (used.insert(form).second) {
      result->add_alias(strings.copy(form), path.penalty);
      ++count;
    }
    // The stem is tried even when the full form was a duplicate. A path at 20 with a
    // `skip_affix_penalty` of 5 offers its stem at 25; a path of one edge or an empty stem offers
    // none.
    if (skip_affix_penalty >= 0 && path.count > 1) {
      const char* stem = path.get_stem(&scratch, true);
      if (*stem && used.insert(stem).second)
        result->add_alias(strings.copy(stem), path.penalty + skip_affix_penalty);
    }
  }
  return count;
}

namespace {

// The constant exists for its initializer, which registers the generator before anyone asks for it
// by type.
const int registered = DastAliasGenerator::register_native(
    DastAliasGenerator::STREET, &DastStreetAliasGenerator::create_street_generator,
    dast_generator_defaults<DastStreetAliasGenerator>());

}  // namespace
