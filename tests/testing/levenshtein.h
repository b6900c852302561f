/*
 * Computes the edit-distance table row by row in one array, so memory grows only with the length
 * of `b`.
 */
#pragma once
// Plain Levenshtein distance over bytes, the reference of the few-error checks.

#include <algorithm>
#include <string>
#include <vector>

inline int levenshtein(const std::string& a, const std::string& b) {
  std::vector<int> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = static_cast<int>(j);
  for (size_t i = 1; i <= a.size(); ++i) {
    int diag = row[0];
    row[0] = static_cast<int>(i);
    for (size_t j = 1; j <= b.size(); ++j) {
      // Saved before the overwrite, since the next column needs this previous-row value as its
      // diagonal.
      int up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] != b[j - 1])});
      diag = up;
    }
  }
  return row[b.size()];
}
