#pragma once
// A result as one comparable line: the lookup's return code and every candidate (its text, or
// its entry number without one, its group's quality and ids), sorted, so that answers of the
// same lookup compare equal whatever order the candidates were collected in.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "kernel/tera/result/tera_result.h"

namespace tera_test {

inline std::string answer_of(int rc, const TeraResult& r) {
  std::vector<std::string> lines;
  for (const TeraCandGroup& g : r.group_list())
    for (const TeraCand& c : g) {
      std::string line =
          (c.shown_string() ? std::string(c.shown_string()) : std::to_string(c.num)) + "@" +
          std::to_string(g.qual);
      const uint32_t* ids = nullptr;
      for (int k = 0, n = c.get(&ids); ids && k < n; ++k) line += " " + std::to_string(ids[k]);
      lines.push_back(line);
    }
  std::sort(lines.begin(), lines.end());
  std::string out = "rc " + std::to_string(rc);
  for (const std::string& l : lines) out += "|" + l;
  return out;
}

}  // namespace tera_test
