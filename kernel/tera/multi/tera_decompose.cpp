/*
 * Splits a one-word query by recalling two candidate lists, one per part, and measuring joined
 * pairs against the whole query. Candidates are sorted into buckets by byte length, so that whole
 * buckets are skipped once length_window has worked out which totals could pass. for_length_pairs
 * then walks the buckets twice with the same bounds: first to count the pairs against the limit,
 * then to join, measure and merge them. The buckets hold pointers into the two part results, which
 * therefore must stay unchanged and outlive them.
 */
#include "kernel/tera/multi/tera_decompose.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/tera/measure/tera_word.h"
#include "kernel/tera/text/tera_map.h"
#include "kernel/tera/text/tera_token.h"

namespace {

// Candidates of one part by text length; index L holds those of length L. The part result
// keeps owning them.
using Buckets = std::vector<std::vector<const TeraCand*>>;

// Sorts the candidates of `part` of a length from `min_len` to n - 1 into their bucket.
void bucket_candidates(const TeraResult& part, int min_len, int n, Buckets* buckets) {
  // Valid indexes are 0 to n - 1; a candidate as long as the query or longer has no bucket and is
  // dropped.
  buckets->assign(n, {});
  for (const TeraCand& c : part) {
    const int len = TeraDecompose::text_length(c);
    if (len >= min_len && len < n) (*buckets)[len].push_back(&c);
  }
}

// Calls f(L, R) for every pair of non-empty buckets whose total lies in the window, R rising.
template <class F>
int for_length_pairs(const Buckets& left, const Buckets& right, int min_left, int min_right, int n,
                     const TeraDecompose::Window& w, F&& f) {
  for (int l = min_left; l < n; ++l) {
    if (left[l].empty()) continue;
    for (int r = min_right; r < n; ++r) {
      if (right[r].empty()) continue;
      if (w.bounded && l + r < w.lower) continue;
      // Leaving the inner loop is right only because r rises: every later right length would
      // overshoot too. Below the lower bound the loop must go on instead.
      if (w.bounded && w.upper >= 0 && l + r > w.upper) break;
      if (int rc = f(l, r); rc < 0) return rc;
    }
  }
  return 0;
}

// The buckets of both parts, dropped on every way out.
struct Cleanup {
  // Clearing inside the destructor body charges the release of the buckets to the "Cleanup" timer;
  // left to the members' own destructors it would fall outside the section.
  ~Cleanup() {
    TimerScope section("Cleanup");
    left.clear();
    right.clear();
  }
  Buckets left, right;
};

}  // namespace

int TeraDecompose::text_length(const TeraCand& cand) {
  const char* text = cand.shown_string();
  const char* bar = std::strchr(text, '|');
  return static_cast<int>(bar ? bar - text : std::strlen(text));
}

TeraDecompose::Window TeraDecompose::length_window(TeraResult* result, int n,
                                                   TeraEval::ModelFunc f) {
  Window w;
  // For n = 10 the totals 5, 6, 7 and so on are tried. If 8 is the first accepted and 14 the next
  // refused, the window is 8 to 13; if acceptance lasts up to 19, g reaches 20 and upper becomes
  // -1.
  int g = n / 2;
  auto quality = [&](int total) { return f(n, total < n ? total : n, total); };
  while (g < 2 * n && !result->accept(quality(g))) ++g;
  if (g >= 2 * n) return w;
  w.bounded = true;
  w.lower = g;
  while (g < 2 * n && result->accept(quality(g))) ++g;
  w.upper = g >= 2 * n ? -1 : g - 1;
  return w;
}

TeraResult* TeraDecompose::decompose(TeraResult* result, int min_left, int min_right, int model,
                                     const TeraMap* map, Recall recall, Merge merge,
                                     int64_t max_comparisons) {
  TimerScope section("DECOMPOSE");
  if (!result) return ACE_ERROR("result", -1, nullptr);
  const char* query = result->query_string;
  // Tested before the map and the callbacks, so an empty query returns the result even when those
  // are null.
  if (!query || !*query) return result;
  if (!map) return ACE_ERROR("map", -1, nullptr);
  if (!recall || !merge) return ACE_ERROR("recall && merge", -1, nullptr);
  AceAttach arena;
  const unsigned char* tokens = map->convert(query, false, &arena);
  const int positions = tokens ? TeraToken::alt_len(tokens) : -1;
  if (positions < 0) return ACE_ERROR("TeraToken::alt_len(tokens)", positions, nullptr);
  const int n = static_cast<int>(strnlen(query, kMaxBytes + 1));
  if (positions > kMaxPositions || n > kMaxBytes) {
    AceReporter::use_default()->ev_wprintf(
        "Cannot split a word of %d positions into two entries: at most %d positions and %d "
        "bytes are measured\n",
        positions, kMaxPositions, kMaxBytes);
    return ACE_ERROR("positions <= kMaxPositions && n <= kMaxBytes", positions, nullptr);
  }
  TeraEval::ModelFunc f = TeraEval::get_model_func(model, 0);
  if (!f) return ACE_ERROR("TeraEval::get_model_func(model, 0)", model, nullptr);
  const TeraWord word(query, map, false);
  // Length 0 is ruled out here, so neither part of a pair can be empty.
  if (min_left < 2) min_left = 1;
  if (min_right < 2) min_right = 1;
  // No pair fits below the query's length: nothing to recall.
  if (min_left >= n || min_right >= n) return result;
  const Window window = length_window(result, n, f);

  TeraResult left(query, *result);
  TeraResult right(query, *result);
  {
    TimerScope part("LEFT_RECALL");
    if (int rc = recall(&left, LEFT, TeraEval::ENTRY); rc < 0)
      return ACE_ERROR("recall(&left, LEFT, ENTRY)", rc, nullptr);
  }
  {
    TimerScope part("RIGHT_RECALL");
    if (int rc = recall(&right, RIGHT, TeraEval::ENTRY); rc < 0)
      return ACE_ERROR("recall(&right, RIGHT, ENTRY)", rc, nullptr);
  }
  // Declared after `left` and `right` and so destroyed before them: the pointers in the buckets go
  // first, then the candidates they point to.
  Cleanup held;
  time_analysis_message("Prepare left candidates", 0, 0, kTimeMessage, 1, 0);
  bucket_candidates(left, min_left, n, &held.left);
  time_analysis_message("Prepare right candidates", 0, 0, kTimeMessage, 1, 0);
  bucket_candidates(right, min_right, n, &held.right);

  time_analysis_message("Combine candidates", 0, 0, kTimeMessage, 1, 0);
  int merges = 0;
  int rc = 0;
  {
    TimerScope combine("MERGE_DECOMPOSE");
    // Counted before any merge, so that a refused call leaves the result untouched.
    int64_t pairs = 0;
    // Only bucket sizes are multiplied, no text is touched: 300 left and 200 right candidates in
    // one pair of buckets add 60000.
    for_length_pairs(held.left, held.right, min_left, min_right, n, window, [&](int l, int r) {
      pairs +=
          static_cast<int64_t>(held.left[l].size()) * static_cast<int64_t>(held.right[r].size());
      return 0;
    });
    if (pairs > max_comparisons) {
      AceReporter::use_default()->ev_wprintf(
          "Cannot split a word of %d bytes into two entries: %lld pairs to compare, at most "
          "%lld\n",
          n, static_cast<long long>(pairs), static_cast<long long>(max_comparisons));
      return ACE_ERROR("pairs <= max_comparisons", -1, nullptr);
    }
    std::string joined;
    // Both lengths stay below n, so a joined text is shorter than 2n bytes and the string need not
    // grow inside the loop.
    joined.reserve(2 * static_cast<size_t>(n));
    rc = for_length_pairs(held.left, held.right, min_left, min_right, n, window, [&](int l, int r) {
      for (const TeraCand* a : held.left[l]) {
        for (const TeraCand* b : held.right[r]) {
          // The bucket index is the text length up to the first '|', so copying exactly l and r
          // bytes cuts off whatever follows the bar.
          joined.assign(a->shown_string(), l);
          joined.append(b->shown_string(), r);
          // Entry texts are literal: a '[' or '*' in them is a character, not a pattern.
          const int q = word.leven(joined.c_str(), f, TeraWordOption::NO_GLOB);
          if (q < 0) return ACE_ERROR("word.leven(joined, f, NO_GLOB)", q, -1);
          if (!result->accept(q)) continue;
          // A negative return ends the whole walk; pairs merged before it have already reached
          // `result`, although decompose then returns null.
          if (int m = merge(*a, *b, q, result); m < 0)
            return ACE_ERROR("merge(left, right)", m, -1);
          ++merges;
        }
      }
      return 0;
    });
  }
  time_analysis_print(0, kTimeMessage, "Number of merges: %i", merges);
  if (rc < 0) return ACE_ERROR("for_length_pairs(merge)", rc, nullptr);
  return result;
}
