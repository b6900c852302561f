#pragma once
// Flag strings: the values and queries of a flag-set field. Grammar ('\' makes the next
// character literal; escapes stay in the parts):
//
//   string  := group ('&' group)*           an empty string is one empty group
//   group   := [label '='] values           at most one unescaped '=' per group
//   label   := [domain ':'] name            a group without label may write domain ':' value
//   values  := value (',' value)*           several values need a label (an OR in the label)
//   value   := ['~'] text                   '~' negates
//
// With position-dependent labels a group without '=' takes the label of its position. A label
// may not start with '&', ',', '=' or '~' nor hold them unescaped (checked only when labels
// are not position-dependent). For numeric labels a value is a decimal number and two values
// low ',' high a range (empty low: 0; empty or "unlimited" high: no upper bound).
//
// `FlagsDecompose` parses; `FlagsDecomposeBuild` enters every flag into the build model (numbers
// as their set bits "B00".."B31" of number + 1) and makes the record's combination chain;
// `FlagsDecomposeRecall` resolves flags to flag ids through a `FlagsLookup` and collects them,
// label by label, in a `FlagsRecall`, numeric labels as comparisons. A syntax error stops the
// string with -1 after its messages; what was stored before it stays.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kernel/ace/ace_avl.h"
#include "kernel/dime/flags/dime_flag_model.h"

class AceReporter;
class TeraIndex;

// What the recall parser asks of the flag-set method.
// Nothing throws but allocation; failures come back by value.
class FlagsLookup {
 public:
  virtual ~FlagsLookup() = default;
  // The flag ids of a flag name (exact, or its unique completion) in `*ids`; their count.
  virtual int get_flag_index(const char* name, std::vector<int32_t>* ids) const = 0;
  // 1 with the flag id of the label's "B00" when the label is numeric and known, else 0.
  virtual int get_numeric_index(const char* label, int32_t* id) const = 0;
  // The labels given by position (each may carry "domain:"); their count, 0 for none.
  virtual int get_position_labels(const char* const** labels) const = 0;
  // The names of the numeric labels (position = numeric index), or null.
  [[nodiscard]] virtual const TeraIndex* get_numeric_labels() const = 0;
  // Per numeric index the highest bit index seen at build, or null.
  [[nodiscard]] virtual const int32_t* get_highest_bits() const = 0;
};

struct FlagsValue {
  static constexpr int NUMERIC_EQUAL = 1;
  static constexpr int NUMERIC_NOT_EQUAL = 2;
  static constexpr int NUMERIC_AT_LEAST = 3;
  static constexpr int NUMERIC_SMALLER = 4;

  std::string text;  // as written, without a leading '~'
  // Numeric: number + 1 as the build stores it (the unsigned 32-bit sum, so 2147483647 gives
  // the bit pattern 0x80000000), 0 for a negative number; -1 for ordinary values.
  int32_t number = -1;
  std::string name;  // the flag name looked up
  int32_t flag = 0;  // flag id (complemented when negated); numeric: the id of "B00"
  int32_t cmpType = 0;
  std::unique_ptr<FlagsValue> rangeValue;  // the lower bound of an upper bound
  int32_t conjunction = 1;  // 0: the value or its range value suffices (negated range)

  FlagsValue() = default;
  FlagsValue(const FlagsValue& other);
};

struct FlagsLabel {
  std::string name;
  bool has_name = false;  // false for values without label
  std::vector<std::unique_ptr<FlagsValue>> values;
  int32_t numeric_index = -1;
  int32_t highest_bit = 0;

  FlagsLabel() = default;
  FlagsLabel(const FlagsLabel& other);
};

struct FlagsRecall {
  std::vector<std::unique_ptr<FlagsLabel>> labels;
  int32_t invalid = 0;
};

// Nothing throws but allocation; failures come back by value.
class FlagsDecompose {
 public:
  virtual ~FlagsDecompose() = default;
  FlagsDecompose(const FlagsDecompose&) = delete;
  FlagsDecompose& operator=(const FlagsDecompose&) = delete;

  // Parses one flag string: the flags stored, or -1 on a syntax error.
  [[nodiscard]] int decompose_string(const char* text, AceReporter* reporter);
  int get_group_count() const { return group_count; }

  // Reads a decimal number at the start of `text` (optional sign, digits; its low 32 bits);
  // false when the text does not begin with one.
  static bool read_number(const char* text, int32_t* number);

 protected:
  FlagsDecompose(bool skip_empty, int position_count, const char* const* position_labels,
                 const TeraIndex* numeric_labels, const int32_t* highest_bits);

  // Resets the per-string state of the variant.
  virtual void begin_string() {}
  virtual bool do_decompose_numeric() const = 0;
  [[nodiscard]] virtual int store_numeric_value(const char* domain, const char* label,
                                                int highest_bit) = 0;
  virtual int store_flag(const char* domain, const char* label, const char* value, bool negated,
                         AceReporter* reporter) = 0;
  [[nodiscard]] virtual int open_numeric_range(int value_count, AceReporter* reporter) = 0;
  [[nodiscard]] virtual const char* get_config_domain_string(const char* label) = 0;
  virtual int initialize_label(const char* label, int64_t index) = 0;
  virtual int finalize_label() = 0;
  // Called with the highest bit of a numeric build value that raised the label's.
  virtual void raise_highest_bit(int64_t index, int highest_bit) = 0;

  // The numeric index of a label: its position among the numeric labels, or -1.
  [[nodiscard]] int64_t numeric_index_of(const char* label) const;

  bool skip_empty;
  int32_t position_count;
  const char* const* position_labels;
  const TeraIndex* numeric_labels;
  const int32_t* highest_bits;
  std::string input;
  bool empty_value = false;
  int32_t flags_stored = 0;
  int32_t group_count = 0;
  int32_t position = 0;
  int64_t numeric_index = -1;
  int32_t value_count = 0;
  int32_t value_position = 0;
  std::string domain;
  std::string label;
  bool has_label = false;
  std::string value;
  std::vector<std::string> values;

 private:
  [[nodiscard]] int decompose_label(std::string_view group, AceReporter* reporter);
  [[nodiscard]] int read_value(std::string_view group, AceReporter* reporter);
  [[nodiscard]] int decompose_domain_label(AceReporter* reporter);
  [[nodiscard]] int decompose_values(AceReporter* reporter);
  [[nodiscard]] int enter_flags(AceReporter* reporter);
  // Build: the value's set bits become the values; -1 / -2 after a warning.
  [[nodiscard]] int numeric_bits(AceReporter* reporter);
  void string_line(AceReporter* reporter) const;
  std::vector<std::pair<size_t, size_t>> groups_;  // start and length in `input`
  std::vector<std::string> numeric_names_;         // the numeric labels, read once
  std::string bit_text_;
};

// Nothing throws but allocation; failures come back by value.
class FlagsDecomposeBuild : public FlagsDecompose {
 public:
  // `domains` maps label names to configured domains (may be null); `highest_bits` is the
  // method's array, raised as numeric values are seen.
  FlagsDecomposeBuild(FlagStats* stats, int position_dependent, int position_count,
                      const char* const* position_labels, StrAvlTree<const char*>* domains,
                      const TeraIndex* numeric_labels, int32_t* highest_bits);
  ~FlagsDecomposeBuild() override;

  // The record's chain (the caller owns it from now on).
  FlagRef* take_chain();

 protected:
  void begin_string() override;
  bool do_decompose_numeric() const override { return true; }
  [[nodiscard]] int store_numeric_value(const char* domain, const char* label,
                                        int highest_bit) override;
  int store_flag(const char* domain, const char* label, const char* value, bool negated,
                 AceReporter* reporter) override;
  [[nodiscard]] int open_numeric_range(int value_count, AceReporter* reporter) override;
  [[nodiscard]] const char* get_config_domain_string(const char* label) override;
  int initialize_label(const char*, int64_t) override { return 0; }
  int finalize_label() override { return 0; }
  void raise_highest_bit(int64_t index, int highest_bit) override;

 private:
  FlagStats* stats_;
  FlagRef::Reserve reserve_;  // before `chain_`: outlives the destructor's delete of it
  FlagRef* chain_ = nullptr;
  StrAvlTree<const char*>* domains_;
  int32_t* writable_bits_;
};

// Nothing throws but allocation; failures come back by value.
class FlagsDecomposeRecall : public FlagsDecompose {
 public:
  // `skip_empty` also drops labels left without values; with position-dependent labels empty
  // groups are never skipped (they hold their position).
  FlagsDecomposeRecall(const FlagsLookup* method, bool skip_empty, bool report_invalid);
  ~FlagsDecomposeRecall() override;

  // The parse of the last string (the caller owns it from now on).
  std::unique_ptr<FlagsRecall> take_result();
  const FlagsRecall* result() const { return result_.get(); }

 protected:
  void begin_string() override;
  bool do_decompose_numeric() const override { return false; }
  [[nodiscard]] int store_numeric_value(const char*, const char*, int) override { return -1; }
  int store_flag(const char* domain, const char* label, const char* value, bool negated,
                 AceReporter* reporter) override;
  [[nodiscard]] int open_numeric_range(int value_count, AceReporter* reporter) override;
  [[nodiscard]] const char* get_config_domain_string(const char*) override { return nullptr; }
  int initialize_label(const char* label, int64_t index) override;
  int finalize_label() override;
  void raise_highest_bit(int64_t, int) override {}

 private:
  [[nodiscard]] int store_numeric(const char* label, const char* value, bool negated,
                                  AceReporter* reporter);
  std::unique_ptr<FlagsRecall> result_;
  const FlagsLookup* method_;
  bool report_invalid_;
  bool drop_empty_;
  std::unique_ptr<FlagsLabel> current_;
  int32_t range_state_ = 0;
  std::unique_ptr<FlagsValue> pending_;
  bool range_negated_ = false;
  std::vector<int32_t> ids_;
};

// The flag name of a value: label '=' value with blanks trimmed and inner runs collapsed, or
// the value alone without label.
std::string flags_flag_name(const char* label, const char* value);
