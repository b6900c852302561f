// The teaser: a text with the query words' best occurrences marked, shortened around them.

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kernel/ace/ace_time_analysis.h"
#include "kernel/tera/measure/tera_word.h"
#include "kernel/tera/text/tera_map.h"

namespace {

using Opt = TeraWordOption;

// The chain begins as one unmarked segment holding the whole text. A match replaces its segment by
// three, the text before, the match and the text behind, and only unmarked segments are searched
// or trimmed afterwards.
struct Segment {
  std::string text;
  bool marked;
};

}  // namespace

// A null query entry becomes a null word, so the others keep their index; `owned` keeps the words
// alive until the teaser is built.
const char* TeraWord::make_teaser(const char* text, int n, const char* const* query,
                                  const TeraMap* map, const char* open, const char* close,
                                  int max_len, int context, AceAttach* arena) {
  std::vector<std::unique_ptr<TeraWord>> owned;
  std::vector<const TeraWord*> words;
  for (int i = 0; i < n && query; ++i) {
    owned.push_back(query[i] ? std::make_unique<TeraWord>(query[i], map, false) : nullptr);
    words.push_back(owned.back().get());
  }
  return generate_teaser(text, static_cast<int>(words.size()), words.data(), map, open, close,
                         max_len, context, arena);
}

const char* TeraWord::generate_teaser(const char* text, int n, const TeraWord* const* words,
                                      const TeraMap* map, const char* open, const char* close,
                                      int max_len, int context, AceAttach* arena) {
  if (!text || !map || !arena) return nullptr;
  // Without an opening marker nothing is searched, only clipped. With max_len 10 the cut is asked
  // for at 7, leaving room for the dots, and is made only if at least 3 bytes follow it, so the
  // dots never lengthen the text.
  if (!open || !*open) {
    if (max_len >= 4) {
      const char* p = map->find(text, max_len - 3);
      if (p && std::strlen(p) >= 3) {
        std::string out(text, static_cast<size_t>(p - text));
        out += "...";
        return arena->attach(out.c_str());
      }
    }
    return arena->attach(text);
  }
  if (!close) close = "";

  const int local = Opt::NO_GLOB | Opt::DELETE_PREFIX | Opt::DELETE_SUFFIX;
  std::vector<Segment> chain{{text, false}};
  for (int i = 0; i < n && words; ++i) {
    const TeraWord* w = words[i];
    if (!w) continue;
    // The first word may fall two short of its length: length 6 needs a raw value of 4. A later
    // word is first tried on the whole text, and its best value there becomes the threshold, so
    // weaker occurrences in single segments are passed over.
    int c = w->length() - 2;
    if (i > 0) {
      TeraWordResult whole;
      if (w->localize(text, local, &whole) < 0 || whole.raw_value < c) continue;
      c = whole.raw_value;
    }
    time_analysis_message("next word", 0, 0, kTimeMessage, 1, 0);
    int marks = 0;
    // Each word visits at most 9 segments and marks at most 2. After a split the loop steps over
    // the new marked segment and goes on in the suffix; the prefix is searched again only for the
    // next word.
    for (size_t s = 0, visited = 0; s < chain.size() && visited < 9 && marks < 2; ++s, ++visited) {
      if (chain[s].marked) continue;
      TeraWordResult r;
      if (w->localize(chain[s].text.c_str(), local | Opt::LONGEST, &r) < 0) continue;
      // A match of nothing marks nothing, whatever the threshold of a short word.
      if (r.raw_value <= 0 || r.raw_value < c) continue;
      AceAttach at;
      char *pre = nullptr, *mid = nullptr, *suf = nullptr;
      map->cut(chain[s].text.c_str(), r.delete_prefix, r.delete_suffix, &at, &pre, &mid, &suf,
               false);
      if (!pre || !mid || !suf || !*mid) continue;
      std::string prefix = pre, match = mid, suffix = suf;
      chain[s].text = prefix;
      chain.insert(chain.begin() + static_cast<long>(s) + 1,
                   {Segment{match, true}, Segment{suffix, false}});
      ++marks;
      // A second mark of the same word must be at least as good as the first.
      c = std::max(c, r.raw_value);
    }
  }

  time_analysis_message("Trimming and counting", 0, 0, kTimeMessage, 1, 0);
  if (context > 0) {
    for (size_t s = 0; s < chain.size(); ++s) {
      Segment& seg = chain[s];
      if (seg.marked) continue;
      const char* t = seg.text.c_str();
      int toks = map->tok_len(t, true);
      if (toks <= context) continue;
      size_t len = seg.text.size();
      // The last segment is tested first, so a text without matches keeps its beginning. An inner
      // segment keeps both ends: with context 10 and 30 tokens the cuts are at 5 and 25. In each
      // case the dots are used only when they replace more than 3 bytes.
      if (s + 1 == chain.size()) {
        const char* cut = map->find(t, context);
        if (len - static_cast<size_t>(cut - t) > 3)
          seg.text = std::string(t, static_cast<size_t>(cut - t)) + "...";
      } else if (s > 0) {
        const char* a = map->find(t, context / 2);
        const char* b = map->find(t, context / 2 + toks - context);
        if (b - a > 3)
          seg.text = std::string(t, static_cast<size_t>(a - t)) + "..." + std::string(b);
      } else {
        const char* b = map->find(t, toks - context);
        if (b - t > 3) seg.text = "..." + std::string(b);
      }
    }
  }

  // The chain ends after the segment at which the output first grows past max_len.
  const size_t mark_len = std::strlen(open) + std::strlen(close);
  // A max_len of 0 or less keeps the whole chain. The segment that crosses the limit stays whole,
  // so the limit decides where the chain stops, not the exact size of the result.
  size_t kept = chain.size(), running = 0;
  for (size_t s = 0; s < chain.size(); ++s) {
    running += chain[s].text.size() + (chain[s].marked ? mark_len : 0);
    if (max_len > 0 && running > static_cast<size_t>(max_len)) {
      kept = s + 1;
      break;
    }
  }

  time_analysis_message("Concatenating", 0, 0, kTimeMessage, 1, 0);
  std::string out;
  out.reserve(running + 3);
  for (size_t s = 0; s < kept; ++s) {
    if (chain[s].marked) {
      out += open;
      out += chain[s].text;
      out += close;
    } else {
      out += chain[s].text;
    }
  }
  if (max_len > 0 && out.size() > static_cast<size_t>(max_len)) out += "...";
  return arena->attach(out.c_str());
}
