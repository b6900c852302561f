/*
 * Turns a flag string into flags by one shared walk that feeds two back ends through virtual
 * hooks. The walk cuts the string at unescaped '&', separates label from values, peels off the
 * domain, breaks the values up and then passes them on one by one. The build back end enters them
 * in a statistics model and links them into a chain; the recall back end looks them up and
 * collects labels holding values or comparisons. The steps talk through shared members such as
 * label, value, values and numeric_index, each overwritten for the next group, so their order
 * matters. A caller takes the chain or result after decompose_string and before the next string,
 * which resets it.
 */
#include "kernel/dime/flags/dime_flag_string.h"

#include <cstdio>
#include <cstring>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dime/flags/dime_flag_model.h"
#include "kernel/tera/store/tera_index.h"

namespace {

// Positions of the unescaped `c` in `s` ('\' makes the next character literal).
template <class F>
void each_unescaped(std::string_view s, char c, F&& f) {
  // Positions arrive in ascending order. For ',' in "a\,b,c" only index 4 is reported, since the
  // backslash at 1 hides the comma at 2. A backslash at the very end merely moves i past the size
  // and ends the loop.
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
      continue;
    }
    if (s[i] == c) f(i);
  }
}

// The number of unescaped `c` in `s`, and where the first stands (npos for none).
int count_unescaped(std::string_view s, char c, size_t* first = nullptr) {
  int n = 0;
  size_t at = std::string::npos;
  each_unescaped(s, c, [&n, &at](size_t i) {
    // n is tested before it is raised, so only the first hit sets the position.
    if (n++ == 0) at = i;
  });
  if (first) *first = at;
  return n;
}

// Splits into `out`, reusing its strings' storage.
void split_unescaped(const std::string& s, char c, std::vector<std::string>* out) {
  // n counts the pieces written in this call, while `out` may still hold more strings from an
  // earlier one. "a,,b" gives "a", "" and "b", and an empty string gives one empty piece, so there
  // is one piece more than there are separators.
  size_t n = 0;
  size_t start = 0;
  auto put = [&](size_t end) {
    if (out->size() <= n) out->emplace_back();
    (*out)[n++].assign(s, start, end - start);
    start = end + 1;
  };
  each_unescaped(s, c, put);
  // No separator closes the last piece, so it is added by hand.
  put(s.size());
  // Drops strings left over from an earlier, longer split; without this they would be read as
  // values of the current group.
  out->resize(n);
}

bool is_label_separator(char c) {
  return c == '&' || c == ',' || c == '=' || c == '~';
}

// A label may neither start with a separator nor hold one unescaped.
bool label_chars_ok(std::string_view l) {
  // An empty label passes here; decompose_domain_label tests for that itself.
  if (!l.empty() && is_label_separator(l[0])) return false;
  for (size_t i = 0; i < l.size(); ++i) {
    if (l[i] == '\\') {
      ++i;
      continue;
    }
    if (is_label_separator(l[i])) return false;
  }
  return true;
}

}  // namespace

// Blanks inside the value are held back until another character follows, so a run becomes one
// blank and trailing blanks vanish: label "x" and value "  a   b " give "x=a b". The label is
// copied unchanged. `value` must not be null.
std::string flags_flag_name(const char* label, const char* value) {
  std::string name;
  if (label) {
    name = label;
    name += '=';
  }
  const char* p = value;
  while (*p == ' ') ++p;
  bool blank = false;
  for (; *p; ++p) {
    if (*p == ' ') {
      blank = true;
      continue;
    }
    if (blank) name += ' ';
    blank = false;
    name += *p;
  }
  return name;
}

// A deep copy: the range value is owned through a unique_ptr, so it is cloned by this same
// constructor and the two objects share nothing.
FlagsValue::FlagsValue(const FlagsValue& other)
    : text(other.text),
      number(other.number),
      name(other.name),
      flag(other.flag),
      cmpType(other.cmpType),
      rangeValue(other.rangeValue ? std::make_unique<FlagsValue>(*other.rangeValue) : nullptr),
      conjunction(other.conjunction) {}

FlagsLabel::FlagsLabel(const FlagsLabel& other)
    : name(other.name),
      has_name(other.has_name),
      numeric_index(other.numeric_index),
      highest_bit(other.highest_bit) {
  // Every value is cloned, since the vector owns its elements; the order is kept.
  for (const auto& v : other.values) values.push_back(std::make_unique<FlagsValue>(*v));
}

// ---- the grammar -------------------------------------------------------------------------

FlagsDecompose::FlagsDecompose(bool skip_empty, int position_count,
                               const char* const* position_labels, const TeraIndex* numeric_labels,
                               const int32_t* highest_bits)
    : skip_empty(skip_empty),
      position_count(position_labels ? position_count : 0),
      position_labels(position_labels),
      numeric_labels(numeric_labels),
      highest_bits(highest_bits) {
  // The names are copied out once, so numeric_index_of can compare strings without fetching lines
  // again.
  if (!numeric_labels) return;
  AceAttach scratch;
  for (uint32_t id = 0; id < numeric_labels->numEntry; ++id) {
    const char* line = numeric_labels->get_line(id, &scratch);
    // A null line still takes an entry, otherwise later names would shift and their vector
    // position would no longer equal the numeric index.
    numeric_names_.emplace_back(line ? line : "");
  }
}

// Reading stops at the first character that is not a digit, so "12ab" succeeds with 12. On failure
// `*number` is left as it was.
bool FlagsDecompose::read_number(const char* text, int32_t* number) {
  const char* p = text;
  bool negative = false;
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  if (*p < '0' || *p > '9') return false;
  // Unsigned arithmetic wraps where signed overflow would be undefined: 4294967297 reads as 1.
  uint32_t v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) v = v * 10 + static_cast<uint32_t>(*p - '0');
  if (negative) v = 0u - v;
  *number = static_cast<int32_t>(v);
  return true;
}

// A linear search in which the first of equal names wins. A result of -1 makes the rest of the
// parser treat the label as an ordinary one.
int64_t FlagsDecompose::numeric_index_of(const char* name) const {
  if (!name) return -1;
  for (size_t id = 0; id < numeric_names_.size(); ++id)
    if (numeric_names_[id] == name) return static_cast<int64_t>(id);
  return -1;
}

void FlagsDecompose::string_line(AceReporter* reporter) const {
  reporter->printf("String: \"%s\"\n", input.c_str());
}

int FlagsDecompose::decompose_string(const char* text, AceReporter* reporter) {
  AceReporter* rep = AceReporter::of(reporter);
  // Must come before any parsing, since it discards what the previous string left in the back end.
  begin_string();
  // The groups are offsets into this copy and the views below point into it, so `input` must stay
  // unchanged until the loop ends. A null text counts as an empty string.
  input = text ? text : "";
  flags_stored = 0;
  numeric_index = -1;
  groups_.clear();
  size_t start = 0;
  // "a&bc" yields the pairs (0,1) and (2,2), the second from the call after this loop.
  each_unescaped(input, '&', [&](size_t at) {
    groups_.emplace_back(start, at - start);
    start = at + 1;
  });
  groups_.emplace_back(start, input.size() - start);
  group_count = static_cast<int32_t>(groups_.size());
  const std::string_view whole(input);
  // `position` is a member because read_value picks the positional label by it. Skipped empty
  // groups advance it too, so later groups keep their places.
  for (position = 0; position < group_count; ++position) {
    if (decompose_label(whole.substr(groups_[position].first, groups_[position].second), rep) < 0)
      return ACE_ERROR("decompose_label(label_split[labelPos], rep)", -1, -1);
  }
  return flags_stored;
}

int FlagsDecompose::decompose_label(std::string_view group, AceReporter* rep) {
  if (read_value(group, rep) < 0) return ACE_ERROR("read_value(label_group, rep)", -1, -1);
  // Leaving before initialize_label means that a skipped group creates no label at all.
  if (skip_empty && empty_value) return 0;
  if (decompose_domain_label(rep) < 0) return ACE_ERROR("decompose_domain_label(rep)", -1, -1);
  // A configured domain replaces one written in the string. The lookup has to follow
  // decompose_domain_label, which strips the "domain:" prefix from the key.
  if (const char* configured = get_config_domain_string(has_label ? label.c_str() : value.c_str()))
    domain = configured;
  const char* label_text = has_label ? label.c_str() : nullptr;
  // The label is still opened and closed so that the recall result can hold an entry without
  // values for this group.
  if (empty_value) {
    // The label of an empty group carries its own numeric index, like any other group's.
    numeric_index = numeric_index_of(label_text);
    initialize_label(label_text, numeric_index);
    finalize_label();
    return 0;
  }
  // Has to run before initialize_label, because it sets the numeric_index handed over there.
  if (decompose_values(rep) < 0) return ACE_ERROR("decompose_values(rep)", -1, -1);
  initialize_label(label_text, numeric_index);
  if (enter_flags(rep) < 0) return ACE_ERROR("enter_flags(rep)", -1, -1);
  finalize_label();
  return 0;
}

int FlagsDecompose::read_value(std::string_view group, AceReporter* rep) {
  size_t at;
  int separators = count_unescaped(group, '=', &at);
  if (separators > 1) {
    rep->printf("Too many label separators in partial string \"%.*s\"\n",
                static_cast<int>(group.size()), group.data());
    string_line(rep);
    return -1;
  }
  // A written '=' takes precedence over a positional label: the group names its own label even
  // when labels go by position.
  if (separators == 1) {
    label.assign(group.substr(0, at));
    value.assign(group.substr(at + 1));
    has_label = true;
  } else {
    value = group;
    has_label = false;
    if (position_count > 0) {
      // More groups than there are positional labels is an error, even when the surplus group is
      // empty.
      if (position >= position_count) {
        rep->printf("Label position %d is out of range\n", position);
        string_line(rep);
        return -1;
      }
      label = position_labels[position];
      has_label = true;
    }
  }
  // Only a value of zero characters counts as empty; one made of blanks does not.
  empty_value = value.empty();
  return 0;
}

int FlagsDecompose::decompose_domain_label(AceReporter* rep) {
  domain.clear();
  if (has_label) {
    // This check sees the label with its domain prefix still attached, so the domain may not hold
    // a bare separator either.
    if (label.empty() || (position_count == 0 && !label_chars_ok(label))) {
      rep->printf("Label \"%s\" is invalid\n", label.c_str());
      string_line(rep);
      return -1;
    }
    size_t at;
    int colons = count_unescaped(label, ':', &at);
    if (colons > 1) {
      rep->printf("Label \"%s\" contains an invalid domain.\n", label.c_str());
      string_line(rep);
      return -1;
    }
    if (colons == 1) {
      if (at + 1 == label.size()) {
        // "domain:" names no label.
        rep->printf("Label \"%s\" is invalid\n", label.c_str());
        string_line(rep);
        return -1;
      }
      // The domain is copied before the erase that destroys it: "d:name" leaves domain "d" and
      // label "name". A colon in the value of a labelled group is left alone.
      domain.assign(label, 0, at);
      label.erase(0, at + 1);
    }
    return 0;
  }
  size_t at;
  int colons = count_unescaped(value, ':', &at);
  if (colons > 1) {
    rep->printf("Value \"%s\" contains an invalid domain.\n", value.c_str());
    string_line(rep);
    return -1;
  }
  // "d:" leaves an empty value here, yet empty_value was set earlier and stays false; enter_flags
  // then refuses the string.
  if (colons == 1) {
    domain.assign(value, 0, at);
    value.erase(0, at + 1);
  }
  return 0;
}

// Fills `values` from `value` and settles numeric_index. Numeric labels split by back end: build
// expands one number into its bits, whereas recall keeps the decimal text for store_numeric.
int FlagsDecompose::decompose_values(AceReporter* rep) {
  value_count = count_unescaped(value, ',') + 1;
  numeric_index = has_label ? numeric_index_of(label.c_str()) : -1;
  if (value_count == 1) {
    values.resize(1);
    values[0] = value;
    if (numeric_index >= 0 && do_decompose_numeric()) {
      int rc = numeric_bits(rep);
      if (rc < 0) return ACE_ERROR("numeric_bits(rep)", rc, -1);
    }
    return 0;
  }
  // A positional label satisfies this as well, as read_value has already set has_label.
  if (!has_label) {
    rep->printf("Cannot have OR logic in \"%s\" without Label: String \"%s\" is invalid\n",
                value.c_str(), input.c_str());
    return -1;
  }
  // Build refuses here; recall checks the count and arms its range state, which store_flag relies
  // on later.
  if (numeric_index >= 0) {
    int rc = open_numeric_range(value_count, rep);
    if (rc < 0) return ACE_ERROR("open_numeric_range(numValues, rep)", rc, -1);
  }
  split_unescaped(value, ',', &values);
  return 0;
}

// Replaces the decimal value by the names of its set bits and returns the highest bit index. For
// 4, `stored` is 5, binary 101, so `values` becomes "B02", "B00" and the result is 2. A leading
// '~' is not stripped before the number is read, so "~4" is rejected.
int FlagsDecompose::numeric_bits(AceReporter* rep) {
  int32_t number = 0;
  if (!read_number(value.c_str(), &number)) {
    rep->ev_wprintf("Cannot parse value: '%s' is not a valid string\n", value.c_str());
    return -1;
  }
  if (number < 0) {
    rep->ev_wprintf("Found value %i but flags Method does only support numeric values > 0.\n",
                    number);
    return -2;
  }
  // Stored as number + 1, so that 0 has a bit too.
  uint32_t stored = static_cast<uint32_t>(number) + 1;
  // __builtin_clz is undefined for 0, but `stored` is at least 1 because negative numbers have
  // left already. The unsigned sum also keeps 2147483647 + 1 defined, giving bit 31.
  int highest = 31 - __builtin_clz(stored);
  values.clear();
  for (int b = highest; b >= 0; --b) {
    if (!(stored >> b & 1)) continue;
    // Two digits always, so bit 3 is "B03"; the index stays within 0 to 31.
    const char text[] = {'B', static_cast<char>('0' + b / 10), static_cast<char>('0' + b % 10),
                         '\0'};
    values.emplace_back(text);
  }
  value_count = static_cast<int32_t>(values.size());
  // The label's statistics first: a method bit raised without them would name bits the
  // compiled domain does not have.
  if (highest_bits && highest > highest_bits[numeric_index]) {
    if (store_numeric_value(domain.c_str(), label.c_str(), highest) < 0)
      return ACE_ERROR("store_numeric_value(domain, label, highest)", -1, -1);
    raise_highest_bit(numeric_index, highest);
  }
  return highest;
}

int FlagsDecompose::enter_flags(AceReporter* rep) {
  const char* label_text = has_label ? label.c_str() : nullptr;
  int listed = static_cast<int>(values.size());
  for (value_position = 0; value_position < listed; ++value_position) {
    const std::string& v = values[value_position];
    // Only one leading '~' is taken off; a second one would remain part of the text.
    bool negated = !v.empty() && v[0] == '~';
    const char* text = v.c_str() + (negated ? 1 : 0);
    // Only a bound of a numeric range may be empty: an empty entry of an ordinary list would
    // name the flag "label=", which no record means.
    if (!*text && (listed == 1 || numeric_index < 0)) {
      rep->printf("Empty value found in string\n");
      string_line(rep);
      return -1;
    }
    int rc = store_flag(domain.c_str(), label_text, text, negated, rep);
    if (rc < 0) return ACE_ERROR("store_flag(domain, label, value, negated, rep)", rc, -1);
    // `rc` may be 0, as when recall meets an unknown flag or holds back a lower bound. The total
    // therefore counts what was stored, not what was listed: 4 under a numeric label adds 2 in
    // build.
    flags_stored += rc;
  }
  return 0;
}

// ---- build -------------------------------------------------------------------------------

FlagsDecomposeBuild::FlagsDecomposeBuild(FlagStats* stats, int position_dependent,
                                         int position_count, const char* const* position_labels,
                                         StrAvlTree<const char*>* domains,
                                         const TeraIndex* numeric_labels, int32_t* highest_bits)
    : FlagsDecompose(!position_dependent, position_dependent ? position_count : 0,
                     position_dependent ? position_labels : nullptr, numeric_labels, highest_bits),
      stats_(stats),
      domains_(domains),
      writable_bits_(highest_bits) {}

// Frees a chain that nobody took; after take_chain the pointer is null.
FlagsDecomposeBuild::~FlagsDecomposeBuild() {
  FlagRef::delete_chain(chain_);
}

void FlagsDecomposeBuild::begin_string() {
  FlagRef::delete_chain(chain_);
  chain_ = nullptr;
}

// Clearing the member hands over ownership; otherwise the next begin_string or the destructor
// would delete the caller's chain.
FlagRef* FlagsDecomposeBuild::take_chain() {
  FlagRef* chain = chain_;
  chain_ = nullptr;
  return chain;
}

int FlagsDecomposeBuild::store_numeric_value(const char* domain_key, const char* label_text,
                                             int highest_bit) {
  FlagLabel* l = stats_->get_label(domain_key, label_text);
  if (!l) return ACE_ERROR("stats.get_label(domain, label)", -1, -1);
  l->highest_bit = highest_bit;
  return 0;
}

void FlagsDecomposeBuild::raise_highest_bit(int64_t index, int highest_bit) {
  // This is the same array the base class reads as highest_bits, so the next number is compared
  // with the raised value and smaller ones leave the statistics alone.
  if (writable_bits_) writable_bits_[index] = highest_bit;
}

int FlagsDecomposeBuild::store_flag(const char* domain_key, const char* label_text,
                                    const char* value_text, bool negated, AceReporter*) {
  FlagValue* v = stats_->get(domain_key, label_text, value_text);
  // The returned pointer replaces the chain's start, so it must be kept for the next flag and for
  // take_chain.
  chain_ = FlagRef::enter(v, negated ? 1 : 0, chain_, &reserve_);
  return 1;
}

int FlagsDecomposeBuild::open_numeric_range(int, AceReporter* reporter) {
  AceReporter::of(reporter)->ev_wprintf(
      "Cannot have aliases in numeric labels. String '%s' is invalid\n", input.c_str());
  return -1;
}

// Null means that no domain is configured and the one from the string, possibly empty, stands.
const char* FlagsDecomposeBuild::get_config_domain_string(const char* label_text) {
  if (!domains_ || !label_text) return nullptr;
  return domains_->get(label_text);
}

// ---- recall ------------------------------------------------------------------------------

namespace {
int position_labels_of(const FlagsLookup* method, const char* const** labels) {
  *labels = nullptr;
  // `*labels` was cleared first, so without a method the caller sees a null array and a count of
  // 0.
  return method ? method->get_position_labels(labels) : 0;
}
}  // namespace

FlagsDecomposeRecall::FlagsDecomposeRecall(const FlagsLookup* method, bool skip_empty,
                                           bool report_invalid)
    : FlagsDecompose(skip_empty, 0, nullptr, method ? method->get_numeric_labels() : nullptr,
                     method ? method->get_highest_bits() : nullptr),
      method_(method),
      report_invalid_(report_invalid),
      drop_empty_(skip_empty) {
  // The base class was started without positional labels because count and array come out of one
  // call. They are put in place here, before any string is parsed.
  const char* const* labels = nullptr;
  int count = position_labels_of(method, &labels);
  if (count > 0 && labels) {
    position_count = count;
    position_labels = labels;
    // Position-dependent groups hold their place even when empty.
    this->skip_empty = false;
  }
}

FlagsDecomposeRecall::~FlagsDecomposeRecall() = default;

void FlagsDecomposeRecall::begin_string() {
  // A fresh result for every string, so one that was not taken is freed here. After take_result
  // the member is null until the next parse.
  result_ = std::make_unique<FlagsRecall>();
  current_.reset();
  pending_.reset();
  range_state_ = 0;
  range_negated_ = false;
}

std::unique_ptr<FlagsRecall> FlagsDecomposeRecall::take_result() {
  return std::move(result_);
}

// Leaves range_state_ alone on purpose: open_numeric_range has already set it for this label while
// the values were being split.
int FlagsDecomposeRecall::initialize_label(const char* label_text, int64_t index) {
  current_ = std::make_unique<FlagsLabel>();
  current_->has_name = label_text != nullptr;
  if (label_text) current_->name = label_text;
  current_->numeric_index = static_cast<int32_t>(index);
  current_->highest_bit = index >= 0 && highest_bits ? highest_bits[index] : 0;
  return 0;
}

int FlagsDecomposeRecall::finalize_label() {
  // A label whose flags were all unknown has no values either, so it is dropped under drop_empty_
  // and otherwise kept as an empty entry. Positions were counted during parsing and do not shift.
  if (current_ && !(drop_empty_ && current_->values.empty()))
    result_->labels.push_back(std::move(current_));
  current_.reset();
  pending_.reset();
  // Ends any range, so the next label starts in the single-value state.
  range_state_ = 0;
  return 0;
}

int FlagsDecomposeRecall::open_numeric_range(int count, AceReporter* reporter) {
  if (count != 1 && count != 2) {
    AceReporter* rep = AceReporter::of(reporter);
    rep->printf("Invalid format for numeric query\n");
    rep->printf("String '%s' has %i parts but a numeric query may only contain 1 or 2\n",
                input.c_str(), count);
    return -1;
  }
  // range_state_ is 0 for a single value, 1 when the lower bound comes next and 2 when the upper
  // bound does.
  range_state_ = 1;
  range_negated_ = false;
  return 0;
}

int FlagsDecomposeRecall::store_flag(const char*, const char* label_text, const char* value_text,
                                     bool negated, AceReporter* reporter) {
  if (current_ && current_->numeric_index >= 0)
    return store_numeric(label_text, value_text, negated, reporter);
  auto v = std::make_unique<FlagsValue>();
  v->text = value_text;
  v->name = flags_flag_name(label_text, value_text);
  // An unknown flag is counted and left out, but it does not stop the string.
  if (!method_ || method_->get_flag_index(v->name.c_str(), &ids_) <= 0) {
    if (report_invalid_)
      AceReporter::of(reporter)->printf("Invalid flag: \"%s\"\n", v->name.c_str());
    ++result_->invalid;
    return 0;
  }
  // The complement keeps a negated id apart even for id 0, which becomes -1; a minus sign would
  // leave it at 0.
  v->flag = negated ? ~ids_[0] : ids_[0];
  current_->values.push_back(std::move(v));
  return 1;
}

// Handles one number, or one bound per call for a range. "3,10" first parks a NUMERIC_AT_LEAST
// with number 4, then stores a NUMERIC_SMALLER with number 11 that owns it as rangeValue. "~3,10"
// swaps the two comparisons and sets conjunction to 0.
int FlagsDecomposeRecall::store_numeric(const char* label_text, const char* value_text,
                                        bool negated, AceReporter* reporter) {
  bool empty = !*value_text;
  // With no upper bound the parked lower bound becomes the whole condition. It is null if the
  // label was unknown, which was counted at the lower bound already.
  if (range_state_ == 2 && (empty || std::strcmp(value_text, "unlimited") == 0)) {
    range_state_ = 0;
    if (!pending_) return 0;
    current_->values.push_back(std::move(pending_));
    return 1;
  }
  int32_t number = 0;
  // Only an empty lower bound becomes "0" here. "unlimited" anywhere but in the upper place does
  // not parse and ends in an error.
  if (!read_number(range_state_ == 1 && empty ? "0" : value_text, &number))
    return ACE_ERROR("numeric_value = FlagString::read_numeric_value(flag)", -1, -1);
  // The '~' of the lower bound governs the whole range; one written on the upper bound has no
  // effect.
  if (range_state_ != 2) range_negated_ = negated;
  auto v = std::make_unique<FlagsValue>();
  v->text = value_text;
  v->number = number < 0 ? 0 : static_cast<int32_t>(static_cast<uint32_t>(number) + 1);
  v->name = flags_flag_name(label_text, value_text);
  switch (range_state_) {
    case 0:
      v->cmpType = negated ? FlagsValue::NUMERIC_NOT_EQUAL : FlagsValue::NUMERIC_EQUAL;
      break;
    case 1:
      v->cmpType = negated ? FlagsValue::NUMERIC_SMALLER : FlagsValue::NUMERIC_AT_LEAST;
      break;
    default:
      v->cmpType = range_negated_ ? FlagsValue::NUMERIC_AT_LEAST : FlagsValue::NUMERIC_SMALLER;
  }
  int32_t id = 0;
  // When this fails the value is never stored, so the `id` of 0 it carries goes no further.
  bool known = method_ && label_text && method_->get_numeric_index(label_text, &id) == 1;
  if (!known) {
    if (report_invalid_)
      AceReporter::of(reporter)->printf("Invalid flag: \"%s\"\n", v->name.c_str());
    ++result_->invalid;
  }
  v->flag = id;
  // The lower bound returns 0, so a complete range counts as one stored flag. The state moves on
  // even for an unknown label, so that the second value is still read as an upper bound.
  if (range_state_ == 1) {
    if (known) pending_ = std::move(v);
    range_state_ = 2;
    return 0;
  }
  if (range_state_ == 2) {
    range_state_ = 0;
    // Without a known upper bound the parked lower one is dropped too, so no half range is stored.
    if (!known) {
      pending_.reset();
      return 0;
    }
    v->rangeValue = std::move(pending_);
    if (range_negated_) v->conjunction = 0;
    current_->values.push_back(std::move(v));
    return 1;
  }
  if (!known) return 0;
  current_->values.push_back(std::move(v));
  return 1;
}
