// The main example: the system's job with the parts that exist so far. A few misspelt names are
// compared with a small word list: each query becomes a prepared token word, each list word a
// token string through the same character map, and the Levenshtein measure with a scoring
// model turns every comparison into a quality from 0 to 255. The best words per query are
// printed. It grows into a search over an edit index once the index exists.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/tera/tera_eval.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_token_word.h"
#include "kernel/tera/tera_word_option.h"

namespace {

const char* const kWords[] = {"meier",   "meyer",     "maier",   "mayr",  "schmidt",
                              "schmitt", "schneider", "fischer", "weber", "wagner",
                              "becker",  "hoffmann",  "schulz",  "koch",  "richter"};
const char* const kQueries[] = {"Maier", "Shmidt", "Schnieder", "Fisher", "Vagner", "Hofman"};

struct Hit {
  const char* word;
  int quality;
  int distance;
};

}  // namespace

int main() {
  AceReporter* out = AceReporter::use_default();

  // Every byte its own token, the blank none; capitals count as their small letters.
  TeraMap map(TeraMap::get_nospace_map());
  for (int c = 'A'; c <= 'Z'; ++c) map.token_map[c] = static_cast<uint32_t>(c - 'A' + 'a');

  // MAXIMUM relates the matched length to the longer of the two words; a swap of neighbours
  // counts as one edit.
  TeraEval::ModelFunc model = TeraEval::get_model_func(TeraEval::MAXIMUM, 0);
  const int options = TeraWordOption::TRANSPOSE;
  out->printf("%d words, model %s, Levenshtein with swaps\n", static_cast<int>(std::size(kWords)),
              TeraEval::get_model_name(TeraEval::MAXIMUM));

  AceAttach arena;
  std::vector<const unsigned char*> texts;
  for (const char* w : kWords) texts.push_back(map.convert(w, true, &arena));

  for (const char* query : kQueries) {
    TeraTokenWord word;
    if (word.build(map.convert(query, true, &arena)) < 0) {
      out->printf("%s: cannot be prepared\n", query);
      continue;
    }
    std::vector<Hit> hits;
    for (size_t i = 0; i < texts.size(); ++i)
      hits.push_back({kWords[i], word.leven(texts[i], model, options),
                      word.leven(texts[i], nullptr, options)});
    std::stable_sort(hits.begin(), hits.end(),
                     [](const Hit& a, const Hit& b) { return a.quality > b.quality; });
    out->printf("%-10s", query);
    for (size_t k = 0; k < 3; ++k)
      out->printf("  %-9s %3d (%d edit%s)", hits[k].word, hits[k].quality, hits[k].distance,
                  hits[k].distance == 1 ? "" : "s");
    out->printf("\n");
  }
  return 0;
}
