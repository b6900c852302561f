#pragma once
// A plain reference reader of flag strings, written from their grammar alone, for oracle tests
// of the flag-string parsers: what a build parse enters, what a recall parse resolves, and the
// messages either writes (error lines aside). Also a table-driven flag lookup for the recall
// parser, and a generator of grammar strings with their mutations.

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "kernel/dime/flags/dime_flag_string.h"
#include "kernel/tera/store/tera_index.h"

namespace flag_ref {

struct Config {
  bool build = true;
  bool skip_empty = true;  // recall: also drops labels left without values
  bool report_invalid = true;
  std::vector<std::string> position_labels;
  std::vector<std::string> numeric_labels;
  std::vector<int32_t> highest_bits;           // per numeric label, at the start of the parse
  std::map<std::string, std::string> domains;  // build: label -> configured domain
  // Recall: known flag names and numeric labels ("B00" ids).
  std::map<std::string, int32_t> flag_ids;
  std::map<std::string, int32_t> numeric_ids;
};

struct Flag {  // one flag a build parse enters
  std::string domain;
  std::string label;  // empty without label
  std::string value;
  bool negated = false;
  bool operator<(const Flag& o) const;
  bool operator==(const Flag& o) const = default;
};

struct Value {
  std::string text;
  std::string name;
  int32_t number = -1;
  int32_t flag = 0;
  int32_t cmp = 0;
  int32_t conjunction = 1;
  bool has_range = false;
  std::string range_text;
  int32_t range_number = -1;
  int32_t range_cmp = 0;
};

struct Label {
  bool has_name = false;
  std::string name;
  int32_t numeric_index = -1;
  int32_t highest_bit = 0;
  std::vector<Value> values;
};

struct Message {
  std::string text;
  bool warning = false;
  bool operator==(const Message& o) const = default;
};

struct Result {
  int rc = 0;
  std::vector<Message> messages;
  std::vector<Flag> flags;            // build
  std::vector<int32_t> highest_bits;  // build, after the parse
  std::vector<Label> labels;          // recall
  int32_t invalid = 0;                // recall
};

Result parse(const std::string& text, const Config& config);

// Labels and values of a recall parse in the reference's terms.
std::vector<Label> labels_of(const FlagsRecall& recall);
std::string describe(const std::vector<Label>& labels);

// The lookup a recall parser asks, from a `Config`.
class TableLookup : public FlagsLookup {
 public:
  explicit TableLookup(const Config& config);
  int get_flag_index(const char* name, std::vector<int32_t>* ids) const override;
  int get_numeric_index(const char* label, int32_t* id) const override;
  int get_position_labels(const char* const** labels) const override;
  const TeraIndex* get_numeric_labels() const override {
    return numeric_.numEntry ? &numeric_ : nullptr;
  }
  const int32_t* get_highest_bits() const override {
    return bits_.empty() ? nullptr : bits_.data();
  }

  std::map<std::string, std::vector<int32_t>> flag_ids;

 private:
  std::map<std::string, int32_t> numeric_ids_;
  std::vector<const char*> positions_;
  std::vector<std::string> position_store_;
  TeraIndex numeric_;
  std::vector<int32_t> bits_;
};

// A string of the grammar: groups of labels, domains, escapes, negations, numbers and ranges
// over the labels and numeric labels given.
std::string generate(std::mt19937* rng, const std::vector<std::string>& numeric_labels);
// The string with a few random damages: doubled separators, stray '=' and ':', empty groups,
// dropped characters, a trailing backslash.
std::string mutate(const std::string& text, std::mt19937* rng);

}  // namespace flag_ref
