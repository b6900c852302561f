/*
 * Computes, one position at a time, how well the tokens of a word chain up with those of a text,
 * as plain expected values for tests. read_word and read_text split the byte strings into
 * positions, accepts and item_set find the word positions a text item fits, and step moves the set
 * of live chain positions and reports a hit. The four chain_ref functions differ in where chains
 * may start, what separators and stars do, and how hits become a value.
 */
#include "testing/chain_reference.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

using Set = std::vector<char>;
// Positions of the chains: 128, the long form's width. Bits above a short word's 64 only ever
// move up, so they change nothing the short form computes.
constexpr int kWidth = 128;
// __extension__ keeps pedantic builds from warning about the non-standard 128-bit type.
__extension__ typedef unsigned __int128 Wide;

// seps[p] and stars[p] mark a separator or star standing before token p, and index m is the word's
// end. So m must stay below kWidth.
struct RefWord {
  int m = 0;
  std::vector<std::vector<unsigned char>> tokens;
  std::vector<char> any;
  Set seps = Set(kWidth), stars = Set(kWidth);
};

// For "ab", 253, "c" this gives three tokens and separators at 0, 2 and 3: both ends of the word
// count as boundaries.
RefWord read_word(const std::string& s) {
  RefWord w;
  w.seps[0] = 1;
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = s[i];
    if (c == 253) {
      w.seps[w.m] = 1;
    } else if (c == 255) {
      w.stars[w.m] = 1;
    } else if (c == 251) {
      // The loop stops on the closing 252, which the outer ++i then skips. An unclosed group runs
      // to the end of the string.
      std::vector<unsigned char> g;
      while (++i < s.size() && static_cast<unsigned char>(s[i]) != 252) g.push_back(s[i]);
      w.tokens.push_back(g);
      w.any.push_back(0);
      ++w.m;
    } else {
      w.tokens.push_back(c == 250 ? std::vector<unsigned char>{} : std::vector<unsigned char>{c});
      w.any.push_back(c == 250);
      ++w.m;
    }
  }
  w.seps[w.m] = 1;
  return w;
}

// A text position: its first byte (251 for a group) and its members.
struct RefItem {
  // The kind lets callers treat separators and stars apart from tokens; a group's members alone
  // would not show that it was a group.
  unsigned char kind;
  std::vector<unsigned char> members;
};

std::vector<RefItem> read_text(const std::string& s) {
  std::vector<RefItem> out;
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = s[i];
    if (c == 251) {
      RefItem g{251, {}};
      while (++i < s.size() && static_cast<unsigned char>(s[i]) != 252) g.members.push_back(s[i]);
      out.push_back(g);
    } else {
      out.push_back({c, {c}});
    }
  }
  return out;
}

// The word positions (0..127) that accept a text position.
Set accepts(const RefWord& w, const RefItem& it) {
  // A group is accepted where at least one of its members is. A text 250 fits all positions, even
  // those from m on, which item_set cuts off later.
  Set out(kWidth);
  for (unsigned char t : it.members)
    for (int p = 0; p < kWidth; ++p) {
      bool a = false;
      if (t == 250)
        a = true;
      else if (t == 253)
        a = w.seps[p];
      else if (t == 255)
        a = w.stars[p];
      else if (p < w.m)
        a = (w.any[p] && t < 250) ||
            std::find(w.tokens[p].begin(), w.tokens[p].end(), t) != w.tokens[p].end();
      if (a) out[p] = 1;
    }
  return out;
}

// With the swap rule, also p when the token stands at p - 1 and the previous position at p;
// then only word positions below m.
Set item_set(const RefWord& w, const Set& plain, const Set& prev, bool trans) {
  // With word "xaby" and text "xbay", the text's "a" fits position 1 and, by the swap, position 2.
  // The chain can then go on to "y" at 3, which makes 3 hits instead of 2.
  Set v(plain.size());
  for (size_t p = 0; p < v.size(); ++p)
    v[p] = (static_cast<int>(p) < w.m) && (plain[p] || (trans && p > 0 && plain[p - 1] && prev[p]));
  return v;
}

// A hit keeps just the chains that matched, moved on by one. A miss keeps the old positions, adds
// the ones after them and also those after each accepted position. For word "abc" and text "axc"
// the set goes from all to {1}, then {1, 2}, then {3}, with two hits.
bool step(Set& b, const Set& v) {
  bool hit = false;
  for (size_t i = 0; i < b.size(); ++i) hit |= b[i] && v[i];
  Set n(b.size());
  for (size_t i = 0; i < b.size(); ++i) {
    if (hit)
      n[i] = i > 0 && b[i - 1] && v[i - 1];
    else
      n[i] = b[i] || (i > 0 && (b[i - 1] || v[i - 1]));
  }
  b = n;
  return hit;
}

// Reads kWidth entries, so the 64-wide sets of chain_ref_superset must not be passed here.
Wide to_bits(const Set& s) {
  Wide x = 0;
  for (int i = 0; i < kWidth; ++i)
    if (s[i]) x |= Wide{1} << i;
  return x;
}
Set from_bits(Wide x) {
  Set s(kWidth);
  for (int i = 0; i < kWidth; ++i) s[i] = x >> i & 1;
  return s;
}
bool meets(const Set& a, const Set& b) {
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] && b[i]) return true;
  return false;
}
void join(Set& a, const Set& b) {
  for (size_t i = 0; i < a.size(); ++i) a[i] |= b[i];
}
// The "*" of a text: the word's arithmetic form taken as it is.
void spread(Set& b, const Set& w) {
  // The borrow of the subtraction fills from a live position up to the next separator. With
  // separators {0, 2, 3} and B = {1}: 13 - 2 = 11, 13 ^ 11 = 6, so the result is {1, 2}. With no
  // separator above, it wraps and fills to the top.
  const Wide B = to_bits(b), W = to_bits(w);
  b = from_bits(B | (W ^ ((W & ~B) - B)));
}

// Up to 2 tokens must all hit, 3 to 8 may miss one, and 9 or more may miss two: 8 of 10 passes, 6
// of 8 doesn't.
bool accepted(int d, int d2) {
  if (d <= 2) return d2 == d;
  if (d >= 9 && d2 >= d - 2) return true;
  return d2 >= d - 1;
}

}  // namespace

ChainRefResult chain_ref_subset(const std::string& word, const std::string& text, bool trans) {
  const RefWord w = read_word(word);
  // All positions start live, so a chain may begin anywhere in the word.
  Set b(kWidth, 1), prev(kWidth);
  ChainRefResult r;
  for (const RefItem& it : read_text(text)) {
    const Set plain = accepts(w, it);
    if (it.kind != 253 && it.kind != 255) {
      r.value += step(b, item_set(w, plain, prev, trans));
      ++r.count;
    }
    // Separators and stars take no step and aren't counted, yet they replace prev, so the swap
    // rule looks at the directly preceding item.
    prev = plain;
  }
  return r;
}

// Swaps the roles: each word position gets the set of text positions it fits, and the steps run
// over the word. The value thus counts word positions, while count includes the text's separators
// and stars.
ChainRefResult chain_ref_superset(const std::string& word, const std::string& text, bool trans) {
  const RefWord w = read_word(word);
  const auto items = read_text(text);
  const int n = static_cast<int>(items.size());
  // Text positions from `width` on are left out of the sets.
  const int width = n <= 63 ? 64 : 128;
  std::vector<Set> entry(w.m, Set(width));
  Set prev(kWidth);
  for (int x = 0; x < n; ++x) {
    const Set plain = accepts(w, items[x]);
    const Set v = item_set(w, plain, prev, trans);
    prev = plain;
    for (int p = 0; p < w.m && x < width; ++p)
      if (v[p]) entry[p][x] = 1;
  }
  ChainRefResult r;
  r.count = n;
  Set b(width, 1);
  for (int p = 0; p < w.m; ++p) r.value += step(b, entry[p]);
  return r;
}

ChainRefResult chain_ref_subword(const std::string& word, const std::string& text, bool trans) {
  const RefWord w = read_word(word);
  // Chains start at word boundaries, unlike in chain_ref_subset.
  Set b = w.seps, prev(kWidth);
  ChainRefResult r;
  for (const RefItem& it : read_text(text)) {
    if (it.kind == 253) {
      // A separator opens all boundaries once a chain has reached one; otherwise the state stays
      // as it is.
      if (meets(b, w.seps)) join(b, w.seps);
    } else if (it.kind == 255) {
      spread(b, w.seps);
      prev = Set(kWidth);
    } else {
      const Set plain = accepts(w, it);
      r.value += step(b, item_set(w, plain, prev, trans));
      prev = plain;
      ++r.count;
    }
  }
  // A chain that ends inside a word loses one hit: "a" against "ab" gives 0. The value can't go
  // below 0, because without hits the starting boundaries stay live.
  if (!meets(b, w.seps)) --r.value;
  return r;
}

ChainRefResult chain_ref_word_match(const std::string& word, const std::string& text, bool trans) {
  const RefWord w = read_word(word);
  Set b = w.seps, prev(kWidth);
  ChainRefResult r;
  int hits = 0, i = 0, d = 0, h = 0, span = 0, matched = 0, ps = 0, pm = 0;
  // Judges the tokens since the last boundary. Rejected words after an accepted one wait in ps and
  // pm and count only if a later word is accepted: 3 of 3, 0 of 2, then 4 of 4 give 7 of 9, so
  // 198. Before that, each rejected word moves the start on.
  auto word_end = [&](int o) {
    const int diff = i - h, diff2 = hits - d;
    if (accepted(diff, diff2)) {
      span += diff + ps;
      matched += diff2 + pm;
      ps = pm = 0;
      r.end = o;
    } else if (span) {
      ps += diff;
      pm += diff2;
    } else {
      r.start = o;
    }
    d = hits;
    h = i;
  };
  size_t o = 0;
  for (const RefItem& it : read_text(text)) {
    if (it.kind == 253) {
      if (meets(b, w.seps)) join(b, w.seps);
      word_end(static_cast<int>(o));
    } else if (it.kind == 255) {
      spread(b, w.seps);
      prev = Set(kWidth);
    } else {
      const Set plain = accepts(w, it);
      hits += step(b, item_set(w, plain, prev, trans));
      prev = plain;
      ++i;
    }
    // Offsets are in bytes, so a group also counts its two brackets.
    o += it.kind == 251 ? it.members.size() + 2 : 1;
  }
  // Must come before the last word_end, so that the lost hit is charged to the last word.
  if (!meets(b, w.seps)) --hits;
  word_end(static_cast<int>(text.size()) - 1);
  r.value = span >= 1 ? 255 * matched / span : 0;
  // With no accepted span the value falls back to hits over all tokens: 1 of 4 gives 63. A text
  // without tokens gives 0.
  if (r.value == 0) r.value = i ? 255 * hits / i : 0;
  r.count = i;
  return r;
}

// Needs an alphabet of at least 1. Each draw is its own statement, so a seed gives a fixed order
// of draws.
std::string chain_ref_random(std::mt19937_64& rng, int positions, int alphabet, bool text) {
  std::string out;
  std::uniform_int_distribution<int> letter(0, alphabet - 1), roll(0, 19);
  for (int i = 0; i < positions; ++i) {
    const int r = roll(rng);
    if (r == 0) {
      out += static_cast<char>(250);
    } else if (r == 1) {
      out += static_cast<char>(251);
      out += static_cast<char>('a' + letter(rng));
      out += static_cast<char>('a' + letter(rng));
      out += static_cast<char>(252);
    } else {
      out += static_cast<char>('a' + letter(rng));
    }
    // A separator follows a position with odds of 3 in 20 and a star with 1 in 20, also after the
    // last one.
    const int sep = roll(rng);
    if (sep < 3)
      out += static_cast<char>(253);
    else if (sep == 3)
      out += static_cast<char>(255);
  }
  return out;
}
