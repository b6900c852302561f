#pragma once
// The built-in alias generators of personal names. FIRSTNAME offers every part of a compound
// first name ("Karl-Heinz" is also found by "Heinz"), optionally initials and mixed forms
// ("K.-H.", "Karl-H."); parts further right cost more. LASTNAME offers every word of a last
// name that is not a particle, title or similar skip word, and the runs of words before and
// after skip words ("de la Vega Garcia" gives "Vega", "Garcia" and "Vega Garcia"), all at one
// penalty.
//
//   auto gen = DastFirstnameAliasGenerator::create_firstname_generator();
//   gen->configure("-generate_initials", reporter);
//   DastAliasResult result;
//   gen->generate_aliases("Karl-Heinz", &result, reporter);
//
// Both register under their names when the library loads. Alias strings live in the
// generator's arena; a generator belongs to one thread, others use `clone`.

#include <cstdint>
#include <memory>
#include <string>

#include "kernel/dast/alias/dast_alias_gen.h"
#include "kernel/dast/alias/dast_alias_gen_builtin.h"
#include "kernel/tera/store/tera_reader.h"

class AceOptionsParser;
class TeraAuto;
class TeraMap;

// Nothing throws but allocation; failures come back by value.
class DastFirstnameAliasGenerator : public DastBuiltinAliasGenerator {
 public:
  // A generator with the defaults.
  static std::unique_ptr<DastAliasGenerator> create_firstname_generator();
  // The options with their defaults and help texts, in declaration order.
  static void declare_options(AceOptionsParser* parser);

  std::unique_ptr<DastAliasGenerator> clone() const override;
  // 0 for an empty string, else the number of parts minus one; -1 without a result.
  [[nodiscard]] int generate_aliases(const char* text, DastAliasResult* result,
                                     AceReporter* reporter) override;
  // 0, or -1 (reported, settings unchanged) when the options do not parse.
  [[nodiscard]] int configure(const char* options, AceReporter* reporter) override;

  // The walk over one name: level is the number of separators passed, the span the run of
  // hyphen-joined parts that may be offered whole (-1 once broken). Byte offsets into text.
  class FirstnameParser {
   public:
    FirstnameParser(DastFirstnameAliasGenerator* generator, DastAliasResult* result,
                    const char* text);
    // The level reached, -1 without generator, result or text.
    [[nodiscard]] int parse_aliases();

   private:
    void add_part(int start, int end, int level);
    void add_span_initial(int span_start, int span_end, int level, int separator);
    // The separators from `pos` on, breaking the span when a hyphen run is longer than one.
    int skip_separators(int pos, bool* several);

    DastFirstnameAliasGenerator* generator_;
    DastAliasResult* result_;
    bool generate_initials_;
    int level_ = 0;
    const char* text_;
    int length_ = 0;
    int part_start_ = 0;
    int span_start_ = 0;
    int last_separator_ = -1;  // the hyphen before the current part
  };

  int32_t alias_penalty = 5;
  int32_t step_penalty = 5;
  int32_t initials_penalty = 15;
  bool generate_initials = false;
  bool remove_initials = false;

 private:
  friend class FirstnameParser;
  int level_penalty(int level) const { return alias_penalty + level * step_penalty; }
  // [start, end) of text with `suffix` appended, in the arena.
  const char* copy_piece(const char* text, int start, int end, const char* suffix = "");
  // [start, end) of text, then `middle`, then [start2, end2).
  const char* copy_joined(const char* text, int start, int end, const char* middle, int start2,
                          int end2);
  bool is_initial(const char* text, int start, int end) const;
};

// The skip words of last names: an automaton over a character map that ignores case and
// accents and expands umlauts. Built once, then only read, so clones share it.
// Throws AceException: the constructor; the rest fails by value.
class DastLastnameSkipwords {
 public:
  DastLastnameSkipwords();
  ~DastLastnameSkipwords();
  DastLastnameSkipwords(const DastLastnameSkipwords&) = delete;
  DastLastnameSkipwords& operator=(const DastLastnameSkipwords&) = delete;

  // The words of `reader`, replacing none on failure: 0, or -1 (reported).
  [[nodiscard]] int build(TeraReader* reader, AceReporter* reporter);
  // Whether the bytes [text, text + length) are a skip word.
  bool contains(const char* text, int length) const;
  int num_words() const { return num_words_; }
  const TeraMap* map() const { return map_.get(); }

 private:
  std::unique_ptr<TeraMap> map_;
  std::unique_ptr<TeraAuto> words_;
  int num_words_ = 0;
};

// The built-in skip words (particles, titles, forms of address) as build input, their
// positions as ids. The list holds "fuer" twice.
class SkipwordsReader : public TeraReader {
 public:
  static constexpr int kNumWords = 171;
  static const char* const kWords[kNumWords];

  int get_line(const char** string, uint32_t* id, long long* position) override;
  int rewind() override {
    next_ = 0;
    return 0;
  }
  long long get_estimate() override { return kNumWords; }

 private:
  int next_ = 0;
};

// Nothing throws but allocation; failures come back by value.
class DastLastnameAliasGenerator : public DastBuiltinAliasGenerator {
 public:
  // Words longer than this are never skip words (they are looked up from a stack buffer).
  static constexpr int kMaxSkipword = 255;

  // A generator with the defaults and no skip words until configured.
  static std::unique_ptr<DastAliasGenerator> create_lastname_generator();
  static void declare_options(AceOptionsParser* parser);

  std::unique_ptr<DastAliasGenerator> clone() const override;
  // The number of aliases added (0 for an empty string); -1 without a result.
  [[nodiscard]] int generate_aliases(const char* text, DastAliasResult* result,
                                     AceReporter* reporter) override;
  // Keeps the penalty and the skip-word file and reads the skip words, from the file when one
  // is named ("hex id TAB word" or the word alone per line), else the built-in list. 0, or -1
  // (reported, the generator unchanged) for options that do not parse or a file that cannot
  // be read.
  [[nodiscard]] int configure(const char* options, AceReporter* reporter) override;

  // The walk over one name; separators are blank, hyphen and dot. Offsets into text.
  class LastnameParser {
   public:
    LastnameParser(DastLastnameAliasGenerator* generator, DastAliasResult* result,
                   const char* text);
    [[nodiscard]] int parse();

   private:
    // Ends the word at separator `pos`; the position after the separators.
    int add_alias(int pos);
    void terminate_alias();
    void add(int start, int end);

    DastLastnameAliasGenerator* generator_;
    DastAliasResult* result_;
    const char* text_;
    int length_ = 0;
    int word_start_ = 0;
    int previous_start_ = -1;
    int previous_end_ = -1;
    int phrase_start_ = 0;
    int added_ = 0;
  };

  bool is_skipword(const char* text, int length) const {
    return skipwords_ && skipwords_->contains(text, length);
  }
  const std::string& skipwords_file() const { return skipwords_file_; }
  int num_skipwords() const { return skipwords_ ? skipwords_->num_words() : 0; }

  int32_t alias_penalty = 5;

 private:
  std::string skipwords_file_;
  std::shared_ptr<const DastLastnameSkipwords> skipwords_;
};
