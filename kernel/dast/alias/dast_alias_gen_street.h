#pragma once
// The built-in STREET alias generator: a street name is read into stems, street-type words
// (affixes) and separators by the street parser, the abbreviator adds the forms with stems
// abbreviated to initials or left out, and every distinct walked form other than the name
// itself becomes an alias at its path's penalty ("Karl Marx Allee" gives "K. Marx Allee" and
// "Marx Allee"). Optionally the form without the street-type word is offered as well.
//
//   auto gen = DastStreetAliasGenerator::create_street_generator();
//   gen->configure("-affix_file de/street_suffixes.txt -grammar_file de/street_grammar.txt",
//                  reporter);
//   gen->generate_aliases("Karl Marx Allee", &result, reporter);
//
// The parser is made from the affix and grammar files on the first name and kept; a clone
// makes its own.

#include <cstdint>
#include <memory>

#include "kernel/dast/alias/dast_alias_gen.h"
#include "kernel/dast/alias/dast_alias_gen_builtin.h"
#include "kernel/tera/street/tera_street_parser.h"

class AceOptionsParser;

// Nothing throws but allocation; failures come back by value.
class DastStreetAliasGenerator : public DastBuiltinAliasGenerator {
 public:
  DastStreetAliasGenerator();
  ~DastStreetAliasGenerator() override;

  // A generator with the defaults and no parser configuration.
  static std::unique_ptr<DastAliasGenerator> create_street_generator();
  static void declare_options(AceOptionsParser* parser);

  std::unique_ptr<DastAliasGenerator> clone() const override;
  // The number of path aliases added (the forms without street-type word not counted); 0 for
  // an empty string or a name no grammar rule reads; -1 when the parser cannot be made from
  // its files (reported once, on the first name).
  [[nodiscard]] int generate_aliases(const char* text, DastAliasResult* result,
                                     AceReporter* reporter) override;
  // Takes every option; a legacy value other than its default overrides: abbrev_penalty sets
  // both abbreviation penalties, skip_stem_penalty both skip penalties. The parser
  // configuration is made anew from affix_file and grammar_file. 0, or -1 (reported, the
  // generator unchanged).
  [[nodiscard]] int configure(const char* options, AceReporter* reporter) override;

  const TeraStreetParserConfig& parser_config() const { return config_; }

  int32_t abbreviate_penalty = 10;
  int32_t skip_penalty = 20;
  int32_t skip_step_penalty = 20;
  int32_t skip_affix_penalty = -1;  // negative: no form without street-type word
  int32_t abbrev_step_penalty = 10;
  bool partial_stem_skip = false;
  bool abbreviate_single = false;
  bool prune_any = false;

 private:
  // The parser of the configuration, made on first use: null when that failed.
  [[nodiscard]] const TeraStreetParser* parser(AceReporter* reporter);

  TeraStreetParserConfig config_;
  std::unique_ptr<TeraStreetParser> parser_;
  bool parser_failed_ = false;
};
