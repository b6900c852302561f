// Comparing, locating and cutting text through a character map. Every operation runs scanners
// of its own and stops at the first difference; only `localize` converts whole texts.
#include <cstring>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_strbuild.h"
#include "kernel/tera/text/tera_map.h"
#include "kernel/tera/text/tera_token.h"

namespace {

using uchar = unsigned char;

char* copy_range(const char* from, const char* to, AceAttach* arena) {
  return arena->attach(from, to - from);
}

// Gives the position of the highest set bit, counted from 1: 37 gives 6, and 0 gives 0, which
// `sort_key` has to catch before it divides.
int num_bits(uint32_t v) {
  int n = 0;
  for (; v; v >>= 1) ++n;
  return n;
}

}  // namespace

// The end of a text is tested before the wildcards, so kAnyOne stands for exactly one token and
// does not match a text that has run out. A text that is a token prefix of the other sorts first.
// kAnySeq has no special meaning here and compares by its code.
int TeraMap::compare(const char* a, const char* b, bool no_glob) const {
  TeraScan sa(this, a, no_glob), sb(this, b, no_glob);
  for (;;) {
    int ta = sa.get_next_token(), tb = sb.get_next_token();
    if (ta == 0) return tb == 0 ? 0 : -1;
    if (tb == 0) return 1;
    if (ta == tb || ta == TeraToken::kAnyOne || tb == TeraToken::kAnyOne) continue;
    return ta - tb;
  }
}

// Here `a` is already a token string ended by 0, so only `b` needs a scanner. Null `a` counts as
// the empty token string.
int TeraMap::compare(const unsigned char* a, const char* b, bool no_glob) const {
  static const uchar kEmpty[1] = {0};
  if (!a) a = kEmpty;
  TeraScan sb(this, b, no_glob);
  for (const uchar* p = a;; ++p) {
    int tb = sb.get_next_token();
    if (*p == 0) return tb == 0 ? 0 : -1;
    if (tb == 0) return 1;
    if (*p == tb || *p == TeraToken::kAnyOne) continue;
    return *p - tb;
  }
}

// Without a map the order is that of the raw bytes, with null taken as an empty string.
int TeraMap::compare_static(const TeraMap* map, const char* a, const char* b, bool no_glob) {
  if (!map) return strcmp(a ? a : "", b ? b : "");
  return map->compare(a, b, no_glob);
}

// Null equals only null here, while `compare_static` without a map treats null like "". Wildcards
// get no special handling: both scanners must give the same tokens and end together.
bool TeraMap::strings_are_equal(const char* a, const char* b) const {
  if (!a || !b) return a == b;
  TeraScan sa(this, a, true), sb(this, b, true);
  for (;;) {
    int ta = sa.get_next_token(), tb = sb.get_next_token();
    if (ta != tb) return false;
    if (ta == 0) return true;
  }
}

// Answers 1 for a match, 0 for none and -1 for a group that is not closed. A group uses up one
// text token, so "[ab]c" matches "bc". The scan stops at the first mismatch, so a malformed group
// behind it goes unnoticed and the answer is 0. kAnyOne inside a group is compared as a plain
// token.
int TeraMap::is_equal(const char* text, const char* pattern) const {
  TeraScan st(this, text, true), sp(this, pattern, false);
  for (;;) {
    int tp = sp.get_next_token();
    if (tp == TeraToken::kAltOpen) {
      // Read the whole group first: an unterminated one is malformed whatever the text holds.
      int tt = st.get_next_token();
      bool member = false;
      int m;
      while ((m = sp.get_next_token()) != TeraToken::kAltClose) {
        if (m == 0) return -1;
        if (m == tt) member = true;
      }
      if (tt == 0 || !member) return 0;
      continue;
    }
    int tt = st.get_next_token();
    if (tp == 0) return tt == 0 ? 1 : 0;
    if (tt == 0 || tp == TeraToken::kAnySeq) return 0;
    if (tp != TeraToken::kAnyOne && tp != tt) return 0;
  }
}

// Packs the leading tokens into 64 bits, first token highest, so that comparing keys as unsigned
// numbers follows token order. With num_tokens 37 a token takes 6 bits, which gives 10 slots and
// leaves the 4 lowest bits 0. Equal keys do not prove equal texts: later tokens are cut off and
// wildcards leave no trace.
uint64_t TeraMap::sort_key(const char* text, bool no_glob) const {
  if (!text || !*text) return 0;
  int b = num_bits(static_cast<uint32_t>(num_tokens > 0 ? num_tokens : 0));
  int slots = b ? 64 / b : 0;
  if (slots == 0) return 0;
  uint64_t mask = (uint64_t{1} << b) - 1;
  uint64_t key = 0;
  int used = 0;
  TeraScan scan(this, text, no_glob);
  while (used < slots) {
    int t = scan.get_next_token();
    if (t == 0) break;
    if (t == TeraToken::kAnyOne || t == TeraToken::kWordSep || t == TeraToken::kSegmentSep ||
        t == TeraToken::kAnySeq || t == TeraToken::kAltClose)
      continue;
    // A group is represented by its first member, so "[bc]" adds the same bits as "b"; the inner
    // loop only moves the scanner past the other members.
    if (t == TeraToken::kAltOpen) {
      int first = scan.get_next_token();
      if (first == 0) break;
      if (first == TeraToken::kAltClose) continue;  // empty group
      for (int m; (m = scan.get_next_token()) != 0 && m != TeraToken::kAltClose;) {
      }
      t = first;
    }
    ++used;
    // `used` is already raised, so the first 6-bit token is shifted by 58. The shift stays within
    // 0..63 because used * b never exceeds 64. Unused slots stay 0, which puts a shorter text
    // before its extensions.
    key |= (static_cast<uint64_t>(t) & mask) << (64 - used * b);
  }
  return key;
}

int TeraMap::contains(const char* needle, const char* haystack, bool no_glob) const {
  if (!needle || !haystack) return 0;
  TeraScan sn(this, needle, no_glob);
  int first = sn.get_next_token();
  if (first == 0) return 0;
  TeraScan sh(this, haystack, no_glob);
  for (;;) {
    int t;
    while ((t = sh.get_next_token()) != 0 && t != first) {
    }
    if (t == 0) return 0;
    // Both scanners are copied so that a failed attempt loses nothing: `sh` still stands just
    // behind the candidate's first token. Thus "aab" is found in "aaab" at the second "a",
    // although the first attempt had read beyond it.
    TeraScan rest_h = sh;
    TeraScan rest_n = sn;
    for (;;) {
      int tn = rest_n.get_next_token();
      if (tn == 0) return 1;
      int th = rest_h.get_next_token();
      // When the haystack ends during an attempt, later starting points have even fewer tokens
      // left, so the search can stop.
      if (th == 0) return 0;
      if (tn != th) break;
    }
  }
}

// `start` and `end` count tokens, not bytes of `text`, and `end` is exclusive. With one token per
// character, "bc" in "abcd" gives 1 and 3, and the answer is the pattern's token count, 2. Without
// a match both are -1 and the answer is 0.
int TeraMap::localize(const char* text, const char* pattern, int* start, int* end) const {
  if (start) *start = -1;
  if (end) *end = -1;
  if (!text || !pattern || !*text || !*pattern) return 0;
  AceAttach local;
  const uchar* tt = convert(text, false, &local);
  const uchar* tp = convert(pattern, false, &local);
  size_t plen = strlen(reinterpret_cast<const char*>(tp));
  if (plen == 0) return 0;
  const char* at = strstr(reinterpret_cast<const char*>(tt), reinterpret_cast<const char*>(tp));
  if (!at) return 0;
  int offset = static_cast<int>(at - reinterpret_cast<const char*>(tt));
  if (start) *start = offset;
  if (end) *end = offset + static_cast<int>(plen);
  return static_cast<int>(plen);
}

int TeraMap::localize_prefix(const char* text, const char* prefix) const {
  if (!text || !prefix || !*text || !*prefix) return -1;
  TeraScan sp(this, prefix, true), st(this, text, true);
  for (int tp; (tp = sp.get_next_token()) != 0;)
    if (st.get_next_token() != tp) return -1;
  // The text's last matching character must not give further tokens.
  if (st.pending) return -1;
  // The answer is a byte offset into `text`, taken after skip_no_token, so it can lie beyond the
  // last matching character.
  return static_cast<int>(st.skip_no_token() - text);
}

// Answers the byte offset at which the suffix begins, or -1. Tokens are compared from the end of
// the text, and `offsets` leads from the matching token back to a byte position.
int TeraMap::localize_suffix(const char* text, const char* suffix) const {
  if (!text || !suffix || !*text || !*suffix) return -1;
  TeraScan ss(this, suffix, true);
  std::vector<int> want;
  for (int t; (t = ss.get_next_token()) != 0;) want.push_back(t);
  if (want.empty()) return -1;
  TeraScan st(this, text, true);
  int n = st.tok_len();
  if (n < static_cast<int>(want.size())) return -1;
  std::vector<uchar> tokens(static_cast<size_t>(n) + 1);
  std::vector<int> offsets(static_cast<size_t>(n) + 1);
  n = st.convert_off(tokens.data(), offsets.data());
  int j = n - static_cast<int>(want.size());
  if (j < 0) return -1;
  for (size_t i = 0; i < want.size(); ++i)
    if (tokens[j + i] != want[i]) return -1;
  // The suffix covers all tokens of the text, so the cut is at its very start; this also keeps
  // offsets[j - 1] below from reading before the array.
  if (j == 0) return 0;
  // Token j must begin a character: a cut cannot split the tokens of one character.
  if (offsets[j] == offsets[j - 1]) return -1;
  return offsets[j - 1];
}

// Points just behind the character that gave the n-th token, or at the terminating 0 when the text
// has fewer tokens.
const char* TeraMap::find(const char* text, int n) const {
  if (!text || n <= 0) return text;
  TeraScan scan(this, text, true);
  for (int i = 0; i < n; ++i)
    if (scan.get_next_token() == 0) return text + strlen(text);
  return scan.cursor;
}

// Rounds `p` up to the next position where the scanner stops after a token, so a pointer into the
// middle of a multi-byte character moves to its end.
const char* TeraMap::find(const char* text, const char* p) const {
  if (!text || p <= text) return text;
  TeraScan scan(this, text, true);
  while (scan.get_next_token() != 0)
    if (scan.cursor >= p) return scan.cursor;
  return text + strlen(text);
}

// Token positions f (inclusive) to e (exclusive) form the middle; the three copies joined give the
// whole text again. `flag` decides who gets characters without tokens at the two cuts. For "a-b-c"
// with f 1, e 2 and "-" without a token, false gives "a-", "b", "-c" and true gives "a", "-b-",
// "c".
int TeraMap::cut(const char* text, int f, int e, AceAttach* arena, char** prefix, char** middle,
                 char** rest, bool flag) const {
  if (!text) return -1;
  TeraScan scan(this, text, true);
  int r = f < 1 ? 0 : f;
  for (int i = 0; i < r && scan.get_next_token(); ++i) {
  }
  if (!flag) scan.skip_no_token();
  const char* first = scan.cursor;
  for (int i = r; i < e && scan.get_next_token(); ++i) {
  }
  if (flag) scan.skip_no_token();
  const char* second = scan.cursor;
  const char* end = text + strlen(text);
  if (prefix) *prefix = copy_range(text, first, arena);
  if (middle) *middle = copy_range(first, second, arena);
  if (rest) *rest = copy_range(second, end, arena);
  return 0;
}

// kWordSep and kAnySeq are stepped over without being counted. When the string ends early the
// answer points at its terminating 0; null means that next_pos failed.
unsigned char* TeraMap::get_pos(unsigned char* tokens, int n) {
  if (!tokens || n <= 0) return tokens;
  uchar* p = tokens;
  int count = 0;
  while (*p) {
    if (*p == TeraToken::kWordSep || *p == TeraToken::kAnySeq) {
      ++p;
      continue;
    }
    p = TeraToken::next_pos(p);
    if (!p) return nullptr;
    if (++count == n) return p;
  }
  return p;
}

// Works in place: the 0 is written into the caller's buffer and the answer points into it. Tokens
// 5 6 7 8 with f 1 and e 3 become 6 7, and the 8 is overwritten.
unsigned char* TeraMap::cut_token(unsigned char* tokens, int f, int e) {
  uchar* p = get_pos(tokens, f);
  if (!p) return nullptr;
  uchar* q = e > f ? get_pos(p, e - f) : p;
  if (!q) return nullptr;
  *q = 0;
  return p;
}

// Splits at the separator's token, so other characters mapped to that token split as well. Empty
// parts are not stored, and the scan stops once `n` parts are. With quotes on and "," as
// separator, a,"b,c",d gives the parts a, then b,c, then d.
int TeraMap::decompose(const char* text, char** parts, int n, char sep, bool lead, bool trail,
                       bool quotes, AceAttach* arena, AceReporter* reporter) const {
  uint32_t entry = token_map[static_cast<uchar>(sep)];
  if (entry == 0) {
    AceReporter::of(reporter)->printf(
        "ERROR: Decomposition of string failed. Separator char must be mapped!\n");
    return -1;
  }
  if (!text || !parts || n <= 0) return 0;
  int sep_token = static_cast<int>((entry & 0xFF) ? entry & 0xFF : (entry >> 8) & 0xFF);
  // Quotes are noticed only as characters the scanner skipped, so they can work only while the
  // quote has no token of its own.
  bool with_quotes = quotes && token_map[static_cast<uchar>('"')] == 0;

  int count = 0;
  bool in_part = false, quoted = false;
  const char* part_start = text;
  const char* last_end = text;
  // Stores the part [part_start, to) when it is not empty; true when n parts are stored.
  auto end_part = [&](const char* to) {
    in_part = false;
    quoted = false;
    if (to > part_start)
      parts[count++] = strembed(part_start, to - part_start, sep, lead, trail, arena);
    return count >= n;
  };

  TeraScan scan(this, text, false);
  for (;;) {
    // This is the end of the previous token. Characters without tokens in front of a part's first
    // token therefore belong to the part, while those after its last token are dropped.
    const char* before = scan.cursor;
    int t = scan.get_next_token();
    if (t == 0) {
      if (in_part) end_part(last_end);
      break;
    }
    if (with_quotes && scan.check_skipped('"', before)) {
      if (!quoted) {
        if (in_part && end_part(before)) return count;
        const char* q = before;
        while (*q != '"') ++q;
        in_part = quoted = true;
        part_start = q + 1;
        last_end = scan.cursor;
        continue;
      }
      if (end_part(before)) return count;
      // The token behind a closing quote opens a new part at once, the quote its first byte.
    } else if (quoted) {
      // Inside quotes a separator token only extends the part.
      last_end = scan.cursor;
      continue;
    }
    if (t == sep_token) {
      if (in_part && end_part(before)) return count;
      continue;
    }
    if (!in_part) {
      in_part = true;
      part_start = before;
    }
    last_end = scan.cursor;
  }
  return count;
}

// Sets bit 1 in `marks` where a word begins. A separator with a token is marked itself, as is the
// token after it: "ab-c" gives 1 0 1 1. A separator without one marks the token behind it: 1 0 1.
// The end position is marked too, so `marks` needs room for `n` entries, and at least one.
int TeraMap::convert_sep(const char* text, unsigned char* tokens, int n, char sep,
                         unsigned char* marks, bool no_glob) const {
  if (!marks) return -1;
  marks[0] |= 1;
  int sep_token = static_cast<int>(token_map[static_cast<uchar>(sep)] & 0xFF);
  int i = 0;
  if (text && tokens) {
    TeraScan scan(this, text, no_glob);
    const char* before = scan.cursor;
    for (int t; i < n - 1 && (t = scan.get_next_token()) != 0; ++i) {
      // Clearing the next mark must come before the separator test, which may set it again.
      marks[i + 1] = 0;
      tokens[i] = static_cast<uchar>(t);
      if (sep_token) {
        if (t == sep_token) {
          marks[i] |= 1;
          marks[i + 1] = 1;
        }
      } else if (scan.check_skipped(sep, before)) {
        marks[i] |= 1;
      }
      before = scan.cursor;
    }
  }
  if (tokens && n >= 1) tokens[i] = 0;
  marks[i] |= 1;
  return i;
}
