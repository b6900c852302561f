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
//   {"case": "dast_result", "results": [{"fields": n, "steps": [[op, args...], ...]}, ...]}
//                      -> {"answers": [[value per step] per result], "dumps": [result 0 after
//                         each step], "others": [dump or null (consumed)]}: results 1.. are
//                         built first, result 0's steps may join them ("concat"/"merge", j)
//   {"case": "auto", "map", "recipe", "words": [...], "aliases", "build": b,
//    "exact": [[q, no_glob]...], "interval": [[q, maxstrings, no_glob, strings]...],
//    "recall": [[q, mode, model, max_edit, options]...], "complete": [[q, maxstrings]...],
//    "decompose": [[q, model, min_left, min_right, max_edit, sep, options]...],
//    "scan": [[text, max_edit, model, options, add_sep]...]}
//                      -> {"paths": n, one list per kind: groups as for "edit", null for a
//                          failed call; complete a list of strings; scan {"nodes": [[[target,
//                          query, groups]...] per node], "positions", "candidates"}}
//   {"case": "multi", "map", "recipe", "lines": [...], "separators": s, "build": b,
//    "recall": [[q, model, options]...]}  -> {"records": n, "recall": [groups|null...]}
//   {"case": "base_...", ...}  -> the record-base cases of kernel_oracle_base.h
//   {"case": "session_...", ...}  -> the session cases of kernel_oracle_session.h

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_input.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_timer.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/dare/result/dare_record.h"
#include "kernel/dare/result/dare_result.h"
#include "kernel/tera/index/tera_auto.h"
#include "kernel/tera/index/tera_edit.h"
#include "kernel/tera/measure/tera_word.h"
#include "kernel/tera/measure/tera_word_option.h"
#include "kernel/tera/measure/tera_word_result.h"
#include "kernel/tera/measure/tera_words.h"
#include "kernel/tera/multi/tera_decompose.h"
#include "kernel/tera/multi/tera_multi.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/scan/tera_scan_split.h"
#include "kernel/tera/score/tera_eval.h"
#include "kernel/tera/store/tera_reader.h"
#include "kernel/tera/text/tera_map.h"
#include "kernel/tera/text/tera_map_config.h"
#include "kernel_oracle_base.h"
#include "kernel_oracle_session.h"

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

// A session result as the face reads it: the views' getters with the face's conversions
// (an absent rule None, no field qualities -1, the mode as its character).
nlohmann::json result_dump(const DastResult& r) {
  static constexpr char kModes[] = " -#!>?<----------+*";
  nlohmann::json statuses = nlohmann::json::array(), cands = nlohmann::json::array(),
                 suggs = nlohmann::json::array();
  int n = r.get_num_fields();
  for (int f = 0; f < n; ++f) {
    const DastStatus* st = r.get_field_status(f);
    unsigned at = (static_cast<uint8_t>(st->mode) + 1u) & 0xFFu;
    std::string mode(1, at < sizeof kModes - 1 ? kModes[at] : '-');
    statuses.push_back({text(st->field_name), text(st->string), st->status, mode, st->num_records,
                        st->best_qual, st->weight});
    nlohmann::json list = nlohmann::json::array();
    for (int i = 0; i < r.get_num_alts(f); ++i) {
      const DastCandidate* c = r.get_alt(f, i);
      list.push_back({text(c->rep), c->quality, c->status, c->num_hits});
    }
    cands.push_back(list);
  }
  for (int i = 0; i < r.get_num_suggs(); ++i) {
    const DastSuggestion* s = r.get_sugg(i);
    const DastRecord* record = s->get_record();
    nlohmann::json reps = nlohmann::json::array(), quals = nlohmann::json::array(),
                   infos = nlohmann::json::array();
    int fields = record ? record->get_num_fields() : 0;
    for (int f = 0; f < fields; ++f) {
      const char* rep = record->get_field(f);
      reps.push_back(rep ? rep : "");
      quals.push_back(record->has_qualities() ? record->get_field_quality(f) : -1);
      infos.push_back(text(record->get_field_info(f)));
    }
    const char* info = s->get_record_info();
    suggs.push_back({s->get_quality(), s->get_record_id(), info ? info : "", reps, quals, infos});
  }
  const char* rule = r.get_rule();
  return {{"fields", n},
          {"num_suggs", r.get_num_suggs()},
          {"max_suggs", r.get_max_suggs()},
          {"num_alts", r.get_num_alts(r.get_alt_field())},
          {"curr", r.get_alt_field()},
          {"context", r.get_size_context()},
          {"undo", r.get_can_undo()},
          {"redo", r.get_can_redo()},
          {"category", r.get_category()},
          {"reason", r.get_reason()},
          {"rule", *rule ? nlohmann::json(rule) : nlohmann::json(nullptr)},
          {"status", statuses},
          {"cands", cands},
          {"suggs", suggs}};
}

bool fits_growth(long long have, long long num) {
  return num >= 0 && have + num <= INT_MAX;
}

// One step on `r` as the face defines it, straight on the kernel: its value, or "none" where
// the face finds no view to work on. `others` are the results a join may consume.
nlohmann::json result_step(DastResult* r, const nlohmann::json& step,
                           std::vector<std::unique_ptr<DastResult>>* others) {
  const std::string op = step[0].get<std::string>();
  auto i = [&](size_t k) { return step[k].get<int>(); };
  auto s = [&](size_t k) { return step[k].get<std::string>(); };
  const nlohmann::json none = "none";
  int fields = r->get_num_fields();
  auto has_field = [&](int f) { return f >= 0 && f < fields; };
  if (op == "add_cands") {
    if (!has_field(i(1)) || !fits_growth(r->get_num_alts(i(1)), i(2))) return -1;
    return r->add_cands(i(1), i(2));
  }
  if (op == "add_focus_cands") {
    if (!fits_growth(r->get_num_alts(r->get_alt_field()), i(1))) return -1;
    return r->add_cands(i(1));
  }
  if (op == "add_suggs") {
    int held = r->get_num_suggs();
    if (!fits_growth(std::max(held, i(2)), i(1))) return -1;
    return r->add_suggs(i(1), i(2));
  }
  if (op == "cand" || op == "focus_cand") {
    bool focus = op == "focus_cand";
    DastCandidate* c = focus ? r->get_alt(i(1)) : r->get_alt(i(1), i(2));
    if (!c) return none;
    size_t at = focus ? 2 : 3;
    r->set_rep(c, s(at).c_str());
    r->set_quality(c, i(at + 1) & 0xFF);
    c->status = i(at + 2);
    c->num_hits = i(at + 3);
    return {0, 0, c->status, c->num_hits};
  }
  if (op == "sugg") {
    DastSuggestion* g = r->get_sugg(i(1));
    if (!g) return none;
    int q = g->set_quality(i(2));
    int info = step[4].get<bool>() ? g->append_record_info(s(3).c_str())
                                   : g->set_record_info(s(3).c_str());
    return {q, info};
  }
  if (op == "sugg_field") {
    DastSuggestion* g = r->get_sugg(i(1));
    if (!g) return none;
    int rep = g->set_rep(i(2), s(3).c_str()) < 0 ? -1 : 0;
    int q = g->set_field_quality(i(2), i(4));
    int info = g->set_field_info(i(2), s(5).c_str());
    return {rep, q, info};
  }
  if (op == "copy") {
    DastSuggestion* to = r->get_sugg(i(1));
    DastSuggestion* from = r->get_sugg(i(2));
    if (!to || !from) return none;
    return to->copy(from);
  }
  if (op == "meta") {
    r->set_category(i(1));
    r->set_reason(s(2).c_str());
    r->set_rule(s(3).c_str());
    r->set_size_context(i(4));
    return 0;
  }
  if (op == "cut") return r->cut(i(1));
  if (op == "cut_cands") return static_cast<void>(r->cut_cands(i(1), i(2))), 0;
  if (op == "remove_cand") return r->remove_cand(i(1));
  if (op == "remove_sugg") return r->remove_sugg(i(1));
  if (op == "filter") return r->filter(i(1), s(2).c_str());
  if (op == "swap_suggs") return r->swap_suggs(i(1), i(2));
  if (op == "move_sugg") return r->move_sugg(i(1), i(2));
  if (op == "dedup_cands") return r->dedup_cands(i(1));
  if (op == "dedup_suggs") return r->dedup_suggs(i(1));
  if (op == "group_suggs") return r->group_suggs(i(1));
  if (op == "resort") return r->resort();
  if (op == "sum_alt_hits") return r->sum_alt_hits(i(1));
  if (op == "shuffle_suggs") {
    long long span = static_cast<long long>(i(2)) - i(1);
    if (span <= 1) return span;
    if (i(1) < 0 || i(2) > r->get_num_suggs()) return -1;
    return r->shuffle_suggs(i(1), i(2));
  }
  if (op == "concat" || op == "merge") {
    std::unique_ptr<DastResult>& other = others->at(i(1));
    if (!other) throw std::runtime_error("result consumed twice");
    if (other->get_num_fields() != fields) return -1;
    int rc = op == "concat" ? r->concat(other.get()) : r->merge(other.get());
    static_cast<void>(other.release());  // the join deleted it
    return rc;
  }
  throw std::runtime_error("unknown result step " + op);
}

nlohmann::json result_answer(const nlohmann::json& request) {
  const auto& plans = request.at("results");
  std::vector<std::unique_ptr<DastResult>> results;
  for (const auto& plan : plans)
    results.emplace_back(new DastResult(plan.at("fields").get<int>() & 0xFF, 0, 255, 2147483647));
  nlohmann::json answers = nlohmann::json::array(), dumps = nlohmann::json::array();
  for (size_t k = 0; k < plans.size(); ++k) answers.push_back(nlohmann::json::array());
  for (size_t k = plans.size(); k-- > 0;) {
    for (const auto& step : plans[k].at("steps")) {
      answers[k].push_back(result_step(results[k].get(), step, &results));
      if (k == 0) dumps.push_back(result_dump(*results[0]));
    }
  }
  nlohmann::json others = nlohmann::json::array();
  for (size_t k = 1; k < results.size(); ++k)
    others.push_back(results[k] ? result_dump(*results[k]) : nlohmann::json(nullptr));
  return {{"answers", answers}, {"dumps", dumps}, {"others", others}};
}

// A result as its navigation lists it: per group its value and per candidate its string, its
// infos (none for an unresolved candidate) and its entry (null for an inline id).
nlohmann::json result_groups(const TeraResult& result) {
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
  return groups;
}

nlohmann::json answer_of(const TeraResult& result, int rc) {
  return rc < 0 ? nlohmann::json(nullptr) : result_groups(result);
}

// The automaton from word-list lines (the word at position i with the info i + 1) and every
// kind of lookup on it, each as its kernel routine answers.
nlohmann::json auto_answer(const nlohmann::json& request) {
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
  TeraAuto index;
  int paths = index.make(&reader, map, 100, request.at("build").get<int>(), nullptr, aliases.get(),
                         nullptr);
  nlohmann::json out = {{"paths", paths}};
  auto each = [&](const char* kind, auto call) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& q : request.value(kind, nlohmann::json::array())) list.push_back(call(q));
    out[kind] = list;
  };
  each("exact", [&](const nlohmann::json& q) {
    TeraResult result(q[0].get<std::string>().c_str(), 255, 1, 255, nullptr);
    return answer_of(result, index.exact(&result, q[1].get<int>()));
  });
  each("interval", [&](const nlohmann::json& q) {
    const int n = q[1].get<int>();
    TeraResult result(q[0].get<std::string>().c_str(), 255, n, 1, nullptr);
    result.biggest_group = n;
    return answer_of(result, index.interval(&result, q[2].get<int>(), q[3].get<int>() != 0));
  });
  each("recall", [&](const nlohmann::json& q) {
    TeraResult result(q[0].get<std::string>().c_str(), 50, 250, 100, nullptr);
    return answer_of(result, index.recall(&result, q[1].get<int>(), q[2].get<int>(),
                                          q[4].get<int>(), q[3].get<int>(), 0, nullptr, 50));
  });
  each("complete", [&](const nlohmann::json& q) {
    const int n = std::clamp(q[1].get<int>(), 1, 10000);
    std::vector<char*> strings(static_cast<size_t>(n) + 1, nullptr);
    const int count = index.complete(q[0].get<std::string>().c_str(), n, strings.data());
    nlohmann::json list = nlohmann::json::array();
    for (int i = 0; i < count && i < n; ++i) list.push_back(text(strings[i]));
    for (char* s : strings) std::free(s);
    return list;
  });
  each("decompose", [&](const nlohmann::json& q) {
    TeraResult result(q[0].get<std::string>().c_str(), 50, 250, 100, nullptr);
    const int options = q[6].get<int>();
    const int max_edit = q[4].get<int>();
    auto recall_part = [&](TeraResult* part, TeraDecompose::Direction d, int model) -> int {
      const int mode = d == TeraDecompose::LEFT ? TeraEval::EXTEND : TeraEval::CLOSE;
      if (index.recall(part, mode, model, options | 12, max_edit, 0, nullptr, 50) < 0) return -1;
      part->dedup_unresolved();
      return options & TeraEval::DONT_RESOLVE ? 0 : index.resolve(part);
    };
    const std::string sep = q[5].get<std::string>();
    auto merge = [&](const TeraCand& left, const TeraCand& right, int quality,
                     TeraResult* into) -> int {
      std::string joined = left.shown_string();
      if (!sep.empty()) joined += sep[0];
      joined += right.shown_string();
      into->add(quality, TeraCand::create_null_cand(into->arena.arena.attach(joined.c_str())));
      return 0;
    };
    TeraResult* made =
        TeraDecompose::decompose(&result, q[2].get<int>(), q[3].get<int>(), q[1].get<int>(),
                                 index.get_tera_map(), recall_part, merge);
    return answer_of(result, made ? 0 : -1);
  });
  each("scan", [&](const nlohmann::json& q) -> nlohmann::json {
    const std::string t = q[0].get<std::string>();
    const int options = q[3].get<int>();
    const std::string add_sep = q[4].is_null() ? std::string() : q[4].get<std::string>();
    const TeraSplitter::Result split(t.c_str(), options, index.get_tera_map(),
                                     q[4].is_null() ? nullptr : add_sep.c_str(), nullptr);
    if (split.get_num_nodes() < 2) return nullptr;
    TeraScanGraph graph(TeraScanGraph::ORIGINAL_EDGES | TeraScanGraph::CHAR_POSITIONS, t.c_str(),
                        50, 250, 100, -1);
    if (index.scan(&graph, q[2].get<int>(), options, q[1].get<int>(), 100, &split) < 0)
      return nullptr;
    nlohmann::json nodes = nlohmann::json::array();
    nlohmann::json positions = nlohmann::json::array();
    for (int i = 0; i < graph.get_num_nodes(); ++i) {
      nlohmann::json edges = nlohmann::json::array();
      for (const TeraScanGraph::Edge* e = graph.get_node(i)->edges; e; e = e->next)
        edges.push_back({e->target, text(e->get_query()),
                         e->result ? result_groups(*e->result) : nlohmann::json(nullptr)});
      nodes.push_back(edges);
      positions.push_back(graph.get_node(i)->char_pos);
    }
    return {{"nodes", nodes},
            {"positions", graph.get_num_nodes() > 0 ? positions : nlohmann::json(nullptr)},
            {"candidates", graph.get_num_candidates()}};
  });
  return out;
}

// The multi-word index over the lines through the kernel's own file reader (the line at
// position i with the id i), built over an automaton as a list build is, and its recalls with
// the fixed single-word settings.
nlohmann::json multi_answer(const nlohmann::json& request) {
  const TeraMap* map = recipe_map(request);
  char path[] = "/tmp/plpie-oracle-multi-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) throw std::runtime_error("mkstemp");
  std::string lines;
  char head[16];
  uint32_t id = 0;
  for (const auto& line : request.at("lines")) {
    std::snprintf(head, sizeof head, "%08x\t", id++);
    lines += head + line.get<std::string>() + "\n";
  }
  const bool written = write(fd, lines.data(), lines.size()) == static_cast<ssize_t>(lines.size());
  close(fd);
  const std::string seps = request.at("separators").get<std::string>();
  TeraMulti index;
  index.init(map, seps[0], nullptr, true);
  int rc = -1;
  if (written) {
    FileWordsReader reader(path);
    // 5 % of the records, or no frequent words for fewer than 20 of them.
    const int skip = 5 * static_cast<int>(request.at("lines").size()) / 100 >= 1 ? 5 : 0;
    rc = index.make_reader(&reader, map, seps[0], 3, 400, request.at("build").get<int>(),
                           seps.c_str(), 4, 60, skip, nullptr, nullptr, nullptr, nullptr);
  }
  unlink(path);
  nlohmann::json out = {{"records", rc < 0 ? -1 : static_cast<int64_t>(index.num_records())}};
  nlohmann::json answers = nlohmann::json::array();
  for (const auto& q : request.value("recall", nlohmann::json::array())) {
    TeraResult result(q[0].get<std::string>().c_str(), 150, 100, 70, nullptr);
    answers.push_back(answer_of(result, index.recall(&result, q[2].get<int>(), q[1].get<int>(),
                                                     nullptr, -1, 3, 100, nullptr)));
  }
  out["recall"] = answers;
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
  if (kind == "dast_result") return result_answer(request);
  if (kind == "auto") return auto_answer(request);
  if (kind == "multi") return multi_answer(request);
  if (kind == "eval") {
    TeraEval::ModelFunc f = model_func(request.at("model").get<int>());
    if (!f) return {{"value", nullptr}};
    return {{"value", TeraEval::bounded_quality(f, request.at("query").get<int>(),
                                                request.at("match").get<int>(),
                                                request.at("entry").get<int>())}};
  }
  if (kind.rfind("base_", 0) == 0) return base_answer(request);
  if (kind.rfind("session_", 0) == 0) return session_answer(request);
  return {{"error", "unknown case " + kind}};
}

}  // namespace

// The kernel's warnings go to standard error: standard output carries only the answers.
struct WarningsToStderr : AceReporter {
  int report_func(const char* text) override {
    std::fprintf(stderr, "%s\n", text);
    return 0;
  }
};

const TeraMap* oracle_recipe_map(const nlohmann::json& request) {
  return recipe_map(request);
}

nlohmann::json oracle_result_dump(const DastResult& r) {
  return result_dump(r);
}

int main() {
  WarningsToStderr warnings;
  warnings.set_as_default();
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
  AceReporter::clear_default();
  return 0;
}
