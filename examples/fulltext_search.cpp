// A full-text record search: generated documents are written into document files, a record
// base gets a TITLE field (error-tolerant EDIT method) and a TEXT field whose values are the
// documents' ids (FULLTEXT method, texts stored for teasers). The base is saved, mapped back,
// and answers a misspelt word, a phrase, a required and an excluded word through the TEXT
// field: records best first with their quality, title and a teaser marking the matches.
//
//   fulltext_search [documents]      (default 2000)

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_wrap.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/frame/dast_method.h"
#include "kernel/dast/records/dast_info_map.h"
#include "kernel/dime/fulltext/dime_fulltext_docs.h"
#include "kernel/dime/fulltext/dime_fulltext_method.h"
#include "kernel/dime/text/dime_edit_method.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/text/tera_map.h"

namespace {

// Sizes the name, method and option arrays; the index is the field number, so `main` fetches TITLE
// as 0 and TEXT as 1.
constexpr int kFields = 2;
const char* const kNames[kFields] = {"TITLE", "TEXT"};
constexpr int kShown = 4;

// The order sets the frequency in the texts: `write_documents` takes the smaller of two drawn
// indexes, so the first of the 32 words comes up in 63 of 1024 draws and the last in 1.
const char* const kWords[] = {
    "harbour", "lantern", "meadow", "orchard", "pebble", "quarry",  "rafter",  "saddle",
    "timber",  "valley",  "willow", "yonder",  "anchor", "beacon",  "cobble",  "dapple",
    "ember",   "furrow",  "gable",  "hollow",  "inlet",  "juniper", "kestrel", "linden",
    "mossy",   "nettle",  "osprey", "paddock", "quill",  "ripple",  "shingle", "thistle"};
const char* const kGlue[] = {"the", "a", "of", "and", "by", "near", "with", "old"};
// Joined in pairs, such as "bra" + "dor", which gives 18 * 18 = 324 made-up words.
const char* const kSyllables[] = {"bra", "cel", "dor", "fen", "gri", "hal", "kor", "lum", "mer",
                                  "nol", "pra", "ros", "sil", "tav", "ulm", "ver", "wen", "zor"};

// A base is given up through destroy(), not delete, so each owning pointer needs this deleter.
struct BaseRelease {
  void operator()(DastBase* b) const { b->destroy(); }
};
using BasePtr = std::unique_ptr<DastBase, BaseRelease>;

// Documents of 8 to 24 words into four document files; the data file's lines are
// "title<TAB>document id". False when a file cannot be written.
bool write_documents(const std::string& dir, int documents, const std::string& data) {
  // The fixed seed makes runs with the same document count write the same texts.
  std::mt19937 rng(11);
  WriteFileCache writer;
  FILE* out = std::fopen(data.c_str(), "wb");
  if (!out) return false;
  const size_t words = std::size(kWords), glue = std::size(kGlue);
  for (int d = 0; d < documents; ++d) {
    // Glue words in most documents (skip words), named words in some, made-up words between.
    std::string text;
    // The length is drawn once, 8 + 0..16. Of the eight values of `pick`, two give a glue word,
    // two a named word and four a made-up one. The phrase goes in after the fourth word, which
    // every text reaches, in about one document of twelve, and adds two words to the drawn length.
    for (int k = 0, n = 8 + static_cast<int>(rng() % 17); k < n; ++k) {
      const unsigned pick = rng() % 8;
      if (pick < 2)
        text += kGlue[rng() % glue];
      else if (pick < 4)
        text += kWords[std::min(rng() % words, rng() % words)];
      else
        text += std::string(kSyllables[rng() % std::size(kSyllables)]) +
                kSyllables[rng() % std::size(kSyllables)];
      text += ' ';
      // Some documents hold the phrase the queries ask for.
      if (k == 3 && rng() % 12 == 0) text += "kestrel linden ";
    }
    // Documents go round the four files in turn: document 5 lands in docs1.bin.
    const std::string file = "docs" + std::to_string(d % 4) + ".bin";
    // The id carries the bare file name; the directory is left out and handed to the FULLTEXT
    // method as -file_loc in `build_and_map`, so the two must name the same place.
    const std::string id =
        file + "#" + writer.put_string((dir + "/" + file).c_str(), text.c_str(), 0);
    // Drawn independently of the text, so a title says nothing about which queries its document
    // answers.
    const std::string title = std::string(kWords[rng() % words]) + " " + kWords[rng() % words];
    std::fprintf(out, "%s\t%s\n", title.c_str(), id.c_str());
  }
  writer.close();
  // Closing flushes the buffered lines, so a full disk may only show here.
  return std::fclose(out) == 0;
}

// Builds, saves and maps back the base; null on failure.
BasePtr build_and_map(const std::string& dir, const std::string& data, AceReporter* rep) {
  const std::string stem = dir + "/base";
  // Declared before `built`, so on an early return the base is destroyed while the map its TITLE
  // method was configured with still exists.
  TeraMap map(TeraMap::get_nospace_map());
  BasePtr built(
      new DastBase(kFields, kNames, nullptr, stem.c_str(), dir.c_str(), "utf-8", 0, 0, "v1", 0, 0));
  const char* methods[kFields] = {"EDIT", "FULLTEXT"};
  // Kept in a named string because options[1] points into it until the loop ends.
  const std::string text_options = "-store_text -skip 30 -file_loc " + dir;
  const char* options[kFields] = {"", text_options.c_str()};
  for (int f = 0; f < kFields; ++f) {
    if (built->assign(kNames[f], "advanced|changing|full|original", 0, nullptr, nullptr, nullptr,
                      nullptr, nullptr, nullptr, nullptr, nullptr, -1, rep, false) < 0)
      return nullptr;
    // Created by name, which is why `main` runs both init functions first. The pointer stays the
    // owner until configure_field has succeeded, so a refused method is deleted on the early
    // return.
    std::unique_ptr<DastBaseMethod> method(MagicConstructor<DastBaseMethod>::create(methods[f]));
    if (!method || method->configure_build_options(options[f], f == 0 ? &map : nullptr) < 0 ||
        built->configure_field(kNames[f], method.get()) < 0)
      return nullptr;
    method.release();  // the field owns it now
  }
  const char* files[] = {data.c_str()};
  if (built->make_sorted(files, 1, stem.c_str(), nullptr, rep) < 0) return nullptr;
  if (built->make_all_access(rep) < 0) return nullptr;
  const std::string base_file = dir + "/base.bin";
  if (built->dump(base_file.c_str(), nullptr) < 0) return nullptr;
  // One place names the access files, TITLE.acc for instance, so that saving and loading agree.
  auto access = [&](int f) { return dir + "/" + kNames[f] + ".acc"; };
  for (int f = 0; f < kFields; ++f)
    if ((built->get_field_type(f) & SCANNABLE) && built->dump_access(f, access(f).c_str(), rep) < 0)
      return nullptr;
  // Gives up the built base before loading, so the searches run on what the files hold.
  built.reset();
  BasePtr loaded(new DastBase());
  // The base has to be loaded before the access files: the loop below asks the loaded fields for
  // their types to pick the same ones that were dumped.
  if (loaded->load(base_file.c_str(), AceWrap::kMap, rep) < 0) return nullptr;
  for (int f = 0; f < kFields; ++f)
    if ((loaded->get_field_type(f) & SCANNABLE) &&
        loaded->load_field_access(kNames[f], access(f).c_str(), AceWrap::kMap, rep) < 0)
      return nullptr;
  return loaded;
}

// Record -> quality of the TEXT field's answer to `query`, with the query object that shows
// the documents.
std::map<uint32_t, int> search(const DastBaseField& field, const char* query, TeraQueryRef* shown) {
  std::map<uint32_t, int> out;
  std::unique_ptr<TeraScanGraph> graph(
      field.full_scan_resolve(DastOptions::APPROX, query, nullptr, 0, 0, nullptr));
  if (!graph) return out;
  // Walks every edge of every node, then the groups and candidates of its result. Edges without a
  // result add nothing; if several results carry a query, the last one is handed to the caller.
  for (int i = 0; i < graph->get_num_nodes(); ++i)
    for (const TeraScanGraph::Edge* e = graph->get_node(i)->edges; e; e = e->next) {
      if (!e->result) continue;
      if (e->result->query) *shown = e->result->share_query();
      for (const TeraCandGroup* g = e->result->groups; g; g = g->next)
        for (const TeraCand* c = g->cands; c; c = c->next) {
          const uint32_t* ids = nullptr;
          const int n = c->get(&ids);
          // One arena per candidate: the ids that down() delivers may lie in it, so they are used
          // up before the iteration ends.
          AceAttach arena;
          uint32_t* records = const_cast<uint32_t*>(ids);
          // With an info map the candidate's ids are first translated to record ids; without one
          // they already are record ids.
          const int m =
              field.info_map() ? field.info_map()->down(n, ids, &records, false, &arena) : n;
          // A record reached through several candidates keeps its best quality: 60, then 85, then
          // 70 leaves 85.
          for (int k = 0; k < m; ++k)
            out[records[k]] = std::max(out[records[k]], static_cast<int>(g->qual));
        }
    }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  DimeEditMethod_init();
  DimeFulltextMethod_init();
  AceReporter* out = AceReporter::use_default();
  int documents = 2000;
  if (argc > 1) {
    char* end = nullptr;
    const long n = std::strtol(argv[1], &end, 10);
    // Trailing characters as in "20x" leave `end` short of the terminator, and an empty argument
    // reads as 0, below the minimum. The upper bound also catches values strtol clamps and makes
    // the cast to int lossless.
    if (!end || *end || n < 10 || n > 10000000) {
      std::fprintf(stderr, "usage: fulltext_search [documents, 10..10000000]\n");
      return 1;
    }
    documents = static_cast<int>(n);
  }
  // A writable array, since mkdtemp replaces the X characters in place.
  char dir_template[] = "/tmp/fulltext_search_XXXXXX";
  if (!mkdtemp(dir_template)) {
    std::fprintf(stderr, "no temporary directory\n");
    return 1;
  }
  const std::string dir = dir_template;
  // Removes the directory on every return from here on. It is declared before `base`, so the
  // mapped base is destroyed first and its files go afterwards. The error_code overload keeps a
  // failed removal from throwing out of the destructor.
  struct Cleanup {
    std::string dir;
    ~Cleanup() {
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    }
  } cleanup{dir};

  const std::string data = dir + "/records.txt";
  if (!write_documents(dir, documents, data)) {
    std::fprintf(stderr, "cannot write the documents\n");
    return 1;
  }
  BasePtr base = build_and_map(dir, data, std::getenv("PL_VERBOSE") ? out : AceReporter::null());
  if (!base) {
    std::fprintf(stderr, "the base cannot be built, saved and mapped back\n");
    return 1;
  }
  out->printf("%d documents written, base built, saved and mapped back\n", documents);
  const DastBaseField& title = *base->get_base_field(0);
  const DastBaseField& text = *base->get_base_field(1);
  const char* queries[] = {"kestrl lindn", "\"kestrel linden\"", "+kestrel meadow",
                           "meadow -orchard", "junip*"};
  for (const char* query : queries) {
    // Fresh for each query, so a search that yields no query object falls back to the plain id
    // instead of using the previous query's teaser.
    TeraQueryRef shown;
    std::map<uint32_t, int> found = search(text, query, &shown);
    std::vector<std::pair<int, uint32_t>> ranked;
    for (const auto& [record, q] : found) ranked.push_back({q, record});
    // The map hands records over in ascending order and the sort is stable, so of records 12 and
    // 40 with equal quality, 12 is listed first.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    out->printf("\n%s: %zu records\n", query, ranked.size());
    AceAttach arena;
    // The arena is released after each row, so the title, id and teaser pointers are good only
    // within the body that prints them.
    for (size_t i = 0; i < ranked.size() && i < kShown; ++i, arena.release()) {
      const uint32_t record = ranked[i].second;
      const char* t = title.get_string_by_recordid(record, nullptr, nullptr, &arena,
                                                   static_cast<int>(AliasDisplay::ALL));
      const char* id = text.get_string_by_recordid(record, nullptr, nullptr, &arena,
                                                   static_cast<int>(AliasDisplay::ALL));
      const char* teaser = shown && id ? shown->display(id, &arena) : id;
      out->printf("  %6u %3d  %-20s %s\n", record, ranked[i].first, t ? t : "-",
                  teaser ? teaser : "-");
    }
  }
  return 0;
}
