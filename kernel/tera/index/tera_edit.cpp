#include "kernel/tera/index/tera_edit.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <unordered_map>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_thread.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/tera/bits/tera_cluster.h"
#include "kernel/tera/store/tera_big_tree.h"
#include "kernel/tera/store/tera_word_list.h"
#include "kernel/tera/text/tera_token.h"
#include "kernel/tera/text/tera_utf.h"

ACE_MAGIC_FACTORY(TeraEdit, "EDITC");

namespace {

constexpr uint64_t kOne = 1;

// The size accounting of the block; writes no bytes.
struct MemSection {
  MemSection(AceFile* f, const TeraEdit& edit) : file(f) {
    file->mem_open("Edit structure");
    file->mem_info("Number of entries: %d", static_cast<int>(edit.numEntry));
    file->mem_info("Maximal length: %d", edit.maxLength);
  }
  ~MemSection() { file->mem_close(); }
  AceFile* file;
};

// A 64-bit key with the index it belongs to, packed to 12 bytes: the radix passes move a
// quarter less memory.
#pragma pack(push, 4)
struct Keyed {
  uint64_t key;
  uint32_t index;
};
#pragma pack(pop)
static_assert(sizeof(Keyed) == 12);

// Stable radix sort by key, 11 bits a pass (at most six passes): equal keys keep their order.
void radix_sort(std::vector<Keyed>* items) {
  constexpr int kBits = 11, kPasses = (64 + kBits - 1) / kBits, kBuckets = 1 << kBits;
  const size_t n = items->size();
  if (n < 2) return;
  std::vector<Keyed> spare(n);
  std::vector<uint32_t> counts(kPasses * kBuckets, 0);
  auto digit = [](uint64_t key, int d) {
    return static_cast<uint32_t>(key >> (kBits * d)) & (kBuckets - 1);
  };
  for (const Keyed& k : *items)
    for (int d = 0; d < kPasses; ++d) ++counts[d * kBuckets + digit(k.key, d)];
  Keyed* from = items->data();
  Keyed* to = spare.data();
  for (int d = 0; d < kPasses; ++d) {
    uint32_t* count = &counts[d * kBuckets];
    // A digit that is the same in every key moves nothing.
    if (count[digit(from[0].key, d)] == n) continue;
    uint32_t sum = 0;
    for (int b = 0; b < kBuckets; ++b) {
      uint32_t c = count[b];
      count[b] = sum;
      sum += c;
    }
    for (size_t i = 0; i < n; ++i) to[count[digit(from[i].key, d)]++] = from[i];
    std::swap(from, to);
  }
  if (from != items->data()) std::copy(from, from + n, items->data());
}

// Order of the sorted entry array: by the 64-bit prefix key, equal keys with a clear low half
// word being equal, else empty strings first and the map's order; equal entries keep their slot
// order. The keys are radix sorted first (stable, so slot order holds within a key), and only
// the runs of one full key, whose order the leading tokens do not settle, compare strings.
void sort_entries(const TeraMap& map, const std::vector<const char*>& strings, uint32_t n,
                  std::vector<uint32_t>* out) {
  if (n == 0) {
    out->clear();
    return;
  }
  std::vector<Keyed> items(n);
  for (uint32_t s = 0; s < n; ++s) {
    const char* text = strings[s];
    items[s] = {text && *text ? map.sort_key(text, true) : 0, s};
  }
  radix_sort(&items);
  std::vector<uint32_t>& order = *out;
  order.resize(n);
  std::vector<uint64_t> sorted_keys(n);
  for (uint32_t i = 0; i < n; ++i) {
    order[i] = items[i].index;
    sorted_keys[i] = items[i].key;
  }
  // Within a run the strings are compared as the map compares them (its "?" token matching any
  // token), from their token strings made once each. Without that token the order is the plain
  // byte order of the token strings, a total one with the slot breaking ties.
  std::vector<const unsigned char*> tokens(n, nullptr);
  std::vector<unsigned char> room;
  std::vector<size_t> offsets;
  unsigned char buffer[1024];
  AceAttach arena;
  auto wild_less = [&](uint32_t a, uint32_t b) {
    for (const unsigned char *x = tokens[a], *y = tokens[b];; ++x, ++y) {
      if (*x == 0) return *y != 0;
      if (*y == 0) return false;
      if (*x == *y || *x == TeraToken::kAnyOne || *y == TeraToken::kAnyOne) continue;
      return *x < *y;
    }
  };
  auto plain_less = [&](uint32_t a, uint32_t b) {
    int c = std::strcmp(reinterpret_cast<const char*>(tokens[a]),
                        reinterpret_cast<const char*>(tokens[b]));
    return c ? c < 0 : a < b;
  };
  for (uint32_t i = 0; i < n;) {
    uint32_t j = i + 1;
    while (j < n && sorted_keys[j] == sorted_keys[i]) ++j;
    if (j - i > 1 && (sorted_keys[i] & 0xFFFF) != 0) {
      room.clear();
      offsets.clear();
      bool wild = false;
      for (uint32_t r = i; r < j; ++r) {
        const char* text = strings[order[r]];
        int count = map.convert(text, buffer, static_cast<int>(sizeof buffer), true);
        const unsigned char* t = buffer;
        if (count >= static_cast<int>(sizeof buffer) - 1) {
          t = map.convert(text, true, &arena);
          count = static_cast<int>(std::strlen(reinterpret_cast<const char*>(t)));
        }
        offsets.push_back(room.size());
        room.insert(room.end(), t, t + count + 1);
        if (std::memchr(t, TeraToken::kAnyOne, static_cast<size_t>(count))) wild = true;
      }
      for (uint32_t r = i; r < j; ++r) tokens[order[r]] = room.data() + offsets[r - i];
      if (wild)
        std::stable_sort(order.begin() + i, order.begin() + j, wild_less);
      else
        std::sort(order.begin() + i, order.begin() + j, plain_less);
    }
    i = j;
  }
}

// The distinct token strings of a build without sets of alternatives, each with its id list.
// Without globs a line's key is its token string and the key order is the byte order of the
// token strings: sorting the lines (equal keys in line order) gives the keys in order and their
// ids in the order read, as the string tree gives them, without comparing texts token by token
// at every tree step.
struct PlainKeys {
  // Per line read: its tokens (in `chunks`, terminated), their number and its id; `gather`
  // gives every line its sort key.
  std::vector<Keyed> lines;
  std::vector<const unsigned char*> line_tokens;
  std::vector<uint32_t> line_lengths;
  std::vector<std::unique_ptr<unsigned char[]>> chunks;
  size_t chunk_left = 0;
  unsigned char* chunk_next = nullptr;
  std::vector<uint32_t> line_ids;
  // Every token code met in a line.
  bool seen[256] = {};
  // Per key, in key order.
  std::vector<const unsigned char*> tokens;
  std::vector<uint32_t> lengths;
  std::vector<AceBulk::List*> cells;  // into `lists`
  std::vector<uint32_t> slots;        // the slot each key was laid out in
  // Every key's id list as the pool lays one out, a count and its ids, one after another.
  std::unique_ptr<int32_t[]> lists;

  // A line's tokens are written straight behind the kept ones, at `chunk_next`; `grow` gives
  // room for more than n + 1 bytes there (a new chunk, the n written so far moved along) and
  // `commit` keeps the n written, terminated. Chunks grow from 4 KiB to 1 MiB, so a small build
  // touches little memory; nothing is read before it is written, so they are not cleared.
  unsigned char* grow(size_t n) {
    constexpr size_t kChunk = size_t{1} << 20;
    const size_t size = std::min(kChunk, size_t{4096} << std::min<size_t>(chunks.size(), 8));
    const size_t left = std::max(size, 2 * (n + 1));
    auto chunk = std::make_unique_for_overwrite<unsigned char[]>(left);
    if (n > 0) std::memcpy(chunk.get(), chunk_next, n);
    chunks.push_back(std::move(chunk));
    chunk_next = chunks.back().get();
    chunk_left = left;
    return chunk_next;
  }
  const unsigned char* commit(size_t n) {
    if (n + 1 > chunk_left) grow(n);
    unsigned char* out = chunk_next;
    out[n] = 0;
    chunk_next += n + 1;
    chunk_left -= n + 1;
    return out;
  }
  void add(const unsigned char* t, size_t n, uint32_t id) {
    line_tokens.push_back(t);
    line_lengths.push_back(static_cast<uint32_t>(n));
    line_ids.push_back(id);
  }
  // Sorts the lines and gathers the keys with their id lists.
  void gather() {
    // A line's key: its first `head` tokens by their rank among the codes met (0 behind the
    // end), so that the key order is the byte order of those tokens. As many as fit in the 55
    // bits of five radix passes when that is eight or more, else in all 64.
    unsigned char rank[256] = {};
    int met = 0;
    for (int t = 1; t < 256; ++t)
      if (seen[t]) rank[t] = static_cast<unsigned char>(++met);
    int bits = 1;
    while (met >> bits) ++bits;
    const int head = 55 / bits >= 8 ? 55 / bits : 64 / bits;
    const uint64_t last = (uint64_t{1} << bits) - 1;  // the key's last token
    lines.resize(line_tokens.size());
    for (size_t i = 0; i < line_tokens.size(); ++i) {
      const unsigned char* p = line_tokens[i];
      const int m = static_cast<int>(std::min(line_lengths[i], static_cast<uint32_t>(head)));
      uint64_t key = 0;
      for (int h = 0; h < m; ++h) key = key << bits | rank[p[h]];
      if (m > 0 && m < head) key <<= bits * (head - m);
      lines[i] = {key, static_cast<uint32_t>(i)};
    }
    radix_sort(&lines);
    // Equal keys that end in a token order by the rest, then by line.
    auto rest = [&](const unsigned char* t) { return reinterpret_cast<const char*>(t + head); };
    for (size_t i = 0; i < lines.size();) {
      size_t j = i + 1;
      while (j < lines.size() && lines[j].key == lines[i].key) ++j;
      if (j - i > 1 && (lines[i].key & last))
        std::sort(lines.begin() + static_cast<long>(i), lines.begin() + static_cast<long>(j),
                  [&](const Keyed& a, const Keyed& b) {
                    int c = std::strcmp(rest(line_tokens[a.index]), rest(line_tokens[b.index]));
                    return c ? c < 0 : a.index < b.index;
                  });
      i = j;
    }
    // A list per key takes its count and ids: at most two ints a line, all in one block.
    lists = std::make_unique_for_overwrite<int32_t[]>(std::max<size_t>(2 * lines.size(), 1));
    int32_t* w = lists.get();
    int32_t* count = nullptr;
    tokens.reserve(lines.size());
    lengths.reserve(lines.size());
    cells.reserve(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
      const Keyed& l = lines[i];
      const unsigned char* t = line_tokens[l.index];
      if (i == 0 || l.key != lines[i - 1].key ||
          ((l.key & last) && std::strcmp(rest(t), rest(tokens.back())))) {
        tokens.push_back(t);
        lengths.push_back(line_lengths[l.index]);
        cells.push_back(reinterpret_cast<AceBulk::List*>(w));
        count = w++;
        *count = 0;
      }
      ++*count;
      *w++ = static_cast<int32_t>(line_ids[l.index]);
    }
  }
};

// The map's normal form of a text from its token string: the canonical character of every
// token that has one. Without Unicode mappings it takes at most length + 1 bytes: into `room`
// when given. Null when the arena has no room.
char* normal_text(const TeraMap& map, const unsigned char* tokens, uint32_t length,
                  AceAttach* arena, char* room) {
  if (!map.has_uni_mappings()) {
    char* out = room ? room : static_cast<char*>(arena->alloc(length + 1));
    if (!out) return nullptr;
    char* w = out;
    for (const unsigned char* p = tokens; *p; ++p) {
      const unsigned char c = static_cast<unsigned char>(map.token_list[*p]);
      if (c) *w++ = static_cast<char>(c);
    }
    *w = 0;
    return out;
  }
  int64_t size = 1;
  for (const unsigned char* p = tokens; *p; ++p)
    if (map.token_list[*p]) size += TeraUtf::uni_size(map.token_list[*p]);
  char* out = static_cast<char*>(arena->alloc(size));
  if (!out) return nullptr;
  char* w = out;
  for (const unsigned char* p = tokens; *p; ++p)
    if (map.token_list[*p]) w += TeraUtf::from_uni(map.token_list[*p], w);
  *w = 0;
  return out;
}

// True when the sorted entry array of a plain build is the order of the keys: every token met
// reads back from its normal text as itself alone, so the sort key of an entry's normal text
// packs its token string, and it packs as itself (within the key's bits, no special code the
// key skips). The keys are distinct token strings in byte order, so that order then equals the
// one `sort_entries` finds: slots with an empty text first (slot order), then the keys.
bool keys_give_sorted_order(const TeraMap& map, const bool* seen) {
  int bits = 0;
  while (bits < 32 && (static_cast<uint32_t>(std::max(map.num_tokens, 0)) >> bits)) ++bits;
  if (bits == 0 || bits > 64) return false;
  AceAttach arena;
  for (int t = 1; t < 256; ++t) {
    if (!seen[t]) continue;
    if (t >= TeraToken::kAnyOne || (t >> bits) != 0) return false;
    const unsigned char token[2] = {static_cast<unsigned char>(t), 0};
    char room[2];
    const char* text = normal_text(map, token, 1, &arena, room);
    unsigned char back[4];
    if (map.convert(text, back, 4, true) != 1 || back[0] != t) return false;
  }
  return true;
}

// True when the normal texts a build through the tree gives its entries (TeraMap::normalize of
// a key's first text) are those `normal_text` makes from the token strings: the map writes its
// normal texts through Unicode, or every token met has a canonical character (`normalize` ends
// a text at the first token without one).
bool tree_texts_from_tokens(const TeraMap& map, const bool* seen) {
  if (map.has_uni_mappings()) return true;
  for (int t = 1; t < 256; ++t)
    if (seen[t] && map.token_list[t] == 0) return false;
  return true;
}

// The sorted entry array from the keys of a plain build (see `keys_give_sorted_order`): the
// slots without text (no token string or an empty one) in slot order, then the keys' slots in
// key order. False when that does not make up every slot once.
bool sorted_from_keys(const PlainKeys& keys, const BulkArg& bulk, const TeraEdit& e,
                      std::vector<uint32_t>* out) {
  const uint32_t n = e.numEntry;
  if (bulk.entryOrder.size() != n) return false;
  out->resize(n);
  uint32_t* w = out->data();
  uint32_t* const end = w + n;
  for (uint32_t s = 0; s < n; ++s)
    if (!bulk.entryOrder[s] || !*bulk.entryOrder[s]) *w++ = s;
  for (size_t k = 0; k < keys.slots.size(); ++k) {
    if (keys.lengths[k] == 0) continue;
    if (w == end) return false;
    *w++ = keys.slots[k];
  }
  return w == end;
}

// The normal texts of a plain build's slots, for an entry order that needs them.
int plain_normal_texts(const TeraMap& map, BulkArg* bulk) {
  bulk->origStrings.assign(bulk->entryOrder.size(), nullptr);
  for (size_t s = 0; s < bulk->entryOrder.size(); ++s) {
    const unsigned char* tokens = bulk->entryOrder[s];
    if (!tokens) continue;
    const auto length = static_cast<uint32_t>(std::strlen(reinterpret_cast<const char*>(tokens)));
    bulk->origStrings[s] = normal_text(map, tokens, length, &bulk->arena, nullptr);
    if (!bulk->origStrings[s]) return ACE_ERROR("arena.alloc(normal text)", -1, -1);
  }
  return 0;
}

// Reads every line of a build with its progress, reporting and skipping corrupted and empty
// ones; `take`(string, id, line) gets the others and returns 1 to go on, 0 to stop, -1 after an
// error line. 1 when all lines were read, else what stopped it.
template <class Take>
int read_lines(TeraReader* reader, AceReporter* out, Take take) {
  out->pset(0, "Reading File");
  TimerScope timer("TERAEDIT_READING");
  out->pscale(reader->get_estimate(), "");
  const char* string;
  uint32_t id;
  long long line;
  long long taken = 0;
  // Progress is switched for the process; without it a line costs no progress call.
  const bool progress = AceReporter::is_progress() != 0;
  for (int rc; (rc = reader->get_line(&string, &id, &line)) != 0;) {
    ++taken;
    if (progress && out->ppset(taken, "") < 0) return ACE_ERROR("rep->ppset(taken)", -1, -1);
    if (rc < 0) {
      out->printf("Line %lld corrupted, skipping '%s'\n", line,
                  !string    ? "%%%UNDEF%%%"
                  : !*string ? "-BLANK-"
                             : string);
      continue;
    }
    if (!string || !*string) continue;
    int go = take(string, id, line);
    if (go <= 0) return go;
  }
  return 1;
}

// memcpy for the few bytes of a token string, in place: two overlapping moves cover n up to
// twice their width.
inline void copy_short(unsigned char* to, const unsigned char* from, size_t n) {
  if (n > 16) {
    std::memcpy(to, from, n);
  } else if (n >= 8) {
    uint64_t a, b;
    std::memcpy(&a, from, 8);
    std::memcpy(&b, from + n - 8, 8);
    std::memcpy(to, &a, 8);
    std::memcpy(to + n - 8, &b, 8);
  } else if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, from, 4);
    std::memcpy(&b, from + n - 4, 4);
    std::memcpy(to, &a, 4);
    std::memcpy(to + n - 4, &b, 4);
  } else {
    for (size_t i = 0; i < n; ++i) to[i] = from[i];
  }
}

// An entry longer than an index takes, refused before its tables are sized by it.
int refuse_longest(int longest) {
  return ACE_REFUSE(-1, "TeraEdit::make: an entry of %d tokens beyond the %d an index takes",
                    longest, TeraEdit::kMaxLimit);
}

// Reads the lines and lays out slots and bit matrix (with `filter` > 0 the clustered slots and
// the pre-filter) for a build without sets of alternatives. The keys come in the order of the
// string tree, so the slots, strings and id lists are those of a build through the tree. 1 when
// built, 0 when a line's token string holds "?" or a filtered build's normal texts would differ
// from the tree's (the caller builds through the tree instead), -1 after an error line or a
// refusal.
int make_plain(TeraEdit* e, TeraReader* reader, const TeraEdit::BuildOptions& build, BulkArg* bulk,
               PlainKeys* keys, AceReporter* out) {
  const int filter = build.filter, fine = build.fine, options = build.flags, max = build.max;
  const TeraMap& m = e->mapConfig;
  int longest = max;
  const long long estimate = reader->get_estimate();
  if (estimate > 0) {
    const auto lines = static_cast<size_t>(std::min(estimate, 1LL << 24));
    keys->line_tokens.reserve(lines);
    keys->line_lengths.reserve(lines);
    keys->line_ids.reserve(lines);
  }
  // A byte that stands for one token of its own (none pending behind it, no special, no
  // Unicode lead, not "?") is read straight from the map; the scanner takes over at the first
  // other byte, in the state it would have there (nothing pending, outside any group).
  unsigned char single[256] = {};
  for (int b = 1; b < 256; ++b) {
    const uint32_t entry = m.token_map[b];
    if ((entry & 0xFF) != 0 && (entry >> 8) == 0 && entry != TeraToken::kAnyOne)
      single[b] = static_cast<unsigned char>(entry);
  }
  bool* seen = keys->seen;
  int rc = read_lines(reader, out, [&](const char* string, uint32_t id, long long) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(string);
    unsigned char* tokens = keys->chunk_next;
    size_t room = keys->chunk_left;
    size_t n = 0;
    for (unsigned char t; (t = single[*p]) != 0; ++p) {
      if (n + 1 >= room) {
        tokens = keys->grow(n);
        room = keys->chunk_left;
      }
      tokens[n++] = t;
      seen[t] = true;
    }
    if (*p) {
      TeraScan scan(&m, reinterpret_cast<const char*>(p), true);
      for (int t; (t = scan.get_next_token(false)) != 0;) {
        if (t == TeraToken::kAnyOne) return 0;
        if (n + 1 >= room) {
          tokens = keys->grow(n);
          room = keys->chunk_left;
        }
        tokens[n++] = static_cast<unsigned char>(t);
        seen[t] = true;
      }
    }
    if (n > 0x7FFFFFC0) return ACE_ERROR("line length < 2^31", -1, -1);
    const int length = static_cast<int>(n);
    if (max > 0 && length > max) return 1;
    longest = std::max(longest, length);
    keys->add(keys->commit(n), n, id);
    return 1;
  });
  if (rc <= 0) return rc;
  if (longest > TeraEdit::kMaxLimit) return refuse_longest(longest);
  // A filtered index keeps the sorted entry array of the build through the tree, which orders
  // by normal texts made from the lines' texts.
  if (filter > 0 && !tree_texts_from_tokens(m, seen)) {
    *keys = PlainKeys();
    return 0;
  }

  out->pset(80, "Building Edit Structure");
  out->pscale(100, "Preparing");
  bulk->longest = longest;
  bulk->alternatives = false;
  bulk->map = &m;
  keys->gather();
  const uint32_t count = static_cast<uint32_t>(keys->tokens.size());
  bulk->lenHisto.assign(static_cast<size_t>(longest) + 2, 0);
  for (uint32_t k = 0; k < count; ++k) ++bulk->lenHisto[keys->lengths[k]];
  // The token strings move to one block in slot order, so that the passes over the slots that
  // follow read memory in order.
  std::vector<int64_t> cursor(bulk->lenHisto.size(), 0);
  int64_t bytes = 0;
  for (size_t L = 0; L < cursor.size(); ++L) {
    cursor[L] = bytes;
    bytes += static_cast<int64_t>(bulk->lenHisto[L]) * static_cast<int64_t>(L + 1);
  }
  e->maxLength = longest;
  if (e->align_sums(bulk->lenHisto.data(), filter, options) < 0)
    return ACE_ERROR("align_sums(lenHisto, filter, options)", -1, -1);
  unsigned char* block = static_cast<unsigned char*>(bulk->arena.alloc(bytes > 0 ? bytes : 1));
  if (!block) return ACE_ERROR("arena.alloc(token strings)", -1, -1);
  bulk->entryOrder.assign(e->numEntry, nullptr);
  bulk->cells.assign(e->numEntry, nullptr);
  keys->slots.resize(count);
  out->pset(10, "Setting Indices");
  for (uint32_t k = 0; k < count; ++k) {
    if (k + 8 < count) __builtin_prefetch(keys->tokens[k + 8]);
    const uint32_t length = keys->lengths[k];
    const int slot = bulk->lenHisto[length]++;
    keys->slots[k] = static_cast<uint32_t>(slot);
    unsigned char* tokens = block + cursor[length];
    cursor[length] += length + 1;
    copy_short(tokens, keys->tokens[k], length + 1);
    bulk->entryOrder[slot] = tokens;
    bulk->cells[slot] = &keys->cells[k];
  }
  if (filter > 0) {
    // The clustering moves entries within their length: the keys follow them to their slots.
    std::vector<uint32_t> from;
    if (e->build_filter(bulk, fine, out, &from) < 0)
      return ACE_ERROR("build_filter(bulk, fine)", -1, -1);
    std::vector<uint32_t> to(from.size(), TeraEdit::kNoSlot);
    for (uint32_t s = 0; s < from.size(); ++s)
      if (from[s] != TeraEdit::kNoSlot) to[from[s]] = s;
    for (uint32_t& slot : keys->slots) {
      if (slot >= to.size() || to[slot] == TeraEdit::kNoSlot)
        return ACE_ERROR("every key's entry moved to a slot", static_cast<int>(slot), -1);
      slot = to[slot];
    }
  } else {
    out->pset(75, "Filling Bits");
    if (e->fill_bits(bulk->entryOrder.data()) < 0)
      return ACE_ERROR("fill_bits(entryOrder)", -1, -1);
  }
  out->ppset(100, "");
  return 1;
}

// Sets `bit` in word base + position of the row `row(token)` gives (null: a code beyond the
// map's tokens, a glob in an entry, which matches nothing) for every token of an entry, every
// token of a set of alternatives at its position; positions from `words` on are dropped. -1
// for an unclosed set.
template <class Row>
int set_entry_bits(const unsigned char* tokens, uint32_t base, uint32_t words, uint64_t bit,
                   Row&& row) {
  auto set = [&](unsigned char token, uint32_t position) {
    if (position >= words) return;
    if (TeraModule::Word* r = row(token)) r[base + position] |= bit;
  };
  uint32_t position = 0;
  for (const unsigned char* p = tokens; *p; ++position) {
    if (*p == TeraToken::kAltOpen) {
      ++p;
      while (*p && *p != TeraToken::kAltClose) set(*p++, position);
      if (*p != TeraToken::kAltClose) return -1;
      ++p;
    } else {
      set(*p++, position);
    }
  }
  return 0;
}

}  // namespace

// ---- construction ------------------------------------------------------------------------

TeraEdit::TeraEdit() = default;

TeraEdit::TeraEdit(const TeraMap* map, const TeraTransform* transform) {
  if (init(map, transform) < 0)
    throw AceException("TeraEdit", "the character map cannot be copied");
}

TeraEdit::~TeraEdit() {
  clean();
}

int TeraEdit::init(const TeraMap* map, const TeraTransform* transform) {
  if (mapConfig.copy(map) < 0) return ACE_ERROR("mapConfig.copy(map)", -1, -1);
  numCols = mapConfig.num_tokens;
  flags = 0;
  phoneCoding.reset();
  if (transform) {
    phoneCoding.reset(transform->copy());
    if (!phoneCoding) return ACE_ERROR("transform->copy()", -1, -1);
    flags |= kPhonetic;
  }
  return 0;
}

void TeraEdit::clean() {
  stringHandle.reset();
  lengthSum.reset();
  sortedEntries.reset();
  sectionStart.reset();
  bitModule.clear();
  filterEdit.reset();
  occupiedLanes.clear();
  wholeLength.clear();
  wholeEnd.clear();
  laneForm.reset();
  infoHandle.reset();
  aliasMap.reset();
  phoneEdit.reset();
  numEntry = 0;
  maxLength = 0;
  numSections = 0;
  moduleLength = 0;
  filterLog = 0;
}

// ---- build from a reader -----------------------------------------------------------------

int TeraEdit::make(TeraReader* reader, const TeraMap* map, const BuildOptions& build,
                   AceReporter* rep, TeraAliasReader* aliases) {
  // Adjusted below to what the index can build.
  int filter = build.filter, options = build.flags, max = build.max;
  const int fine = build.fine;
  if (!reader) return ACE_ERROR("reader", -1, -1);
  if (max > kMaxLimit)
    return ACE_REFUSE(-1, "TeraEdit::make: length limit %d beyond the %d an index takes", max,
                      kMaxLimit);
  AceReporter* out = AceReporter::of(rep);
  out->pscale(100, "Building edit structure");
  clean();
  // A second build must not keep the content flags of the first, or `save` would write blocks
  // that no longer exist; only the transform given to `init` stays.
  flags &= kPhonetic;
  if (map) {
    if (mapConfig.copy(map) < 0) return ACE_ERROR("mapConfig.copy(map)", -1, -1);
  } else if (numCols == 0) {
    if (mapConfig.copy(TeraMap::get_nospace_map()) < 0)
      return ACE_ERROR("mapConfig.copy(nospace)", -1, -1);
  }
  numCols = mapConfig.num_tokens;

  if (options & kAllowAlt) filter = 0;
  if (filter < 0) filter = 3;
  // A filter block holds at most 64 slots; a filtered index needs its strings, aligned.
  if (filter > 6) return ACE_ERROR("filter <= 6", filter, -1);
  if (filter > 0) options &= ~(kNoStrings | kCompact);
  if (phoneCoding) options &= ~kNoStrings;
  if (max < 0) max = 0;
  const bool no_glob = !(options & kAllowAlt);

  TeraBigTree<AceBulk::List*> tree(&mapConfig, no_glob ? 1 : 0);
  std::optional<AceBulk> pool;
  BulkArg bulk;
  PlainKeys plain;
  // Sets of alternatives and aliases need the tree; so does a token string holding "?", which
  // would match anything in the tree's order.
  const bool plain_build = no_glob && !aliases;
  const BuildOptions adjusted{filter, fine, options, max};
  int rc_plain = plain_build ? make_plain(this, reader, adjusted, &bulk, &plain, out) : 0;
  if (rc_plain < 0) return ACE_ERROR("make_plain(reader, ...)", -1, -1);
  if (rc_plain == 0) {
    if (plain_build && reader->rewind() < 0) return ACE_ERROR("reader->rewind()", -1, -1);
    // Only a build through the tree takes its id lists from a pool.
    pool.emplace(1000000);
    int longest = max;
    int rc = read_lines(reader, out, [&](const char* string, uint32_t id, long long line) {
      int length = mapConfig.alt_len(string, no_glob);
      if (length < 0) {
        out->printf("Line %lld corrupted, skipping '%s'\n", line, string);
        return 1;
      }
      if (max > 0 && length > max) return 1;
      longest = std::max(longest, length);
      AceBulk::List** slot = tree.insert(string);
      if (!slot) return ACE_ERROR("tree.insert(string)", -1, -1);
      if (!pool->inc(slot, id)) return ACE_ERROR("pool.inc(slot, id)", -1, -1);
      return 1;
    });
    if (rc < 0) return ACE_ERROR("read_lines(reader, ...)", -1, -1);
    if (aliases) {
      out->pset(23, "Reading Aliases");
      try {
        if (aliases->add_to_tree(&tree, rep) < 0)
          return ACE_ERROR("aliases->add_to_tree(&tree)", -1, -1);
      } catch (const AceException&) {
        return ACE_ERROR("aliases->add_to_tree(&tree)", -1, -1);
      }
      if (aliases->rewind() < 0) return ACE_ERROR("aliases->rewind()", -1, -1);
    }

    out->pset(80, "Building Edit Structure");
    bulk.longest = longest;
    bulk.alternatives = !no_glob;
    bulk.map = &mapConfig;
    if (make(&tree, nullptr, adjusted, &bulk, rep) < 0)
      return ACE_ERROR("make(&tree, ...)", -1, -1);
  }

  // The id map reads only the slots' id lists: a build on several threads (a filtered one)
  // makes it beside the string table and the sorted entry array. The thread is joined on every
  // way out of this scope.
  int info_rc = 0;
  std::exception_ptr info_thrown;
  auto make_info = [&] { info_rc = build_info(rc_plain ? nullptr : &tree, bulk, options, rep); };
  // On its own thread what it throws comes back to this one.
  auto make_info_caught = [&] {
    try {
      make_info();
    } catch (...) {
      info_thrown = std::current_exception();
    }
  };
  AceAttach info_arena;
  struct Joined {
    pthread_t handle{};
    bool running = false;
    void join() {
      if (running) ace_join_threads(1, &handle);
      running = false;
    }
    ~Joined() { join(); }
  } info_thread;
  if (filterLog > 0 && ace_get_trace_num_threads(TeraClusterSettings::read().threads) > 1)
    info_thread.running =
        ace_create_thread(&info_thread.handle, make_info_caught, 0, &info_arena) == 0;
  if (!info_thread.running) make_info();

  if (!(options & kNoStrings)) {
    out->pset(85, "Building String Handle");
    stringHandle = std::make_unique<TeraIndex>();
    std::vector<const char*> strings(numEntry);
    for (uint32_t s = 0; s < numEntry; ++s)
      strings[s] = reinterpret_cast<const char*>(bulk.entryOrder[s]);
    if (stringHandle->make(static_cast<int>(numEntry), strings.data(), 0,
                           std::min(static_cast<int>(filterLog), TeraIndex::kMaxShift),
                           AceReporter::null()) < 0)
      return ACE_ERROR("stringHandle->make(numEntry, ...)", -1, -1);
    flags |= kStrings;
    out->pset(86, "Building Sorted Entry Array");
    if (numEntry > 0) {
      std::vector<uint32_t> order;
      if (rc_plain && keys_give_sorted_order(mapConfig, plain.seen)) {
        // The keys came sorted: no text is tokenised again for the order.
        if (!sorted_from_keys(plain, bulk, *this, &order))
          return ACE_ERROR("sorted_from_keys(keys, bulk)", -1, -1);
        if (!sortedEntries.assign(order.data(), numEntry))
          return ACE_ERROR("sortedEntries", -1, -1);
      } else {
        if (rc_plain && plain_normal_texts(mapConfig, &bulk) < 0)
          return ACE_ERROR("plain_normal_texts(map, bulk)", -1, -1);
        if (build_sorted(bulk) < 0) return ACE_ERROR("build_sorted(bulk)", -1, -1);
      }
    }
  }

  out->pset(90, "Building Info");
  info_thread.join();
  if (info_thrown) std::rethrow_exception(info_thrown);
  if (info_rc < 0) return ACE_ERROR("build_info(...)", -1, -1);
  if (aliases) {
    out->pset(93, "Adding Aliases");
    if (build_aliases(&tree, bulk, aliases, rep) < 0)
      return ACE_ERROR("build_aliases(...)", -1, -1);
  }
  if (phoneCoding) {
    out->pset(100, "Phonetics");
    // A failed sub-index would leave an index that claims phonetic recall and cannot give it.
    if (build_phonetic(reader, adjusted, rep) < 0)
      return ACE_ERROR("build_phonetic(reader, ...)", -1, -1);
  }
  // Each token's module spans every slot, and most of a rare token's words are zero: coded,
  // the file grows with the entries rather than with entries times tokens, and recalls read
  // the modules through the process's cache of decoded ones at the plain speed.
  if (!(options & kPlainModules) && code_modules() < 0) return ACE_ERROR("code_modules()", -1, -1);
  flags |= kInfo;
  return static_cast<int>(numEntry);
}

int TeraEdit::build_sorted(const BulkArg& bulk) {
  std::vector<uint32_t> order;
  sort_entries(mapConfig, bulk.origStrings, numEntry, &order);
  if (!sortedEntries.assign(order.data(), numEntry)) return ACE_ERROR("sortedEntries", -1, -1);
  return 0;
}

int TeraEdit::build_info(TeraBigTree<AceBulk::List*>* tree, const BulkArg& bulk, int options,
                         AceReporter* rep) {
  TimerScope timer("TERAEDIT_INFO");
  (void)tree;
  std::vector<AceBulk::List*> lists(numEntry, nullptr);
  for (uint32_t s = 0; s < numEntry; ++s)
    if (bulk.cells[s]) lists[s] = *bulk.cells[s];
  infoHandle = std::make_unique<AceIdMap>();
  if (infoHandle->build(numEntry, lists.data(), nullptr) < 0)
    return ACE_ERROR("infoHandle->build(numEntry, lists)", -1, -1);
  if ((options & kReverse) && infoHandle->build_reverse() < 0)
    return ACE_ERROR("infoHandle->build_reverse()", -1, -1);
  (void)rep;
  return 0;
}

int TeraEdit::build_aliases(TeraBigTree<AceBulk::List*>* tree, const BulkArg& bulk,
                            TeraAliasReader* aliases, AceReporter* rep) {
  // The slot of every tree key, found through the key's value cell.
  std::unordered_map<const void*, uint32_t> slot_of;
  for (uint32_t s = 0; s < numEntry; ++s)
    if (bulk.cells[s]) slot_of[bulk.cells[s]] = s;
  aliasMap = std::make_unique<TeraAliasMap>();
  int pairs = aliasMap->build(
      aliases,
      [&](const char* text) -> int64_t {
        AceBulk::List** value = tree->search(text);
        if (!value) return -1;
        auto found = slot_of.find(value);
        return found == slot_of.end() ? -1 : static_cast<int64_t>(found->second);
      },
      rep);
  if (pairs < 0) return ACE_ERROR("aliasMap->build(aliases, ...)", -1, -1);
  flags |= kAliases;
  return 0;
}

int TeraEdit::build_phonetic(TeraReader* reader, const BuildOptions& build, AceReporter* rep) {
  if (infoHandle->build_reverse() < 0) return ACE_ERROR("infoHandle->build_reverse()", -1, -1);
  if (reader->rewind() < 0) return ACE_ERROR("reader->rewind()", -1, -1);
  phoneEdit = std::make_unique<TeraEdit>();
  EditPhoneReader phone(reader, phoneCoding.get(), infoHandle.get());
  const TeraMap* map = phoneCoding->needs_map() ? &mapConfig : nullptr;
  if (!map) phoneEdit->mapConfig.copy(TeraMap::get_nospace_map());
  phoneEdit->numCols = phoneEdit->mapConfig.num_tokens;
  const BuildOptions phonetic{
      .filter = build.filter, .fine = build.fine, .flags = (build.flags & ~kReverse) | kNoStrings};
  int rc = phoneEdit->make(&phone, map, phonetic, rep, nullptr);
  if (rc < 0) {
    phoneEdit.reset();
    return ACE_ERROR("phoneEdit->make(&phone, ...)", rc, -1);
  }
  return 0;
}

int EditPhoneReader::get_line(const char** str, uint32_t* id, long long* line) {
  arena_.release();
  int rc = reader_->get_line(str, id, line);
  if (rc <= 0) return rc;
  uint32_t slot = info_->get_index(*id);
  if (slot == AceIdMap::kNone) {
    *str = nullptr;  // an id that names no entry (a dropped line) gives no phonetic entry
    return rc;
  }
  *id = slot;
  *str = *str ? coding_->code(*str, &arena_) : nullptr;
  return rc;
}

// ---- build from a tree -------------------------------------------------------------------

int TeraEdit::make(TeraBigTree<AceBulk::List*>* tree, const TeraMap* map, const BuildOptions& build,
                   BulkArg* bulk, AceReporter* rep) {
  const int filter = build.filter, fine = build.fine, options = build.flags;
  if (!tree || !bulk) return ACE_ERROR("tree && bulk", -1, -1);
  AceReporter* out = AceReporter::of(rep);
  if (map) {
    if (mapConfig.copy(map) < 0) return ACE_ERROR("mapConfig.copy(map)", -1, -1);
    numCols = mapConfig.num_tokens;
  }
  out->pscale(100, "Preparing");
  if (filter < 0 || filter > 6) return ACE_ERROR("filter in 0..6", filter, -1);
  const bool no_glob = !bulk->alternatives;
  const TeraMap* m = bulk->map ? bulk->map : &mapConfig;

  // Length histogram; the tree's always-present empty key is no entry unless it gathered ids.
  int longest = bulk->longest;
  bulk->lenHisto.assign(static_cast<size_t>(longest) + 2, 0);
  bool failed = false;
  tree->action([&](const char* key, AceBulk::List** value) -> long long {
    int L = m->alt_len(key, no_glob);
    if (L < 0) {
      failed = true;
      return 0;
    }
    if (L == 0 && !*value) return 0;
    if (L > longest) {
      longest = L;
      bulk->lenHisto.resize(static_cast<size_t>(L) + 2, 0);
    }
    ++bulk->lenHisto[L];
    return 0;
  });
  if (failed) return ACE_ERROR("alt_len(key) >= 0", -1, -1);
  if (longest > kMaxLimit) return refuse_longest(longest);
  maxLength = longest;
  bulk->longest = longest;
  if (align_sums(bulk->lenHisto.data(), filter, options) < 0)
    return ACE_ERROR("align_sums(lenHisto, filter, options)", -1, -1);

  bulk->entryOrder.assign(numEntry, nullptr);
  bulk->origStrings.assign(numEntry, nullptr);
  bulk->cells.assign(numEntry, nullptr);
  out->pset(10, "Setting Indices");
  tree->action([&](const char* key, AceBulk::List** value) -> long long {
    int L = m->alt_len(key, no_glob);
    if (L == 0 && !*value) return 0;
    int slot = bulk->lenHisto[L]++;
    bulk->origStrings[slot] = m->normalize(key, no_glob, &bulk->arena);
    bulk->entryOrder[slot] = m->convert(key, no_glob, &bulk->arena);
    bulk->cells[slot] = value;
    return 0;
  });
  if (filter > 0) {
    if (build_filter(bulk, fine, rep) < 0) return ACE_ERROR("build_filter(bulk, fine)", -1, -1);
  } else {
    out->pset(75, "Filling Bits");
    if (fill_bits(bulk->entryOrder.data()) < 0) return ACE_ERROR("fill_bits(entryOrder)", -1, -1);
  }
  out->ppset(100, "");
  return static_cast<int>(numEntry);
}

int TeraEdit::align_sums(int* lenHisto, int filter, int options) {
  if (!lenHisto) return ACE_ERROR("lenHisto", -1, -1);
  filterLog = static_cast<uint32_t>(filter);
  maxLength += 1;
  aligned = !(options & kCompact) || filter > 0 ? 1 : 0;
  lenHisto[0] = 1;
  int64_t total = 0;
  for (int L = 0; L < maxLength; ++L) {
    if (aligned) lenHisto[L] = (lenHisto[L] + 63) / 64 * 64;
    total += lenHisto[L];
  }
  if (total > 0x7FFFFFC0) return ACE_ERROR("numEntry < 2^31", -1, -1);
  numEntry = static_cast<uint32_t>(total);
  if (!lengthSum.allocate(maxLength, true)) return ACE_ERROR("lengthSum.allocate", -1, -1);
  numSections = filter > 0 ? 0 : static_cast<int32_t>((numEntry + 63) / 64);
  if (numSections > 0 && !sectionStart.allocate(numSections + 1, true))
    return ACE_ERROR("sectionStart.allocate", -1, -1);
  lengthSum[0] = lenHisto[0];
  lenHisto[0] = 0;
  int s = 1;
  for (int L = 1; L < maxLength; ++L) {
    lengthSum[L] = lengthSum[L - 1] + lenHisto[L];
    lenHisto[L] = lengthSum[L - 1];
    // Section s - 1 ends within length L, the longest it holds: it takes L words.
    for (; numSections > 0 && s <= numSections && 64 * s <= lengthSum[L]; ++s)
      sectionStart[s] = sectionStart[s - 1] + static_cast<uint32_t>(L);
  }
  // The tail section of a compact index may hold any length up to the longest.
  for (; numSections > 0 && s <= numSections; ++s)
    sectionStart[s] = sectionStart[s - 1] + static_cast<uint32_t>(maxLength - 1);
  return 0;
}

int TeraEdit::fill_bits(const unsigned char* const* tokenStrings) {
  if (numSections <= 0) return ACE_ERROR("numSections > 0", numSections, -1);
  moduleLength = static_cast<int32_t>(sectionStart[numSections]);
  laneForm.reset();
  bitModule.clear();
  bitModule.resize(static_cast<size_t>(numCols));
  // The words of every module met so far (null: not met, or a code beyond the map's tokens):
  // an entry then costs one store per position.
  TeraModule::Word* rows[256] = {};
  auto row = [&](unsigned char token) -> TeraModule::Word* {
    if (token >= numCols) return nullptr;
    TeraModule::Word*& r = rows[token];
    if (!r) {
      bitModule[token].init(moduleLength);
      r = bitModule[token].words();
    }
    return r;
  };
  for (int32_t section = 0; section < numSections; ++section) {
    const uint32_t base = sectionStart[section];
    const uint32_t words = sectionStart[section + 1] - base;
    const uint32_t first = 64 * static_cast<uint32_t>(section);
    const uint32_t last = std::min(numEntry, first + 64);
    for (uint32_t s = first; s < last; ++s) {
      const unsigned char* p = tokenStrings[s];
      if (!p) continue;
      const uint64_t bit = kOne << (s - first);
      // One token a position up to a set of alternatives; the rest, and what lies beyond the
      // section's words (only checked), through `set_entry_bits`.
      uint32_t position = 0;
      for (; position < words && *p && *p != TeraToken::kAltOpen; ++position, ++p) {
        TeraModule::Word* r = rows[*p];
        if (!r && !(r = row(*p))) continue;
        r[base + position] |= bit;
      }
      if (*p && set_entry_bits(p, base + position, words - position, bit, row) < 0) {
        ACE_ERROR("closed set of alternatives", static_cast<int>(s), -1);
        return ACE_ERROR("enter(tokenStrings[s], s)", static_cast<int>(s), -1);
      }
    }
  }
  for (TeraModule& m : bitModule) m.clear_empty();
  compute_occupancy();
  return 0;
}

int TeraEdit::enter(const unsigned char* tokenString, int slot) {
  if (mapped()) return ACE_ERROR("!mapped()", -1, -1);
  laneForm.reset();
  if (!tokenString || slot < 0 || static_cast<uint32_t>(slot) >= numEntry || numSections <= 0)
    return ACE_ERROR("tokenString && slot < numEntry", slot, -1);
  const uint32_t base = sectionStart[slot / 64];
  auto row = [&](unsigned char token) -> TeraModule::Word* {
    if (token >= numCols) return nullptr;
    TeraModule& m = bitModule[token];
    if (m.coded()) m.uncode(moduleLength);
    if (!m.words()) m.init(moduleLength);
    return m.words();
  };
  if (set_entry_bits(tokenString, base, sectionStart[slot / 64 + 1] - base, kOne << (slot % 64),
                     row) < 0)
    return ACE_ERROR("closed set of alternatives", slot, -1);
  return 0;
}

int TeraEdit::code_modules() {
  if (mapped()) return ACE_ERROR("!mapped()", -1, -1);
  int coded = 0;
  for (TeraModule& m : bitModule) {
    const int rc = m.code();
    if (rc < 0) return ACE_ERROR("module.code()", -1, -1);
    coded += rc;
  }
  // The lane order copies words of the modules as they were.
  if (coded > 0) compute_occupancy();
  if (phoneEdit) {
    const int rc = phoneEdit->code_modules();
    if (rc < 0) return ACE_ERROR("phoneEdit->code_modules()", -1, -1);
    coded += rc;
  }
  return coded;
}

// ---- file --------------------------------------------------------------------------------

int TeraEdit::save(AceFile* file) const {
  MemSection section(file, *this);
  if (file->put_magic("EDITC") < 0) return ACE_ERROR("file->put_magic(\"EDITC\")", -1, -1);
  file->put_int(numCols);
  if (numCols == 0) return 0;
  file->mem_point("Config");
  if (mapConfig.save(file) < 0) return ACE_ERROR("mapConfig.save(file)", -1, -1);
  file->put_int(maxLength);
  file->put_int(static_cast<int>(numEntry));
  file->put_int(numSections);
  file->put_int(static_cast<int>(filterLog));
  file->put_int(static_cast<int>(aligned));
  file->put_int(static_cast<int>(flags));
  file->write(static_cast<int64_t>(maxLength) * 4, lengthSum, 8);
  if (numSections > 0) {
    file->mem_point("Bit Matrix");
    file->write(static_cast<int64_t>(numSections + 1) * 4, sectionStart, 8);
    for (int t = 0; t < numCols; ++t) {
      TeraModule empty;
      const TeraModule& m = static_cast<size_t>(t) < bitModule.size() ? bitModule[t] : empty;
      if (m.save(file) < 0) return ACE_ERROR("bitModule[t].save(file)", t, -1);
    }
  }
  if (flags & kInfo) {
    file->mem_point("Info structure");
    if (!infoHandle || infoHandle->save(file) < 0) return ACE_ERROR("infoHandle->save", -1, -1);
  }
  if (flags & kAliases) {
    file->mem_point("Alias structure");
    if (!aliasMap || aliasMap->save(file) < 0) return ACE_ERROR("aliasMap->save", -1, -1);
  }
  if (flags & kStrings) {
    file->mem_point("Original strings");
    if (!stringHandle || stringHandle->save(file) < 0)
      return ACE_ERROR("stringHandle->save", -1, -1);
    if (numEntry > 0) {
      file->mem_point("Sorted Entry Array");
      file->write(static_cast<int64_t>(numEntry) * 4, sortedEntries, 8);
    }
  }
  if (filterLog > 0) {
    file->mem_point("Filter Matrix");
    if (!filterEdit || filterEdit->save(file) < 0) return ACE_ERROR("filterEdit->save", -1, -1);
  }
  if (flags & kPhonetic) {
    file->mem_point("Phonetic Index");
    if (TeraTransform::magic_save(phoneCoding.get(), file) < 0)
      return ACE_ERROR("magic_save(phoneCoding)", -1, -1);
    if (flags & kInfo) {
      if (!phoneEdit) return ACE_ERROR("phoneEdit", -1, -1);
      if (phoneEdit->save(file) < 0) return ACE_ERROR("phoneEdit->save(file)", -1, -1);
    }
  }
  return 0;
}

int TeraEdit::read(AceFile* file) {
  // Whatever happens, a failed load leaves the index as after construction.
  auto fail = [this]() {
    clean();
    phoneCoding.reset();
    mapConfig.copy(static_cast<const TeraMap*>(nullptr));
    flags = 0;
    aligned = 1;
    numCols = 0;
    return -1;
  };
  int rc;
  try {
    rc = file->get_magic("EDITC");
  } catch (const AceException&) {
    rc = -1;
  }
  if (rc < 0) {
    ACE_ERROR("file->get_magic(\"EDITC\")", -1, -1);
    return fail();
  }
  clean();
  phoneCoding.reset();
  try {
    rc = read_block(file);
  } catch (const AceException&) {
    rc = ACE_ERROR("EDITC block within the file", -1, -1);
  }
  if (rc < 0) return fail();
  return static_cast<int>(numEntry);
}

int TeraEdit::read_block(AceFile* file) {
  numCols = file->get_int();
  if (numCols == 0) {
    flags = 0;
    return 0;
  }
  if (mapConfig.read(file) < 0) return ACE_ERROR("mapConfig.read(file)", -1, -1);
  if (numCols < 0 || numCols > 256 || numCols != mapConfig.num_tokens)
    return ACE_ERROR("numCols == mapConfig.num_tokens", numCols, -1);
  maxLength = file->get_int();
  int entries = file->get_int();
  numSections = file->get_int();
  int filter = file->get_int();
  int align = file->get_int();
  flags = static_cast<uint32_t>(file->get_int());
  // An index prepared over its map but never built (a method that only scores strings) keeps
  // the map and its phonetic transform, nothing else.
  if (entries == 0 && maxLength == 0 && numSections == 0 && filter == 0 && align == 1 &&
      (flags & ~kPhonetic) == 0) {
    numEntry = 0;
    if (flags & kPhonetic) {
      phoneCoding.reset(TeraTransform::magic_read(file));
      if (!phoneCoding) return ACE_ERROR("TeraTransform::magic_read(file)", -1, -1);
    }
    return 0;
  }
  if (maxLength < 1 || entries < 1 || filter < 0 || filter > 6 || (align != 0 && align != 1) ||
      (flags & ~(kInfo | kStrings | kAliases | kPhonetic)))
    return ACE_ERROR("EDITC header", -1, -1);
  numEntry = static_cast<uint32_t>(entries);
  aligned = static_cast<uint32_t>(align);
  filterLog = static_cast<uint32_t>(filter);
  // A filtered index has no sections and always its strings.
  if (filter > 0 ? numSections != 0 || !(flags & kStrings) || !align
                 : numSections != static_cast<int32_t>((numEntry + 63) / 64))
    return ACE_ERROR("numSections == numEntry / 64 rounded up", numSections, -1);
  if (lengthSum.read(file, maxLength) < 0) return ACE_ERROR("lengthSum.read", -1, -1);
  bitModule.clear();
  if (numSections > 0) {
    if (sectionStart.read(file, numSections + 1) < 0) return ACE_ERROR("sectionStart.read", -1, -1);
    moduleLength = static_cast<int32_t>(sectionStart[numSections]);
    bitModule.resize(static_cast<size_t>(numCols));
    for (int t = 0; t < numCols; ++t)
      if (bitModule[t].read(file) < 0) return ACE_ERROR("bitModule[t].read(file)", t, -1);
  }
  if (flags & kInfo) {
    infoHandle = std::make_unique<AceIdMap>();
    if (infoHandle->read(file) < 0) return ACE_ERROR("infoHandle->read(file)", -1, -1);
  }
  if (flags & kAliases) {
    aliasMap = std::make_unique<TeraAliasMap>();
    if (aliasMap->read(file) < 0) return ACE_ERROR("aliasMap->read(file)", -1, -1);
  }
  if (flags & kStrings) {
    stringHandle = std::make_unique<TeraIndex>();
    if (stringHandle->read(file) < 0) return ACE_ERROR("stringHandle->read(file)", -1, -1);
    if (sortedEntries.read(file, numEntry) < 0) return ACE_ERROR("sortedEntries.read", -1, -1);
  }
  if (filterLog > 0) {
    filterEdit = std::make_unique<TeraFilter>();
    if (filterEdit->read(file) < 0) return ACE_ERROR("filterEdit->read(file)", -1, -1);
  }
  if (flags & kPhonetic) {
    phoneCoding.reset(TeraTransform::magic_read(file));
    if (!phoneCoding) return ACE_ERROR("TeraTransform::magic_read(file)", -1, -1);
    if (flags & kInfo) {
      if (nested) return ACE_ERROR("a phonetic index without its own phonetic index", -1, -1);
      phoneEdit = std::make_unique<TeraEdit>();
      phoneEdit->nested = true;
      if (phoneEdit->read(file) < 0) return ACE_ERROR("phoneEdit->read(file)", -1, -1);
    }
  }
  if (check_loaded(file) < 0) return -1;
  compute_occupancy();
  return 0;
}

// A loaded block is outside input: every array the lookups index by is checked against the
// others before use.
int TeraEdit::check_loaded(const AceFile* file) const {
  (void)file;
  int32_t previous = 0;
  for (int L = 0; L < maxLength; ++L) {
    if (lengthSum[L] < previous) return ACE_ERROR("lengthSum non-decreasing", L, -1);
    previous = lengthSum[L];
  }
  if (lengthSum[0] < 1 || static_cast<uint32_t>(lengthSum[maxLength - 1]) != numEntry)
    return ACE_ERROR("lengthSum[maxLength - 1] == numEntry", -1, -1);
  if (aligned)
    for (int L = 0; L < maxLength; ++L)
      if (lengthSum[L] % 64) return ACE_ERROR("aligned lengths on section boundaries", L, -1);
  if (filterLog > 0 && check_filter() < 0) return -1;
  if (numSections > 0 && sectionStart[0] != 0) return ACE_ERROR("sectionStart[0] == 0", -1, -1);
  // Every section must hold at least the words of the longest length it serves, so no kernel
  // reads past a module row; a section never takes more than the longest length.
  int L = 0;
  for (int s = 0; s < numSections; ++s) {
    uint32_t words = sectionStart[s + 1] - sectionStart[s];
    if (sectionStart[s + 1] < sectionStart[s] || words > static_cast<uint32_t>(maxLength))
      return ACE_ERROR("sectionStart increasing by at most maxLength", s, -1);
    int64_t last_slot = std::min<int64_t>(64LL * s + 63, numEntry - 1);
    while (L < maxLength - 1 && lengthSum[L] <= last_slot) ++L;
    if (words < static_cast<uint32_t>(L))
      return ACE_ERROR("section words >= its longest length", s, -1);
    // As built: a section takes the length of its last slot (at least one word), only the
    // tail section may run to the longest length. So the row is no longer than the entries.
    if (s + 1 < numSections && words > static_cast<uint32_t>(std::max(L, 1)))
      return ACE_ERROR("section words == the length of its last slot", s, -1);
  }
  if (moduleLength < 0) return ACE_ERROR("moduleLength >= 0", -1, -1);
  // Every module covers the whole row and claims no more: a plain one holds exactly its words,
  // a coded one no more escaped halves than the row has and a stream that decodes the whole
  // row (decoded once here, so no lookup meets a module that ends early).
  std::vector<uint32_t> halves;
  for (int t = 0; t < static_cast<int>(bitModule.size()); ++t) {
    const TeraModule& m = bitModule[t];
    if (!m.has_words()) continue;
    if (!m.coded()) {
      if (m.num_words() != moduleLength) return ACE_ERROR("module words == moduleLength", t, -1);
      continue;
    }
    const int row_halves = 2 * moduleLength;
    if (m.raw_count > row_halves) return ACE_ERROR("escaped halves <= 2 * moduleLength", t, -1);
    // Every code takes a bit at least: a shorter stream cannot hold the row.
    if (static_cast<int64_t>(m.stream_len) * 8 < row_halves)
      return ACE_ERROR("coded stream of a bit per half at least", t, -1);
    halves.resize(static_cast<size_t>(std::max(row_halves, 1)));
    if (m.decompress(halves.data(), row_halves) != row_halves)
      return ACE_ERROR("coded module decodes its whole row", t, -1);
  }
  if (flags & kInfo) {
    if (infoHandle->numKeys > numEntry) return ACE_ERROR("info keys <= numEntry", -1, -1);
  }
  if (flags & kStrings) {
    if (stringHandle->numEntry != numEntry)
      return ACE_ERROR("string table size == numEntry", -1, -1);
    std::vector<uint8_t> seen(numEntry, 0);
    for (uint32_t i = 0; i < numEntry; ++i) {
      uint32_t s = sortedEntries[i];
      if (s >= numEntry || seen[s]) return ACE_ERROR("sorted entry array a permutation", i, -1);
      seen[s] = 1;
    }
  }
  if (phoneEdit && phoneEdit->phoneEdit) return ACE_ERROR("one phonetic level", -1, -1);
  return 0;
}

// ---- accessors ---------------------------------------------------------------------------

const unsigned char* TeraEdit::tokens_of(unsigned slot, AceAttach* arena) const {
  if (!stringHandle || slot >= numEntry) return nullptr;
  const char* line = stringHandle->get_line(slot, arena);
  if (!line || !*line) return nullptr;
  return reinterpret_cast<const unsigned char*>(line);
}

const char* TeraEdit::get_entry(unsigned slot, AceAttach* arena) const {
  const unsigned char* tokens = tokens_of(slot, arena);
  if (!tokens) return nullptr;
  return mapConfig.convert_reverse(tokens, arena);
}

const char* TeraEdit::get_string(unsigned id, AceAttach* arena) const {
  if (!infoHandle) return nullptr;
  uint32_t slot = infoHandle->get_index(id);
  if (slot == AceIdMap::kNone) return nullptr;
  return get_entry(slot, arena);
}

TeraStringHook TeraEdit::get_string_hook() const {
  return [this](uint32_t slot, AceAttach* arena) { return get_entry(slot, arena); };
}

int TeraEdit::add_aliases(TeraResult* result, int penalty) const {
  if (!aliasMap || !result) return 0;
  TeraAliasHook aliases = aliasMap->get_alias_hook();
  TeraStringHook strings = get_string_hook();
  return TeraAliasMap::add_aliases(result, &aliases, &strings, penalty);
}

int TeraEdit::write(const char* path, int mode) const {
  FILE* file = path ? std::fopen(path, "wb") : nullptr;
  if (!file) return ACE_ERROR("fopen(path, \"wb\")", errno, -1);
  int lines = 0;
  try {
    AceAttach arena;
    for (uint32_t slot = 0; slot < numEntry; ++slot, arena.release()) {
      const char* text = get_entry(slot, &arena);
      if (!text || !*text) continue;
      const uint32_t* ids = nullptr;
      int n = infoHandle ? infoHandle->get_array(slot, &ids) : 0;
      if (mode == 0) {
        for (int i = 0; i < n; ++i, ++lines) tera_simple_print(file, ids[i], text);
      } else {
        tera_simple_print(file, mode == 1 ? static_cast<uint32_t>(n) : slot, text);
        ++lines;
      }
    }
  } catch (const AceException&) {
    std::fclose(file);
    std::remove(path);
    return ACE_ERROR("tera_simple_print(file, ...)", -1, -1);
  }
  if (std::fclose(file) != 0) {
    std::remove(path);
    return ACE_ERROR("fclose(file)", errno, -1);
  }
  return lines;
}

int TeraEdit::write_phonetic(const char* path, int mode) const {
  return phoneEdit ? phoneEdit->write(path, mode) : 0;
}

int TeraEdit::stats(AceReporter* rep) const {
  AceReporter* out = AceReporter::of(rep);
  if (bitModule.empty() || moduleLength <= 0) return 0;
  AceAttach arena;
  long long compressed = 0, comp_bytes = 0, full_bytes = 0;
  std::vector<std::pair<long long, int>> totals;
  for (int t = 0; t < numCols; ++t, arena.release()) {
    const TeraModule& m = bitModule[t];
    int counts[5] = {};
    long long bits = 0;
    const TeraModule::Word* row = m.has_words() ? m.get(moduleLength, 0, &arena) : nullptr;
    for (int w = 0; w < moduleLength; ++w) {
      int c = row ? __builtin_popcountll(row[w]) : 0;
      bits += c;
      ++counts[std::min(c, 4)];
    }
    if (m.coded()) {
      ++compressed;
      comp_bytes += m.stream_len + 4LL * m.raw_count;
    } else {
      full_bytes += 8LL * m.num_words();
    }
    out->printf("%s: Density %3d  %5d.0 %5d.1 %5d.2 %5d.3 %5d.more\n", m.comp_desc(),
                static_cast<int>(bits * 64 / moduleLength), counts[0], counts[1], counts[2],
                counts[3], counts[4]);
    totals.push_back({bits, t});
  }
  std::sort(totals.begin(), totals.end());
  long long all = 0;
  for (const auto& t : totals) all += t.first;
  out->printf("Token statistics(sorted by frequency)\n");
  long long running = 0;
  for (size_t r = 0; r < totals.size(); ++r) {
    running += totals[r].first;
    out->printf("TOKEN:%2d\tBITS:%6lld\tDENSITY: %4d\tCOVERAGE: %4.1f%%\n", static_cast<int>(r),
                totals[r].first, static_cast<int>(totals[r].first * 64 / moduleLength),
                all ? 100.0 * static_cast<double>(running) / static_cast<double>(all) : 0.0);
  }
  out->printf(
      "Number of compressed modules: %lld\nCompressed :    %8lld\nUncompressed :  %8lld\nTotal "
      "size :    %8lld\nOriginal size:  %8ld\n",
      compressed, comp_bytes, full_bytes, comp_bytes + full_bytes,
      static_cast<long>(numCols) * moduleLength * 8);
  return 0;
}

int TeraEdit::print(AceReporter* rep) const {
  AceReporter* out = AceReporter::of(rep);
  out->printf("EDIT STRUCTURE:\n");
  mapConfig.print(rep);
  if (stringHandle) stringHandle->print(rep);
  for (int L = 1; L < maxLength; ++L)
    if (lengthSum[L] > lengthSum[L - 1])
      out->printf("LENGTH %d\t%d\n", L, lengthSum[L] - lengthSum[L - 1]);
  out->printf("NUM_MODULES\t%d\n", numCols);
  out->printf("MODULE_LENGTH\t%d\n", moduleLength);
  if (!bitModule.empty()) {
    long long compressed = 0, comp_bytes = 0, full_bytes = 0;
    for (const TeraModule& m : bitModule) {
      if (m.coded()) {
        ++compressed;
        comp_bytes += m.stream_len + 4LL * m.raw_count;
      } else {
        full_bytes += 8LL * m.num_words();
      }
    }
    out->printf("COMPRESSED\t%lld\n", compressed);
    out->printf("COMP_BYTES\t%lld\n", comp_bytes);
    out->printf("FULL_BYTES\t%lld\n", full_bytes);
    out->printf("MODUL_SPACE\t%lld\n", comp_bytes + full_bytes);
  } else {
    out->printf("filtered edit structure\n");
  }
  if (filterLog > 0 && filterEdit) filterEdit->print(rep);
  if (infoHandle) infoHandle->print(rep);
  if (phoneEdit) {
    out->printf("PHONETIC %p", static_cast<const void*>(phoneCoding.get()));
    phoneEdit->print(rep);
  }
  return 0;
}
