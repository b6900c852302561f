// The word layer's dialogue straight on the kernel classes: the answer every face's driver must
// print for the same steps, one line a step in the form the drivers share.
//
//   conformance_words <steps file>    (the word list is named relative to the steps file)

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "kernel/ace/ace_alloc.h"
#include "kernel/ace/ace_alloc_classes.h"
#include "kernel/ace/ace_input.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/tera/index/tera_auto.h"
#include "kernel/tera/index/tera_auto_recall.h"
#include "kernel/tera/index/tera_edit.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/scan/tera_scan_split.h"
#include "kernel/tera/score/tera_eval.h"
#include "kernel/tera/store/tera_reader.h"
#include "kernel/tera/text/tera_map.h"
#include "kernel/tera/text/tera_map_config.h"
#include "tests/interface/conformance/conformance_steps.h"

namespace {

// One candidate: its quality, string, ids and entry number as answered ("230 meier 3,17 e=2",
// -1 for an inline id). The drivers sort the candidates of a result by quality, best first, then by
// text, so that the order of equal qualities, which no face promises, plays no part.
struct Shown {
  int quality;
  std::string text;
  bool operator<(const Shown& o) const {
    return quality != o.quality ? quality > o.quality : text < o.text;
  }
};

Shown candidate(int quality, const TeraCand& c, const std::string& prefix = "") {
  const uint32_t* ids = nullptr;
  const int count = c.get(&ids);
  std::string text = prefix + c.shown_string() + " ";
  // An unresolved candidate's count is its entry, no length of a list.
  for (int i = 0; ids && i < count; ++i) text += (i ? "," : "") + std::to_string(ids[i]);
  return {quality, text + " e=" + std::to_string(c.num)};
}

std::string joined(std::vector<Shown> all) {
  std::sort(all.begin(), all.end());
  std::string out = std::to_string(all.size());
  for (const Shown& s : all) out += " | " + std::to_string(s.quality) + " " + s.text;
  return out;
}

// The paths this driver reads a result by: the walk of its groups ("get"), and the walk of
// every candidate with the group it stands in ("iter"); both must give the same line.
enum Path { kGroups, kCandidates };

// A recall's result: its candidates, then its total, query string, limits (lowest quality,
// most candidates, widest distance, group limit) and its groups (quality, number of
// candidates and of better ones, best first): "<n> | <candidates> || total=<n> q='<query>'
// lim=<min>,<cands>,<dist>,<biggest> <quality>:<count>:<better> ...".
std::string shown(const TeraResult* result, Path path = kGroups) {
  std::vector<Shown> all;
  std::vector<std::vector<long long>> groups;
  for (const TeraCandGroup& g : result->group_list()) {
    groups.push_back({-g.qual, g.num, g.num_better});
    if (path == kGroups)
      for (const TeraCand& c : g) all.push_back(candidate(g.qual, c));
  }
  if (path == kCandidates)
    for (auto it = result->begin(); it != result->end(); ++it)
      all.push_back(candidate(it.group().qual, *it));
  std::sort(groups.begin(), groups.end());
  const char* query = result->query_string ? result->query_string : "<null>";
  std::string out = joined(std::move(all)) +
                    " || total=" + std::to_string(result->get_num_cands()) + " q='" + query +
                    "' lim=" + std::to_string(result->min_value) + "," +
                    std::to_string(result->num_cands) + "," + std::to_string(result->max_dist) +
                    "," + std::to_string(result->biggest_group);
  for (const auto& g : groups)
    out += " " + std::to_string(-g[0]) + ":" + std::to_string(g[1]) + ":" + std::to_string(g[2]);
  return out;
}

// The result's text listing (its `print`) between the markers every driver prints it in:
// compare.py takes the lines between them as the answer of the path "print".
void listing(int n, const std::string& kind, TeraResult* result) {
  std::printf("@@%d~print\t%s\t<listing>\n", n, kind.c_str());
  std::fflush(stdout);
  const int printed = result->print(static_cast<const TeraIndex*>(nullptr));
  std::fflush(stdout);
  std::printf("@@%d~print\t%s\t</listing %d>\n", n, kind.c_str(), printed);
}

int options_of(const std::string& word) {
  return word == "transpose" ? TeraEval::TRANSPOSE : 0;
}

// The further paths of a recall's result, after its first answer.
void read_paths(conformance::Answers* answers, const std::string& kind, TeraResult* result) {
  answers->put_path("iter", kind, shown(result, kCandidates));
  listing(answers->last(), kind, result);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: conformance_words <steps file>\n");
    return 2;
  }
  const std::string steps(argv[1]);
  const std::string dir = steps.substr(0, steps.find_last_of('/') + 1);
  std::vector<std::string> lines;
  if (!conformance::read_steps(argv[1], &lines)) return 2;
  // The block allocator's size classes, as the C++ classes and every face switch them on: the
  // kernel's answers and times are the ones the faces are held to.
  ace_alloc_init(kAceHostAllocClasses);
  // The 128 ASCII codes as their own tokens, and the letters of a "tokens" step: a map every
  // face makes the same way.
  std::string tokens;
  for (const std::string& line : lines)
    if (line.rfind("tokens\t", 0) == 0) tokens = line.substr(7);
  TeraMapConfig config("utf-8");
  config.set_tokens(tokens.c_str());
  std::unique_ptr<TeraMap> compiled(config.compile());
  TeraMap& map = *compiled;
  TeraEdit edit(&map, nullptr);
  TeraAuto automaton(&map);
  conformance::Answers answers;
  for (const std::string& line : lines) {
    const std::vector<std::string> f = conformance::fields_of(line);
    std::string answer;
    if (f[0] == "tokens") continue;
    if (f[0] == "make") {
      const std::string path = dir + f[1];
      AceFileInput edit_input(path.c_str(), 100000);
      TeraStandardReader edit_reader(&edit_input, 16);
      // What a make answers differs between the faces by design; the sizes built do not.
      if (edit.make(&edit_reader, &map, 0, 0, 0, 0, nullptr, nullptr) < 0) return 1;
      AceFileInput auto_input(path.c_str(), 100000);
      TeraStandardReader auto_reader(&auto_input, 16);
      if (automaton.make(&auto_reader, &map, 100, 0, nullptr, nullptr, path.c_str()) < 0) return 1;
      answer = std::to_string(edit.num_entries()) + " " +
               std::to_string(
                   automaton.mainAuto.forward ? automaton.mainAuto.forward->get_num_paths() : 0);
    } else if (f[0] == "edit") {
      auto result =
          std::make_unique<TeraResult>(f[1].c_str(), std::atoi(f[4].c_str()),
                                       std::atoi(f[5].c_str()), std::atoi(f[6].c_str()), nullptr);
      const int rc =
          edit.recall(result.get(), TeraEval::get_mode(f[2].c_str()),
                      TeraEval::get_model_enum(f[3].c_str()), 0, 0, options_of(f[7]), 50, nullptr);
      answers.put(f[0], rc < 0 ? "none" : shown(result.get()), true);
      if (rc >= 0) read_paths(&answers, f[0], result.get());
      continue;
    } else if (f[0] == "auto") {
      auto result =
          std::make_unique<TeraResult>(f[1].c_str(), std::atoi(f[3].c_str()),
                                       std::atoi(f[4].c_str()), std::atoi(f[5].c_str()), nullptr);
      const int rc = automaton.recall(result.get(), TeraEval::LEVENSHTEIN,
                                      TeraEval::get_model_enum(f[2].c_str()), options_of(f[7]),
                                      std::atoi(f[6].c_str()), 0, nullptr, 50);
      answers.put(f[0], rc < 0 ? "none" : shown(result.get()), true);
      if (rc >= 0) read_paths(&answers, f[0], result.get());
      continue;
    } else if (f[0] == "complete") {
      const int wanted = std::atoi(f[2].c_str());
      std::vector<char*> out(wanted);
      // The kernel counts one past `wanted` when there are more: no face hands that one out.
      const int n = std::min(automaton.complete(f[1].c_str(), wanted, out.data()), wanted);
      answer = std::to_string(n);
      for (int i = 0; i < n; ++i) {
        answer += std::string(" ") + out[i];
        std::free(out[i]);
      }
    } else if (f[0] == "scan") {
      // Every edge's candidates as they stand, at most 2500 an edge and no distance bound.
      TeraScanGraph graph(TeraScanGraph::ORIGINAL_EDGES | TeraScanGraph::CHAR_POSITIONS,
                          f[1].c_str(), std::atoi(f[2].c_str()), 2500, 255, -1);
      TeraSplitter::Result split;
      TeraAutoRecall::create_split(&split, 0, f[1].c_str(), nullptr, nullptr, &map);
      (void)automaton.scan(&graph, TeraEval::UNION, 0, std::atoi(f[3].c_str()), 100, &split);
      std::vector<Shown> all;
      for (int i = 0; i + 1 < graph.get_num_nodes(); ++i)
        for (const TeraScanGraph::Edge* e = graph.get_node(i)->edges; e; e = e->next) {
          if (!e->result) continue;
          const std::string edge = std::to_string(i) + "-" + std::to_string(e->target) + " ";
          for (const TeraCandGroup& g : e->result->group_list())
            for (const TeraCand& c : g) all.push_back(candidate(g.qual, c, edge));
        }
      answer = joined(std::move(all));
    } else {
      std::fprintf(stderr, "unknown step '%s'\n", f[0].c_str());
      return 2;
    }
    answers.put(f[0], answer, true);
  }
  return 0;
}
