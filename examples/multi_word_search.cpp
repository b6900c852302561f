// The multi-word index: records of several words (here a first name, a surname and a city)
// are built into one index, which answers misspelt queries of several words in any order
// with the records that hold them, best first.
//
//   multi_word_search [records]      (default 2000 generated persons)

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "kernel/ace/ace_reporter.h"
#include "kernel/tera/multi/tera_multi.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/score/tera_eval.h"
#include "kernel/tera/text/tera_map.h"

namespace {

const char* const kFirst[] = {"anna",  "bert",   "carla", "dieter", "emma",   "felix",
                              "greta", "hannes", "ida",   "jonas",  "klara",  "lukas",
                              "marta", "niklas", "olga",  "paul",   "rosa",   "stefan",
                              "tilda", "ulrich", "vera",  "walter", "yvonne", "zeno"};
const char* const kLast[] = {"schmidt", "mueller",    "schneider", "fischer",  "weber",
                             "meyer",   "wagner",     "becker",    "hoffmann", "koch",
                             "richter", "klein",      "wolf",      "neumann",  "schwarz",
                             "braun",   "zimmermann", "hartmann",  "krueger",  "lange"};
const char* const kCities[] = {"berlin",    "hamburg", "munich",  "cologne", "frankfurt",
                               "stuttgart", "dresden", "leipzig", "bremen",  "hanover"};

// The record texts, generated in a fixed order: the record id of text i is i + 1.
std::vector<std::string> persons(int n) {
  std::vector<std::string> out;
  uint32_t state = 2024;
  auto next = [&state](uint32_t bound) {
    state = state * 1103515245u + 12345u;
    return (state >> 16) % bound;
  };
  for (int i = 0; i < n; ++i)
    out.push_back(std::string(kFirst[next(24)]) + " " + kLast[next(20)] + " " + kCities[next(10)]);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  AceReporter* out = AceReporter::use_default();
  const int n = argc > 1 ? std::atoi(argv[1]) : 2000;
  if (n < 1) {
    std::fprintf(stderr, "usage: multi_word_search [records]\n");
    return 2;
  }
  const std::vector<std::string> records = persons(n);

  // Letters are the tokens, capitals count as their small letters; anything else separates
  // words.
  TeraMap map;
  map.num_tokens = 27;
  for (int i = 0; i < 26; ++i) {
    map.token_map['a' + i] = map.token_map['A' + i] = static_cast<uint32_t>(i + 1);
    map.token_list[i + 1] = static_cast<uint32_t>('a' + i);
  }

  // The build reads a file of records, one a line: a hexadecimal record id, a TAB, the text.
  char path[] = "/tmp/multi_word_search_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) {
    std::fprintf(stderr, "no temporary file\n");
    return 1;
  }
  close(fd);
  {
    std::ofstream file(path, std::ios::binary);
    for (size_t i = 0; i < records.size(); ++i)
      file << std::hex << i + 1 << "\t" << records[i] << "\n";
  }
  TeraMulti index;
  index.init(&map, ' ', nullptr, false);
  const int built =
      index.make(path, nullptr, ' ', -1, 0,
                 TeraMulti::kMultiple | TeraMulti::kMakeInfo | TeraMulti::kReverseInfo, nullptr, 0,
                 50, 100, nullptr, nullptr, nullptr, AceReporter::null());
  std::remove(path);
  if (built < 0) {
    std::fprintf(stderr, "the index cannot be built\n");
    return 1;
  }
  out->printf("%u records of %d distinct words indexed\n", index.num_records() - 1,
              index.num_words());

  // The first query is record 1 misspelt, its words in another order.
  std::string first = records[0];
  const size_t blank = first.find(' ');
  std::string misspelt = first.substr(blank + 1) + " " + first.substr(0, blank);
  misspelt[1] = misspelt[1] == 'x' ? 'y' : 'x';
  const std::string queries[] = {misspelt, "jonas fisher", "clara becker bremen"};
  for (const std::string& query : queries) {
    TeraResult result(query.c_str(), 100, 20, 255, nullptr);
    if (index.recall(&result, 0, TeraEval::MAXIMUM, AceReporter::null(), -1, 2, 100, nullptr) < 0) {
      std::fprintf(stderr, "%s: recall failed\n", query.c_str());
      return 1;
    }
    result.high_first();
    int found = 0;
    for (const TeraCandGroup& g : result.group_list())
      for (const TeraCand& c : g) {
        const uint32_t* ids = nullptr;
        const int k = c.get(&ids);
        found += ids ? k : 0;
      }
    out->printf("%s: %d records\n", query.c_str(), found);
    int shown = 0;
    for (const TeraCandGroup& g : result.group_list())
      for (const TeraCand& c : g) {
        const uint32_t* ids = nullptr;
        const int k = c.get(&ids);
        for (int i = 0; i < k && ids && shown < 3; ++i, ++shown)
          out->printf("  %5u %3d %s\n", ids[i], g.qual, records[ids[i] - 1].c_str());
      }
  }
  return 0;
}
