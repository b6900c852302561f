#pragma once
// Plain references for the error-tolerant automaton walks: edit distances over token strings,
// small automata over the letters a, b, c, ... (tokens 1, 2, 3, ...), their backward forms
// (reversed entries with a reverse map, or reversed prefixes), and what a result holds per entry.

#include <algorithm>
#include <climits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/tera/index/tera_auto_data.h"
#include "kernel/tera/index/tera_auto_recall.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/text/tera_token.h"
#include "testing/auto_words.h"

namespace walk_test {

// Token strings of letters: "abc" -> {1, 2, 3}; '*' is the entry's 255.
inline std::string tok(const std::string& letters) {
  std::string out;
  for (char c : letters) out += c == '*' ? static_cast<char>(255) : static_cast<char>(c - 'a' + 1);
  return out;
}
inline std::string letters(const std::string& tokens) {
  std::string out;
  for (unsigned char t : tokens) out += t == 255 ? '*' : static_cast<char>('a' + t - 1);
  return out;
}

// Levenshtein, or optimal string alignment (a swap of neighbours is one edit) with `trans`.
inline int distance(const std::string& a, const std::string& b, bool trans) {
  const size_t n = a.size(), m = b.size();
  std::vector<std::vector<int>> d(n + 1, std::vector<int>(m + 1));
  for (size_t i = 0; i <= n; ++i) d[i][0] = static_cast<int>(i);
  for (size_t j = 0; j <= m; ++j) d[0][j] = static_cast<int>(j);
  for (size_t i = 1; i <= n; ++i)
    for (size_t j = 1; j <= m; ++j) {
      d[i][j] =
          std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
      if (trans && i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[n][m];
}

// Substitutions (and swaps of neighbours) only; INT_MAX for another length.
inline int subs_distance(const std::string& a, const std::string& b, bool trans) {
  if (a.size() != b.size()) return INT_MAX;
  const size_t n = a.size();
  std::vector<int> d(n + 1, 0);
  for (size_t i = 1; i <= n; ++i) {
    d[i] = d[i - 1] + (a[i - 1] != b[i - 1]);
    if (trans && i > 1 && a[i - 1] == b[i - 2] && a[i - 2] == b[i - 1])
      d[i] = std::min(d[i], d[i - 2] + 1);
  }
  return d[n];
}

// The query against the entry where the entry's 255 matches any run of query tokens, none
// included, at no cost and without length.
inline int wild_distance(const std::string& q, const std::string& e, bool trans) {
  const size_t n = q.size(), m = e.size();
  std::vector<std::vector<int>> d(n + 1, std::vector<int>(m + 1, INT_MAX / 2));
  d[0][0] = 0;
  for (size_t j = 0; j <= m; ++j)
    for (size_t i = 0; i <= n; ++i) {
      int& v = d[i][j];
      if (i > 0) v = std::min(v, d[i - 1][j] + 1);
      if (j > 0) {
        if (static_cast<unsigned char>(e[j - 1]) == 255) {
          for (size_t k = 0; k <= i; ++k) v = std::min(v, d[k][j - 1]);
        }
        v = std::min(v, d[i][j - 1] + 1);
        if (i > 0) v = std::min(v, d[i - 1][j - 1] + (q[i - 1] != e[j - 1]));
        if (trans && i > 1 && j > 1 && q[i - 1] == e[j - 2] && q[i - 2] == e[j - 1])
          v = std::min(v, d[i - 2][j - 2] + 1);
      }
    }
  return d[n][m];
}

// Random distinct entries of 1 .. max_len tokens over `alphabet` letters.
inline std::vector<std::string> random_entries(std::mt19937& rng, int count, int alphabet,
                                               int max_len) {
  std::map<std::string, int> set;
  std::uniform_int_distribution<int> len(1, max_len), letter(1, alphabet);
  for (int i = 0; i < count; ++i) {
    std::string w;
    for (int l = len(rng); l > 0; --l) w += static_cast<char>(letter(rng));
    set[w] = 1;
  }
  std::vector<std::string> out;
  for (const auto& [w, _] : set) out.push_back(w);
  return out;
}

inline std::string random_query(std::mt19937& rng, int alphabet, int max_len) {
  std::uniform_int_distribution<int> len(1, max_len), letter(1, alphabet);
  std::string q;
  for (int l = len(rng); l > 0; --l) q += static_cast<char>(letter(rng));
  return q;
}

// An automaton over token strings (map: the letters map of the caller, or identity).
struct Auto {
  std::unique_ptr<TeraAutoData> data = std::make_unique<TeraAutoData>();
  std::vector<std::string> entries;  // by path index - 1
};

inline std::unique_ptr<Auto> build(const std::vector<std::string>& entries, bool compress,
                                   const TeraMap* map = nullptr) {
  auto a = std::make_unique<Auto>();
  a->data->map = map;
  auto_test::Words words;
  for (const auto& e : entries) words[e];
  auto_test::build(a->data.get(), words, false, compress);
  for (const auto& [w, _] : words) a->entries.push_back(w);
  return a;
}

// Reverse map of a backward automaton of reversed entries: backward path -> forward path.
class VectorTurner : public TeraBidirectAuto::IDTurner {
 public:
  explicit VectorTurner(std::vector<uint32_t> map) : map_(std::move(map)) {}
  uint32_t get_rev_id(uint32_t back_path) const override {
    return back_path < map_.size() ? map_[back_path] : 0xffffffffu;
  }

 private:
  std::vector<uint32_t> map_;
};

// The backward automaton of reversed entries, and its reverse map against `forward`.
inline std::unique_ptr<Auto> build_reversed(const Auto& forward, bool compress,
                                            std::unique_ptr<VectorTurner>* turner) {
  std::vector<std::string> rev;
  for (auto e : forward.entries) {
    std::reverse(e.begin(), e.end());
    rev.push_back(e);
  }
  auto back = build(rev, compress);
  std::vector<uint32_t> map(static_cast<size_t>(back->data->get_num_paths()) + 1, 0xffffffffu);
  back->data->for_each([&](const unsigned char* tokens, int path) {
    std::string s(reinterpret_cast<const char*>(tokens));
    std::reverse(s.begin(), s.end());
    map[static_cast<size_t>(path)] = static_cast<uint32_t>(
        forward.data->get_token_path_index(reinterpret_cast<const unsigned char*>(s.c_str())));
    return 0;
  });
  *turner = std::make_unique<VectorTurner>(std::move(map));
  return back;
}

// The backward automaton of every entry's prefixes of two or more tokens, reversed.
inline std::unique_ptr<Auto> build_reversed_prefixes(const std::vector<std::string>& entries,
                                                     bool compress) {
  std::vector<std::string> rev;
  for (const auto& e : entries)
    for (size_t k = 2; k <= e.size(); ++k) {
      std::string p = e.substr(0, k);
      std::reverse(p.begin(), p.end());
      rev.push_back(p);
    }
  return build(rev, compress);
}

// Query positions of a token string (kept alive by the caller's string).
inline std::vector<const unsigned char*> positions(const std::string& tokens) {
  std::vector<const unsigned char*> out;
  const auto* p = reinterpret_cast<const unsigned char*>(tokens.c_str());
  while (*p) {
    out.push_back(p);
    p = TeraToken::next_pos(p);
  }
  return out;
}

inline std::unique_ptr<TeraResult> open_result(const char* query = "q") {
  return std::make_unique<TeraResult>(query, 0, 1 << 24, 255, nullptr);
}

// Entry path -> best quality, and how many candidates each entry got.
struct Found {
  std::map<int, int> best;
  std::map<int, int> times;
};

inline Found found(const TeraResult& result) {
  Found f;
  for (const TeraCandGroup& g : result.group_list())
    for (const TeraCand& c : g) {
      const int path = c.num;
      auto it = f.best.find(path);
      if (it == f.best.end() || it->second < g.qual) f.best[path] = g.qual;
      ++f.times[path];
    }
  return f;
}

// Path index -> quality, as a readable listing of entries.
inline std::string describe(const Auto& a, const std::map<int, int>& m) {
  std::string out;
  for (const auto& [path, q] : m) {
    const std::string e = path >= 1 && path <= static_cast<int>(a.entries.size())
                              ? letters(a.entries[static_cast<size_t>(path - 1)])
                              : "?" + std::to_string(path);
    out += e + "=" + std::to_string(q) + " ";
  }
  return out;
}

}  // namespace walk_test
