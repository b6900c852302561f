/*
 * Collects a token set and character mappings, then compiles them into a TeraMap. Entries are
 * packed sequences of up to four token numbers: bytes have theirs in map, characters from 128 up
 * in a UTF-8 configuration have theirs in the tree uni_map, and tokens holds the canonical
 * character of each token. The token set comes first, because a mapping copies the tokens its
 * target has at that moment; a later change to the target does not reach it. For the same reason
 * the order of the families changes the result. compile_map copies the outcome and leaves the
 * configuration usable.
 */
#include "kernel/tera/text/tera_map_config.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_input.h"
#include "kernel/ace/ace_option.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_strbuild.h"
#include "kernel/tera/text/tera_base.h"
#include "kernel/tera/text/tera_charset.h"
#include "kernel/tera/text/tera_map.h"
#include "kernel/tera/text/tera_pinyin_transform.h"
#include "kernel/tera/text/tera_transform.h"
#include "kernel/tera/text/tera_unimap.h"
#include "kernel/tera/text/tera_utf.h"

namespace {

// A packed sequence is a uint32_t with one byte per token, so four is all it can hold.
constexpr int kMaxSequence = 4;

// How many bytes of `text` a message quotes: at most kQuotedBytes, never half a character.
int quoted_length(const char* text) {
  const int len = static_cast<int>(std::strlen(text));
  int shown = std::min(len, TeraMapConfig::kQuotedBytes);
  while (shown > 0 && shown < len && TeraUtf::is_continue(static_cast<unsigned char>(text[shown])))
    --shown;
  return shown;
}

// "..." after a quoted start that is not the whole text.
const char* cut_mark(const char* text, int shown) {
  // When the whole text is quoted, text[shown] is its terminator and no dots are added.
  return text[shown] ? "..." : "";
}

// Appends the tokens of `entry` (up to its first 0 byte) behind the `*n` tokens of `*seq`; false
// when a token did not fit.
bool append_tokens(uint32_t* seq, int* n, uint32_t entry) {
  // With one token 0x05 in *seq, the entry 0x0706 gives 0x070605 and *n = 3. When the room runs
  // out, the tokens that did fit stay in *seq, so a caller that wants all or nothing must discard
  // it.
  for (; entry & 0xFF; entry >>= 8) {
    if (*n == kMaxSequence) return false;
    *seq |= (entry & 0xFF) << (8 * (*n)++);
  }
  return true;
}

bool single_token(uint32_t value) {
  return value != 0 && value < 0x100;
}

// Calls f(code point) for every character of a UTF-8 set: a "-" between two characters is the
// range from behind the previous character to the one after the dash, a leading or trailing
// "-" is a character.
template <class F>
void for_utf_set(const char* set, F&& f) {
  // The set is decoded completely before f is called, so a malformed character throws before
  // anything has been changed.
  std::vector<uint32_t> chars;
  for (const char* p = set; *p;) {
    uint32_t code;
    p += TeraUtf::to_uni(&code, p);
    chars.push_back(code);
  }
  uint32_t prev = 0;
  for (size_t i = 0; i < chars.size(); ++i) {
    if (chars[i] == '-' && i > 0 && i + 1 < chars.size()) {
      uint32_t end = chars[++i];
      // "A-D" has already passed 'A' to f, so the range adds B, C and D. A range that runs
      // backwards adds nothing. The test for 0 ends the loop if c wraps around.
      for (uint32_t c = prev + 1; c <= end && c != 0; ++c) f(c);
      prev = end;
      continue;
    }
    f(chars[i]);
    prev = chars[i];
  }
}

int pair_rows(const int32_t (*table)[2], int rows) {
  // A negative count means the table ends at a row whose first column is 0.
  if (rows >= 0) return rows;
  int n = 0;
  while (table[n][0] != 0) ++n;
  return n;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Life

TeraMapConfig::TeraMapConfig(const char* charset) : charset_(tera_get_charset_map(charset)) {}

TeraMapConfig* TeraMapConfig::for_charset(const char* charset) {
  // Null, an empty name and both spellings of UTF-8 in any case are taken without a lookup. Other
  // names must have a character table, or the call is refused with the list of names. The caller
  // owns the new object.
  const bool utf8 =
      !charset || !*charset || !strcasecmp(charset, "utf-8") || !strcasecmp(charset, "utf8");
  if (utf8 || tera_get_charset_map(charset)) return new TeraMapConfig(charset);
  std::string names = "utf-8";
  for (const char* const* name = tera_all_charsets(); *name; ++name)
    names += std::string(", ") + *name;
  (void)ACE_REFUSE(-1, "Unknown character set '%.64s': the names allowed are %s", charset,
                   names.c_str());
  return nullptr;
}

TeraMapConfig::~TeraMapConfig() = default;

void TeraMapConfig::clear() {
  memset(map, 0, sizeof map);
  memset(tokens, 0, sizeof tokens);
  // Token 0 ends a token string and cannot stand for a character, so the numbering begins at 1.
  // uni_map is not touched here.
  num_tokens = 1;
}

// ---------------------------------------------------------------------------------------------
// Tokens

int TeraMapConfig::set_tokens(const char* set) {
  // The default for a missing set comes before the UTF-8 branch, so both kinds of configuration
  // get the 128 ASCII codes as their own tokens, with code 0 mapped to 0.
  if (!set || !*set) {
    clear();
    for (int i = 0; i < 128; ++i) map[i] = tokens[i] = static_cast<uint32_t>(i);
    num_tokens = 128;
    return 128;
  }
  if (is_utf8()) return set_utf_tokens(set);
  clear();
  std::string chars;
  if (tera_expand_set(set, &chars) < 0) {
    const int shown = quoted_length(set);
    throw AceException("Error in token set\n", "Token Set: %.*s%s", shown, set,
                       cut_mark(set, shown));
  }
  bool seen[128] = {};
  for (char ch : chars) {
    auto c = static_cast<unsigned char>(ch);
    if (seen[c]) throw AceException("Error in token set\n", "Double Token: %c", c);
    seen[c] = true;
  }
  // Tokens are numbered in byte order, whatever the order in the set: "ba" gives 'a' token 1 and
  // 'b' token 2, and the result is 3 because token 0 counts.
  for (int c = 1; c < 128; ++c) {
    if (!seen[c]) continue;
    tokens[num_tokens] = static_cast<uint32_t>(c);
    map[c] = static_cast<uint32_t>(num_tokens++);
  }
  tokens[num_tokens] = 0;
  return num_tokens;
}

// Unlike the single-byte branch of set_tokens, this adds to the tokens already there and numbers
// new ones in the order of the set. It returns 0, not the number of tokens.
int TeraMapConfig::set_utf_tokens(const char* set) {
  if (set) for_utf_set(set, [this](uint32_t c) { set_uni_token(c); });
  return 0;
}

int TeraMapConfig::set_uni_token(uint32_t code) {
  // Ordinary tokens end at 249, since the codes from 250 up belong to the special characters.
  if (num_tokens >= kMaxTokens)
    throw AceException("Cannot set any more tokens. Maximal number of tokens is 250");
  if (code == 0) return 0;
  uint32_t e = get_uni_mapping(code);
  // A character that is already canonical for its token keeps it, so repeating it in a set costs
  // nothing. One that was folded onto another character's token fails this test and gets a token
  // of its own.
  if (single_token(e) && tokens[e] == code) return 0;
  put(code, static_cast<uint32_t>(num_tokens), false);
  tokens[num_tokens++] = code;
  tokens[num_tokens] = 0;
  return 0;
}

int TeraMapConfig::add_token(const char* text) {
  if (!text) return 0;
  // In a UTF-8 map a character beyond ASCII is its code point, not its lead byte (to_uni
  // throws on a malformed one).
  if (is_utf8() && static_cast<unsigned char>(*text) >= 0xC0) {
    uint32_t code = 0;
    TeraUtf::to_uni(&code, text);
    return set_uni_token(code);
  }
  const char* p = text;
  return set_uni_token(static_cast<unsigned char>(strtochar(&p)));
}

// ---------------------------------------------------------------------------------------------
// Mappings

void TeraMapConfig::set_canonical(uint32_t value, uint32_t c) {
  // The first canonical character wins: if token 1 stands for 'A', mapping 'a' to 1 leaves it so.
  // Longer sequences and special characters have no single token to name and change nothing.
  if (single_token(value) && tokens[value] == 0) tokens[value] = c;
}

void TeraMapConfig::put(uint32_t code, uint32_t value, bool canonical) {
  // Single-byte texts have no lead bytes: a mark there would make the map read them as UTF-8.
  if (!is_utf8() && code >= 256) return;
  // Bytes go into the table directly. In UTF-8 a code from 128 up goes into the tree, and its lead
  // byte gets the marker that makes a scan decode the character: 0xE4 marks C3. `canonical` has an
  // effect just for codes stored in the table.
  if (code < 128 || !is_utf8()) {
    map[code] = value;
    if (canonical) set_canonical(value, code);
    return;
  }
  map[TeraUtf::get_first(code) & 0xFF] = TeraMap::kUnicodeLead;
  if (!uni_map) uni_map = std::make_unique<UniMap>();
  (*uni_map)[code] = value;
}

uint32_t TeraMapConfig::get_uni_mapping(uint32_t code) const {
  if (!is_utf8()) return code < 256 ? map[code] : 0;
  // Follows the path of a scan: without the marker the entry of the lead byte holds for the
  // character, and the tree is asked only behind a marker. 0 means no token.
  uint32_t e = map[TeraUtf::get_first(code) & 0xFF];
  if (e != TeraMap::kUnicodeLead) return e;
  return uni_map ? uni_map->get(code) : 0;
}

uint32_t TeraMapConfig::get_sequence(const char* text) const {
  int cut;
  uint32_t seq = first_tokens(text, &cut);
  if (cut > 0) {
    // One warning per call, quoting a bounded start of the text: a long text cut once per
    // character would say its whole length squared.
    const int shown = quoted_length(text);
    AceReporter::use_default()->ev_wprintf(
        "Substitution sequences is longer than 4 characters:%.*s%s (the first 4 tokens kept, %d "
        "characters cut)\n",
        shown, text, cut_mark(text, shown), cut);
  }
  return seq;
}

// Packs the tokens of the characters of `text` and counts in *cut those that did not fit. With one
// token per letter "abcdef" gives the tokens of "abcd" and *cut = 2. Characters without token take
// no room and are not counted. Null reads as empty. Nothing is reported, which leaves that choice
// to the caller.
uint32_t TeraMapConfig::first_tokens(const char* text, int* cut) const {
  uint32_t seq = 0;
  int n = 0;
  *cut = 0;
  for (const char* p = text ? text : ""; *p;) {
    uint32_t entry;
    if (is_utf8()) {
      uint32_t code;
      p += TeraUtf::to_uni(&code, p);
      entry = get_uni_mapping(code);
    } else {
      entry = map[static_cast<unsigned char>(*p++)];
    }
    if (!append_tokens(&seq, &n, entry)) ++*cut;
  }
  return seq;
}

// Gives all characters of `source` the token sequence of `target`. The sequence is complete before
// an entry is written, so a too long target throws with the map unchanged, and characters that
// occur on both sides do no harm.
int TeraMapConfig::set_map(const char* target, const char* source) {
  if (is_utf8()) return set_utf_map(target, source);
  uint32_t seq = 0;
  int n = 0;
  for (const char* p = target ? target : ""; *p; ++p)
    if (!append_tokens(&seq, &n, map[static_cast<unsigned char>(*p)])) {
      const int shown = quoted_length(target);
      throw AceException("Error in token mapping\n", "Sequence too long: %.*s%s", shown, target,
                         cut_mark(target, shown));
    }
  std::string chars;
  if (tera_expand_set(source ? source : "", &chars) <= 0) return 0;
  // seq may be 0 here: a target without tokens takes the tokens of the source characters away.
  // set_utf_map ignores such a target.
  for (char ch : chars) map[static_cast<unsigned char>(ch)] = seq;
  // A single token without canonical character takes the first character of the expanded source;
  // the others are just mapped to it.
  if (n == 1) set_canonical(seq, static_cast<unsigned char>(chars[0]));
  return 0;
}

int TeraMapConfig::set_utf_map(const char* target, const char* source) {
  uint32_t seq = get_sequence(target);
  if (seq == 0 || !source) return 0;
  for_utf_set(source, [this, seq](uint32_t c) { put(c, seq, true); });
  return 0;
}

int TeraMapConfig::enter_mapping(uint32_t value, int byte) {
  // The value is stored as given, 0 included, whereas enter_uni_mapping refuses 0 with -1.
  map[byte & 0xFF] = value;
  set_canonical(value, static_cast<uint32_t>(byte & 0xFF));
  return 0;
}

int TeraMapConfig::enter_uni_mapping(uint32_t value, uint32_t code) {
  if (value == 0) return -1;
  put(code, value, true);
  return 0;
}

void TeraMapConfig::replace_sequence(uint32_t old_value, uint32_t new_value) {
  if (!old_value || !new_value) return;
  // Whole entries are compared: replacing 5 changes the entry 0x05 but not the sequence 0x0605,
  // which merely contains it.
  for (uint32_t& e : map)
    if (e == old_value) e = new_value;
  if (!uni_map) return;
  // The keys are gathered first and written afterwards, so the tree is not changed while for_each
  // walks it.
  std::vector<long long> keys;
  uni_map->for_each([&keys, old_value](long long code, unsigned int v) {
    if (v == old_value) keys.push_back(code);
    return 0;
  });
  for (long long code : keys) (*uni_map)[code] = new_value;
}

// Searches the character table backwards, from code point to byte. If several bytes stand for the
// same code, the lowest is returned.
int TeraMapConfig::byte_of(int32_t code) const {
  for (int b = 0; b < 256; ++b)
    if (charset_[b] == code) return b;
  return -1;
}

int TeraMapConfig::map_table(const int32_t (*table)[2], int rows) {
  if (is_utf8()) return map_uni_table(table, rows);
  return map_byte_table(table, rows);
}

int TeraMapConfig::map_byte_table(const int32_t (*table)[2], int rows) {
  rows = pair_rows(table, rows);
  for (int b = 0; b < 256; ++b) {
    int32_t code = charset_[b];
    // A negative code marks a byte that has no character in this set.
    if (code < 0) continue;
    int32_t to = tera_uni_map_search(code, table, rows);
    if (to == 0 || to == code) continue;
    int from = byte_of(to);
    // Copies what the target byte holds now: with a table from lower to upper case 'a' gets the
    // entry of 'A'. A target missing from the character set leaves the byte alone, but one that is
    // present without token passes on its 0.
    if (from >= 0) map[b] = map[from];
  }
  return 0;
}

int TeraMapConfig::map_uni_table(const int32_t (*table)[2], int rows) {
  rows = pair_rows(table, rows);
  int applied = 0;
  for (int i = 0; i < rows; ++i) {
    if (table[i][0] <= 0 || table[i][1] <= 0) continue;
    uint32_t e = get_uni_mapping(static_cast<uint32_t>(table[i][1]));
    // Unlike the byte version, a target without token leaves the source as it was. Rows are
    // applied in table order, so a row sees what earlier rows have mapped.
    if (e == 0) continue;
    put(static_cast<uint32_t>(table[i][0]), e, true);
    ++applied;
  }
  return applied;
}

int TeraMapConfig::map_expand_table(const int32_t (*table)[3]) {
  if (is_utf8()) return map_uni_expand_table(table);
  return map_byte_expand_table(table);
}

int TeraMapConfig::map_byte_expand_table(const int32_t (*table)[3]) {
  int entered = 0;
  for (int b = 0; b < 256; ++b) {
    int32_t code = charset_[b];
    if (code <= 0) continue;
    int row = tera_expand_search(table, code);
    if (row < 0) continue;
    int32_t parts[kTeraMaxExpansion];
    int n = tera_expand_map(table, row, parts, -1);
    uint32_t seq = 0;
    int len = 0;
    bool fits = true;
    for (int k = 0; k < n && fits; ++k) {
      int from = byte_of(parts[k]);
      // A part that the character set lacks is left out, and the remaining parts still form the
      // sequence.
      if (from >= 0) fits = append_tokens(&seq, &len, map[from]);
    }
    // A sequence that does not fit is given up entirely and the byte keeps its entry.
    // map_uni_expand_table keeps the first four tokens instead.
    if (!fits || seq == 0) continue;
    map[b] = seq;
    ++entered;
  }
  return entered;
}

int TeraMapConfig::map_uni_expand_table(const int32_t (*table)[3]) {
  int entered = 0;
  for (int row = 0; table[row][0] != 0; ++row) {
    // A first column of 0 ends the table; rows with a negative one are passed over.
    if (table[row][0] < 0) continue;
    int32_t parts[kTeraMaxExpansion];
    int n = tera_expand_map(table, row, parts, -1);
    uint32_t seq = 0;
    int len = 0;
    for (int k = 0; k < n; ++k)
      if (parts[k] > 0 &&
          !append_tokens(&seq, &len, get_uni_mapping(static_cast<uint32_t>(parts[k]))))
        break;
    // None of the parts has a token yet, so an existing mapping is kept. A later call can succeed
    // once other families have given the parts tokens.
    if (seq == 0) continue;
    put(static_cast<uint32_t>(table[row][0]), seq, true);
    ++entered;
  }
  return entered;
}

// ---------------------------------------------------------------------------------------------
// Families

int TeraMapConfig::map_upper() {
  return map_table(tera_lower_to_upper_map);
}

int TeraMapConfig::map_lower() {
  return map_table(tera_upper_to_lower_map);
}

int TeraMapConfig::deaccentuate() {
  return map_table(tera_deaccentuate_map);
}

int TeraMapConfig::map_spaces() {
  return map_table(tera_spaces_map);
}

int TeraMapConfig::map_whitespaces() {
  return map_table(tera_whitespace_map);
}

int TeraMapConfig::map_currency() {
  map_table(tera_currency_map);
  return 0;
}

int TeraMapConfig::expand_accents() {
  return map_table(tera_combined_to_spaced_map, kTeraCombinedToSpacedRows) +
         map_expand_table(tera_expand_accent_map);
}

int TeraMapConfig::expand_compat() {
  return map_expand_table(tera_expand_compatibility_map);
}

int TeraMapConfig::any_to_latin() {
  return map_expand_table(tera_translit_cyrillic_to_latin) +
         map_expand_table(tera_translit_greek_to_latin) +
         map_expand_table(tera_translit_arabic_to_latin) +
         map_expand_table(tera_translit_hebrew_to_latin);
}

int TeraMapConfig::expand_umlauts() {
  static const struct {
    uint32_t code;
    const char* letters;
  } rows[] = {{0xC4, "Ae"}, {0xD6, "Oe"}, {0xDC, "Ue"}, {0xE4, "ae"},
              {0xF6, "oe"}, {0xFC, "ue"}, {0xDF, "ss"}, {0x1E9E, "SS"}};
  for (const auto& row : rows) {
    // The letters are read through the current mappings. With 'A' as token 1 and 'e' folded onto
    // the token 5 of 'E', 0xC4 becomes 0x0501. A UTF-8 map skips an empty sequence, a byte map
    // stores it.
    uint32_t seq = get_sequence(row.letters);
    if (is_utf8()) {
      if (seq) put(row.code, seq, false);
    } else if (row.code < 256) {
      // Latin-1 positions, whatever the character table says.
      map[row.code] = seq;
      set_canonical(seq, row.code);
    }
  }
  return 0;
}

int TeraMapConfig::map_digits() {
  static const char* const rows[][2] = {{"0", "Oo"}, {"1", "IilL"}, {"2", "zZ"}, {"5", "Ss"},
                                        {"6", "Gb"}, {"8", "B"},    {"9", "g"}};
  // The letters lose tokens of their own: 'O' and 'o' become equal to '0'. A digit without token
  // leaves its letters alone. All characters here are ASCII, so the UTF-8 routine serves
  // single-byte sets too.
  for (const auto& row : rows) set_utf_map(row[0], row[1]);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Special characters

void TeraMapConfig::set_special(int c, int code) {
  // The code sits in the second byte and the low byte stays 0, which tells a scan that this is no
  // ordinary token: '?' with 250 is stored as 0xFA00. tokens[250] then names '?' for the way back.
  map[c & 0xFF] = static_cast<uint32_t>(code) << 8;
  tokens[code] = static_cast<uint32_t>(c & 0xFF);
}

int TeraMapConfig::map_glob_chars(bool override) {
  static const struct {
    char c;
    int code;
  } globs[] = {{'[', 251}, {']', 252}, {'?', 250}, {'*', 255}};
  for (const auto& g : globs)
    if (override || map[static_cast<unsigned char>(g.c)] == 0) set_special(g.c, g.code);
  map[static_cast<unsigned char>('|')] = 0;
  return 0;
}

int TeraMapConfig::map_globs(const char* chars) {
  // Null asks for the default characters and spares those with an entry. An explicit list replaces
  // whatever entry its characters had.
  if (!chars) return map_glob_chars(false);
  for (const char* p = chars; *p; ++p) {
    switch (*p) {
      case '!':
        set_special('!', 254);
        break;
      case '*':
        set_special('*', 255);
        break;
      case '?':
        set_special('?', 250);
        break;
      case '[':
      case ']':
        // Either bracket enters both, since a group needs its opening and its closing.
        set_special('[', 251);
        set_special(']', 252);
        break;
      case '|':
        set_special('|', 253);
        break;
      default:
        break;
    }
  }
  return 0;
}

int TeraMapConfig::map_specials(int open, int close, int any_one, int any_seq, int word_sep,
                                int seg_sep) {
  // Without an opening character nothing is set, not even the other codes, and the call counts as
  // successful.
  if (!open) return 0;
  static const char pairs[][2] = {{'(', ')'}, {'{', '}'}, {'[', ']'}};
  int partner = 0;
  for (const auto& p : pairs)
    if (open == p[0]) partner = p[1];
  // A known bracket supplies its partner when `close` is 0 and accepts no other: '(' alone gives
  // ')', '(' with '}' fails. An opening such as '<' needs `close` spelled out. The checks precede
  // the first set_special, so -1 leaves the map unchanged.
  if (partner) {
    if (!close) close = partner;
    if (close != partner) return -1;
  } else if (!close) {
    return -1;
  }
  set_special(open, 251);
  set_special(close, 252);
  const int more[][2] = {{any_one, 250}, {any_seq, 255}, {word_sep, 253}, {seg_sep, 254}};
  for (const auto& m : more)
    if (m[0]) set_special(m[0], m[1]);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Options, files, compilation

int TeraMapConfig::set_complex_flags(const char* flags, AceReporter* rep) {
  static const char* const kFlags[][2] = {
      {"map_upper", "Map characters to their corresponding upper case version if exists"},
      {"map_spaces", "Map the four characters backslash, slash, hyphen and underscore to blank"},
      {"map_whitespaces", "Map control characters and whitespaces to blank"},
      {"alpha_to_digits", "Add some OCR-relevant mappings"},
      {"expand_compatibility", "Map composed characters to their single components"},
      {"map_accents", "Map diacritic characters to their equivalent, non-accented character"},
      {"expand_accents",
       "Map characters with accents to a single character followed by up to three accents"},
      {"any_to_latin",
       "Map characters of Arabic, Cyrillic, Greek or Hebrew scripts to Latin characters"},
      {"expand_umlauts", "Map German umlauts to an expanded sequence"},
  };
  AceOptionsParser parser;
  for (const auto& f : kFlags) parser.add_flag_option(f[0], f[1]);
  int rc = parser.parse(flags, rep);
  // Parsing ends before the first family runs, so a bad flag string changes no mapping.
  if (rc < 0) return ACE_ERROR("parser.parse(complex_flags, rep)", rc, -1);
  // A fixed order, whatever the order of the string: later families see the tokens that
  // earlier ones gave, and compatibility forms are expanded again after romanising.
  using Step = int (TeraMapConfig::*)();
  static const struct {
    const char* flag;
    Step step;
  } kOrder[] = {{"map_upper", &TeraMapConfig::map_upper},
                {"map_spaces", &TeraMapConfig::map_spaces},
                {"map_whitespaces", &TeraMapConfig::map_whitespaces},
                {"alpha_to_digits", &TeraMapConfig::map_digits},
                {"expand_compatibility", &TeraMapConfig::expand_compat},
                {"map_accents", &TeraMapConfig::deaccentuate},
                {"expand_accents", &TeraMapConfig::expand_accents},
                {"any_to_latin", &TeraMapConfig::any_to_latin},
                {"expand_compatibility", &TeraMapConfig::expand_compat},
                {"expand_umlauts", &TeraMapConfig::expand_umlauts}};
  // The table may name a family twice; one flag then triggers both steps, each at its own place in
  // the order.
  for (const auto& s : kOrder)
    if (parser.get_bool_value(s.flag)) (this->*s.step)();
  return 0;
}

int TeraMapConfig::parse_map_file_line(const char* line, AceReporter* rep) {
  const char* tab = line ? strchr(line, '\t') : nullptr;
  if (!tab) {
    AceReporter::of(rep)->ev_wprintf(
        "Bad formatted line in mapping file, expect lines to be tab separated from to pairs");
    return -1;
  }
  // The line reads source, tab, target, and text behind a second tab is ignored. set_map takes the
  // target first, so "a<tab>A" gives 'a' the tokens of 'A'.
  std::string source(line, tab);
  const char* target = tab + 1;
  const char* end = strchr(target, '\t');
  std::string to = end ? std::string(target, end) : std::string(target);
  return set_map(to.c_str(), source.c_str());
}

int TeraMapConfig::parse_map_file(const char* path, AceReporter* rep) {
  AceInput input(path, 100000, 1);
  char* line;
  long long number;
  while (input.read_line(&line, &number) >= 0) {
    if (!line || !*line) continue;
    int rc = parse_map_file_line(line, rep);
    // The first bad line ends the reading. Mappings from the lines before it stay in effect.
    if (rc < 0) return ACE_ERROR("parse_map_file_line(line, rep)", rc, -1);
  }
  return 0;
}

TeraMap* TeraMapConfig::compile() {
  // Nothing but token 0 exists, so the ASCII default is filled in. Unicode mappings are dropped
  // first because there are no tokens they could refer to. compile_map does no such thing: called
  // directly it compiles the empty set.
  if (num_tokens <= 1) {
    uni_map.reset();
    set_tokens(nullptr);
  }
  auto* result = new TeraMap();
  compile_map(result);
  return result;
}

int TeraMapConfig::compile_map(TeraMap* out) const {
  // Unicode mappings left in a used map would survive a configuration without any.
  out->clean();
  // Must follow clean, which sets the count to 1.
  out->num_tokens = num_tokens;
  memcpy(out->token_map, map, sizeof map);
  memcpy(out->token_list, tokens, sizeof tokens);
  std::vector<uint32_t> codes, values;
  if (uni_map)
    uni_map->for_each([&](long long code, unsigned int value) {
      // An entry of 0 says the same as a missing one, since a failed lookup also gives 0, so it
      // takes no slot.
      if (value) {
        codes.push_back(static_cast<uint32_t>(code));
        values.push_back(value);
      }
      return 0;
    });
  // The tree hands the codes out ascending, the one order the mappings refuse nothing in.
  if (!codes.empty())
    (void)out->set_uni_mappings(static_cast<int>(codes.size()), codes.data(), values.data());
  return 0;
}

namespace {

// Latin capitals and digits with lower case, compatibility forms and accents folded onto them,
// then the script's romanisation; `tail` runs after the romanisation.
TeraMap* compile_script(const int32_t (*translit)[3], bool accents, int tail) {
  TeraMapConfig config("utf-8");
  config.set_tokens("A-Z0-9");
  // Lower case comes first so that the later tables, whose parts may be small letters, find tokens
  // for them. The romanisation follows the other families for the same reason. A `tail` then
  // expands forms again whose parts got their tokens from the romanisation.
  config.map_upper();
  config.expand_compat();
  if (accents)
    config.expand_accents();
  else
    config.deaccentuate();
  config.map_expand_table(translit);
  if (tail >= 1) config.expand_compat();
  if (tail >= 2) config.expand_accents();
  auto* map = new TeraMap();
  config.compile_map(map);
  return map;
}

}  // namespace

TeraMap* TeraMapConfig::compile_cyrillic() {
  return compile_script(tera_translit_cyrillic_to_latin, false, 0);
}

TeraMap* TeraMapConfig::compile_greek() {
  return compile_script(tera_translit_greek_to_latin, true, 0);
}

TeraMap* TeraMapConfig::compile_arabic() {
  return compile_script(tera_translit_arabic_to_latin, true, 1);
}

TeraMap* TeraMapConfig::compile_hebrew() {
  return compile_script(tera_translit_hebrew_to_latin, true, 2);
}

TeraMap* TeraMapConfig::compile_kanji() {
  TeraMapConfig config("utf-8");
  config.set_tokens("a-zA-Z0-9\\<>{}^#~");
  std::unique_ptr<TeraTransform> norm = TeraTransform::factory_owned("norm_pinyin");
  if (!norm)
    return ace_error(__FILE__, __LINE__, "TeraTransform::factory(\"norm_pinyin\")", -1, nullptr);
  const ConvertMap* table = get_uni_pinyin_map();
  // Reads the tokens of each character from its normalised reading. Letters of both cases have
  // tokens of their own in this map, and a reading without tokens leaves its character unmapped.
  for (int i = 0; i < tera_pinyin_rows; ++i) {
    // A new arena in each round holds the text of one row, so the texts do not pile up over the
    // table.
    AceAttach arena;
    const char* text = norm->code(table[i].text, &arena);
    // Readings of more than four tokens are cut silently: thousands of messages would flood
    // the host's output.
    int cut;
    uint32_t seq = config.first_tokens(text, &cut);
    // enter_uni_mapping refuses nothing but 0, which is excluded here, so its result can be
    // ignored.
    if (seq != 0) (void)config.enter_uni_mapping(seq, static_cast<uint32_t>(table[i].code));
  }
  auto* map = new TeraMap();
  config.compile_map(map);
  return map;
}
