#pragma once
// The character-to-token map: decides which characters count as equal for searching and turns
// UTF-8 (or single-byte) text into token strings through the tokeniser `TeraScan`. Built once
// (by the configuration, a copy, or read from its owner's file), then read-only and shared by
// any number of threads; every conversion runs a scanner of its own on the caller's stack.
//
// A `token_map` entry is four bytes, b0 lowest:
//   0                      the byte has no token and is skipped;
//   b0 != 0                up to four tokens b0 b1 b2 b3, ended by the first 0 byte;
//   b0 = 0, b1 != 0        a special character with code b1 (250..255);
//   b0 = b1 = 0, rest != 0 the UTF-8 lead byte of characters with Unicode mappings
//                          (kUnicodeLead): the whole character is decoded and looked up.

#include <cstddef>
#include <cstdint>

#include "kernel/ace/ace_owned_array.h"
#include "kernel/ace/ace_wrap.h"
#include "kernel/tera/text/tera_uni_index.h"

class AceAttach;
class AceFile;
class AceReporter;
class TeraMapConfig;

// Throws: `read` throws AceException for a short or corrupt block, conversions pass on the
// AceException of a character beyond U+1FFFFF; the rest fails by value.
class TeraMap : public AceWrap {
 public:
  static constexpr uint32_t kUnicodeLead = 0xFFFF0000;

  // Empty map: no tokens.
  TeraMap();
  // Identity map (every byte its own token, 256 tokens); `no_space` leaves the blank out.
  explicit TeraMap(bool no_space);
  // Copy of `other`; the identity map for null.
  explicit TeraMap(const TeraMap* other);
  // A bare null is the copy of no map: the identity map.
  explicit TeraMap(std::nullptr_t) : TeraMap(static_cast<const TeraMap*>(nullptr)) {}
  // Compiled from a configuration (an empty map for null).
  explicit TeraMap(const TeraMapConfig* config);
  ~TeraMap() override;
  TeraMap(const TeraMap&) = delete;
  TeraMap& operator=(const TeraMap&) = delete;

  // The process-wide identity maps, with and without the blank. Never change or delete them.
  static const TeraMap* get_ident_map();
  static const TeraMap* get_nospace_map();

  // Replaces the contents by a copy of `other` (only cleans for null); 0.
  int copy(const TeraMap* other);
  // Frees the Unicode mappings and sets num_tokens to 1; the tables stay; 0.
  int clean();
  // Installs the Unicode mappings: `codes` strictly ascending, `values` their packed token
  // sequences. Replaces earlier mappings; 0, or -1 for codes out of order.
  [[nodiscard]] int set_uni_mappings(int n, const uint32_t* codes, const uint32_t* values);

  // Lookup.
  // Packed tokens of a code point with a Unicode mapping; 0 for none.
  uint32_t map_unicode(uint32_t code) const {
    int slot = uni_index.get_key(code);
    return slot < 0 ? 0 : uni_tokens[slot];
  }
  uint32_t map_any_char(uint32_t code) const;
  uint32_t get_uni_mapping(uint32_t code) const;
  // Writes the UTF-8 text of the token's canonical character; its length.
  int token2utf(int token, char* out) const;
  // First byte 32..126 (124 excepted) without entry, a free separator; -1 for none.
  [[nodiscard]] int get_unmapped() const;
  bool has_uni_mappings() const { return uni_index.size() > 0; }
  // True when texts are read as UTF-8 (Unicode mappings, or a lead byte carries the marker),
  // so that cuts must fall on character starts.
  bool is_utf8() const;

  // Conversions; `no_glob` drops the special characters like characters without token.
  // Token string in the arena; null for null text.
  unsigned char* convert(const char* text, bool no_glob, AceAttach* arena) const;
  // At most n-1 tokens and a terminator into `buffer`; the number written.
  int convert(const char* text, unsigned char* buffer, int n, bool no_glob) const;
  // Text of the canonical characters of the tokens.
  char* convert_reverse(const unsigned char* tokens, AceAttach* arena) const;
  // The same in two steps, for callers that place many texts in one block: the bytes the text
  // takes with its terminator, and the text written to `out` (that many bytes); `out`.
  int64_t reverse_size(const unsigned char* tokens) const;
  char* write_reverse(const unsigned char* tokens, char* out) const;
  // The text written with the canonical character of each of its tokens.
  char* normalize(const char* text, bool no_glob, AceAttach* arena) const;
  bool is_normalized(const char* text) const;
  int tok_len(const char* text, bool no_glob) const;
  [[nodiscard]] int alt_len(const char* text, bool no_glob) const;
  // Printed form: token count, tokens, and every mapping that is not the identity; 0.
  int print(AceReporter* reporter) const;

  // The map's block inside its owner's file (no tag of its own): num_tokens, the two tables,
  // the Unicode index and uni_tokens. A map read from a mapped file uses the file's memory for
  // the index and uni_tokens and must not outlive the mapping. `read` throws AceException for
  // a short or corrupt block and leaves the map as a new empty map (no pointer into the file
  // is kept), whatever the opening.
  [[nodiscard]] int read(AceFile* file) override;
  [[nodiscard]] int save(AceFile* file) const override;

  // Comparing, locating and cutting text as the search sees it.
  // Token order of two texts; 250 on either side matches. -1 / 0 / 1 at an end, else the
  // difference of the first mismatching tokens.
  int compare(const char* a, const char* b, bool no_glob) const;
  // The same with `a` a ready token string (only its 250 matches anything).
  int compare(const unsigned char* a, const char* b, bool no_glob) const;
  // Byte comparison without a map.
  static int compare_static(const TeraMap* map, const char* a, const char* b, bool no_glob);
  bool strings_are_equal(const char* a, const char* b) const;
  // 1 when the text matches the pattern position by position (250 any token, a group any
  // member), 0 when not, -1 for a pattern ending inside a group.
  [[nodiscard]] int is_equal(const char* text, const char* pattern) const;
  // 64-bit key ordering texts by their leading tokens; 0 for null or empty.
  uint64_t sort_key(const char* text, bool no_glob) const;
  int contains(const char* needle, const char* haystack, bool no_glob) const;
  // Token offsets of the pattern's tokens inside the text's; their length, or 0 and -1 / -1.
  int localize(const char* text, const char* pattern, int* start, int* end) const;
  int localize_prefix(const char* text, const char* prefix) const;
  int localize_suffix(const char* text, const char* suffix) const;
  // Just behind the character of the n-th token.
  const char* find(const char* text, int n) const;
  // The first token boundary at or behind `p`.
  const char* find(const char* text, const char* p) const;
  // Splits at the boundaries after f and after e tokens; with `flag` the characters without
  // token at both cuts go to the middle, else those at the first cut go to the prefix.
  int cut(const char* text, int f, int e, AceAttach* arena, char** prefix, char** middle,
          char** rest, bool flag) const;
  // Behind the first n positions of a token string (253 and 255 take none); null for an
  // unterminated group.
  [[nodiscard]] static unsigned char* get_pos(unsigned char* tokens, int n);
  // Cuts a token string in place to its positions f..e; null for an unterminated group.
  [[nodiscard]] static unsigned char* cut_token(unsigned char* tokens, int f, int e);
  // Splits where the tokens equal the separator's token; -1 when it has none.
  [[nodiscard]] int decompose(const char* text, char** parts, int n, char sep, bool lead,
                              bool trail, bool quotes, AceAttach* arena,
                              AceReporter* reporter) const;
  // At most n-1 tokens into `tokens`, word starts marked in `marks`; the number of tokens.
  int convert_sep(const char* text, unsigned char* tokens, int n, char sep, unsigned char* marks,
                  bool no_glob) const;

  // Token codes in use, code 0 included.
  int32_t num_tokens = 0;
  uint32_t token_map[256] = {};
  // Per token its canonical character (a code point); 250..255 the special characters.
  uint32_t token_list[256] = {};
  TeraUniIndex uni_index;
  AceOwnedArray<uint32_t> uni_tokens;
  // uni_tokens lies in a mapped file and is not freed here.
  bool uni_mapped() const { return uni_tokens.borrowed(); }

 private:
  [[nodiscard]] int read_block(AceFile* file);
  // Back to the state of a new empty map: no tokens, zeroed tables, no Unicode part.
  void reset();
};

// Walks a text through a map one token at a time. Owns nothing: the map and the text must
// outlive it. Tokens of a character that maps to several are pending, next in the low byte.
// Throws: the constructor for a null map; malformed UTF-8 is reported and ends the text.
class TeraScan {
 public:
  // Throws AceException "no map specified!" for a null map.
  TeraScan(const TeraMap* map, const char* text, bool no_glob);

  // The next token, 0 at the end (and at a malformed UTF-8 character, which is reported).
  // Inline for the common case: nothing pending and a byte that maps to tokens.
  int get_next_token(bool warn = false) {
    if (!pending) {
      uint32_t e = map->token_map[static_cast<unsigned char>(*cursor)];
      if (e & 0xFF) {
        ++cursor;
        pending = e >> 8;
        return static_cast<int>(e & 0xFF);
      }
    }
    return next_token(warn);
  }
  int rewind();
  // Pushes a token back in front of the pending ones; -1 for 0 or when four are pending.
  [[nodiscard]] int unget(int token);
  // 1 when `c` occurs between `from` and the cursor.
  int check_skipped(char c, const char* from) const;
  // Moves over the characters that yield no token; the cursor.
  const char* skip_no_token();
  // Token string of the text in the arena (counted, then read from the start).
  unsigned char* convert(AceAttach* arena);
  // Number of tokens; rewinds.
  int tok_len();
  // Tokens into `buffer` with a terminator, and per token the byte offset of the cursor after
  // it; the number of tokens.
  int convert_off(unsigned char* buffer, int* offsets);
  // Number of positions (a group counts once; -1 for an empty or unclosed group); rewinds.
  [[nodiscard]] int alt_len();
  // Also the byte length of the token string: stored with no_glob, added to `*bytes` without.
  [[nodiscard]] int alt_len(int* bytes);

  const TeraMap* map;
  const char* start;
  const char* cursor;
  uint32_t pending = 0;
  bool no_glob;
  bool in_group = false;
  // A malformed character ended the text.
  bool stopped = false;
  // Count passes do not report.
  bool quiet = false;

 private:
  int next_token(bool warn);
  int read_token(bool warn);
  int lead_token();
};
