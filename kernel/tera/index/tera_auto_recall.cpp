#include "kernel/tera/index/tera_auto_recall.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_strbuild.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/tera/result/tera_query.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/text/tera_map.h"
#include "kernel/tera/text/tera_token.h"
#include "kernel/tera/text/tera_transform.h"

namespace {

using Basic = TeraAutoRecallBasic;

int32_t g_optimize_edit_2 = 0;

bool optimize_max_edit_2() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_optimize_edit_2 =
        AceTracer::announce("OPTIMIZE_MAX_EDIT_2", &g_optimize_edit_2, __FILE__, __LINE__);
  });
  return AceTracer::load(g_optimize_edit_2) != 0;
}

// The forward pass of a two-edit recall over every match with at most one edit in its first
// half, as before the tail walk: the reference that tests and benchmarks hold it to.
ACE_TRACE(g_two_way_overlap, "AUTO_TWO_WAY_OVERLAP");

AceReporter* warn_to(AceReporter* reporter) {
  return reporter ? reporter : AceReporter::use_default();
}

// The positions of a converted query, forward and reversed.
struct Positions {
  unsigned char* tokens = nullptr;
  std::vector<const unsigned char*> fwd;
  std::vector<const unsigned char*> rev;
  int n = 0;
};

// Converts and orders the query; a malformed glob falls back to a literal reading with a
// warning. False when even that fails (warned too).
bool convert_query(const TeraMap* map, const char* text, int options, AceAttach* arena,
                   AceReporter* reporter, Positions* out) {
  const bool no_glob = options & TeraEval::NO_GLOB;
  unsigned char* tokens = map->convert(text, no_glob, arena);
  int n = tokens ? TeraToken::sort_alt(tokens) : -1;
  if (n < 0 && !no_glob) {
    warn_to(reporter)->ev_wprintf("Incorrect globstyle tokens : '%s', ignoring globstyle\n", text);
    tokens = map->convert(text, true, arena);
    n = tokens ? TeraToken::sort_alt(tokens) : -1;
  }
  if (n < 0) {
    warn_to(reporter)->ev_wprintf("Incorrect globstyle tokens : '%s'\n", text);
    return false;
  }
  out->tokens = tokens;
  out->n = n;
  out->fwd.assign(static_cast<size_t>(n) + 1, nullptr);
  if (n > 0) (void)TeraToken::token_pos(tokens, out->fwd.data());  // n counted them above
  out->fwd.resize(static_cast<size_t>(n));
  out->rev.assign(out->fwd.rbegin(), out->fwd.rend());
  return true;
}

}  // namespace

// --- TeraBidirectAuto ------------------------------------------------------------------------

int TeraBidirectAuto::init(const TeraAutoDataInterface* forward_data,
                           const TeraAutoDataInterface* back_data,
                           std::unique_ptr<IDTurner> new_turner,
                           const TeraTransform* new_transform) {
  clean();
  if (forward_data) {
    forward = std::make_unique<TeraAutoRecallBasic>(forward_data);
    forward->compile_state_cache();
  }
  transform = new_transform;
  if (back_data) {
    back = std::make_unique<TeraAutoRecallBasic>(back_data);
    back->compile_state_cache();
    turner = std::move(new_turner);
  }
  return 0;
}

int TeraBidirectAuto::clean() {
  forward.reset();
  back.reset();
  turner.reset();
  transform = nullptr;
  return 0;
}

TeraQuery* TeraBidirectAuto::create_query(const char* query, int mode, int model,
                                          const TeraMap* map, int options) {
  if (!query) return nullptr;
  return new TeraStandardQuery(query, mode, model, map,
                               options & (TeraEval::NO_GLOB | TeraEval::TRANSPOSE));
}

int TeraBidirectAuto::turn_back_cand(TeraCand* cand, bool append_query, AceAttach* arena,
                                     AceTextBlocks* texts, std::string* entry) const {
  if (!cand || !turner || !forward) return -1;
  // A resolved candidate already names its forward entry.
  if (!cand->is_unresolved()) return -1;
  std::string own_entry;
  if (!entry) entry = &own_entry;
  const char* text =
      cand->string ? (*cand->string ? cand->string : kTeraBlankString) : kTeraUndefString;
  const char* bar = append_query ? std::strchr(text, '|') : nullptr;
  if (bar)
    entry->assign(text, static_cast<size_t>(bar - text));
  else
    entry->assign(text);
  std::reverse(entry->begin(), entry->end());
  const TeraMap* map = forward->data->text_map();
  const auto* tokens = reinterpret_cast<const unsigned char*>(entry->c_str());
  const int64_t size = map->reverse_size(tokens);
  const char* plain = map->write_reverse(
      tokens, texts ? texts->room(arena, size) : static_cast<char*>(arena->alloc(size)));
  if (!plain) plain = "";
  const char* joined = bar ? strjoin(plain, bar + 1, '|', arena) : plain;
  cand->num = static_cast<int32_t>(turner->get_rev_id(static_cast<uint32_t>(cand->num)));
  cand->string = joined;
  return 0;
}

namespace {

// `text` reversed into `out` (size + 1 bytes): the forward entry's token string, as the
// backward automaton's texts are its token strings. Whether every token writes as its own byte,
// so that the token string is its text too.
bool reverse_into(const TeraMap* map, const char* text, size_t size, char* out) {
  bool own = !map->has_uni_mappings();
  for (size_t i = 0; i < size; ++i) {
    const auto c = static_cast<unsigned char>(text[size - 1 - i]);
    own = own && map->token_list[c] == c;
    out[i] = static_cast<char>(c);
  }
  out[size] = 0;
  return own;
}

}  // namespace

int TeraBidirectAuto::turn_back_cands(TeraResult* result, TeraHeldPaths* held) const {
  if (!result) return -1;
  TimerScope scope("TURN_BACK_CANDS");
  const bool append = result->flags & TERA_RESULT_APPEND_QUERY;
  AceTextBlocks texts;
  std::string entry;
  // A scan turns the few answers of each of many edges: a carver's block per result would cost
  // far more than its texts, so the first texts of a result get rooms of their own.
  constexpr int kExactTexts = 8;
  int turned = 0;
  AceAttach* arena = &result->arena.arena;
  if (held) held->reserve(static_cast<size_t>(std::max(result->get_num_cands(), 0)));
  // Bounded walks reverse a text once, into the room that the noted tokens keep, and write the
  // text from there (or take it as the text when every token writes as its own byte); full
  // walks take every text through `turn_back_cand`, the reference.
  const TeraMap* map = forward && turner && Basic::bounded() ? forward->data->text_map() : nullptr;
  auto room = [&](int64_t size) {
    return turned < kExactTexts ? static_cast<char*>(arena->alloc(size)) : texts.room(arena, size);
  };
  auto takes_text = [&](const TeraCand& c) {
    return map && !append && c.is_unresolved() && c.string && *c.string;
  };
  // The forward paths of those texts, turned in one call before the texts are made.
  std::vector<uint32_t> paths;
  if (map && !append) {
    paths.reserve(static_cast<size_t>(std::max(result->get_num_cands(), 0)));
    for (const TeraCand& c : *result)
      if (takes_text(c)) paths.push_back(static_cast<uint32_t>(c.num));
    turner->get_rev_ids(paths.data(), paths.size());
  }
  size_t next_path = 0;
  for (TeraCandGroup& g : result->writable_groups()) {
    for (TeraCand& c : g.writable_cands()) {
      if (takes_text(c)) {
        const uint32_t path = paths[next_path++];
        const size_t size = std::strlen(c.string);
        char* tokens = room(static_cast<int64_t>(size) + 1);
        const auto* t = reinterpret_cast<const unsigned char*>(tokens);
        const char* text = tokens;
        if (tokens && !reverse_into(map, c.string, size, tokens))
          text = map->write_reverse(t, room(map->reverse_size(t)));
        if (text) {
          ++turned;
          c.num = static_cast<int32_t>(path);
          c.string = text;
          // An empty text (no token with a character) leaves nothing to note, as below.
          if (held && *text) held->add(c.num, g.qual, t);
          continue;
        }
      }
      // Resolved candidates are left as they are (their -1 is no failure of the pass).
      if (turn_back_cand(&c, append, arena, turned++ < kExactTexts ? nullptr : &texts, &entry) != 0)
        continue;
      // `entry` holds the tokens the text was just written from; an appended query or an empty
      // text (no room, no characters) leaves nothing to note.
      if (!held || append || entry.empty() || !c.string || !*c.string) continue;
      char* tokens = texts.room(arena, static_cast<int64_t>(entry.size()) + 1);
      if (!tokens) continue;
      std::memcpy(tokens, entry.c_str(), entry.size() + 1);
      held->add(c.num, g.qual, reinterpret_cast<const unsigned char*>(tokens));
    }
  }
  return 0;
}

int TeraBidirectAuto::get_bidirect_edit(TeraResult* result, const unsigned char* const* pos,
                                        const unsigned char* const* rev, int n, int options,
                                        int max_edit, TeraEval::ModelFunc model,
                                        bool capped) const {
  if (n <= 0) return 0;
  TimerScope scope("BIDIRECT_RECALL");
  if (n == 1) {
    std::string single(reinterpret_cast<const char*>(pos[0]),
                       static_cast<size_t>(TeraToken::next_pos(pos[0]) - pos[0]));
    return forward->get_exact(result, reinterpret_cast<const unsigned char*>(single.c_str()));
  }
  const int h = n / 2;
  // The two-edit walk allows two edits also in a two-token query, where the general walk stops
  // at one: each mode keeps the bound of its one-way walk.
  const bool two_edit_walk = optimize_max_edit_2() ? !(capped && n < 3) : (!capped && n < 3);
  // The forward pass finds again, at two edits, many entries the backward pass found; what the
  // turned candidates name lets it pass over those without making their texts.
  TeraHeldPaths held;
  // The backward pass takes every match with at most one edit in the last n - h positions, so
  // what is left has both edits there: the forward pass need only walk on from the first h
  // tokens matched exactly. (Three edits may leave one in those positions.)
  const bool tail =
      max_edit == 2 && Basic::tail_walks(options) && !AceTracer::load(g_two_way_overlap);
  if (max_edit == 2 && two_edit_walk) {
    time_analysis_print(0, kTimeMessage, "BACKWARD_RECALL");
    const int stopped = back->get_two_edit(result, rev, n, options, model, 0, 0, n - h);
    turn_back_cands(result, &held);
    time_analysis_print(0, kTimeMessage, "FORWARD_RECALL");
    // A backward pass that stopped at a full result left its two-edit matches to this one.
    if (tail && stopped == 0)
      return forward->get_tail_edit(result, pos, n, options, model, h, &held, true);
    forward->get_two_edit(result, pos, n, options | Basic::SECOND_PASS, model, 0, 0, h, &held);
    return 0;
  }
  time_analysis_print(0, kTimeMessage, "BACKWARD_RECALL");
  back->get_any_edit(result, rev, n, options, max_edit, model, 0, 0, n - h);
  turn_back_cands(result, &held);
  time_analysis_print(0, kTimeMessage, "FORWARD_RECALL");
  // The general walk allows a two-token query one edit (n - 1).
  if (tail && n >= 3) return forward->get_tail_edit(result, pos, n, options, model, h, &held);
  forward->get_any_edit(result, pos, n, options | Basic::SECOND_PASS, max_edit, model, 0, 0, h,
                        &held);
  return 0;
}

int TeraBidirectAuto::get_bidirect_subs(TeraResult* result, const unsigned char* const* pos,
                                        const unsigned char* const* rev, int n, int options,
                                        int max_edit, TeraEval::ModelFunc model) const {
  if (n <= 0) return 0;
  if (n == 1) {
    std::string single(reinterpret_cast<const char*>(pos[0]),
                       static_cast<size_t>(TeraToken::next_pos(pos[0]) - pos[0]));
    return forward->get_exact(result, reinterpret_cast<const unsigned char*>(single.c_str()));
  }
  back->get_any_subs(result, rev, n, options, max_edit, model, 0, 0, n / 2);
  turn_back_cands(result);
  forward->get_any_subs(result, pos, n, options | Basic::SECOND_PASS, max_edit, model, 0, 0,
                        n - n / 2);
  return 0;
}

int TeraBidirectAuto::infix(TeraResult* result, const unsigned char* const* rev, int n, int options,
                            int max_edit, TeraEval::ModelFunc model) const {
  TeraResult side(result->query_string, result->min_value, result->num_cands, result->max_dist,
                  nullptr);
  back->get_two_complete(&side, rev, n, options | Basic::NO_LEADING_INSERT, max_edit, model);
  // Best quality first.
  std::vector<const TeraCandGroup*> groups;
  for (const TeraCandGroup& g : side.group_list()) groups.push_back(&g);
  if (!(side.flags & TERA_RESULT_HIGH_FIRST)) std::reverse(groups.begin(), groups.end());
  const int paths = forward->get_num_paths();
  for (const TeraCandGroup* g : groups) {
    for (const TeraCand& c : *g) {
      if (!result->accept(g->qual)) return 0;
      std::string prefix = c.string ? (*c.string ? c.string : kTeraBlankString) : kTeraUndefString;
      std::reverse(prefix.begin(), prefix.end());
      // The listing's text grows by each token's UTF-8 bytes; the string sizes itself.
      std::string text;
      forward->get_interval(result, reinterpret_cast<const unsigned char*>(prefix.c_str()), 0, 0,
                            paths, result->biggest_group, &text, g->qual);
    }
  }
  return 0;
}

int TeraBidirectAuto::recall_forward_back(TeraResult* result, int mode, int model, int options,
                                          int e, int restrict_len, AceReporter* reporter) const {
  if (!result) return ACE_ERROR("result", -1, -1);
  if (!forward || forward->get_num_paths() <= 0) return 0;
  if (!result->query_string) return 0;
  TimerScope scope("AUTO_RECALL_FORWARD_BACK");
  const TeraEval::ModelFunc func = TeraEval::get_model_func(model, 0);
  const TeraMap* map = forward->data->text_map();
  Positions qp;
  if (!convert_query(map, result->query_string, options, &result->arena.arena, reporter, &qp))
    return 0;
  const int n = qp.n;
  // Callers may pass any restriction; beyond the query it would start rows past its end.
  const int r = std::clamp(restrict_len, 0, n);
  result->add_query(create_query(result->query_string, mode, model, map, options), 0);
  if (!func && mode != TeraEval::EXACT && mode != TeraEval::WILDCARD &&
      !(mode == TeraEval::LEVENSHTEIN && e == 0))
    return ACE_ERROR("TeraEval::get_model_func(model, 0)", -1, -1);

  const unsigned char* const* P = qp.fwd.data();
  const unsigned char* const* R = qp.rev.data();
  const int o = options;
  const bool turned = has_turned_back();
  switch (mode) {
    case TeraEval::EXACT:
    case TeraEval::WILDCARD:
      forward->get_exact(result, qp.tokens);
      break;
    case TeraEval::LEVENSHTEIN:
      if (e == 0) {
        forward->get_exact(result, qp.tokens);
      } else if (e == 1) {
        forward->get_one_edit(result, P, n, o, func);
      } else if (e == 2) {
        if (turned)
          get_bidirect_edit(result, P, R, n, o, e, func, false);
        else
          forward->get_two_edit(result, P, n, o, func, 0, 0, r);
      } else if (turned && e < 4) {
        // Each pass allows one edit in the half it starts with: with four edits, two in each
        // half would be missed, so that many go one way.
        get_bidirect_edit(result, P, R, n, o, e, func, true);
      } else {
        forward->get_any_edit(result, P, n, o, e, func, 0, 0, r);
      }
      break;
    case TeraEval::PREFIX:
      forward->get_two_complete(result, P, n, o, e, func);
      break;
    case TeraEval::SUFFIX:
      if (turned) {
        back->get_two_complete(result, R, n, o, e, func);
        turn_back_cands(result);
      }
      break;
    case TeraEval::FACTOR:
      if (has_reversed_prefixes()) infix(result, R, n, o, e, func);
      break;
    case TeraEval::COVER:
      forward->get_any_edit(result, P, n, o | Basic::ANY_END | Basic::ANY_START, e, func, 0, 0, r);
      break;
    case TeraEval::CLOSE:
      if (turned) {
        back->get_any_edit(result, R, n, o | Basic::ANY_END, e, func, 0, 0, r);
        turn_back_cands(result);
      } else {
        forward->get_any_edit(result, P, n, o | Basic::ANY_START, e, func, 0, 0, r);
      }
      break;
    case TeraEval::EXTEND:
      forward->get_any_edit(result, P, n, o | Basic::ANY_END, e, func, 0, 0, r);
      break;
    case TeraEval::POSITION:
      // Four substitution levels could split two and two over the halves: one way then.
      if (e > 1 && e < 4 && turned)
        get_bidirect_subs(result, P, R, n, o, e, func);
      else
        forward->get_any_subs(result, P, n, o, e, func, 0, 0, r);
      break;
    case TeraEval::SEQ:
    case TeraEval::BISEQ:
      if (e >= 2 && e < 4 && turned)
        get_bidirect_edit(result, P, R, n, o, e, func, true);
      else
        forward->get_any_edit(result, P, n, o, e, func, 0, 0, r);
      break;
    case TeraEval::FRONT:
      forward->get_any_edit(result, P, n, o | Basic::ANY_END | Basic::COMPLETE_END, e, func, 0, 0,
                            r);
      break;
    case TeraEval::BACK:
      if (turned) {
        back->get_any_edit(result, R, n, o | Basic::ANY_END | Basic::COMPLETE_END, e, func, 0, 0,
                           r);
        turn_back_cands(result);
      }
      break;
    case TeraEval::MID:
      if (has_reversed_prefixes()) infix(result, R, n, o, e, func);
      forward->get_any_edit(result, P, n, o | Basic::ANY_END | Basic::ANY_START, e, func, 0, 0, r);
      break;
    default:
      warn_to(reporter)->ev_wprintf("Using unsupported mode for automaton.\n");
      return -1;
  }
  return 0;
}

// --- TeraAutoRecall ---------------------------------------------------------------------------

TeraAutoRecall::~TeraAutoRecall() {
  mainAuto.clean();
  phoneAuto.clean();
}

int TeraAutoRecall::clean() {
  mainAuto.clean();
  phoneAuto.clean();
  return 0;
}

const TeraMap* TeraAutoRecall::get_tera_map() const {
  return mainAuto.forward && mainAuto.forward->data ? mainAuto.forward->data->map : nullptr;
}

int TeraAutoRecall::print(AceReporter*) const {
  return 0;
}

int TeraAutoRecall::set_bidirect_auto(const TeraAutoDataInterface* forward,
                                      const TeraAutoDataInterface* back,
                                      std::unique_ptr<TeraBidirectAuto::IDTurner> turner) {
  return mainAuto.init(forward, back, std::move(turner), nullptr);
}

int TeraAutoRecall::set_bidirect_phone(const TeraAutoDataInterface* forward,
                                       const TeraAutoDataInterface* back,
                                       std::unique_ptr<TeraBidirectAuto::IDTurner> turner,
                                       const TeraTransform* transform) {
  return phoneAuto.init(forward, back, std::move(turner), transform);
}

int TeraAutoRecall::exact(TeraResult* result, int options) const {
  TimerScope scope("AUTO_EXACT");
  if (!result || !mainAuto.forward || mainAuto.forward->get_num_paths() <= 0) return 0;
  const TeraMap* map = mainAuto.forward->data->text_map();
  const bool no_glob = options & TeraEval::NO_GLOB;
  AceAttach scratch;
  const unsigned char* tokens = map->convert(result->query_string, no_glob, &scratch);
  int skip = 0;
  if (options & SKIP_BLANKS) {
    const unsigned char* blank = map->convert(" ", true, &scratch);
    skip = blank ? blank[0] : 0;
  }
  if (tokens) mainAuto.forward->get_exact(result, tokens, 0, 0, skip);
  if (!(options & TeraEval::NO_ALIAS) && add_aliases(result, 0) < 0)
    return ACE_ERROR("add_aliases(result, 0)", -1, -1);
  if (!(options & TeraEval::DONT_RESOLVE) && resolve(result) < 0)
    return ACE_ERROR("resolve(result)", -1, -1);
  result->add_query(
      tera_make_query<TeraStandardQuery>(result->query_string, TeraEval::EXACT, TeraEval::QUERY,
                                         get_tera_map(), options & TeraEval::NO_GLOB),
      0);
  return 0;
}

int TeraAutoRecall::interval(TeraResult* result, int options, bool with_strings) const {
  if (!result || !mainAuto.forward || mainAuto.forward->get_num_paths() <= 0) return 0;
  const TeraMap* map = mainAuto.forward->data->text_map();
  AceAttach scratch;
  const unsigned char* tokens =
      map->convert(result->query_string, options & TeraEval::NO_GLOB, &scratch);
  if (tokens) {
    // Texts grow by each token's UTF-8 bytes, not by one byte a token.
    std::string text;
    mainAuto.forward->get_interval(result, tokens, 0, 0, mainAuto.forward->get_num_paths(),
                                   result->biggest_group, with_strings ? &text : nullptr, 255);
  }
  result->add_query(
      tera_make_query<TeraStandardQuery>(result->query_string, TeraEval::PREFIX, TeraEval::QUERY,
                                         get_tera_map(), options & TeraEval::NO_GLOB),
      0);
  if (!(options & TeraEval::NO_ALIAS) && add_aliases(result, 0) < 0)
    return ACE_ERROR("add_aliases(result, 0)", -1, -1);
  if (!(options & TeraEval::DONT_RESOLVE) && resolve(result) < 0)
    return ACE_ERROR("resolve(result)", -1, -1);
  return 0;
}

int TeraAutoRecall::complete(const char* prefix, int n, char** out) const {
  return mainAuto.forward ? mainAuto.forward->complete(prefix, n, out) : 0;
}

int TeraAutoRecall::recall(TeraResult* result, int mode, int model, int options, int max_edit,
                           int alias_penalty, AceReporter* reporter, int orig_weight) const {
  if (!result) return ACE_ERROR("result", -1, -1);
  if (!result->query_string) return ACE_ERROR("result->get_string()", -1, -1);
  TimerScope scope("AUTO_RECALL");
  if (max_edit == 0 && mode == TeraEval::LEVENSHTEIN) mode = TeraEval::EXACT;
  if (mainAuto.recall_forward_back(result, mode, model, options, max_edit, 0, reporter) < 0)
    return ACE_ERROR("mainAuto.recall_forward_back(result, mode,model,options,max_edit, 0, rep)",
                     -1, -1);
  if (!(options & TeraEval::NO_ALIAS) && alias_penalty >= 0 &&
      add_aliases(result, alias_penalty) < 0)
    return ACE_ERROR("add_aliases(result, alias_penalty)", -1, -1);

  if (orig_weight <= 99 && phoneAuto.forward && phoneAuto.transform) {
    // One limit for every blend of this recall, its mixed query's included.
    const TeraPhoneticBlend blend = TeraPhoneticBlend::read();
    AceAttach scratch;
    const char* code = phoneAuto.transform->code(result->query_string, &scratch);
    if (code) {
      TeraResult phone_res(code, *result);
      if (phoneAuto.recall_forward_back(&phone_res, mode, model, options, max_edit, 0, reporter) <
          0)
        return ACE_ERROR(
            "phoneAuto.recall_forward_back(&phone_res, mode, model,options,max_edit,0, rep)", -1,
            -1);
      if (resolve_phonetic(&phone_res) < 0)
        return ACE_ERROR("resolve_phonetic(&phone_res)", -1, -1);
      const TeraAutoDataInterface* fwd = mainAuto.forward->data;
      auto entry_text = [fwd](uint32_t entry, AceAttach* arena) -> const char* {
        return fwd->get_literal_string(static_cast<int>(entry), arena);
      };
      if (result->add_phonetic(&phone_res, orig_weight, entry_text, &blend) < 0)
        return ACE_ERROR("result->add_phonetic(&phone_res, orig_weight, entry_text)", -1, -1);
      // The mixed query holds its own references; the handles drop the ones taken here.
      TeraQueryRef plain = result->take_query();
      TeraQueryRef phonetic = phone_res.take_query();
      result->add_query(tera_make_query<TeraMixQuery>(plain.get(), phonetic.get(), orig_weight,
                                                      phoneAuto.transform, blend),
                        1);
    }
  }
  if (!(options & KEEP_DUPLICATES)) result->dedup_unresolved();
  if (!(options & TeraEval::DONT_RESOLVE) && resolve(result) < 0)
    return ACE_ERROR("resolve(result)", -1, -1);
  return 0;
}

int TeraAutoRecall::recall_r(TeraResult* result, int options, int max_edit, int restrict_len,
                             bool complete_flag, int alias_penalty) const {
  TimerScope scope("AUTO_APPROX_RESTRICTED");
  const int model = complete_flag ? TeraEval::SHORT : TeraEval::REDUNDANT;
  if (!result) return ACE_ERROR("result", -1, -1);
  if (!result->query_string) return ACE_ERROR("result->get_string()", -1, -1);
  const TeraMap* map = get_tera_map();
  result->add_query(
      tera_make_query<TeraStandardQuery>(result->query_string,
                                         complete_flag ? TeraEval::PREFIX : TeraEval::LEVENSHTEIN,
                                         model, map, options & TeraEval::NO_GLOB),
      0);
  if (!mainAuto.forward || mainAuto.forward->get_num_paths() <= 0) return 0;
  Positions qp;
  if (!convert_query(mainAuto.forward->data->text_map(), result->query_string, options,
                     &result->arena.arena, nullptr, &qp))
    return 0;
  if (qp.n > 0) {
    // Callers pass their own restriction; never beyond the query.
    const int r = std::clamp(restrict_len, 0, qp.n);
    const int o = options | (complete_flag ? TeraAutoRecallBasic::COMPLETE_END : 0);
    if (mainAuto.forward->get_any_edit(result, qp.fwd.data(), qp.n, o, max_edit,
                                       TeraEval::get_model_func(model, 0), 0, 0, r) < 0)
      return ACE_ERROR(
          "mainAuto.forward->get_any_edit(result,query_pos,len,options,max_edit,func,0,0,restrict_"
          "len)",
          -1, -1);
  }
  if (alias_penalty >= 0 && !(options & TeraEval::NO_ALIAS) &&
      add_aliases(result, alias_penalty) < 0)
    return ACE_ERROR("add_aliases(result, alias_penalty)", -1, -1);
  if (!(options & TeraEval::DONT_RESOLVE) && resolve(result) < 0)
    return ACE_ERROR("resolve(result)", -1, -1);
  return 0;
}
