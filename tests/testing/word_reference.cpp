/*
 * Computes plain reference answers for matching token words against texts. Byte strings are parsed
 * into positions, word and text positions are compared into a match matrix, and the edit table,
 * the pair relation and the replay check read that matrix. The pattern match compares parsed
 * positions directly, while the half-unit distance works on raw bytes and knows no groups or
 * wildcards. No state is kept between calls; random strings depend on the generator the caller
 * passes in.
 */
#include "testing/word_reference.h"

#include <algorithm>

namespace {
constexpr uint8_t kAny = 250, kOpen = 251, kClose = 252, kSep = 253, kStar = 255;

std::vector<WordRefPosition> positions_of(const std::string& s, bool word) {
  std::vector<WordRefPosition> out;
  for (size_t i = 0; i < s.size(); ++i) {
    const uint8_t c = static_cast<uint8_t>(s[i]);
    // Only the word side drops these bytes; in a text they stay ordinary tokens and take a
    // position, which shifts every later index.
    if (word && (c == kSep || c == kStar)) continue;
    WordRefPosition pos;
    if (c == kAny) {
      pos.any = true;
    } else if (c == kOpen) {
      size_t j = i + 1;
      // A group without a closing byte runs to the end of the string. An empty group still yields
      // a position, one that only a text wildcard can match.
      for (; j < s.size() && static_cast<uint8_t>(s[j]) != kClose; ++j) {
        if (static_cast<uint8_t>(s[j]) == kAny)
          pos.any = true;
        else
          pos.tokens.push_back(static_cast<uint8_t>(s[j]));
      }
      i = j;
    } else {
      pos.tokens.push_back(c);
    }
    out.push_back(pos);
  }
  return out;
}

bool accepts(const WordRefPosition& w, const WordRefPosition& t) {
  if (t.any) return true;
  // One accepted member is enough for a text group. A word wildcard takes only tokens below 250,
  // so a 253 or 255 in the text does not match it.
  for (uint8_t c : t.tokens)
    if ((w.any && c < kAny) || std::find(w.tokens.begin(), w.tokens.end(), c) != w.tokens.end())
      return true;
  return false;
}
}  // namespace

std::vector<WordRefPosition> word_ref_word_positions(const std::string& word) {
  return positions_of(word, true);
}
std::vector<WordRefPosition> word_ref_text_positions(const std::string& text) {
  return positions_of(text, false);
}

bool WordRefMatches::match(int p, int j, bool trans) const {
  if (eq[p][j]) return true;
  // With word "ab" and text "ba", cell (1,1) counts as a match because a and b each stand one
  // place off. Cell (0,0) stays a mismatch, so the swap costs 1 in the edit table instead of 2.
  return trans && p >= 1 && j >= 1 && eq[p - 1][j] && eq[p][j - 1];
}

WordRefMatches word_ref_matches(const std::string& word, const std::string& text) {
  const auto w = word_ref_word_positions(word);
  const auto t = word_ref_text_positions(text);
  WordRefMatches mt;
  mt.m = static_cast<int>(w.size());
  mt.n = static_cast<int>(t.size());
  mt.eq.assign(mt.m, std::vector<char>(mt.n, 0));
  for (int p = 0; p < mt.m; ++p)
    for (int j = 0; j < mt.n; ++j) mt.eq[p][j] = accepts(w[p], t[j]);
  return mt;
}

std::vector<std::vector<int>> word_ref_table(const WordRefMatches& mt, bool trans, bool free_top,
                                             bool free_left) {
  std::vector<std::vector<int>> d(mt.m + 1, std::vector<int>(mt.n + 1, 0));
  for (int i = 0; i <= mt.m; ++i) d[i][0] = free_left ? 0 : i;
  for (int j = 0; j <= mt.n; ++j) d[0][j] = free_top ? 0 : j;
  for (int i = 1; i <= mt.m; ++i)
    for (int j = 1; j <= mt.n; ++j)
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1,
                          d[i - 1][j - 1] + (mt.match(i - 1, j - 1, trans) ? 0 : 1)});
  return d;
}

int word_ref_lcs(const std::vector<std::vector<char>>& rel, int m, int n) {
  std::vector<std::vector<int>> l(m + 1, std::vector<int>(n + 1, 0));
  for (int i = 1; i <= m; ++i)
    for (int j = 1; j <= n; ++j)
      l[i][j] = std::max({l[i - 1][j], l[i][j - 1], l[i - 1][j - 1] + (rel[i - 1][j - 1] ? 1 : 0)});
  return l[m][n];
}

std::vector<std::vector<char>> word_ref_pairs(const WordRefMatches& mt) {
  auto rel = mt.eq;
  // Reads mt.eq rather than rel, since rel already holds results for the previous row and would
  // demand whole runs instead of pairs. Column 0 keeps its plain matches.
  for (int p = 0; p < mt.m; ++p)
    for (int j = 1; j < mt.n; ++j) rel[p][j] = mt.eq[p][j] && p >= 1 && mt.eq[p - 1][j - 1];
  return rel;
}

bool word_ref_wildcard(const std::string& word, const std::string& text) {
  // Positions with a flag for a "*" in front of them, and one for a trailing "*".
  std::vector<WordRefPosition> pos;
  // Has one entry more than pos; the last tells whether a star ends the word. Adjacent stars
  // collapse into one flag.
  std::vector<bool> star_before;
  bool pending = false;
  for (size_t i = 0; i < word.size(); ++i) {
    const uint8_t c = static_cast<uint8_t>(word[i]);
    if (c == kStar) {
      pending = true;
      continue;
    }
    if (c == kSep) continue;
    const auto one =
        positions_of(word.substr(i, c == kOpen ? word.find(char(kClose), i) - i + 1 : 1), true);
    // Moves to the closing byte, so the loop's increment steps past the group.
    if (c == kOpen) i = word.find(char(kClose), i);
    pos.push_back(one[0]);
    star_before.push_back(pending);
    pending = false;
  }
  star_before.push_back(pending);
  const auto t = word_ref_text_positions(text);
  const int m = static_cast<int>(pos.size()), n = static_cast<int>(t.size());
  // ok[p][j]: the first p word positions match the first j text positions.
  std::vector<std::vector<char>> ok(m + 1, std::vector<char>(n + 1, 0));
  ok[0][0] = 1;
  for (int p = 0; p <= m; ++p)
    for (int j = 0; j <= n; ++j) {
      if (p == 0 && j == 0) continue;
      bool v = false;
      // The star takes one more text position while p stays put. For "a*b" on "axxb", ok[1][1]
      // spreads to ok[1][3], then b gives ok[2][4].
      if (j > 0 && star_before[p] && ok[p][j - 1]) v = true;
      if (p > 0 && j > 0 && ok[p - 1][j - 1] && accepts(pos[p - 1], t[j - 1])) v = true;
      ok[p][j] = v;
    }
  return ok[m][n];
}

int word_ref_replay(const WordRefMatches& mt, const std::string& marks, int p0, int j0, bool trans,
                    int* words, int* texts, int free_ends) {
  // Returning -1 leaves *words and *texts untouched. Marks may stop before either end, so the
  // caller compares the consumed counts itself. Word "ab", text "ba" and marks "><" with trans
  // give cost 1.
  int p = p0, j = j0, cost = 0;
  for (char c : marks) {
    switch (c) {
      case '=':
        if (p >= mt.m || j >= mt.n || !mt.eq[p][j]) return -1;
        ++p, ++j;
        break;
      case '<':
        if (p >= mt.m || j >= mt.n || !mt.match(p, j, trans)) return -1;
        ++p, ++j;
        break;
      case '>':
      case 'o':
        if (p >= mt.m || j >= mt.n) return -1;
        ++p, ++j, ++cost;
        break;
      case 'x':
        if (j >= mt.n) return -1;
        // Free ends are judged by the absolute word position before the step, not relative to p0.
        if (!((free_ends & 4) && p == 0) && !((free_ends & 8) && p == mt.m)) ++cost;
        ++j;
        break;
      case '+':
        if (p >= mt.m) return -1;
        if (!((free_ends & 1) && j == 0) && !((free_ends & 2) && j == mt.n)) ++cost;
        ++p;
        break;
      default:
        return -1;
    }
  }
  *words += p - p0;
  *texts += j - j0;
  return cost;
}

std::string word_ref_random(std::mt19937_64& rng, int positions, int alphabet, bool glob) {
  std::string out;
  std::uniform_int_distribution<int> letter(0, alphabet - 1), roll(0, 19);
  for (int i = 0; i < positions; ++i) {
    // Without glob no roll is drawn, so the generator advances for letters only. With it, a
    // wildcard and a group each come up once in 20 on average; a group counts as one position.
    const int r = glob ? roll(rng) : 19;
    if (r == 0) {
      out += static_cast<char>(kAny);
    } else if (r == 1) {
      out += static_cast<char>(kOpen);
      out += static_cast<char>('a' + letter(rng));
      out += static_cast<char>('a' + letter(rng));
      out += static_cast<char>(kClose);
    } else {
      out += static_cast<char>('a' + letter(rng));
    }
  }
  return out;
}

int word_ref_half_distance(const std::string& word, const std::string& text, char key, char half) {
  const size_t m = word.size(), n = text.size();
  std::vector<std::vector<int>> d(m + 1, std::vector<int>(n + 1));
  for (size_t i = 0; i <= m; ++i) d[i][0] = 2 * static_cast<int>(i);
  for (size_t j = 0; j <= n; ++j) d[0][j] = 2 * static_cast<int>(j);
  for (size_t i = 1; i <= m; ++i)
    for (size_t j = 1; j <= n; ++j) {
      // The half cost is one-way: with key b and half c, word "ab" against text "ac" gives 1, but
      // "ac" against "ab" gives 2.
      const int c = word[i - 1] == text[j - 1]                  ? 0
                    : word[i - 1] == key && text[j - 1] == half ? 1
                                                                : 2;
      d[i][j] = std::min({d[i - 1][j] + 2, d[i][j - 1] + 2, d[i - 1][j - 1] + c});
    }
  return d[m][n];
}
