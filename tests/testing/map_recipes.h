#pragma once
// Random character-map configurations as recipes: one list of builder steps that a face test
// runs both as its face's commands and straight on a `TeraMapConfig`, so that the two compiled
// maps can be compared call for call; and random strings of the kinds that maps treat
// differently (ASCII, accented Latin letters, other scripts, glob brackets, NUL).

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "kernel/tera/text/tera_map_config.h"

namespace map_test {

// One builder call: `op` names the TeraMapConfig member, `a` and `b` its text arguments, `n`
// the characters of map_specials (0 for none) or the flags of complex_mappings.
struct Step {
  std::string op;
  std::string a, b;
  std::vector<int> n;
};

struct Recipe {
  std::string charset;
  std::vector<Step> steps;
};

// The families of complex_mappings in their flag order.
inline const char* const kComplexFlags[] = {
    "-map_upper",       "-map_accents",    "-expand_umlauts",       "-alpha_to_digits",
    "-map_spaces",      "-expand_accents", "-expand_compatibility", "-any_to_latin",
    "-map_whitespaces",
};

inline Recipe random_recipe(std::mt19937& rng) {
  auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  static const char* const charsets[] = {"utf-8", "iso8859-1", "iso8859-5", "cp1252"};
  static const char* const token_sets[] = {"", "a-z0-9", "A-Z", "a-zA-Z0-9 ", "0-9a-f"};
  static const char* const families[] = {
      "map_upper",    "map_lower",    "deaccentuate", "expand_accents",  "expand_compat",
      "any_to_latin", "map_currency", "map_spaces",   "map_whitespaces", "expand_umlauts"};
  Recipe r;
  r.charset = charsets[pick(4)];
  r.steps.push_back({"set_tokens", token_sets[pick(5)], "", {}});
  int families_count = pick(5);
  for (int i = 0; i < families_count; ++i) r.steps.push_back({families[pick(10)], "", "", {}});
  if (pick(2)) r.steps.push_back({"set_map", " ", pick(2) ? ",;" : ".-/", {}});
  if (pick(4) == 0) r.steps.push_back({"set_map", "", "xq", {}});
  if (pick(3) == 0) r.steps.push_back({"set_map", "ae", "\xC3\xA6", {}});
  switch (pick(4)) {
    case 0:
      r.steps.push_back({"map_glob_chars", "", "", {}});
      break;
    case 1:
      r.steps.push_back({"map_globs", pick(2) ? "?*[]|!" : "[]", "", {}});
      break;
    case 2: {
      static const int opens[] = {'[', '(', '{', '<'};
      int open = opens[pick(4)];
      int close = open == '<' ? '>' : 0;
      r.steps.push_back({"map_specials", "", "", {open, close, '?', '*', pick(2) ? '|' : 0, 0}});
      break;
    }
    default:
      break;
  }
  if (pick(3) == 0) {
    int flags = pick(512);
    r.steps.push_back({"complex_mappings", "", "", {flags}});
  }
  return r;
}

// The recipe on `config`; kernel exceptions pass.
inline void apply(const Recipe& r, TeraMapConfig* config) {
  for (const Step& s : r.steps) {
    const std::string& op = s.op;
    if (op == "set_tokens")
      config->set_tokens(s.a.empty() ? nullptr : s.a.c_str());
    else if (op == "set_map")
      config->set_map(s.a.c_str(), s.b.c_str());
    else if (op == "map_upper")
      config->map_upper();
    else if (op == "map_lower")
      config->map_lower();
    else if (op == "deaccentuate")
      config->deaccentuate();
    else if (op == "expand_accents")
      config->expand_accents();
    else if (op == "expand_compat")
      config->expand_compat();
    else if (op == "any_to_latin")
      config->any_to_latin();
    else if (op == "map_currency")
      config->map_currency();
    else if (op == "map_spaces")
      config->map_spaces();
    else if (op == "map_whitespaces")
      config->map_whitespaces();
    else if (op == "expand_umlauts")
      config->expand_umlauts();
    else if (op == "map_glob_chars")
      config->map_glob_chars(true);
    else if (op == "map_globs")
      config->map_globs(s.a.c_str());
    else if (op == "map_specials")
      (void)config->map_specials(s.n[0], s.n[1], s.n[2], s.n[3], s.n[4], s.n[5]);
    else if (op == "complex_mappings") {
      // The order in which the families run, whatever the order of the flags.
      int f = s.n[0];
      auto on = [f](int bit) { return (f >> bit) & 1; };
      if (on(0)) config->map_upper();
      if (on(4)) config->map_spaces();
      if (on(8)) config->map_whitespaces();
      if (on(3)) config->map_digits();
      if (on(6)) config->expand_compat();
      if (on(1)) config->deaccentuate();
      if (on(5)) config->expand_accents();
      if (on(7)) config->any_to_latin();
      if (on(6)) config->expand_compat();
      if (on(2)) config->expand_umlauts();
    }
  }
}

// A string of up to eight pieces; with `nul` a NUL may stand among them.
inline std::string random_text(std::mt19937& rng, bool nul) {
  static const char* const pieces[] = {
      "a",
      "b",
      "x",
      "Z",
      "e",
      "0",
      "7",
      " ",
      ".",
      ",",
      "-",
      "?",
      "*",
      "[",
      "]",
      "|",
      "!",
      "\xC3\xBC",      // u with diaeresis
      "\xC3\xA9",      // e with acute
      "\xC3\x84",      // A with diaeresis
      "\xC3\x9F",      // sharp s
      "\xC3\xA6",      // ae
      "\xD0\x96",      // Cyrillic Zhe
      "\xCE\xB1",      // Greek alpha
      "\xE2\x82\xAC",  // euro sign
      "\xE4\xB8\x80",  // a CJK ideograph
      "ll",
      "Muller",
      "ab[cd]e",
  };
  const int count = static_cast<int>(sizeof(pieces) / sizeof(pieces[0]));
  std::string s;
  int n = static_cast<int>(rng() % 9);
  for (int i = 0; i < n; ++i) {
    if (nul && rng() % 10 == 0) s.push_back('\0');
    s += pieces[rng() % count];
  }
  return s;
}

}  // namespace map_test
