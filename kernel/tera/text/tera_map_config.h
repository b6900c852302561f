#pragma once
// The builder of a character map: which characters are tokens, which characters take the
// tokens of others, which are special (wildcards, brackets, separators) and which ready-made
// families of mappings apply; `compile` then gives the immutable `TeraMap`. Operations apply
// at once and in call order, so later mappings overwrite earlier ones: set tokens first, then
// map characters onto them.
//
// Two modes, fixed by the character-set name at construction:
//   single-byte  the name has a character table: every entry belongs to one byte value and
//                the family mappings are translated through the table;
//   UTF-8        any other name ("utf-8"): entries below 128 belong to ASCII characters, every
//                other character goes into the Unicode mappings and its UTF-8 lead byte gets
//                the marker TeraMap::kUnicodeLead.
//
// Entries are packed as in `TeraMap` (first token lowest, at most four). A code's canonical
// character (what normalising writes for it) is the character that defined it as a token or
// special, else the first single-byte character that a mapping gives it as its only token.
//
//   TeraMapConfig config("utf-8");
//   config.set_tokens("a-z0-9");
//   config.set_complex_flags("-map_accents -expand_umlauts", rep);
//   std::unique_ptr<TeraMap> map(config.compile());

#include <cstdint>
#include <memory>

#include "kernel/ace/ace_avl.h"

class AceReporter;
class TeraMap;

// Code point to packed token sequence of the characters above ASCII; 0 for absent keys.
class UniMap : public AVLMap<unsigned int> {
 public:
  UniMap() : AVLMap<unsigned int>(0) {}
};

// Throws AceException as each call says (bad token sets, the token limit, long targets, a missing
// map file); the option and file parsers fail by value for what they cannot parse.
class TeraMapConfig {
 public:
  static constexpr int kMaxTokens = 250;

  // Single-byte mode when `charset` names a character table, else UTF-8 mode.
  explicit TeraMapConfig(const char* charset);
  // A configuration for a name a caller gave: null, "", "utf-8" or "utf8" (either case) give
  // UTF-8 mode, a table's name single-byte mode; any other name is refused with the names
  // allowed (null answer). The caller owns it.
  [[nodiscard]] static TeraMapConfig* for_charset(const char* charset);
  ~TeraMapConfig();
  TeraMapConfig(const TeraMapConfig&) = delete;
  TeraMapConfig& operator=(const TeraMapConfig&) = delete;

  bool is_utf8() const { return charset_ == nullptr; }

  // Tokens.
  // Null or empty: the 128 ASCII codes become their own tokens, 128. UTF-8 mode: adds the set
  // as set_utf_tokens, 0. Single-byte mode: clears the map and gives the characters of the set
  // (escapes and ranges, bytes 1..127) codes in ascending byte order; num_tokens. Throws
  // AceException for a backward range or a repeated character, leaving an empty configuration.
  int set_tokens(const char* set);
  // Adds the UTF-8 characters of `set` in the order written ("a-d" a range, a leading or
  // trailing "-" a character); characters that already are tokens are passed over. Throws
  // AceException at the token limit, keeping the tokens added before; 0.
  int set_utf_tokens(const char* set);
  // One token for the code point (a byte value in single-byte mode) unless it already is one.
  // Throws at the token limit; 0.
  int set_uni_token(uint32_t code);
  // The (escaped) character at the start of `text` as a token: its byte value, or in UTF-8 mode
  // the code point of a character beyond ASCII written as itself; 0.
  int add_token(const char* text);

  // Mappings.
  // The characters of `source` take the tokens of `target`. Single-byte mode throws
  // AceException when the target has more than four tokens; 0.
  int set_map(const char* target, const char* source);
  int set_utf_map(const char* target, const char* source);
  // Packed tokens of the characters of `text`, cut to four: then one warning on the default
  // reporter, quoting at most kQuotedBytes of the text and saying how many characters were cut.
  static constexpr int kQuotedBytes = 64;
  uint32_t get_sequence(const char* text) const;
  // Entry of the code point's lead byte, or its Unicode mapping when the lead byte is marked;
  // in single-byte mode the entry of the byte value.
  uint32_t get_uni_mapping(uint32_t code) const;
  int enter_mapping(uint32_t value, int byte);
  // -1 for the value 0.
  [[nodiscard]] int enter_uni_mapping(uint32_t value, uint32_t code);
  // Every entry equal to `old_value` becomes `new_value` (both non-zero).
  void replace_sequence(uint32_t old_value, uint32_t new_value);
  // Pair table of (from, to) code points: `from` takes the tokens of `to`. `rows` -1: up to the
  // row whose from is 0. 0 in single-byte mode, the rows applied in UTF-8 mode.
  int map_table(const int32_t (*table)[2], int rows = -1);
  int map_uni_table(const int32_t (*table)[2], int rows = -1);
  // Expansion table: each character takes the tokens of its expansion (at most four); the
  // number of characters entered.
  int map_expand_table(const int32_t (*table)[3]);
  int map_uni_expand_table(const int32_t (*table)[3]);

  // Families of mappings from the built-in Unicode tables.
  int map_upper();
  int map_lower();
  int deaccentuate();
  int map_spaces();
  int map_whitespaces();
  int map_currency();
  int expand_accents();
  int expand_compat();
  int any_to_latin();
  int expand_umlauts();
  int map_digits();

  // Special characters.
  // "[" 251, "]" 252, "?" 250, "*" 255; only where the entry is 0 unless `override`. The
  // vertical bar always loses its entry; 0.
  int map_glob_chars(bool override);
  // The specials named in `chars`: "!" 254, "*" 255, "?" 250, "[" or "]" both brackets, "|"
  // 253; null: map_glob_chars(false); 0.
  int map_globs(const char* chars);
  // Own characters for the specials; a 0 leaves one out. -1 (nothing changed) for a bracket
  // pair that does not match; nothing for open 0; 0.
  [[nodiscard]] int map_specials(int open, int close, int any_one, int any_seq, int word_sep,
                                 int seg_sep);

  // Options, files and compilation.
  // Applies the flags of an option string ("-map_upper -expand_umlauts") in a fixed order;
  // -1 before any mapping when the string does not parse.
  [[nodiscard]] int set_complex_flags(const char* flags, AceReporter* rep);
  // Applies every "source TAB target" line of a map file; -1 at the first line without TAB
  // (the lines before stay applied). Throws AceException "File not found" when it cannot be
  // opened.
  [[nodiscard]] int parse_map_file(const char* path, AceReporter* rep);
  [[nodiscard]] int parse_map_file_line(const char* line, AceReporter* rep);
  // A new map owned by the caller. Without tokens the configuration first becomes the ASCII
  // identity (mappings made before are dropped).
  TeraMap* compile();
  // Fills an empty `map` from the configuration; 0.
  int compile_map(TeraMap* map) const;
  // Ready-made UTF-8 maps of Latin letters and digits onto which a script is romanised; each
  // built from a configuration of its own, owned by the caller.
  static TeraMap* compile_cyrillic();
  static TeraMap* compile_greek();
  static TeraMap* compile_arabic();
  static TeraMap* compile_hebrew();
  // Han characters onto the first four tokens of their normalised pinyin readings (letters,
  // digits and the signs of the normalised tones); every character of the pinyin table.
  static TeraMap* compile_kanji();

  int32_t num_tokens = 1;
  uint32_t map[256] = {};
  uint32_t tokens[256] = {};
  std::unique_ptr<UniMap> uni_map;

 private:
  // Places `value` for the code point (map entry below 128, else the Unicode mappings with
  // the lead byte marked); with `canonical` a single-token value of a code without canonical
  // character takes a single-byte character as it. In single-byte mode codes are byte values.
  void put(uint32_t code, uint32_t value, bool canonical);
  void set_canonical(uint32_t value, uint32_t c);
  void set_special(int c, int code);
  void clear();
  // get_sequence without the messages; `*cut` counts the characters whose tokens did not fit.
  uint32_t first_tokens(const char* text, int* cut) const;
  // First byte holding the code point in the character table; -1 for none.
  [[nodiscard]] int byte_of(int32_t code) const;
  int map_byte_table(const int32_t (*table)[2], int rows);
  int map_byte_expand_table(const int32_t (*table)[3]);

  const int32_t* charset_ = nullptr;
};
