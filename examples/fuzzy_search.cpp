// The main example: an error-tolerant search over the installed English and German word lists
// (Debian wamerican-huge and wngerman, about 700,000 distinct words). The words go into an edit
// index, the index is saved to a file and mapped back, and the mapped index answers a few
// misspellings with the entries whose quality reaches the minimum, best first.
//
//   fuzzy_search [word list ...]      (default: the two installed lists)

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "kernel/ace/ace_reporter.h"
#include "kernel/tera/index/tera_edit.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/score/tera_eval.h"
#include "kernel/tera/store/tera_reader.h"
#include "kernel/tera/text/tera_map.h"

namespace {

const char* const kLists[] = {"/usr/share/dict/american-english-huge", "/usr/share/dict/ngerman"};
const char* const kQueries[] = {"acommodation", "definately", "strassenbahn", "Mueller"};

// The lines of the word lists, one word each, numbered from 1.
class WordReader : public TeraReader {
 public:
  explicit WordReader(std::vector<std::string> words) : words_(std::move(words)) {}
  int get_line(const char** s, uint32_t* id, long long* pos) override {
    if (next_ >= words_.size()) return 0;
    *s = words_[next_].c_str();
    *id = static_cast<uint32_t>(next_ + 1);
    *pos = static_cast<long long>(next_++);
    return 1;
  }
  int rewind() override {
    next_ = 0;
    return 0;
  }
  long long get_estimate() override { return static_cast<long long>(words_.size()); }

 private:
  std::vector<std::string> words_;
  size_t next_ = 0;
};

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
  AceReporter* out = AceReporter::use_default();
  std::vector<std::string> paths(kLists, kLists + 2);
  if (argc > 1) paths.assign(argv + 1, argv + argc);
  std::vector<std::string> words;
  for (const std::string& path : paths) {
    std::ifstream in(path);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", path.c_str());
      return 1;
    }
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) words.push_back(line);
  }

  // Every byte its own token, the blank none; capitals count as their small letters.
  TeraMap map(TeraMap::get_nospace_map());
  for (int c = 'A'; c <= 'Z'; ++c) map.token_map[c] = static_cast<uint32_t>(c - 'A' + 'a');

  auto start = std::chrono::steady_clock::now();
  TeraEdit built;
  WordReader reader(std::move(words));
  if (built.make(&reader, &map, 0, 0, 0, 0, AceReporter::null(), nullptr) < 0) {
    std::fprintf(stderr, "the index cannot be built\n");
    return 1;
  }
  const double build_s = seconds_since(start);

  // Saved to a private file and mapped back: the lookups below read the mapping in place.
  char path[] = "/tmp/fuzzy_search_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) {
    std::fprintf(stderr, "no temporary file\n");
    return 1;
  }
  close(fd);
  TeraEdit index;
  const bool saved = built.dump(path, nullptr) >= 0;
  const bool mapped = saved && index.load(path, AceWrap::kMap, nullptr) >= 0;
  std::remove(path);  // the mapping stays valid
  if (!mapped) {
    std::fprintf(stderr, "the index cannot be saved and mapped back\n");
    return 1;
  }
  AceAttach arena;
  int distinct = 0;
  for (uint32_t s = 0; s < index.numEntry; ++s, arena.release())
    distinct += index.get_entry(s, &arena) != nullptr;
  out->printf("%d distinct words indexed in %.2f s, saved and mapped back\n", distinct, build_s);
  out->printf("Levenshtein with swaps, model MAXIMUM, minimum quality 180\n");

  for (const char* query : kQueries) {
    start = std::chrono::steady_clock::now();
    TeraResult result(query, 180, 5, 255, nullptr);
    if (index.recall(&result, TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM, 0, 0, TeraEval::TRANSPOSE,
                     100, nullptr) < 0) {
      std::fprintf(stderr, "%s: recall failed\n", query);
      return 1;
    }
    const double ms = seconds_since(start) * 1000;
    result.high_first();
    out->printf("%-13s", query);
    int shown = 0;
    for (const TeraCandGroup* g = result.groups; g && shown < 3; g = g->next)
      for (const TeraCand* c = g->cands; c && shown < 3; c = c->next, ++shown)
        out->printf("  %s %d", c->string ? c->string : "?", g->qual);
    out->printf("   (%.2f ms)\n", ms);
  }
  return 0;
}
