// Blending the findings of a phonetic scan into the literal scan graph of the same query:
// literal candidates that the phonetic scan confirms keep (most of) their quality, the others
// lose some, and entries found only phonetically are compared literally with their query part
// and added.

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "kernel/ace/ace_avl.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/tera/measure/tera_word.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/scan/tera_scan_graph_core.h"

using Edge = TeraScanGraph::Edge;

namespace {

// Best phonetic finding of one entry id. Node indexes are full ints: a packed form would alias
// the nodes of long queries.
struct Finding {
  int quality = 0;
  int target = 0;
  int source = 0;
  bool used = false;
};

using SpanKey = std::pair<int, int>;

// The string a phonetic-only candidate shows: the entry, or the entry, "|" and the query part.
const char* phonetic_text(const char* entry, const char* query, bool append, AceAttach* arena) {
  if (!entry) entry = "";
  if (!append) return arena->attach(entry);
  if (!query) query = "";
  size_t a = std::strlen(entry), b = std::strlen(query);
  char* out = arena->alloc_array<char>(static_cast<int64_t>(a + b + 2));
  std::memcpy(out, entry, a);
  out[a] = '|';
  std::memcpy(out + a + 1, query, b + 1);
  return out;
}

// A new unresolved candidate for `entry` whose string lives in `result`'s arena.
TeraCand* entry_cand(uint32_t entry, const char* text, TeraResult* result) {
  TeraCand* c = TeraCand::create_entry_cand(static_cast<int>(entry));
  c->string = result->arena.arena.attach(text);
  return c;
}

// The literal quality of a phonetic-only entry: the query word of its span against the entry
// string, each span's word prepared once.
class PhoneReevalScan {
 public:
  PhoneReevalScan(const TeraScanGraph::StrFunc& str_func, const TeraMap* map,
                  TeraScanGraph::EvalFunc eval_func, int weight, int min_value,
                  const TeraPhoneticBlend& blend)
      : str_func_(str_func),
        map_(map),
        eval_func_(eval_func),
        weight_(weight),
        min_value_(min_value),
        blend_(blend) {}

  // The blended quality of the entry on the span, or -1 below the minimum; the entry's string
  // in `*text` (from `arena`).
  int evaluate(uint32_t entry, const Finding& f, const char* span_text, AceAttach* arena,
               const char** text) {
    *text = str_func_ ? str_func_(entry, arena) : nullptr;
    int literal = 0;
    if (span_text && *span_text) {
      auto& word = words_[{f.source, f.target}];
      if (!word) word = std::make_unique<TeraWord>(span_text, map_, false);
      literal = std::max(0, word->leven(*text ? *text : "", eval_func_, 0));
      ++evaluated;
    }
    int q = TeraEval::phone_eval(literal, f.quality, weight_, blend_);
    return q < min_value_ ? -1 : q;
  }

  int evaluated = 0;
  int added = 0;

 private:
  const TeraScanGraph::StrFunc& str_func_;
  const TeraMap* map_;
  TeraScanGraph::EvalFunc eval_func_;
  int weight_;
  int min_value_;
  TeraPhoneticBlend blend_;
  std::map<SpanKey, std::unique_ptr<TeraWord>> words_;
};

}  // namespace

int TeraScanGraph::add_phonetic(TeraScanGraph* phone_graph, const StrFunc& str_func,
                                int orig_weight, int min_quality, EvalFunc eval_func,
                                const TeraMap* map, const TeraPhoneticBlend* blend) {
  const TeraPhoneticBlend limit = blend ? *blend : TeraPhoneticBlend::read();
  const int w = std::clamp(orig_weight, 0, 100);
  std::map<uint32_t, Finding> found;
  std::map<SpanKey, const char*> spans;

  // 1. The best phonetic finding per entry id; ties go to the later edge.
  if (phone_graph)
    for (int b = 0; b < phone_graph->num_nodes; ++b)
      for (Edge* e = phone_graph->nodes[b].edges; e; e = e->next) {
        // Only spans this graph has: the two graphs should share their nodes.
        if (!e->result || b >= num_nodes || e->target >= num_nodes || e->target <= b) continue;
        SpanKey span{b, e->target};
        if (!spans.count(span)) spans[span] = get_literal_string(b, e->target);
        for (const TeraCandGroup& g : e->result->group_list())
          for (const TeraCand& c : g) {
            const uint32_t* ids = nullptr;
            int n = c.get(&ids);
            if (!ids) continue;
            for (int k = 0; k < n; ++k) {
              if (ids[k] & 0x80000000u) continue;
              Finding& f = found[ids[k]];
              if (g.qual >= f.quality) f = Finding{g.qual, e->target, b, false};
            }
          }
      }

  // 2. Rescore the literal candidates. Every edge's candidates come out first, so that a
  // candidate moved to a longer edge is not rescored a second time there. Their texts stay in
  // the arenas of the edges' results.
  struct Taken {
    int source;
    int target;
    const char* query;
    int quality;
    uint32_t entry;
    const char* text;
  };
  std::vector<Taken> taken;
  for (int i = 0; i < num_nodes; ++i)
    for (Edge* e = nodes[i].edges; e; e = e->next) {
      if (!e->result) continue;
      spans[{i, e->target}] = e->result->query_string;
      e->result->low_first();
      const char* query = e->result->query_string;
      // Refuses only a missing result.
      (void)e->result->move_cands_from(e->result, TeraMoveOrder::kListed, [&](int q, TeraCand* c) {
        taken.push_back({i, e->target, query, q, static_cast<uint32_t>(c->num), c->shown_string()});
        return kTeraMoveDrop;
      });
    }
  for (const Taken& t : taken) {
    int target = t.target, phonetic = 0;
    auto it = found.find(t.entry);
    if (it != found.end() && !it->second.used) {
      Finding& f = it->second;
      phonetic = f.quality;
      if (f.source == t.source && f.target >= t.target) {
        f.used = true;
        target = f.target;
      }
    }
    int q = TeraEval::phone_eval(t.quality, phonetic, w, limit);
    Edge* into = find_or_create_edge(t.source, target, t.query);
    if (into->result) into->add_cand(q, entry_cand(t.entry, t.text, into->result));
  }

  // 3. Entries that only the phonetic scan found.
  time_analysis_message("Adding pure phonetic candidates", 0, 0, kTimeMessage, 1, 0);
  PhoneReevalScan scan(str_func, map, eval_func, w, min_quality, limit);
  AceAttach scratch;
  for (auto& [entry, f] : found) {
    if (f.used) continue;
    auto span = spans.find({f.source, f.target});
    const char* span_text = span == spans.end() ? nullptr : span->second;
    const char* text = nullptr;
    int q = scan.evaluate(entry, f, span_text, &scratch, &text);
    if (q < 0) continue;
    Edge* into = find_or_create_edge(f.source, f.target, span_text);
    if (!into->result) continue;
    const char* shown = phonetic_text(text, span_text, (flags & ADD_LITERAL) != 0, &scratch);
    into->add_cand(q, entry_cand(entry, shown, into->result));
    ++scan.added;
  }
  time_analysis_print(0, kTimeMessage, "Reevaluated %d literal strings", scan.evaluated);
  time_analysis_print(0, kTimeMessage, "Added %d phonetic candidates", scan.added);
  return 0;
}

int TeraScanGraph::add_phonetics(const StrFunc& str_func, TeraScanGraph* phone_graph,
                                 const int* positions, int orig_weight, int model,
                                 const TeraMap* map, const TeraPhoneticBlend* blend) {
  if (!phone_graph || !positions) return 0;
  const TeraPhoneticBlend limit = blend ? *blend : TeraPhoneticBlend::read();
  EvalFunc eval_func = TeraEval::get_model_func(model, 0);
  auto literal_node = [&](int pos) {
    for (int j = 0; j < num_nodes; ++j)
      if (positions[j] == pos) return j;
    return -1;
  };
  for (int i = 0; i < phone_graph->num_nodes; ++i) {
    int j = literal_node(phone_graph->nodes[i].char_pos);
    if (j < 0) continue;
    for (Edge* edge = phone_graph->nodes[i].edges; edge; edge = edge->next) {
      const Node* t = phone_graph->get_node(edge->target);
      int k = t ? literal_node(t->char_pos) : -1;
      // Edges run forward only.
      if (k <= 0 || k <= j) continue;
      Edge* orig_edge = find_or_create_edge(j, k, get_literal_string(j, k));
      if (orig_edge->merge_phonetic_edge(edge, orig_weight, eval_func, str_func, map, &limit) < 0)
        return ace_error(__FILE__, __LINE__,
                         "orig_edge->merge_phonetic_edge(edge, orig_weight, eval_func, str_func, "
                         "map)",
                         -1, -1);
    }
  }
  return 0;
}

int TeraScanGraph::Edge::merge_phonetic_edge(Edge* phone_edge, int orig_weight, EvalFunc eval_func,
                                             const StrFunc& str_func, const TeraMap* map,
                                             const TeraPhoneticBlend* blend) {
  const TeraPhoneticBlend limit = blend ? *blend : TeraPhoneticBlend::read();
  TeraResult* phone_result = phone_edge ? phone_edge->get_result() : nullptr;
  if (!phone_result)
    return ace_error(__FILE__, __LINE__, "phone_result = phone_edge->get_result()", -1, -1);
  if (!result) return ace_error(__FILE__, __LINE__, "result", -1, -1);
  const int w = std::clamp(orig_weight, 0, 100);
  TeraResult* hit_result = result;

  // Phonetic quality per id; the last group met wins, -1 marks an id the literal side used.
  AVLMap<int> entries(-1);
  for (const TeraCandGroup& g : phone_result->group_list())
    for (const TeraCand& c : g) {
      const uint32_t* ids = nullptr;
      int n = c.get(&ids);
      if (!ids) continue;
      for (int k = 0; k < n; ++k)
        if (ids[k] != 0xFFFFFFFFu) entries[ids[k]] = g.qual;
    }

  time_analysis_message("Adjusting candidates", 0, 0, kTimeMessage, 1, 0);
  hit_result->low_first();
  // Refuses only a missing result.
  (void)hit_result->move_cands_from(hit_result, TeraMoveOrder::kListed, [&](int a, TeraCand* c) {
    int phonetic = -1;
    if (entries.has(c->num)) {
      phonetic = entries.get(c->num);
      entries[c->num] = -1;
    }
    return TeraEval::phone_eval(a, phonetic, w, limit);
  });

  TeraWord ref_word(hit_result->query_string ? hit_result->query_string : "", map, false);
  const bool append = (hit_result->flags & TERA_RESULT_APPEND_QUERY) != 0;
  int rc = entries.for_each([&](long long key, int value) -> int {
    if (value <= 0) return 0;
    AceAttach* arena = &hit_result->arena.arena;
    uint32_t id = static_cast<uint32_t>(key);
    const char* text = str_func ? str_func(id, arena) : nullptr;
    int literal = std::max(0, ref_word.leven(text ? text : "", eval_func, 0));
    int q = TeraEval::phone_eval(literal, value, w, limit);
    if (!hit_result->accept(q)) return 0;
    hit_result->add(q, entry_cand(id, phonetic_text(text, hit_result->query_string, append, arena),
                                  hit_result));
    return 0;
  });
  if (rc < 0)
    return ace_error(__FILE__, __LINE__,
                     "entries.for_each([=,this](VInt key, int value) -> int { return "
                     "phone_entries_action(key, value, str_func, hitResult, orig_weight, "
                     "ref_word, eval_func); })",
                     rc, -1);
  return 0;
}
