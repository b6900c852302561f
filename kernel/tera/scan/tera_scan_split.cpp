/*
 * Splits a query into tokens at numbered logical positions and groups those positions into words
 * separated by nodes. A split first counts positions to size the arrays, then fetches tokens one
 * by one while a character classifier that remembers its last class sets word markers, and finally
 * turns the markers into nodes with token and literal offsets. Arrays and text live in the
 * result's arena, and a negative position count means no valid split. The finished result can be
 * mirrored for scanning from the end, asked for the literal text between two nodes, or thinned by
 * dropping nodes.
 */
#include "kernel/tera/scan/tera_scan_split.h"

#include <climits>
#include <cstring>
#include <utility>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/tera/text/tera_map.h"
#include "kernel/tera/text/tera_token.h"
#include "kernel/tera/text/tera_utf.h"

namespace {

// Walks the characters of one stretch of the literal string and sets the word markers of one
// logical position. The class of the previous character carries over between stretches.
class Classifier {
 public:
  Classifier(const TeraSplitter& splitter, const char* base, const uint8_t* bounds)
      : splitter_(splitter), base_(base), bounds_(bounds), utf8_(splitter.map->is_utf8()) {}

  // Classifies [from, to) at the position whose markers are `markers`. `between`: the
  // characters lie between tokens (they yield none).
  void run(const char* from, const char* to, uint8_t* markers, bool between) {
    // Class 0 is outside a word, 1 a word character and 2 a digit under kDigitClass. A tokenless
    // character takes over the previous class unless it is a separator, such a digit or
    // kNoTokenEndsWord is set, so it neither opens nor closes a word.
    for (const char* p = from; p < to;) {
      unsigned char c = static_cast<unsigned char>(*p);
      uint8_t cc = splitter_.char_class[c];
      bool sep = (cc & TeraSplitter::kSeparatorChar) != 0;
      int cls;
      if (sep)
        cls = 0;
      else if (between && (splitter_.flags & TeraSplitter::kNoTokenEndsWord))
        cls = 0;
      else if ((splitter_.flags & TeraSplitter::kDigitClass) && c >= '0' && c <= '9')
        cls = 2;
      else
        cls = between ? prev_ : 1;
      // One position can collect both markers. If the blank in "ab cd" yields no token, it sets
      // kWordEnd at position 2 and the "c" then adds kWordStart there.
      if (prev_ == 0 && cls != 0) {
        *markers |= TeraSplitter::kWordStart;
      } else if (prev_ != 0 && cls == 0) {
        *markers |= TeraSplitter::kWordEnd;
      } else if (prev_ != 0 && cls != 0 && bounds_) {
        // Bounds are indexed by byte offset in the literal and count only inside a word. Their low
        // two bits go into the markers unchanged, so callers must use the marker bit values: 1
        // also adds kNode, 2 also adds kMarkedStart, 3 adds neither.
        int mark = bounds_[p - base_];
        int d = mark & 3;
        *markers |= static_cast<uint8_t>(d);
        if (d && !(mark & 1)) *markers |= TeraSplitter::kMarkedStart;
        if (d == 1) *markers |= TeraSplitter::kNode;
        if (cls != prev_) *markers |= TeraSplitter::kWordEnd | TeraSplitter::kWordStart;
      }
      prev_ = cls;
      if (cc & TeraSplitter::kMarkerChar) {
        *markers |= TeraSplitter::kGlob;
        last_marker = static_cast<int>(p - base_);
      }
      int step = utf8_ ? TeraUtf::char_size(c) : 1;
      // A step below 1 would keep the loop on the same byte forever.
      if (step < 1) step = 1;
      // Never step over the end of the stretch on a malformed character.
      for (int k = 0; k < step && p < to; ++k) ++p;
    }
  }

  bool in_word() const { return prev_ != 0; }

  // Byte offset of the latest marker character. It is not reset by run(), so a caller interested
  // in one stretch sets it to -1 first.
  int last_marker = -1;

 private:
  const TeraSplitter& splitter_;
  const char* base_;
  const uint8_t* bounds_;
  bool utf8_;
  int prev_ = 0;
};

// Start of the character that ends just before `cursor` (not before `floor`).
const char* char_start_before(const char* cursor, const char* floor, bool utf8) {
  // Steps back over UTF-8 continuation bytes to the lead byte; in other encodings a character is
  // one byte.
  const char* p = cursor - 1;
  if (p < floor) return floor;
  if (utf8)
    while (p > floor && TeraUtf::is_continue(static_cast<unsigned char>(*p))) --p;
  return p;
}

// The nodes of split `result` over its positions 0 .. i: one per position that starts a word
// or is marked a node, each with the positions and literal offsets of the gap before it, and
// every position's node index (-1 inside a word).
void place_nodes(TeraSplitter::Result* result, int i, const int32_t* lit_start,
                 const int32_t* lit_end) {
  using S = TeraSplitter;
  using Node = TeraSplitter::Node;
  int count = 0;
  for (int k = 0; k <= i; ++k)
    if (result->markers[k] & (S::kWordStart | S::kNode)) ++count;
  result->num_nodes = count;
  result->nodes = result->arena.calloc_array<Node>(count);
  result->all_markers = 0;
  // convert() marks the last position as a node, so a count of 1 means no word starts before it.
  // The single node keeps its zeroed offsets.
  if (count == 1) {
    result->node_index[0] = 0;
    result->markers[0] = 0;
    return;
  }
  // Starting inside a gap keeps position 0 from reading lit_end[-1] below.
  bool in_gap = true;
  int k = 0;
  for (int pos = 0; pos <= i; ++pos) {
    int m = result->markers[pos];
    result->all_markers |= m;
    if (m & (S::kWordEnd | S::kMarkedStart)) {
      Node& node = result->nodes[k < count ? k : count - 1];
      node.prev_end = pos;
      node.lit_end = pos > 0 ? lit_end[pos - 1] : lit_start[0];
      result->node_index[pos] = k;
      // The word ended but no new one starts here, so the gap stays open. Its positions receive
      // the index of the node that the next word start will complete.
      if (!(m & (S::kWordStart | S::kNode))) {
        in_gap = true;
        continue;
      }
    }
    if (m & (S::kWordStart | S::kNode)) {
      Node& node = result->nodes[k];
      node.next_start = pos;
      node.lit_start = lit_start[pos];
      if (!in_gap) {
        // A gap of no width: the previous word ends where the next starts, also when no end
        // marker says so (every-position splits, marked starts).
        node.prev_end = pos;
        node.lit_end = lit_end[pos - 1];
      }
      // For "ab cd" with a tokenless blank, nodes fall on positions 0, 2 and 4. Node 1 gets
      // lit_end 2 and lit_start 3, the two sides of the blank, and positions 1 and 3 get index -1.
      result->node_index[pos] = k++;
      in_gap = false;
      continue;
    }
    result->node_index[pos] = in_gap ? (k < count ? k : count - 1) : -1;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TeraSplitter

TeraSplitter::TeraSplitter(const char* separators, const char* markers, const TeraMap* map,
                           int flags)
    : map(map), flags(flags) {
  if (!map) throw AceException("no map specified!");
  // With uni mappings, list bytes from 128 up are ignored, so that parts of a multi-byte character
  // do not become separators on their own.
  init_mark(separators, markers, map->has_uni_mappings() ? 128 : 256);
}

// Keeps the low five option bits, translates 0x20000 to kEveryPosition and drops the rest. Blanks
// separate regardless of the options.
int TeraSplitter::flags_from_options(int options) {
  int f = (options & 0x1f) | kBlankSeparates;
  if (options & 0x20000) f |= kEveryPosition;
  return f;
}

// Bytes 9 to 13, tab to carriage return, separate whatever the lists say. A marker character is a
// separator too, so it also ends a word.
int TeraSplitter::init_mark(const char* separators, const char* markers, int limit) {
  std::memset(char_class, 0, sizeof char_class);
  for (int c = 9; c <= 13; ++c) char_class[c] = kSeparatorChar;
  if (flags & kBlankSeparates) char_class[static_cast<unsigned char>(' ')] = kSeparatorChar;
  if (separators)
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(separators); *p; ++p)
      if (*p < limit) char_class[*p] |= kSeparatorChar;
  if (markers)
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(markers); *p; ++p)
      if (*p < limit) char_class[*p] |= kSeparatorChar | kMarkerChar;
  return 0;
}

// Counts the bytes before the first separator: 2 for "ab cd" when blanks separate, the full length
// when there is none, 0 for null.
int TeraSplitter::get_next_sep_pos(const char* text) const {
  int k = 0;
  if (!text) return 0;
  while (text[k] && !(char_class[static_cast<unsigned char>(text[k])] & kSeparatorChar)) ++k;
  return k;
}

// Returns the number of logical positions, or a negative value that is also left in n. A result
// without a literal is split as an empty string. `bounds` may be null, otherwise it needs an entry
// for each byte of the literal.
int TeraSplitter::convert(Result* result, const uint8_t* bounds) const {
  if (!result->lit_string) result->set_literal("");
  const char* base = result->lit_string;
  TeraScan scanner(map, base, (flags & kPlain) != 0);
  int cap = result->init(&scanner);
  if (cap < 0) {
    result->n = cap;
    return ace_error(__FILE__, __LINE__, "result->init(&scanner)", cap, -1);
  }
  // The count pass has reported a malformed character already.
  scanner.quiet = true;
  const bool utf8 = map->is_utf8();
  AceAttach scratch;
  // Only the nodes keep literal offsets, so the per-position tables can go with the scratch arena.
  int32_t* lit_start = scratch.calloc_array<int32_t>(cap + 1);
  int32_t* lit_end = scratch.calloc_array<int32_t>(cap + 1);
  uint8_t* markers = result->markers;
  unsigned char* out = result->token_string;
  unsigned char* const out_end = out + result->token_len;
  Classifier classify(*this, base, bounds);

  result->token_start[0] = out;
  const char* p = scanner.skip_no_token();
  classify.run(base, p, &markers[0], true);
  lit_start[0] = static_cast<int32_t>(p - base);
  const char* char_start = p;
  int i = 0;
  for (;;) {
    const char* from = scanner.cursor;
    int t = scanner.get_next_token(false);
    // A wildcard sequence gets no position of its own; it only flags the position of the token
    // after it. `from` was taken before it, so its characters are still classified below.
    while (t == TeraToken::kAnySeq) {
      markers[i] |= kGlob;
      t = scanner.get_next_token(false);
    }
    if (t == 0 || i >= cap || out >= out_end) break;
    *out++ = static_cast<unsigned char>(t);
    // A whole alternative group, up to its closing token, takes a single position. Token bytes and
    // positions therefore differ in number, and token_start is needed to find a position's bytes.
    if (t == TeraToken::kAltOpen && !(flags & kPlain)) {
      while (out < out_end && (t = scanner.get_next_token(false)) != 0) {
        *out++ = static_cast<unsigned char>(t);
        if (t == TeraToken::kAltClose) break;
      }
    }
    // When one character yields several tokens the cursor may stand still, and char_start must
    // then keep its value. For a one-byte character at offset 3 that the cursor has passed, the
    // tokens before the last get lit_end 3 and the last gets 4.
    if (scanner.cursor != from) char_start = char_start_before(scanner.cursor, from, utf8);
    classify.run(from, scanner.cursor, &markers[i], false);
    // Of the tokens of one character only the last spans it.
    lit_end[i] = static_cast<int32_t>((scanner.pending ? char_start : scanner.cursor) - base);
    ++i;
    result->token_start[i] = out;
    if (flags & kEveryPosition) markers[i] |= kWordStart | kNode;
    // A character that maps straight to a token follows most tokens: nothing lies between.
    const unsigned char next = static_cast<unsigned char>(*scanner.cursor);
    if (!scanner.pending && !(next && (map->token_map[next] & 0xFF))) {
      const char* s = scanner.cursor;
      // Token stretches set this as well, so an old value would wrongly move the end of the
      // previous token.
      classify.last_marker = -1;
      const char* e = scanner.skip_no_token();
      classify.run(s, e, &markers[i], true);
      // A marker directly behind a word stays in its literal text. In "ab* cd" with a tokenless
      // "*" marker, lit_end[1] becomes 3 instead of 2 and the word reads "ab*".
      if (classify.last_marker >= 0) lit_end[i - 1] = classify.last_marker + 1;
    }
    lit_start[i] = static_cast<int32_t>(scanner.cursor - base);
  }
  *out = 0;
  result->token_len = static_cast<int>(out - result->token_string);
  // A word still open at the end of the text is closed at the final position, where kEveryPosition
  // may have set a start that has no word behind it.
  if (classify.in_word()) {
    markers[i] |= kWordEnd;
    markers[i] &= static_cast<uint8_t>(~kWordStart);
  }
  // The final position is a node even for empty text, so the last word has a node to end at.
  markers[i] |= kNode;
  result->n = i;

  place_nodes(result, i, lit_start, lit_end);
  return i;
}

// ---------------------------------------------------------------------------------------------
// TeraSplitter::Result

TeraSplitter::Result::Result(const char* query, int flags, const TeraMap* map,
                             const char* separators, const char* markers) {
  set_literal(query);
  TeraSplitter splitter(separators, markers, map, (flags & 0x1f) | kBlankSeparates);
  // A failed split leaves n negative, which the callers test.
  (void)splitter.convert(this, nullptr);
}

// Invalidates every pointer previously taken from this result, since they point into the arena.
// The n of -1 marks it as not split.
void TeraSplitter::Result::clear() {
  arena.release();
  lit_len = 0;
  lit_string = nullptr;
  all_markers = 0;
  token_len = 0;
  token_string = nullptr;
  n = -1;
  token_start = nullptr;
  markers = nullptr;
  node_index = nullptr;
  num_nodes = 0;
  nodes = nullptr;
}

// The query must live outside this result's arena, because clear() releases that before the text
// is copied. Null counts as empty.
void TeraSplitter::Result::set_literal(const char* query) {
  clear();
  if (!query) query = "";
  size_t len = std::strlen(query);
  if (len > static_cast<size_t>(INT_MAX / 2))
    throw AceException("len <= INT_MAX / 2", "query of %zu bytes is too long to split", len);
  lit_len = static_cast<int>(len);
  lit_string = arena.attach(query, lit_len);
}

// The arrays have one entry more than there are positions, for the position after the last token.
// They must start zeroed because markers are only ever OR-ed in while splitting.
int TeraSplitter::Result::init(TeraScan* scanner) {
  int bytes = 0;
  int count = scanner->alt_len(&bytes);
  if (count < 0) return count;
  token_len = bytes;
  token_string = arena.calloc_array<unsigned char>(bytes + 1);
  token_start = arena.calloc_array<unsigned char*>(count + 1);
  markers = arena.calloc_array<uint8_t>(count + 1);
  node_index = arena.calloc_array<int32_t>(count + 1);
  nodes = nullptr;
  num_nodes = 0;
  n = count;
  return count;
}

// Builds the mirror image of another split, which must be a different object because this one is
// cleared first. An empty split gives n 0 without literal or nodes.
int TeraSplitter::Result::init_rev(const Result* other) {
  time_analysis_open("INIT_REVERSE", 0, 0, 1);
  if (!other || other->n < 0) {
    time_analysis_close(0, 1);
    return -1;
  }
  clear();
  n = 0;
  if (other->n == 0) {
    time_analysis_close(0, 1);
    return 0;
  }
  lit_len = other->lit_len;
  lit_string = arena.attach(other->lit_string, lit_len);
  token_len = other->token_len;
  token_string = arena.alloc_array<unsigned char>(token_len + 1);
  std::memcpy(token_string, other->token_string, static_cast<size_t>(token_len) + 1);
  n = other->n;
  num_nodes = other->num_nodes;
  all_markers = other->all_markers;
  token_start = arena.alloc_array<unsigned char*>(n + 1);
  markers = arena.alloc_array<uint8_t>(n + 1);
  node_index = arena.alloc_array<int32_t>(n + 1);
  nodes = arena.calloc_array<Node>(num_nodes);
  // The token bytes keep their order and only the starts are reversed, so token_start[i + 1] does
  // not bound token i here.
  for (int i = 0; i < n; ++i)
    token_start[i] = token_string + (other->token_start[n - 1 - i] - other->token_string);
  token_start[n] = token_string + token_len;
  for (int k = 0; k <= n; ++k) {
    // Position k mirrors n - k, where a word's end becomes its start. Other marker bits are not
    // carried over.
    int m = other->markers[n - k];
    markers[k] =
        static_cast<uint8_t>(((m & kWordEnd) ? kWordStart : 0) | ((m & kWordStart) ? kWordEnd : 0));
    int idx = other->node_index[n - k];
    node_index[k] = idx < 0 ? -1 : num_nodes - 1 - idx;
  }
  for (int k = 0; k < num_nodes; ++k) {
    const Node& o = other->nodes[num_nodes - 1 - k];
    // The two sides of a gap change places. Literal offsets are swapped but not mirrored, since
    // the literal itself is not reversed; get_lit_span() puts them back in order.
    nodes[k].next_start = n - o.prev_end;
    nodes[k].prev_end = n - o.next_start;
    nodes[k].lit_start = o.lit_end;
    nodes[k].lit_end = o.lit_start;
  }
  time_analysis_close(0, 1);
  return 0;
}

// The copy belongs to the caller's arena and outlives this result; null is returned for a node out
// of range.
char* TeraSplitter::Result::get_lit_string(int a, int b, AceAttach* arena_out) const {
  const char* text = nullptr;
  int length = 0;
  if (!get_lit_span(a, b, &text, &length)) return nullptr;
  return arena_out->attach(text, length);
}

// `*text` points into the literal and is not terminated at `*length`. For "ab cd", nodes 0 and 1
// give "ab", while node 1 with itself gives the blank, as its reversed range is swapped.
bool TeraSplitter::Result::get_lit_span(int a, int b, const char** text, int* length) const {
  if (a < 0 || b < 0 || a >= num_nodes || b >= num_nodes || !lit_string) return false;
  int from = nodes[a].lit_start, to = nodes[b].lit_end;
  if (to < from) std::swap(from, to);
  if (from < 0) from = 0;
  if (to > lit_len) to = lit_len;
  if (to < from) to = from;
  *text = lit_string + from;
  *length = to - from;
  return true;
}

// N nodes enclose N - 1 words, so a single node gives 0 words and no nodes at all gives -1.
int TeraSplitter::Result::get_words(char*** words, AceAttach* arena_out) const {
  if (num_nodes <= 0) return -1;
  int count = num_nodes - 1;
  char** list = arena_out->alloc_array<char*>(count > 0 ? count : 1);
  for (int k = 0; k < count; ++k) list[k] = get_lit_string(k, k + 1, arena_out);
  if (words) *words = list;
  return count;
}

// Inside a word this finds the node that ends it: position 1 of "ab cd" gives node 1. The result
// is -1 when no node follows.
int TeraSplitter::Result::get_node_num(int pos) const {
  if (pos < 0) pos = 0;
  for (int p = pos; p <= n; ++p)
    if (node_index[p] >= 0) return node_index[p];
  return -1;
}

// Both ends are inclusive and clamped to 0 .. n.
void TeraSplitter::Result::set_range_index(int from, int to, int index) {
  if (from < 0) from = 0;
  if (to > n) to = n;
  for (int p = from; p <= to; ++p) node_index[p] = index;
}

// Joins the words on both sides of node k: without node 1, "ab cd ef" has the words "ab cd" and
// "ef". The first and last node cannot be removed.
int TeraSplitter::Result::remove_node_data(int k) {
  if (k <= 0 || k >= num_nodes - 1) return -1;
  // This refers to the array slot, so its positions must be cleared before the loop below
  // overwrites it.
  const Node& gone = nodes[k];
  set_range_index(gone.prev_end, gone.next_start, -1);
  if (gone.prev_end >= 0 && gone.prev_end <= n) markers[gone.prev_end] = 0;
  if (gone.next_start >= 0 && gone.next_start <= n) markers[gone.next_start] = 0;
  for (int j = k + 1; j < num_nodes; ++j) {
    nodes[j - 1] = nodes[j];
    // Later nodes move down by one, and their positions must follow or they would point to the
    // wrong node.
    set_range_index(nodes[j - 1].prev_end, nodes[j - 1].next_start, j - 1);
  }
  --num_nodes;
  return 0;
}

// Turns the whole text into one word between the first and the last node.
int TeraSplitter::Result::remove_inner_nodes() {
  if (num_nodes <= 2) return 0;
  for (int k = 1; k < num_nodes - 1; ++k) {
    set_range_index(nodes[k].prev_end, nodes[k].next_start, -1);
    if (nodes[k].prev_end >= 0 && nodes[k].prev_end <= n) markers[nodes[k].prev_end] = 0;
    if (nodes[k].next_start >= 0 && nodes[k].next_start <= n) markers[nodes[k].next_start] = 0;
  }
  nodes[1] = nodes[num_nodes - 1];
  num_nodes = 2;
  set_range_index(nodes[1].prev_end, nodes[1].next_start, 1);
  return 0;
}

// Cuts the node list after `count` nodes, at least two so that one word remains. Tokens, markers
// and n stay as they are, so get_node_num() returns -1 for positions beyond the last kept node.
int TeraSplitter::Result::keep_first_nodes(int count) {
  if (count < 2 || count > num_nodes) return -1;
  if (count == num_nodes) return 0;
  // The last kept node keeps its range; nothing after it leads to a node.
  set_range_index(nodes[count - 1].next_start + 1, n, -1);
  num_nodes = count;
  return 0;
}

// Each position's markers print as three characters for wildcard, word end and word start, so
// ".<>" is a word end meeting a word start. A failed split prints its literal only.
int TeraSplitter::Result::print(AceReporter* reporter) const {
  AceReporter* rep = AceReporter::of(reporter);
  if (!lit_string) return rep->printf("Not initialized\n"), 0;
  rep->printf("literalString '%s' length %d\n", lit_string, lit_len);
  if (n < 0) return 0;
  rep->printf("token string with length %d\n", token_len);
  for (int k = 0; k < token_len; ++k) rep->printf(" %2x", token_string[k]);
  rep->printf("\n");
  rep->printf("token Position for %d logical positions", n + 1);
  for (int k = 0; k <= n; ++k) rep->printf(" %2d", static_cast<int>(token_start[k] - token_string));
  rep->printf("\n");
  rep->printf("markers for each logical position");
  for (int k = 0; k <= n; ++k)
    rep->printf("%c%c%c", (markers[k] & kGlob) ? '*' : '.', (markers[k] & kWordEnd) ? '<' : '.',
                (markers[k] & kWordStart) ? '>' : '.');
  rep->printf("\n");
  rep->printf("%d node indeces for each logical position\n", n);
  for (int k = 0; k < n; ++k) rep->printf(" %2d", node_index[k]);
  rep->printf("\n");
  rep->printf("%d node position for each node start (literal position range)\n", num_nodes);
  for (int k = 0; k < num_nodes; ++k)
    rep->printf("%2d: %2d (%2d-%2d) \n", k, nodes[k].next_start, nodes[k].lit_end,
                nodes[k].lit_start);
  rep->printf("\n");
  return 0;
}
