// The kernel's own answers for the face's tests: one request per line on standard input, a JSON
// object with the case name and its inputs, one JSON answer per line on standard output, from
// the direct kernel call. Linked against the kernel alone. Cases:
//   {"case": "get_flag", "set": [["NAME", level], ...], "name": "NAME"}  -> {"value": level}
//   {"case": "list_elem", "timer": "t", "label": "l", "starts": n, "running": bool}
//                                                                         -> {"line": "..."}
//   {"case": "word", "map": name, "recipe": [[config call, args...], ...], "query": q,
//    "text": t, "options": o, "model": m}         -> every TeraWord measure, mark and record
//   {"case": "words", "map", "recipe", "queries": [...], "text": t, "words": [...],
//    "options": o, "model": m, "phrase_model": p} -> leven/lcs/count, phrase, num_words
//   {"case": "map", "map", "recipe", "a": s, "b": t, "no_glob": 0|1, "flags": f,
//    "model": name|null, "words": [...]}          -> the TeraMap operations
//   {"case": "eval", "model": m, "query": q, "match": n, "entry": e} -> {"value": v|null}
//   {"case": "edit", "map", "recipe", "words": [...], "aliases": [[to, alias, penalty], ...],
//    "build": b, "filter": f, "queries": [[q, mode, model, options], ...]}
//                      -> {"entries": n, "answers": [[[value, [[string, infos, entry], ...]]...]]}
//                         (no infos for an unresolved candidate, entry null for an inline id)
//   {"case": "base_...", ...}  -> the record-base cases of kernel_oracle_base.h

#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_input.h"
#include "kernel/ace/ace_timer.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/tera/index/tera_edit.h"
#include "kernel/tera/measure/tera_word.h"
#include "kernel/tera/measure/tera_word_option.h"
#include "kernel/tera/measure/tera_word_result.h"
#include "kernel/tera/measure/tera_words.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/score/tera_eval.h"
#include "kernel/tera/store/tera_reader.h"
#include "kernel/tera/text/tera_map.h"
#include "kernel/tera/text/tera_map_config.h"
#include "kernel_oracle_base.h"

namespace {

// One compiled map per recipe: the config calls in order ("debug" is the debug map's recipe).
const TeraMap* recipe_map(const nlohmann::json& request) {
  static std::map<std::string, std::unique_ptr<TeraMap>> maps;
  const std::string name = request.at("map").get<std::string>();
  auto& slot = maps[name];
  if (slot) return slot.get();
  TeraMapConfig config("utf-8");
  for (const auto& step : request.at("recipe")) {
    const std::string call = step[0].get<std::string>();
    auto arg = [&](size_t i) {
      return step.size() > i ? step[i].get<std::string>() : std::string();
    };
    if (call == "set_tokens")
      config.set_tokens(step.size() > 1 ? arg(1).c_str() : nullptr);
    else if (call == "map_upper")
      config.map_upper();
    else if (call == "map_lower")
      config.map_lower();
    else if (call == "deaccentuate")
      config.deaccentuate();
    else if (call == "expand_umlauts")
      config.expand_umlauts();
    else if (call == "map_glob_chars")
      config.map_glob_chars(true);
    else if (call == "set_map")
      (void)config.set_map(arg(1).c_str(), arg(2).c_str());
    else
      throw std::runtime_error("unknown recipe step " + call);
  }
  slot.reset(config.compile());
  return slot.get();
}

// A kernel string as JSON: null, the text, or a marker for bytes that are no UTF-8.
nlohmann::json text(const char* s) {
  if (!s) return nullptr;
  std::string value(s);
  try {
    (void)nlohmann::json(value).dump();
  } catch (const nlohmann::json::exception&) {
    return "<invalid utf-8>";
  }
  return value;
}

TeraEval::ModelFunc model_func(int model) {
  return model >= 0 && model < TeraEval::kNumModels ? TeraEval::get_model_func(model, 0) : nullptr;
}

std::vector<const char*> c_strings(const nlohmann::json& list, std::vector<std::string>* keep) {
  for (const auto& item : list) keep->push_back(item.get<std::string>());
  std::vector<const char*> out;
  for (const auto& s : *keep) out.push_back(s.c_str());
  return out;
}

// Every single-word measure of `query` against `text` as the face calls it.
nlohmann::json word_answer(const nlohmann::json& request) {
  const TeraMap* map = recipe_map(request);
  const std::string query = request.at("query").get<std::string>();
  const std::string t = request.at("text").get<std::string>();
  const int options = request.at("options").get<int>();
  const int model = request.at("model").get<int>();
  TeraWord word(query.c_str(), map, false);
  TeraEval::ModelFunc f = model_func(model);
  const char* s = t.c_str();
  nlohmann::json out = {{"length", word.length()},
                        {"leven", word.leven(s, f, options)},
                        {"subset", word.subset(s, f, options)},
                        {"subword", word.subword(s, f, options)},
                        {"superset", word.superset(s, f, options)},
                        {"lcs", word.lcs(s, f, options)},
                        {"count", word.count(s, f, options)},
                        {"blockedit", word.blockedit(s, f, options)},
                        {"bigrams", word.bigrams(s, f, options)}};
  AceAttach arena;
  out["subset_mark"] = text(word.subset_mark(s, options, &arena));
  out["leven_mark"] = text(word.leven_mark(s, options, &arena));
  out["lcs_mark"] = text(word.lcs_mark(s, options, &arena));
  out["count_mark"] = text(word.count_mark(s, options, &arena));
  TeraWordResult r;
  if (word.localize(s, options, &r) < 0) {
    out["localize"] = nullptr;
  } else {
    out["localize"] = {r.norm_quality,      r.raw_value,         r.reason_flags,
                       r.insert_prefix,     r.insert_suffix,     r.delete_prefix,
                       r.delete_suffix,     text(r.edit_seq),    text(r.input_prefix),
                       text(r.input_match), text(r.input_suffix)};
  }
  char* display = nullptr;
  int value = word.sequence(s, f, options, &display, &arena);
  out["sequence"] =
      value < 0 ? nlohmann::json(nullptr) : nlohmann::json{value, text(display ? display : "")};
  if (word.length() < 1) {
    out["subword_mark"] = "empty";
  } else {
    int from = 0, to = 0;
    const char* edit = nullptr;
    int match = word.wordMatch(s, &from, &to, options,
                               (options & TeraWordOption::EDIT_SEQ) ? &edit : nullptr, &arena);
    if (match < 0) {
      out["subword_mark"] = nullptr;
    } else {
      char* p = nullptr;
      char* m = nullptr;
      char* x = nullptr;
      if (options & TeraWordOption::DECOMPOSE) word.cut(s, from, to, options, &arena, &p, &m, &x);
      out["subword_mark"] = {
          from,    to,      match,  match * 255 / word.length(), text(edit ? edit : ""),
          text(p), text(m), text(x)};
    }
  }
  return out;
}

// The phrase measures of `queries` against `text`, and the assignment of `words`.
nlohmann::json words_answer(const nlohmann::json& request) {
  const TeraMap* map = recipe_map(request);
  std::vector<std::string> keep_q, keep_w;
  std::vector<const char*> queries = c_strings(request.at("queries"), &keep_q);
  std::vector<const char*> words = c_strings(request.at("words"), &keep_w);
  const std::string t = request.at("text").get<std::string>();
  const int options = request.at("options").get<int>();
  const int model = request.at("model").get<int>();
  TeraWords phrase(static_cast<int>(queries.size()), queries.data(), map, false);
  const int k = phrase.num_words();
  nlohmann::json out = {{"num_words", k}};
  auto measure = [&](const char* name, auto call) {
    std::vector<int> values(k > 0 ? k : 1, 0);
    int best = call(values.data());
    int index = -1;
    for (int i = 0; i < k && index < 0; ++i)
      if (values[i] == best) index = i;
    if (best < 0) index = -1;
    values.resize(k);
    out[name] = {best, index, values};
  };
  TeraEval::ModelFunc f = model_func(model);
  measure("leven", [&](int* v) { return phrase.leven(t.c_str(), f, options, v, 1); });
  measure("lcs", [&](int* v) { return phrase.lcs(t.c_str(), f, options, v, 1); });
  measure("count", [&](int* v) { return phrase.count(t.c_str(), f, options, v, 1); });
  const int phrase_model = request.at("phrase_model").get<int>();
  const int n = static_cast<int>(words.size());
  std::vector<int> mates(n > 0 ? n : 1, 0), qualities(n > 0 ? n : 1, 0);
  if (n > 0)
    phrase.phrase(n, words.data(), phrase_model, 0, options, mates.data(), qualities.data());
  nlohmann::json assigned = nlohmann::json::array();
  for (int i = 0; i < n; ++i) assigned.push_back({keep_w[i], mates[i], qualities[i]});
  out["phrase"] = assigned;
  return out;
}

// The map's own operations on `a` and `b`.
nlohmann::json map_answer(const nlohmann::json& request) {
  const TeraMap* map = recipe_map(request);
  const std::string a = request.at("a").get<std::string>();
  const std::string b = request.at("b").get<std::string>();
  const bool ng = request.at("no_glob").get<int>() != 0;
  const int flags = request.at("flags").get<int>();
  const int model = request.contains("model") && !request["model"].is_null()
                        ? TeraEval::get_model_enum(request["model"].get<std::string>().c_str())
                        : TeraEval::MEAN;
  AceAttach arena;
  nlohmann::json out = {{"normalize", text(map->normalize(a.c_str(), ng, &arena))},
                        {"compare", map->compare(a.c_str(), b.c_str(), ng)},
                        {"tok_len", map->tok_len(a.c_str(), ng)},
                        {"alt_len", map->alt_len(a.c_str(), ng)},
                        {"contains", map->contains(a.c_str(), b.c_str(), ng)},
                        {"cmp", TeraWord::cmp(a.c_str(), b.c_str(), map, model, flags)},
                        {"mcmp", TeraWord::mcmp(a.c_str(), b.c_str(), map, model, flags)}};
  int start = -1, end = -1;
  map->localize(b.c_str(), a.c_str(), &start, &end);
  char* p = nullptr;
  char* m = nullptr;
  char* x = nullptr;
  map->cut(b.c_str(), start, end, &arena, &p, &m, &x, false);
  out["localize"] = {text(p), text(m), text(x)};
  std::vector<std::string> keep;
  std::vector<const char*> words = c_strings(request.at("words"), &keep);
  out["make_teaser"] = text(TeraWord::make_teaser(b.c_str(), static_cast<int>(words.size()),
                                                  words.data(), map, "<", ">", -1, 15, &arena));
  return out;
}

// Alias entries (to, alias, penalty) from the request, in order.
class ListAliases : public TeraAliasReader {
 public:
  explicit ListAliases(const nlohmann::json& rows) {
    for (const auto& row : rows)
      rows_.push_back({row[0].get<std::string>(), row[1].get<std::string>(), row[2].get<int>()});
  }
  int read_entry(const char** to, const char** alias, int* penalty, int64_t* position) override {
    if (next_ >= rows_.size()) return 0;
    const Row& row = rows_[next_];
    *to = row.to.c_str();
    *alias = row.alias.c_str();
    if (penalty) *penalty = row.penalty;
    if (position) *position = static_cast<int64_t>(next_);
    ++next_;
    return 1;
  }
  int rewind() override {
    next_ = 0;
    return 0;
  }

 private:
  struct Row {
    std::string to, alias;
    int penalty;
  };
  std::vector<Row> rows_;
  size_t next_ = 0;
};

// An edit index built by the kernel over the words (the word at position i with the info
// i + 1, as word-list lines), and the recall of every query, walked as the result lists it.
nlohmann::json edit_answer(const nlohmann::json& request) {
  const TeraMap* map = recipe_map(request);
  std::string lines;
  int info = 0;
  char head[16];
  for (const auto& word : request.at("words")) {
    std::snprintf(head, sizeof head, "%08x\t", ++info);
    lines += head + word.get<std::string>() + "\n";
  }
  AceBufferInput input(lines.data());
  TeraStandardReader reader(&input, 16);
  std::unique_ptr<ListAliases> aliases;
  if (request.contains("aliases") && !request["aliases"].is_null())
    aliases = std::make_unique<ListAliases>(request["aliases"]);
  TeraEdit index;
  int entries = index.make(&reader, map, request.at("filter").get<int>(), 0,
                           request.at("build").get<int>(), 0, nullptr, aliases.get());
  nlohmann::json out = {{"entries", entries}};
  nlohmann::json answers = nlohmann::json::array();
  for (const auto& q : request.at("queries")) {
    const std::string query = q[0].get<std::string>();
    TeraResult result(query.c_str(), 50, 250, 100, nullptr);
    int rc = index.recall(&result, static_cast<TeraEval::Mode>(q[1].get<int>()),
                          static_cast<TeraEval::Model>(q[2].get<int>()), 0, 0, q[3].get<int>(), 50,
                          nullptr);
    if (rc < 0) {
      answers.push_back(nullptr);
      continue;
    }
    nlohmann::json groups = nlohmann::json::array();
    for (const TeraCandGroup* g = result.groups; g; g = g->next) {
      nlohmann::json cands = nlohmann::json::array();
      for (const TeraCand* c = g->cands; c; c = c->next) {
        nlohmann::json infos = nlohmann::json::array();
        if (!c->is_unresolved()) {
          const uint32_t* ids = nullptr;
          int n = c->get(&ids);
          for (int i = 0; ids && i < n; ++i) infos.push_back(ids[i]);
        }
        nlohmann::json entry =
            c->num == -1 ? nlohmann::json(nullptr) : nlohmann::json(static_cast<uint32_t>(c->num));
        cands.push_back({text(c->shown_string()), infos, entry});
      }
      groups.push_back({static_cast<int>(g->qual), cands});
    }
    answers.push_back(groups);
  }
  out["answers"] = answers;
  return out;
}

nlohmann::json answer(const nlohmann::json& request) {
  const std::string kind = request.value("case", "");
  if (kind == "get_flag") {
    for (const auto& pair : request.value("set", nlohmann::json::array()))
      AceTracer::set(pair[0].get<std::string>().c_str(), pair[1].get<int>());
    return {{"value", AceTracer::get_flag(request.at("name").get<std::string>().c_str())}};
  }
  if (kind == "list_elem") {
    AceTimer* timer = AceTimer::get(request.at("timer").get<std::string>().c_str(), 0);
    if (!timer) return {{"line", nullptr}};
    int starts = request.value("starts", 0);
    for (int i = 0; i < starts; ++i) {
      timer->start();
      if (i + 1 < starts || !request.value("running", false)) timer->stop();
    }
    char line[128];
    timer->list_elem(request.at("label").get<std::string>().c_str(), line, sizeof line);
    return {{"line", line}};
  }
  if (kind == "word") return word_answer(request);
  if (kind == "words") return words_answer(request);
  if (kind == "map") return map_answer(request);
  if (kind == "edit") return edit_answer(request);
  if (kind == "eval") {
    TeraEval::ModelFunc f = model_func(request.at("model").get<int>());
    if (!f) return {{"value", nullptr}};
    return {{"value", f(request.at("query").get<int>(), request.at("match").get<int>(),
                        request.at("entry").get<int>())}};
  }
  if (kind.rfind("base_", 0) == 0) return base_answer(request);
  return {{"error", "unknown case " + kind}};
}

}  // namespace

const TeraMap* oracle_recipe_map(const nlohmann::json& request) {
  return recipe_map(request);
}

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    nlohmann::json reply;
    try {
      reply = answer(nlohmann::json::parse(line));
    } catch (const std::exception& e) {
      reply = {{"error", e.what()}};
    }
    std::cout << reply.dump() << std::endl;
  }
  return 0;
}
