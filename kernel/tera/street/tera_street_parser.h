#pragma once
// Reads street names into their readings: the known affixes (street-type words: suffixes such
// as "strasse", prefixes such as "rue") are found in every word with an automaton over the
// affix list, the rest of each word becomes stems, every separator character a SEPARATOR edge,
// and the grammar then prunes the graph to the one reading it prefers.
//
//   TeraStreetParser parser(TeraStreetParserConfig(resources, TeraStreetParserConfig::kGerman),
//                           false, reporter);
//   parser.prepare(nullptr, reporter);              // once, unless read from a block
//   StreetGraph graph("Hauptstrasse 5");
//   parser.parse(&graph, reporter);
//
// Per word the edges are created in this order, which is the walk's order and so decides among
// the readings one rule admits: the splits at affixes found at the word's start, then those at
// later positions (the stem before the affix first), then the whole word as one stem.
//
// Affix and grammar files, blocks and names are outside input and checked where they enter; a
// prepared parser holds no per-name state and may parse on several threads at once.

#include <memory>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/tera/store/tera_reader.h"
#include "kernel/tera/street/tera_street_grammar.h"

class AceFile;
class AceReporter;
class TeraAuto;
class TeraMap;

// Where a parser's affix and grammar files are.
// Throws: the language constructor for an unknown language; the rest fails by value.
class TeraStreetParserConfig {
 public:
  static constexpr int kGerman = 0;
  static constexpr int kFrench = 1;
  static constexpr int kItalian = 2;

  TeraStreetParserConfig() = default;
  // The language's two resource files below `base_path`; throws AceException "Cannot
  // instantiate parser config: Language parameter unknown" for another language.
  TeraStreetParserConfig(const char* base_path, int language);
  // Copies of both paths (either may be null).
  TeraStreetParserConfig(const char* affix_file, const char* grammar_file);
  TeraStreetParserConfig(const TeraStreetParserConfig& other);
  TeraStreetParserConfig& operator=(const TeraStreetParserConfig& other);

  void init(const char* affix_file, const char* grammar_file);
  // The affixes of the affix file, copied into `arena`; -1 (reported) when it cannot be read.
  [[nodiscard]] int get_affixes(std::vector<char*>* out, AceAttach* arena,
                                AceReporter* reporter) const;
  // The same as an array in `arena`; the count or -1.
  [[nodiscard]] int get_affixes(char*** out, AceAttach* arena, AceReporter* reporter) const;
  // The two paths as strings; `read` gives -1 (the configuration unchanged) for a short block.
  [[nodiscard]] int save(AceFile* file) const;
  [[nodiscard]] int read(AceFile* file);
  void clean();

  const char* affix_file() const { return affix_file_; }
  const char* grammar_file() const { return grammar_file_; }

 private:
  AceAttach arena_;
  char* affix_file_ = nullptr;
  char* grammar_file_ = nullptr;
};

// The parser's affixes as build input of its automaton: entry i is affix i with id AFFIX.
// Nothing throws.
class StreetTagReader : public TeraReader {
 public:
  StreetTagReader(const char* const* affixes, int count) : affixes_(affixes), count_(count) {}
  [[nodiscard]] int get_line(const char** string, uint32_t* id, long long* position) override;
  [[nodiscard]] int rewind() override {
    next_ = 0;
    return 0;
  }
  long long get_estimate() override { return count_; }

 private:
  const char* const* affixes_;
  int count_;
  int next_ = 0;
};

// Nothing throws but allocation (and what a map's conversion throws); `read` catches what the file
// throws and fails by value.
class TeraStreetParser {
 public:
  // Names longer than this are refused: the readings multiply with the words.
  static constexpr int kMaxName = 1000;
  static constexpr int kMaxAffixes = 1 << 20;
  static constexpr int kMaxAffixBytes = 10000;

  TeraStreetParser();
  // Copies of `count` affixes; the grammar from `grammar_file` unless null. Separators " -".
  TeraStreetParser(const char* const* affixes, int count, const char* grammar_file,
                   bool allow_skip);
  TeraStreetParser(const TeraStreetParserConfig& config, bool allow_skip, AceReporter* reporter);
  ~TeraStreetParser();
  TeraStreetParser(const TeraStreetParser&) = delete;
  TeraStreetParser& operator=(const TeraStreetParser&) = delete;

  // Affixes and grammar from the configuration's files, replacing what the parser held; warns
  // "No street affixes defined in configured affix file '%s'\n" and "No street grammar rules
  // defined in configured grammar file '%s'\n" when they give none. 0, or -1 when a file is
  // unreadable or malformed (the parser then as after construction).
  [[nodiscard]] int init(const TeraStreetParserConfig& config, bool allow_skip,
                         AceReporter* reporter);
  // Builds the affix automaton over `map`, or without one over the default street map (UTF-8,
  // tokens 0-9 and A-Z, upper case, umlauts expanded). 0 or -1.
  [[nodiscard]] int prepare(const TeraMap* map, AceReporter* reporter);

  // Every reading of the graph's name, unpruned. 0; -1 (reported, graph without edges) for a
  // name that is longer than kMaxName or not UTF-8, or an unprepared parser.
  [[nodiscard]] int parse_no_prune(StreetGraph* graph) const;
  // Readings pruned by the grammar; an empty result warns "Street name '%s' does not match any
  // known grammar rule\n". 1 when a reading was kept, 0 when none, -1 as parse_no_prune. A
  // null graph does nothing (0).
  [[nodiscard]] int parse(StreetGraph* graph, AceReporter* reporter) const;

  // A STEM edge over [from, to), a CONNECTION edge when its text has no token; null outside the
  // name.
  StreetEdge* create_connection_edge(StreetGraph* graph, int from, int to) const;
  // From byte `from` of `text`, the position of the first separator; the text's length when
  // there is none.
  int get_next_end(const char* text, int from) const;

  // The parser block: affix count and affixes, the grammar block, the automaton block, the
  // separators. `read` checks every part and leaves the parser as after construction on -1.
  [[nodiscard]] int save(AceFile* file) const;
  [[nodiscard]] int read(AceFile* file);
  // Back to the state after construction.
  void clean();

  // Characters that separate words (ASCII only); -1 for another text.
  [[nodiscard]] int set_separators(const char* separators);
  const std::string& get_separators() const { return separators_; }
  int get_num_affixes() const { return static_cast<int>(affixes_.size()); }
  const char* get_affix(int i) const { return affixes_[i]; }
  TeraStreetGrammar* get_grammar() { return &grammar_; }
  const TeraStreetGrammar& grammar() const { return grammar_; }
  const TeraAuto* get_tag_auto() const { return tag_auto_.get(); }
  bool is_prepared() const { return tag_auto_ != nullptr; }

  bool allow_skip = false;

 private:
  void set_affixes(const std::vector<std::string>& affixes);
  // The block into this parser, replacing its state only when the whole block was good.
  [[nodiscard]] int read_block(AceFile* file);
  bool is_separator(unsigned char c) const { return sep_class_[c] != 0; }
  // The word [from, to) with its affix splits and then whole.
  void parse_word(StreetGraph* graph, int from, int to) const;

  AceAttach arena_;
  std::vector<char*> affixes_;
  TeraStreetGrammar grammar_;
  std::unique_ptr<TeraAuto> tag_auto_;
  std::string separators_;
  unsigned char sep_class_[256] = {};
};
