/*
 * Adds shorter ways through a street graph: stems before the last one may be cut to an initial
 * with a dot or passed over, each at a penalty, while the last stem stays whole. All paths are
 * collected first, then each is handled in turn. The sets of handled edges carry over between
 * paths, so an edge shared by several is not treated twice where they are consulted.
 */
#include "kernel/tera/street/tera_street_abbreviator.h"

#include <string>

#include "kernel/ace/ace_error.h"
#include "kernel/tera/text/tera_utf.h"

bool StreetPathAbbreviator::abbreviate_string(const char* source, std::string* destination) {
  destination->clear();
  if (!source || !*source) return false;
  int first = TeraUtf::char_size(static_cast<unsigned char>(*source));
  for (int k = 1; k < first; ++k)
    if (!source[k]) first = k;  // a cut character: take what there is
  // One character alone, or one already followed by a dot, has no shorter form: "Johann" gives
  // "J.", but "J" and "J." give false and an empty destination.
  const char second = source[first];
  if (!second || second == '.') return false;
  destination->assign(source, first);
  destination->push_back('.');
  return true;
}

int StreetPathAbbreviator::abbreviate_stem_edge(StreetEdge* edge) {
  if (!edge || edge->tag != StreetTag::STEM || abbreviated.count(edge)) return 0;
  // Marked even if no alias results, so the return value counts edges seen for the first time, not
  // aliases.
  abbreviated.insert(edge);
  std::string text;
  if (abbreviate_string(edge->text, &text))
    graph->create_alias(edge, text.c_str(), abbreviation_penalty, abbreviation_step_penalty);
  return 1;
}

int StreetPathAbbreviator::abbreviate_stem_edges(const StreetEdgePath* path) {
  const int last = path->get_last_stem();
  // With the last stem at 0 nothing stands before it to shorten.
  if (last < 1) return 0;
  int sum = 0;
  for (int i = last - 1; i >= 0; --i) sum += abbreviate_stem_edge(path->edges[i]);
  return sum;
}

int StreetPathAbbreviator::abbreviate_unified(const StreetEdgePath* path) {
  const int f = path->get_first_stem();
  const int l = path->get_last_stem();
  if (f < 0 || f >= l) return 0;
  std::string text, initial;
  int stems = 0;
  for (int i = f; i < l; ++i) {
    const StreetEdge* e = path->edges[i];
    if (e->tag == StreetTag::STEM && abbreviate_string(e->text, &initial)) {
      text += initial;
      ++stems;
    } else {
      // Separators and stems without a shorter form go in whole and add no penalty. Johann, -,
      // Sebastian, -, Bach gives "J.-S.-" at twice the penalty, ending where Bach begins.
      text += e->text;
    }
  }
  if (stems == 0) return 0;
  const int penalty = abbreviation_penalty * stems;
  graph->create_alias(path->edges[f]->from, path->edges[l]->from, text.c_str(), penalty);
  return 1;
}

int StreetPathAbbreviator::skip_stem_edges(const StreetEdgePath* path) {
  const int f = path->get_first_stem();
  const int l = path->get_last_stem();
  if (f < 0 || f >= l) return 0;
  int count = 0;
  for (int i = f; i < l; ++i) {
    StreetEdge* e = path->edges[i];
    if (e->tag != StreetTag::STEM || skipped.count(e)) continue;
    skipped.insert(e);
    ++count;
    if (skip_whole) continue;
    // The separator after a stem goes with it.
    const StreetEdge* next = path->edges[i + 1];
    const int to = next->tag == StreetTag::SEPARATOR ? next->to : e->to;
    graph->add_skip_edge(e->from, to, skip_penalty, skip_step_penalty);
  }
  if (!skip_whole) return count;
  if (count == 0) return 0;
  // Three newly skipped stems cost `skip_penalty` plus two steps. Stems already skipped on an
  // earlier path do not count, and if none is new no edge is added.
  const int penalty = skip_penalty + (count - 1) * skip_step_penalty;
  graph->add_skip_edge(path->edges[f]->from, path->edges[l]->from, penalty, penalty);
  return 1;
}

int StreetPathAbbreviator::abbreviate_path(const StreetEdgePath* path) {
  if (!graph || path->count < 2) return 0;
  int sum = 0;
  // A penalty of `kOff` or more switches its kind of variant off.
  if (abbreviation_penalty < kOff)
    sum += unified ? abbreviate_unified(path) : abbreviate_stem_edges(path);
  if (skip_penalty < kOff) sum += skip_stem_edges(path);
  return sum;
}

int StreetPathAbbreviator::abbreviate() {
  if (!graph) return 0;
  AceAttach arena;
  StreetEdgePath* paths = nullptr;
  // Every reading as parsed: the edges added below must not be walked for more variants.
  const int count = graph->walk(&paths, &arena, allow_skip);
  if (count < 0) return ACE_ERROR("graph->walk(&paths, &arena, allow_skip)", count, -1);
  for (int i = 0; i < count; ++i) abbreviate_path(&paths[i]);
  return 0;
}
