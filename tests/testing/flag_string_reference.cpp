/*
 * Reads a flag string token by token into a Result, and supplies the pieces for comparing it with
 * another parser. parse splits on '&', then '=', ':' and ',', always over tokens, so an escaped
 * separator stays plain text at each level. From there a build parse enters flags and a recall
 * parse resolves names to ids and gathers labels. labels_of brings a FlagsRecall into the same
 * Label form, and describe prints that form for comparison. TableLookup answers a parser's lookups
 * from the same Config. generate and mutate make input strings from a caller's random engine.
 */
#include "testing/flag_string_reference.h"

#include <algorithm>
#include <cstdio>
#include <tuple>

#include "kernel/ace/ace_reporter.h"
#include "testing/succeeded.h"

namespace flag_ref {

namespace {

// A character of the input: its raw text ("\&" for an escaped one) and whether it is literal.
struct Tok {
  std::string raw;
  char ch;
  bool literal;
};
using Chars = std::vector<Tok>;

// Joining the raw texts of the tokens gives the input back unchanged, which messages and names
// rely on. A backslash takes the next character with it, so `a\&b` is three tokens. A backslash at
// the very end has nothing to escape and becomes a literal token of its own.
Chars tokenize(const std::string& s) {
  Chars out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      out.push_back({s.substr(i, 2), s[i + 1], true});
      ++i;
    } else {
      out.push_back({std::string(1, s[i]), s[i], s[i] == '\\'});
    }
  }
  return out;
}

std::string raw(const Chars& p) {
  std::string s;
  for (const Tok& t : p) s += t.raw;
  return s;
}

bool is_sep(const Tok& t, char c) {
  return !t.literal && t.ch == c;
}

// Unescaped occurrences only: `a\=b=c` counts one '='.
int count(const Chars& p, char c) {
  return static_cast<int>(
      std::count_if(p.begin(), p.end(), [c](const Tok& t) { return is_sep(t, c); }));
}

// Gives one part more than there are separators, empty parts included. An empty input is therefore
// one empty part, and "a&&b" has an empty group in the middle that still takes up a position.
std::vector<Chars> split(const Chars& p, char c) {
  std::vector<Chars> out(1);
  for (const Tok& t : p) {
    if (is_sep(t, c))
      out.emplace_back();
    else
      out.back().push_back(t);
  }
  return out;
}

// Before and after the single separator `c`.
std::pair<Chars, Chars> cut(const Chars& p, char c) {
  // The separator must be present, or `it + 1` would step past the end. Callers check that count()
  // is 1 first.
  auto it = std::find_if(p.begin(), p.end(), [c](const Tok& t) { return is_sep(t, c); });
  return {Chars(p.begin(), it), Chars(it + 1, p.end())};
}

bool bad_label_chars(const Chars& label) {
  const std::string forbidden = "&,=~";
  for (size_t i = 0; i < label.size(); ++i) {
    const Tok& t = label[i];
    // The first character is refused even escaped only when it is the bare character.
    if (i == 0 && t.raw.size() == 1 && forbidden.find(t.ch) != std::string::npos) return true;
    if (!t.literal && forbidden.find(t.ch) != std::string::npos) return true;
  }
  return false;
}

// Takes an optional sign and leading digits, and ignores what follows them, so "12abc" reads as
// 12. Without a digit it returns false and leaves *out alone.
bool read_number(const std::string& s, int32_t* out) {
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
  if (i >= s.size() || !isdigit(static_cast<unsigned char>(s[i]))) return false;
  uint64_t v = 0;
  while (i < s.size() && isdigit(static_cast<unsigned char>(s[i]))) v = v * 10 + (s[i++] - '0');
  // Only the low 32 bits count, so nothing is refused for its size: "4294967297" (2^32 + 1) reads
  // as 1 and "2147483648" as a negative number. Negating in unsigned arithmetic avoids signed
  // overflow.
  uint32_t low = static_cast<uint32_t>(v);
  if (neg) low = ~low + 1;
  *out = static_cast<int32_t>(low);
  return true;
}

// Builds the key by which recall finds a flag: label "size" and text "  x   y " give "size=x y".
// Only the space character counts as a blank, and the label is not trimmed.
std::string flag_name(bool has_label, const std::string& label, const std::string& text) {
  // Blanks trimmed at both ends, inner runs of blanks collapsed.
  std::string words;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    size_t j = text.find(' ', i);
    if (j == std::string::npos) j = text.size();
    if (!words.empty()) words += ' ';
    words += text.substr(i, j - i);
    i = j;
  }
  return has_label ? label + "=" + words : words;
}

// The result is cut to 4095 characters, so a message about a very long string is shortened.
std::string fmt(const char* format, const std::string& a) {
  char buf[4096];
  std::snprintf(buf, sizeof buf, format, a.c_str());
  return buf;
}

}  // namespace

// Orders by the same four members that operator== compares, so flags of which neither is less are
// equal.
bool Flag::operator<(const Flag& o) const {
  return std::tie(domain, label, value, negated) < std::tie(o.domain, o.label, o.value, o.negated);
}

Result parse(const std::string& text, const Config& c) {
  Result r;
  r.highest_bits = c.highest_bits;
  auto say = [&r](const std::string& m, bool warning = false) {
    r.messages.push_back({m + "\n", warning});
  };
  auto string_line = [&]() { say(fmt("String: \"%s\"", text)); };
  // Returns a copy of the result as it stands, so messages, flags and labels gathered before the
  // failure remain in it. Only rc tells that the parse failed.
  auto fail = [&r]() {
    r.rc = -1;
    return r;
  };
  const bool positional = !c.position_labels.empty();
  // With position labels an empty group is not skipped here, so its position and label are still
  // checked. Its label is dropped later by `close` if skip_empty is set.
  const bool skip = c.skip_empty && !positional;
  int stored = 0;
  std::vector<Chars> groups = split(tokenize(text), '&');
  for (size_t pos = 0; pos < groups.size(); ++pos) {
    const Chars& g = groups[pos];
    Chars label, value;
    bool has_label = false;
    // A group may hold one '=' at most; an escaped one does not count.
    int eqs = count(g, '=');
    if (eqs > 1) {
      say(fmt("Too many label separators in partial string \"%s\"", raw(g)));
      string_line();
      return fail();
    }
    if (eqs == 1) {
      std::tie(label, value) = cut(g, '=');
      has_label = true;
    } else {
      value = g;
      if (positional) {
        // `pos` counts every group, also empty ones and those with a label of their own. With two
        // position labels, "a&x=b&c" fails at "c", which is position 2.
        if (pos >= c.position_labels.size()) {
          say("Label position " + std::to_string(pos) + " is out of range");
          string_line();
          return fail();
        }
        label = tokenize(c.position_labels[pos]);
        has_label = true;
      }
    }
    bool empty = value.empty();
    // Comes before the label checks, so with skip_empty a group such as "=" is passed over rather
    // than refused for its empty label.
    if (skip && empty) continue;
    std::string domain;
    if (has_label) {
      if (label.empty() || (!positional && bad_label_chars(label))) {
        say(fmt("Label \"%s\" is invalid", raw(label)));
        string_line();
        return fail();
      }
      int colons = count(label, ':');
      if (colons > 1) {
        say(fmt("Label \"%s\" contains an invalid domain.", raw(label)));
        string_line();
        return fail();
      }
      if (colons == 1) {
        auto [d, l] = cut(label, ':');
        if (l.empty()) {
          say(fmt("Label \"%s\" is invalid", raw(label)));
          string_line();
          return fail();
        }
        domain = raw(d);
        label = l;
      }
    } else {
      // Without a label the domain stands before the value. `empty` was taken before this cut, so
      // "d:" is not treated as an empty group: it reaches the empty-value check below and fails.
      int colons = count(value, ':');
      if (colons > 1) {
        say(fmt("Value \"%s\" contains an invalid domain.", raw(value)));
        string_line();
        return fail();
      }
      if (colons == 1) {
        auto [d, v] = cut(value, ':');
        domain = raw(d);
        value = v;
      }
    }
    const std::string label_text = raw(label);
    // A configured domain replaces one written in the string. It is looked up by label, or by the
    // value when there is no label. Recall does not use the domain at all.
    if (c.build) {
      auto it = c.domains.find(has_label ? label_text : raw(value));
      if (it != c.domains.end()) domain = it->second;
    }
    int numeric = -1;
    // The label has lost its domain by now, so "d:size=5" still matches the numeric label "size".
    // The index found also selects the entry in highest_bits, which must be as long as
    // numeric_labels unless it is empty.
    if (has_label) {
      auto it = std::find(c.numeric_labels.begin(), c.numeric_labels.end(), label_text);
      if (it != c.numeric_labels.end()) numeric = static_cast<int>(it - c.numeric_labels.begin());
    }
    Label out;
    out.has_name = has_label;
    out.name = has_label ? label_text : "";
    out.numeric_index = numeric;
    out.highest_bit = numeric >= 0 && !c.highest_bits.empty() ? c.highest_bits[numeric] : 0;
    // Copies `out`, so it has to run after the group's values are added. A group that fails never
    // gets here and leaves no label behind.
    auto close = [&]() {
      if (!c.build && !(c.skip_empty && out.values.empty())) r.labels.push_back(out);
    };
    if (empty) {
      close();
      continue;
    }
    std::vector<Chars> parts = split(value, ',');
    std::vector<std::string> texts;
    for (const Chars& p : parts) texts.push_back(raw(p));
    // A build turns a number n into one flag per set bit of n + 1. For 5 that is 6, binary 110,
    // giving "B02" and "B01" with top bit 2. Adding 1 gives even 0 a flag, "B00". A leading '~' is
    // not a number and fails here.
    if (parts.size() == 1 && c.build && numeric >= 0) {
      int32_t n;
      if (!read_number(texts[0], &n)) {
        say(fmt("Cannot parse value: '%s' is not a valid string", texts[0]), true);
        return fail();
      }
      if (n < 0) {
        say("Found value " + std::to_string(n) +
                " but flags Method does only support numeric values > 0.",
            true);
        return fail();
      }
      uint64_t q = static_cast<uint64_t>(static_cast<uint32_t>(n)) + 1;
      texts.clear();
      int top = -1;
      for (int b = 31; b >= 0; --b) {
        if (!(q >> b & 1)) continue;
        if (top < 0) top = b;
        char name[8];
        std::snprintf(name, sizeof name, "B%02d", b);
        texts.push_back(name);
      }
      // Raises the maximum in the result only; the Config keeps its starting value, which is also
      // what `out.highest_bit` holds.
      if (!r.highest_bits.empty() && top > r.highest_bits[numeric]) r.highest_bits[numeric] = top;
    }
    // Several values are alternatives of one label, so they need a label. For a numeric label a
    // build refuses them, while recall takes exactly two as the bounds of a range.
    if (parts.size() > 1) {
      if (!has_label) {
        char buf[4096];
        std::snprintf(buf, sizeof buf,
                      "Cannot have OR logic in \"%s\" without Label: String \"%s\" is invalid",
                      raw(value).c_str(), text.c_str());
        say(buf);
        return fail();
      }
      if (numeric >= 0) {
        if (c.build) {
          say(fmt("Cannot have aliases in numeric labels. String '%s' is invalid", text), true);
          return fail();
        }
        if (parts.size() != 2) {
          say("Invalid format for numeric query");
          say(fmt("String '%s' has ", text) + std::to_string(parts.size()) +
              " parts but a numeric query may only contain 1 or 2");
          return fail();
        }
      }
    }
    // The values, each possibly negated.
    struct Entry {
      std::string text;
      bool negated;
    };
    std::vector<Entry> entries;
    for (const std::string& t : texts) {
      // Works on raw text, so an escaped `\~` starts with the backslash and is no negation. Just
      // one '~' is removed: "~~a" is the negated value "~a".
      bool neg = !t.empty() && t[0] == '~';
      entries.push_back({neg ? t.substr(1) : t, neg});
    }
    // An unknown name does not fail the parse. It is counted even when report_invalid is off,
    // which silences only the message.
    auto invalid = [&](const std::string& name) {
      if (c.report_invalid) say(fmt("Invalid flag: \"%s\"", name));
      ++r.invalid;
    };
    // Stores n + 1, as the build does, and 0 for a negative n: "5" gives 6 and "-3" gives 0. The
    // addition is unsigned because 2147483647 would overflow; it wraps to the lowest int32.
    // `as_read` is what gets parsed, while text and name keep what was written.
    auto numeric_value = [&](const Entry& e, const std::string& as_read, int cmp, Value* v) {
      int32_t n;
      if (!read_number(as_read, &n)) return false;
      v->text = e.text;
      v->name = flag_name(true, label_text, e.text);
      v->number = n < 0 ? 0 : static_cast<int32_t>(static_cast<uint32_t>(n) + 1);
      v->cmp = cmp;
      return true;
    };
    if (!c.build && numeric >= 0 && entries.size() == 2) {
      // A range: low bound, high bound.
      const Entry& lo = entries[0];
      const Entry& hi = entries[1];
      auto known = c.numeric_ids.find(label_text);
      Value low;
      // A missing low bound is read as 0, so ",9" gets the low number 1 while its text stays
      // empty. A '~' on the low bound swaps the cmp codes 3 and 4 between the bounds; one on the
      // high bound has no effect.
      if (!numeric_value(lo, lo.text.empty() ? "0" : lo.text, lo.negated ? 4 : 3, &low))
        return fail();
      // Reported before the high bound is read, which fixes the order of messages. An unknown
      // label with both bounds counts as two invalid flags, with an open top as one.
      if (known == c.numeric_ids.end()) invalid(low.name);
      bool open_top = hi.text.empty() || hi.text == "unlimited";
      if (open_top) {
        if (known != c.numeric_ids.end()) {
          low.flag = known->second;
          out.values.push_back(low);
          ++stored;
        }
      } else {
        Value high;
        if (!numeric_value(hi, hi.text, lo.negated ? 3 : 4, &high)) return fail();
        if (known == c.numeric_ids.end()) {
          invalid(high.name);
        } else {
          // Both bounds become one Value: the high one, carrying the low one in its range fields.
          // "5,9" gives number 10 with cmp 4 and range_number 6 with range_cmp 3, and adds 1 to
          // `stored`.
          low.flag = high.flag = known->second;
          high.has_range = true;
          high.range_text = low.text;
          high.range_number = low.number;
          high.range_cmp = low.cmp;
          high.conjunction = lo.negated ? 0 : 1;
          out.values.push_back(high);
          ++stored;
        }
      }
      close();
      continue;
    }
    for (const Entry& e : entries) {
      // Refuses a lone "~" as well as the gap in "a,,b", since the '~' is already removed from the
      // text.
      if (e.text.empty() && (entries.size() == 1 || numeric < 0)) {
        say("Empty value found in string");
        string_line();
        return fail();
      }
      if (c.build) {
        r.flags.push_back({domain, has_label ? label_text : "", e.text, e.negated});
        ++stored;
        continue;
      }
      if (numeric >= 0) {
        Value v;
        // The number is parsed before the label is looked up, so text that is no number fails the
        // parse even under an unknown label.
        if (!numeric_value(e, e.text, e.negated ? 2 : 1, &v)) return fail();
        auto known = c.numeric_ids.find(label_text);
        if (known == c.numeric_ids.end()) {
          invalid(v.name);
          continue;
        }
        v.flag = known->second;
        out.values.push_back(v);
        ++stored;
        continue;
      }
      Value v;
      v.text = e.text;
      v.name = flag_name(has_label, label_text, e.text);
      auto known = c.flag_ids.find(v.name);
      if (known == c.flag_ids.end()) {
        invalid(v.name);
        continue;
      }
      // Negation is the bitwise complement, which stays distinct for id 0: 0 becomes -1 and 7
      // becomes -8.
      v.flag = e.negated ? ~known->second : known->second;
      out.values.push_back(v);
      ++stored;
    }
    close();
  }
  // Counts flags entered in a build, where one number may add several, or values resolved in
  // recall, where a range is one. Zero is a success; only -1 is a failure.
  r.rc = stored;
  return r;
}

// Keeps labels and values in their order. Where there is no rangeValue the range fields keep their
// defaults, just as parse leaves them, so both sides describe alike.
std::vector<Label> labels_of(const FlagsRecall& recall) {
  std::vector<Label> out;
  for (const auto& l : recall.labels) {
    Label x;
    x.has_name = l->has_name;
    x.name = l->name;
    x.numeric_index = l->numeric_index;
    x.highest_bit = l->highest_bit;
    for (const auto& v : l->values) {
      Value y;
      y.text = v->text;
      y.name = v->name;
      y.number = v->number;
      y.flag = v->flag;
      y.cmp = v->cmpType;
      y.conjunction = v->conjunction;
      if (v->rangeValue) {
        y.has_range = true;
        y.range_text = v->rangeValue->text;
        y.range_number = v->rangeValue->number;
        y.range_cmp = v->rangeValue->cmpType;
      }
      x.values.push_back(y);
    }
    out.push_back(x);
  }
  return out;
}

// Writes every field, so equal strings mean equal labels in practice. A range 5 to 9 on numeric
// label "size" with index 0, highest bit 3 and id 7 reads `[size #0 hb3:
// {9|size=9|n10|f7|c4|j1|r(5,n6,c3)}]`. A label without a name shows as "-".
std::string describe(const std::vector<Label>& labels) {
  std::string s;
  for (const Label& l : labels) {
    s += "[" + (l.has_name ? l.name : std::string("-")) + " #" + std::to_string(l.numeric_index) +
         " hb" + std::to_string(l.highest_bit) + ":";
    for (const Value& v : l.values) {
      s += " {" + v.text + "|" + v.name + "|n" + std::to_string(v.number) + "|f" +
           std::to_string(v.flag) + "|c" + std::to_string(v.cmp) + "|j" +
           std::to_string(v.conjunction);
      if (v.has_range)
        s += "|r(" + v.range_text + ",n" + std::to_string(v.range_number) + ",c" +
             std::to_string(v.range_cmp) + ")";
      s += "}";
    }
    s += "]";
  }
  return s;
}

// Each name starts with a single id; flag_ids is public, so a test can give a name more of them.
TableLookup::TableLookup(const Config& c) : numeric_ids_(c.numeric_ids), bits_(c.highest_bits) {
  for (const auto& [name, id] : c.flag_ids) flag_ids[name].push_back(id);
  // The strings are copied first and the pointers taken from the copy, so they do not depend on
  // the Config living on. position_store_ must not change afterwards, or positions_ would dangle.
  position_store_ = c.position_labels;
  for (const auto& p : position_store_) positions_.push_back(p.c_str());
  std::vector<const char*> names;
  for (const auto& n : c.numeric_labels) names.push_back(n.c_str());
  if (!names.empty())
    EXPECT_SETUP(
        numeric_.make(static_cast<int>(names.size()), names.data(), 0, 0, AceReporter::null()));
}

// Returns the number of ids; an unknown name gives 0 and an empty vector.
int TableLookup::get_flag_index(const char* name, std::vector<int32_t>* ids) const {
  ids->clear();
  auto it = flag_ids.find(name);
  if (it == flag_ids.end()) return 0;
  *ids = it->second;
  return static_cast<int>(ids->size());
}

// An unknown label returns 0 and leaves *id untouched.
int TableLookup::get_numeric_index(const char* label, int32_t* id) const {
  auto it = numeric_ids_.find(label);
  if (it == numeric_ids_.end()) return 0;
  *id = it->second;
  return 1;
}

// The array handed out belongs to this object and is valid only while it lives.
int TableLookup::get_position_labels(const char* const** labels) const {
  *labels = positions_.empty() ? nullptr : positions_.data();
  return static_cast<int>(positions_.size());
}

namespace {

// `from` must not be empty, since size() - 1 would wrap around.
std::string pick(std::mt19937* rng, const std::vector<std::string>& from) {
  return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(*rng)];
}

bool chance(std::mt19937* rng, int percent) {
  return std::uniform_int_distribution<int>(0, 99)(*rng) < percent;
}

// A name, sometimes with an escaped separator or a blank in it.
std::string name(std::mt19937* rng) {
  static const std::vector<std::string> stems = {"a", "b", "c", "red", "XL", "x y", "Red", "size"};
  static const std::vector<std::string> escapes = {"\\&", "\\=", "\\,", "\\:", "\\~", "\\\\"};
  std::string s = pick(rng, stems);
  // The escape joins two stems, as in `red\&size`, which must come through the parser as one name.
  if (chance(rng, 15)) s += pick(rng, escapes) + pick(rng, stems);
  if (chance(rng, 5)) s = " " + s + "  ";
  return s;
}

// Mixes ordinary numbers with edge cases of read_number: a negative, one above 32 bits that reads
// as 1, and the largest int32, for which adding 1 no longer fits.
std::string number(std::mt19937* rng) {
  static const std::vector<std::string> numbers = {"0",     "1",  "5",          "9",         "20",
                                                   "70000", "-3", "4294967297", "2147483647"};
  return pick(rng, numbers);
}

}  // namespace

// The distributions are implementation-defined, so a seed repeats its strings only with the same
// standard library.
std::string generate(std::mt19937* rng, const std::vector<std::string>& numeric_labels) {
  int groups = std::uniform_int_distribution<int>(1, 5)(*rng);
  std::string s;
  for (int g = 0; g < groups; ++g) {
    if (g) s += '&';
    int kind = std::uniform_int_distribution<int>(0, 7)(*rng);
    std::string neg = chance(rng, 15) ? "~" : "";
    switch (kind) {
      case 0:
        s += neg + name(rng);
        break;  // value alone
      case 1:
        s += name(rng) + ":" + name(rng);
        break;  // domain:value
      case 2:
        s += name(rng) + "=" + neg + name(rng);
        break;  // label=value
      case 3:
        s += name(rng) + ":" + name(rng) + "=" + name(rng);
        break;   // domain:label=value
      case 4: {  // label=v1,v2,...
        s += name(rng) + "=";
        int n = std::uniform_int_distribution<int>(2, 3)(*rng);
        for (int i = 0; i < n; ++i)
          s += (i ? "," : "") + std::string(chance(rng, 15) ? "~" : "") + name(rng);
        break;
      }
      case 5:
      case 6: {  // numeric: a number, a negation, a range
        // Without numeric labels these two kinds fall back to a value alone.
        if (numeric_labels.empty()) {
          s += name(rng);
          break;
        }
        s += pick(rng, numeric_labels) + "=";
        int form = std::uniform_int_distribution<int>(0, 5)(*rng);
        if (form == 0) s += number(rng);
        if (form == 1) s += "~" + number(rng);
        if (form == 2) s += number(rng) + ",";
        if (form == 3) s += "," + number(rng);
        if (form == 4) s += neg + number(rng) + "," + (chance(rng, 20) ? "unlimited" : number(rng));
        // Three parts are more than a numeric label accepts, so this form exercises the refusal.
        if (form == 5) s += number(rng) + "," + number(rng) + "," + number(rng);
        break;
      }
      default:
        s += chance(rng, 50) ? "" : name(rng) + "=";  // empty group or empty value
    }
  }
  return s;
}

std::string mutate(const std::string& text, std::mt19937* rng) {
  std::string s = text;
  int n = std::uniform_int_distribution<int>(1, 3)(*rng);
  static const std::vector<std::string> inserts = {"&",  "&&", "=",  ":",  ",",
                                                   ",,", "~",  "\\", "==", "::"};
  for (int i = 0; i < n; ++i) {
    // The range includes s.size(), so an insert can land at the very end; the erase below clamps
    // the position to the last character.
    size_t at = std::uniform_int_distribution<size_t>(0, s.size())(*rng);
    int what = std::uniform_int_distribution<int>(0, 3)(*rng);
    if (what <= 1) {
      s.insert(at, pick(rng, inserts));
    } else if (what == 2 && !s.empty()) {
      s.erase(std::min(at, s.size() - 1), 1);
    } else {
      // Also reached when an erase was drawn for an empty string. A backslash added here can be
      // followed by another addition in a later round, which it then escapes.
      s += chance(rng, 50) ? "\\" : "&";
    }
  }
  return s;
}

}  // namespace flag_ref
