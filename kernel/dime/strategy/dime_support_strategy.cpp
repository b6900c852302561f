/*
 * Answers a recall by asking a primary method and, beside it, one TeraEdit index per
 * transformation of the text, then merges the two by record id. A recall runs from lookup through
 * scan, which collects the primary result and one result per index, to combine_results, which
 * mixes the qualities and adds the records that the indexes alone found. SupportQuery does the
 * same scoring for a single string and travels with the result. transObj, transIndex and, once
 * instant update is set up, instIndex are parallel lists: entry i of each belongs to the same
 * transformation. Building, saving, reading and snapshots handle the primary method first and then
 * the indexes in list order, and later steps depend on that order.
 */
#include "kernel/dime/strategy/dime_support_strategy.h"

#include <algorithm>
#include <map>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dime/frame/dime_detect_mode.h"
#include "kernel/dime/frame/dime_held_method.h"
#include "kernel/dime/frame/dime_method_frame.h"
#include "kernel/dime/frame/dime_method_kit.h"
#include "kernel/tera/index/tera_edit.h"
#include "kernel/tera/index/tera_edit_inst.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/score/tera_eval.h"
#include "kernel/tera/store/tera_reader.h"
#include "kernel/tera/text/tera_map.h"
#include "kernel/tera/text/tera_map_config.h"
#include "kernel/tera/text/tera_transform.h"

namespace {

using Opts = DimeSupportRecallOptions;

DastBaseMethod* create_method() {
  return new DimeSupportStrategy();
}

// A static object: its construction enters the factory and the option parser under the magic, so
// no explicit call is needed once this object file is part of the program.
DimeMethodRegistration registration(DimeSupportStrategy::kMagic, DimeSupportStrategy::kName,
                                    &create_method, nullptr, nullptr,
                                    &DimeSupportRecallOptions::get_parser);

// More transformations than a face could ask for: a block claiming more is not one of ours.
constexpr int32_t kMaxTransforms = 256;

void message(const char* text) {
  time_analysis_message(text, 0, 0, kTimeMessage, 1, 0);
}

// The first result of a graph's node 0, taken out of it; null when there is none.
TeraResult* take_first_result(TeraScanGraph* graph) {
  if (!graph || graph->get_num_nodes() < 1 || !graph->get_node(0)->edges) return nullptr;
  return graph->get_node(0)->edges->detach_result();
}

}  // namespace

// Does no work itself. A reference to it from elsewhere makes the linker take this object file out
// of a static library, and the static registration above comes along with it.
int DimeSupportStrategy_init() {
  return 1;
}

// --- SupportQuery -------------------------------------------------------------------------------

const TeraMap* SupportQuery::map() {
  static const std::unique_ptr<TeraMap> made = [] {
    TeraMapConfig config("utf-8");
    config.map_upper();
    return std::unique_ptr<TeraMap>(config.compile());
  }();
  return made.get();
}

// The primary query is shared, so the caller keeps its own reference. The transformations are held
// as bare pointers to objects the strategy owns in transObj, so the query can compare only as long
// as the strategy keeps them. A negative n counts as zero.
SupportQuery::SupportQuery(TeraQuery* primary, int n, const TeraTransform* const* transforms,
                           int orig_weight, int combination, const TeraPhoneticBlend& blend)
    : primary_(TeraQueryRef::share(primary)),
      trans_(static_cast<size_t>(n > 0 ? n : 0)),
      transforms_(transforms, transforms + (n > 0 ? n : 0)),
      orig_weight_(orig_weight),
      combination_(combination),
      blend_(blend) {}

// Takes over the caller's reference to q in every case: it is adopted before the range check, so
// an index out of range releases it instead of leaking it. Pass a fresh reference, as scan does
// with ref().
void SupportQuery::set_trans_query(int i, TeraQuery* q) {
  TeraQueryRef held = TeraQueryRef::adopt(q);
  if (i >= 0 && i < static_cast<int>(trans_.size())) trans_[static_cast<size_t>(i)] = held;
}

// Scores one string by transforming it with each transformation and comparing it with that
// transformation's query. A slot without a query counts as 0 and still counts in n, so it pulls
// MEAN down. The real quality is used here even when it is low, whereas combine_results has to put
// a result's minimum in place of a quality it did not get, so the two can differ for one record.
int SupportQuery::compare(const char* candidate) const {
  const int n = static_cast<int>(trans_.size());
  AceAttach arena;
  int max = 0, sum = 0, cascade = 0, c;
  for (int i = 0; i < n; ++i) {
    const TeraQuery* q = trans_[static_cast<size_t>(i)].get();
    const int p =
        q ? q->compare(dime_transformed(transforms_[static_cast<size_t>(i)], candidate, &arena))
          : 0;
    if (p > max) max = p;
    sum += p;
    // CASCADE lets each further quality close part of the gap to 255: 100 followed by 128 gives
    // 128 + 127 * 100 / 255 = 177. The first quality is the start value, and a quality of 0 leaves
    // the total as it is.
    if (i == 0)
      cascade = p;
    else if (cascade <= 254 && p >= 1)
      cascade = p + (255 - p) * cascade / 255;
  }
  switch (combination_) {
    case Opts::MAXIMUM:
      // Without transformations MAXIMUM gives -1, while the other combinations give 0.
      c = n > 0 ? max : -1;
      break;
    case Opts::MEAN:
      c = n > 0 ? sum / n : 0;
      break;
    case Opts::CASCADE:
      c = cascade;
      break;
    case Opts::PLUS:
      // Weighs the best quality at 80 and the mean at 20 percent: 200 and 100 give (80 * 200 + 20
      // * 150) / 100 = 190.
      c = n > 0 ? (80 * max + 20 * (sum / n)) / 100 : 0;
      break;
    default:
      c = 0;
      break;
  }
  // With no primary query the combined quality stands alone, and orig_weight_ has no effect.
  if (!primary_) return c;
  return TeraEval::phone_eval(primary_->compare(candidate), c, orig_weight_, blend_);
}

const char* SupportQuery::display(const char* candidate, AceAttach* arena) const {
  return primary_ ? primary_->display(candidate, arena) : candidate;
}

// --- Construction -------------------------------------------------------------------------------

DimeSupportStrategy::DimeSupportStrategy() = default;

// The primary method is taken over in the initializer list, before the checks, so the caller must
// not free it even when a missing transformation makes the constructor throw.
DimeSupportStrategy::DimeSupportStrategy(DastBaseMethod* primary, int n,
                                         const char* const* transforms)
    : primaryMethod(primary) {
  if (!primary) throw AceException("No primary method given!");
  if (n <= 0 || !transforms) throw AceException("No transform given!");
  for (int i = 0; i < n; ++i) {
    // Both lists grow together, which keeps transObj[i] and transIndex[i] a pair. The index is
    // still empty here; make or read_block fills the strategy.
    transObj.push_back(dime_named_transform(transforms[i]));
    transIndex.push_back(std::make_unique<TeraEdit>());
  }
}

DimeSupportStrategy::~DimeSupportStrategy() = default;
DimeSupportStrategy& DimeSupportStrategy::operator=(DimeSupportStrategy&& other) = default;

// instIndex goes before transIndex because its entries were made with pointers to the mapConfig
// inside the transIndex entries. The recall options and the instant flag stay; reset() puts those
// back as well.
int DimeSupportStrategy::clean() {
  primaryMethod.reset();
  instIndex.clear();
  transIndex.clear();
  transObj.clear();
  return 0;
}

void DimeSupportStrategy::reset() {
  clean();
  recallOpts = DimeSupportRecallOptions();
  instant_enabled_ = false;
}

// --- Configuration ------------------------------------------------------------------------------

int DimeSupportStrategy::configure_recall_options(const char* options) {
  if (recallOpts.apply(options, AceReporter::use_default()) < 0)
    return ACE_ERROR("recallOpts.apply(options)", -1, -1);
  return 0;
}

// Refuses build options of any kind, null included.
int DimeSupportStrategy::configure_build_options(const char*, const TeraMap*) {
  return -1;
}

// Null or a method with another magic is passed over with 0 and changes nothing, so 0 does not
// prove that options were copied. Once the magic matches, both strategies need a primary method,
// and the primary's options are copied before this strategy's own.
int DimeSupportStrategy::reconfigure(const DastBaseMethod* other) {
  if (!other || other->magic() != magic()) return 0;
  const auto* src = dynamic_cast<const DimeSupportStrategy*>(other);
  if (!src) return ACE_ERROR("src = dynamic_cast<const DimeSupportStrategy*> (method)", -1, -1);
  if (!primaryMethod || !src->primaryMethod ||
      primaryMethod->reconfigure(src->primaryMethod.get()) < 0)
    return ACE_ERROR("primaryMethod->reconfigure(src->primaryMethod)", -1, -1);
  if (recallOpts.configure(&src->recallOpts) < 0)
    return ACE_ERROR("recallOpts.configure(&src->recallOpts)", -1, -1);
  return 0;
}

// A call that has a detect level takes the shared options of that level, and recallOpts is then
// not consulted. The options come back by value, so one recall works on one set from start to end.
DimeSupportRecallOptions DimeSupportStrategy::options_of(DastOptions::Call call) const {
  const int level = DetectModeResource<DimeSupportRecallOptions>::level_of(call);
  return level >= 0 ? DetectModeResource<DimeSupportRecallOptions>::get_detect_opts(level)
                    : recallOpts;
}

// --- Recall -------------------------------------------------------------------------------------

TeraScanGraphHandle DimeSupportStrategy::lookup(const char* query, DastOptions::Call call,
                                                AceReporter* rep) {
  // A null query gives null without an error line; a scan without a result is reported.
  if (!query) return nullptr;
  TeraResult* result = scan(query, call, rep);
  if (!result) return ACE_ERROR("result = scan(query, mode, rep)", -1, nullptr);
  return TeraScanGraphHandle::adopt(dime_result_graph(result, query));
}

// The caller owns the returned result. Whatever is built on the way sits in smart pointers, so
// each early return on an error releases it.
TeraResult* DimeSupportStrategy::scan(const char* query, DastOptions::Call call, AceReporter* rep) {
  if (!primaryMethod) return ACE_ERROR("primaryMethod", -1, nullptr);
  TimerScope section("SUPPORT_RECALL");
  // An exact call goes to the primary method alone: no transformation index is asked, and the
  // qualities are not combined.
  if (call == DastOptions::EXACT) {
    message("Fast exact lookup");
    TeraScanGraphHandle graph = primaryMethod->lookup(query, DastOptions::EXACT, rep);
    return take_first_result(graph.get());
  }
  const DimeSupportRecallOptions opts = options_of(call);
  // One limit for the whole recall: its combination and the query it hands out.
  const TeraPhoneticBlend blend = TeraPhoneticBlend::read();
  // COMPLETE and DETECT reach the primary method unchanged; any other call that gets here is
  // replaced by the configured sub_mode. The options for the call were already chosen from the
  // original call, not from this one.
  const DastOptions::Call sub = call == DastOptions::COMPLETE || call == DastOptions::DETECT
                                    ? call
                                    : static_cast<DastOptions::Call>(opts.sub_mode);
  message("Primary recall");
  TeraScanGraphHandle graph = primaryMethod->lookup(query, sub, rep);
  if (!graph) return ACE_ERROR("graph = primaryMethod->lookup(query, sub_mode, rep)", -1, nullptr);
  // The result is detached before the graph is dropped, as it has to outlive it. It may be null
  // when the primary found nothing; the recall then goes on with the transformation results alone.
  std::unique_ptr<TeraResult> primary(take_first_result(graph.get()));
  graph.reset();
  const DimeRecallOptions& lim = opts.primaryOptions;
  const int n = num_transforms();
  std::vector<std::unique_ptr<TeraResult>> trans(static_cast<size_t>(n));
  const auto mode = static_cast<TeraEval::Mode>(opts.trans_mode);
  const auto model = static_cast<TeraEval::Model>(opts.trans_model);
  AceAttach scratch;
  for (int i = 0; i < n; ++i) {
    message("Transformation recall");
    // The query gets the same transformation as the indexed text, since the two could not match
    // otherwise. scratch lives outside the loop and holds the transformed strings.
    const char* tq = dime_transformed(transObj[static_cast<size_t>(i)].get(), query, &scratch);
    // A null transformation result becomes an empty query, so every slot of trans ends up with a
    // result object and raw[i] can be used below without a null check.
    auto r = std::make_unique<TeraResult>(tq ? tq : "", lim.min_value, lim.num_cands, lim.max_dist,
                                          nullptr);
    // kNoResult means the index had nothing to offer and is not a failure; other negative codes
    // end the whole recall.
    const int rc = transIndex[static_cast<size_t>(i)]->recall(r.get(), mode, model, rep);
    if (rc < 0 && rc != TeraEdit::kNoResult)
      return ACE_ERROR("transIndex[i]->recall(trans_result[i], trans_mode, trans_model, rep)", -1,
                       nullptr);
    if (!instIndex.empty()) {
      // inst_trans_recall: the additions of instant update, merged by candidate string.
      auto inst = std::make_unique<TeraResult>(r->query_string, *r);
      if (instIndex[static_cast<size_t>(i)]->recall(inst.get(), mode, model, 0, 0, rep) < 0)
        return ACE_ERROR("instIndex[i]->recall(inst_result, trans_mode, trans_model, 0, 0, rep)",
                         -1, nullptr);
      auto merged = std::make_unique<TeraResult>(r->query_string, *r);
      TeraResult* both[] = {r.get(), inst.get()};
      if (merged->merge_by_string(2, both) < 0)
        return ACE_ERROR("trans_result[i]->merge_by_string(inst_result)", -1, nullptr);
      // From here on the merged result stands for index i, so combine_results sees built and
      // instantly added records as one list.
      r = std::move(merged);
    }
    trans[static_cast<size_t>(i)] = std::move(r);
  }
  auto combined =
      std::make_unique<TeraResult>(query, lim.min_value, lim.num_cands, lim.max_dist, nullptr);
  std::vector<TeraResult*> raw(static_cast<size_t>(n));
  // raw keeps the index order of transObj, which the queries set below rely on: query i has to be
  // compared with text from transformation i.
  for (int i = 0; i < n; ++i) raw[static_cast<size_t>(i)] = trans[static_cast<size_t>(i)].get();
  const DastBaseMethod* shown = primaryMethod.get();
  combine_results(
      combined.get(), primary.get(), n, raw.data(), opts,
      [shown](uint32_t id, AceAttach* arena) { return shown->show(id, arena); }, blend);
  std::vector<const TeraTransform*> transforms;
  for (const auto& t : transObj) transforms.push_back(t.get());
  auto* q = new SupportQuery(primary ? primary->query : nullptr, n, transforms.data(),
                             opts.orig_weight, opts.combination, blend);
  for (int i = 0; i < n; ++i)
    if (TeraQuery* tq = raw[static_cast<size_t>(i)]->query) q->set_trans_query(i, tq->ref());
  combined->add_query(q, 1);
  return combined.release();
}

// Turns the value gathered for one record by combine_results into a quality of 0..255. Anything
// below 1 gives 0, which covers the -1 of a record without support. For MEAN, v is a sum: 250 over
// n = 2 gives 125. For PLUS, v holds the sum above bit 8 and the best quality in the low byte:
// (250 << 8) | 200 gives (200 * 80 + 125 * 20) / 100 = 185. The others hold the quality itself.
int DimeSupportStrategy::support_score(int v, int n, int combination) {
  if (v < 1) return 0;
  int s;
  switch (combination) {
    case Opts::MEAN:
      s = n > 0 ? v / n : 0;
      break;
    case Opts::PLUS:
      s = ((v & 255) * 80 + (n > 0 ? (v >> 8) / n : 0) * 20) / 100;
      break;
    default:
      s = v;
      break;
  }
  // A record found several times by one index sums each finding in MEAN and PLUS, which can
  // pass the top quality.
  return std::min(s, 255);
}

// Works in three passes: gather one value per record id from all transformation results, mix it
// into the primary candidates, then add the records still left in the map. The primary pass must
// come before the last one, because it uses up the support of the records it handles and so keeps
// them from being added again.
int DimeSupportStrategy::combine_results(TeraResult* combined, TeraResult* primary, int n,
                                         TeraResult* const* trans,
                                         const DimeSupportRecallOptions& opts, TeraEntryString show,
                                         const TeraPhoneticBlend& blend) {
  TimerScope section("COMBINE_RESULTS");
  const int comb = opts.combination;
  const int w = opts.orig_weight;
  // A result's minimum as a quality: limits read from a file may lie anywhere.
  auto floor_of = [](const TeraResult* r) { return std::clamp(r->min_value, 0, 255); };
  // The sum of all minimums stands for a record that no index found. Each finding later swaps one
  // minimum for the real quality, so an index that missed the record still counts with its
  // minimum.
  int floor_sum = 0;
  for (int i = 0; i < n; ++i)
    if (trans[i]) floor_sum += floor_of(trans[i]);
  message("Collecting transformation qualities");
  // std::map keeps iterators and references valid while entries are added, and both hint and the
  // reference that slot returns need this. A container that moves its entries could not simply
  // replace it.
  std::map<uint32_t, int> values;
  auto hint = values.end();
  // The node used last, so that the ids of one candidate (often runs) need no search.
  auto slot = [&](uint32_t x) -> int& {
    if (hint != values.end() && hint->first == x) return hint->second;
    // -1 marks an id that is new, which the gathering below tells apart from a real quality of 0.
    hint = values.try_emplace(x, -1).first;
    return hint->second;
  };
  for (int i = 0; i < n; ++i) {
    TeraResult* r = trans[i];
    if (!r) continue;
    const int floor_i = floor_of(r);
    r->high_first();
    for (const TeraCandGroup& g : r->group_list())
      for (const TeraCand& c : g) {
        const uint32_t* ids = nullptr;
        const int k = c.get(&ids);
        // Without record ids a candidate cannot be matched with the other results, so it is left
        // out; the two later passes do the same.
        if (!ids) continue;
        const int q = g.qual;
        for (int j = 0; j < k; ++j) {
          int& v = slot(ids[j]);
          const bool first = v < 0;
          switch (comb) {
            case Opts::MAXIMUM:
              if (q > v) v = q;
              break;
            // With two indexes of minimum 50, a record found only by the first with 200 gets 100 +
            // 200 - 50 = 250, and support_score halves that to 125, the mean of 200 and 50.
            case Opts::MEAN:
              if (first) v = floor_sum;
              v = v + q - floor_i;
              break;
            // The same formula as in SupportQuery::compare. At 255 there is no gap left to close,
            // so the step is skipped.
            case Opts::CASCADE:
              if (first)
                v = q;
              else if (q > 0 && v <= 254)
                v = q + v * (255 - q) / 255;
              break;
            // Packs two numbers into one int: the running sum as in MEAN from bit 8 upwards and
            // the best quality in the low byte. This needs qualities within 0..255, as a larger
            // one would spill into the sum. support_score unpacks the same layout, so change both
            // together.
            case Opts::PLUS:
              if (first)
                v = ((floor_sum + q - floor_i) << 8) | q;
              else
                v = (((v >> 8) + q - floor_i) << 8) | std::max(v & 255, q);
              break;
            default:
              break;
          }
        }
      }
  }
  // Hands out a record's value once. An id that is absent or already used gives -1, which
  // support_score turns into 0.
  auto take = [&](uint32_t x) {
    auto it = values.find(x);
    if (it == values.end()) return -1;
    const int v = it->second;
    it->second = -1;  // supported once, added once
    return v;
  };
  AceAttach* arena = &combined->arena.arena;
  if (primary) {
    message("Improving primary result candidates");
    primary->high_first();
    for (const TeraCandGroup& g : primary->group_list())
      for (const TeraCand& c : g) {
        const uint32_t* ids = nullptr;
        const int k = c.get(&ids);
        if (!ids) continue;
        // The string goes into the arena of combined, because scan frees the primary result on
        // return while combined passes to the caller. It is attached once and shared by all ids of
        // the candidate.
        const char* string = arena->attach(dime_shown_string(c.string));
        for (int j = 0; j < k; ++j) {
          // A primary candidate without support stays in the running: its quality is mixed with a
          // support of 0 and then has to pass accept like the others. If the primary lists an id
          // twice, the second one also gets 0.
          const int s = support_score(take(ids[j]), n, comb);
          const int q = TeraEval::phone_eval(g.qual, s, w, blend);
          if (combined->accept(q)) combined->add(q, new TeraCand(ids[j], string));
        }
      }
  }
  message("Adding transformation only candidates");
  const TeraQuery* primary_query = primary ? primary->query : nullptr;
  for (int i = 0; i < n; ++i) {
    TeraResult* r = trans[i];
    if (!r) continue;
    for (const TeraCandGroup& g : r->group_list())
      for (const TeraCand& c : g) {
        const uint32_t* ids = nullptr;
        const int k = c.get(&ids);
        if (!ids) continue;
        for (int j = 0; j < k; ++j) {
          auto it = values.find(ids[j]);
          // Passes over the records used up by the primary pass or by an earlier index in this
          // loop, and those whose gathered value is 0.
          if (it == values.end() || it->second < 1) continue;
          // Taking the value before the tests below means that a refused record is not scored
          // again when a later index lists it too.
          int s = support_score(take(ids[j]), n, comb);
          // The mix rises with the primary score: when even a perfect one would be refused,
          // the string need not be shown and scored.
          if (primary_query && !combined->accept(TeraEval::phone_eval(255, s, w, blend))) continue;
          const char* string = show ? show(ids[j], arena) : nullptr;
          // The primary did not return this record, so its string is compared with the primary
          // query now to get the missing half of the mix. Without a primary query the support
          // quality is used as it is.
          if (primary_query) s = TeraEval::phone_eval(primary_query->compare(string), s, w, blend);
          if (combined->accept(s)) combined->add(s, new TeraCand(ids[j], string));
        }
      }
  }
  return 0;
}

// Builds the scoring query without searching any index. An exact call gets the primary method's
// own query, so the transformations have no say in it.
TeraQueryRef DimeSupportStrategy::eval(DastOptions::Call call, const char* query,
                                       AceReporter* rep) {
  if (call == DastOptions::EXACT)
    return primaryMethod ? primaryMethod->eval(DastOptions::EXACT, query, rep) : nullptr;
  const DimeSupportRecallOptions opts = options_of(call);
  TeraQueryRef primary = primaryMethod ? primaryMethod->eval(call, query, rep) : nullptr;
  const int n = num_transforms();
  std::vector<const TeraTransform*> transforms;
  for (const auto& t : transObj) transforms.push_back(t.get());
  // The new query shares the primary query, so the local reference may go when this method
  // returns.
  auto q = tera_make_query<SupportQuery>(primary.get(), n, transforms.data(), opts.orig_weight,
                                         opts.combination);
  AceAttach scratch;
  for (int i = 0; i < n; ++i) {
    const char* t = dime_transformed(transforms[static_cast<size_t>(i)], query, &scratch);
    q->set_trans_query(i, new TeraStandardQuery(t, opts.trans_mode, opts.trans_model,
                                                SupportQuery::map(), TeraEval::TRANSPOSE));
  }
  return q;
}

// --- Accessors ----------------------------------------------------------------------------------

const char* DimeSupportStrategy::show(uint32_t id, AceAttach* arena) const {
  return primaryMethod ? primaryMethod->show(id, arena) : nullptr;
}

int DimeSupportStrategy::get_items(uint32_t id, uint32_t** items, AceAttach* arena) {
  // This id is answered here with an empty list, without asking the primary method, and succeeds
  // even when there is none. items may be null in this case.
  if (id == 0xFFFFFFFFu) {
    if (items) *items = nullptr;
    return 0;
  }
  return primaryMethod ? primaryMethod->get_items(id, items, arena) : -1;
}

int DimeSupportStrategy::get_num_items() {
  return primaryMethod ? primaryMethod->get_num_items() : -1;
}

const char* DimeSupportStrategy::get_item(uint32_t item, AceAttach* arena) {
  return primaryMethod ? primaryMethod->get_item(item, arena) : nullptr;
}

const TeraMap* DimeSupportStrategy::get_map() const {
  return primaryMethod.first_map();
}

int DimeSupportStrategy::is_parallelizable() const {
  if (!primaryMethod || !primaryMethod.is_parallelizable()) return 0;
  // One transformation that cannot run in parallel rules it out for the whole strategy, since
  // every recall applies them all.
  for (const auto& t : transObj)
    if (!t->is_parallelizable()) return 0;
  return 1;
}

int DimeSupportStrategy::makes_on_any_thread() const {
  if (!primaryMethod || !primaryMethod.makes_on_any_thread()) return 0;
  // Building runs each transformation over the text, so they have to be parallelizable here as
  // well, whatever the primary method allows.
  for (const auto& t : transObj)
    if (!t->is_parallelizable()) return 0;
  return 1;
}

// --- Build --------------------------------------------------------------------------------------

int DimeSupportStrategy::make(TeraReader* reader, int type, AceReporter* rep, const char* name) {
  if (!primaryMethod) return ACE_ERROR("primaryMethod", -1, -1);
  if (!reader) return ACE_ERROR("reader != null", -1, -1);
  rep = AceReporter::of(rep);
  rep->pscale(100, "Support Strategy");
  rep->psect(kMainShare, "Building main method");
  // The storage flag is added to whatever type the caller gave. This strategy keeps no original
  // strings itself: show() and get_item() fetch them from the primary method.
  if (primaryMethod->make(reader, type | DastFieldFlags::IN_INDEX_STORAGE, rep, name) < 0)
    return ACE_ERROR(
        "primaryMethod->make(reader, field_type|DastFieldFlags::IN_INDEX_STORAGE, rep,filename)",
        -1, -1);
  rep->pstop("Building main method");
  const int n = num_transforms();
  for (int i = 0; i < n; ++i) {
    // The progress share is split evenly among the indexes. The division stands inside the loop,
    // so it is not reached with n = 0.
    rep->pstart(kTransShare / n, "Building transformation index");
    // The primary build and each index build read through the reader, so it has to go back to the
    // start before the next pass.
    if (reader->rewind() < 0) return ACE_ERROR("reader->rewind()", -1, -1);
    const TeraTransform* t = transObj[static_cast<size_t>(i)].get();
    TeraTransformReader treader(reader, t, true);
    const TeraMap* trans_map = t->needs_map() ? primaryMethod->get_map() : nullptr;
    if (transIndex[static_cast<size_t>(i)]->make(&treader, trans_map, -1, 1000, 0, 0, rep,
                                                 nullptr) < 0)
      return ACE_ERROR("edit->make(&treader, trans_map, -1, 1000, 0, 0, rep)", -1, -1);
    rep->pstop("Building transformation index");
  }
  return 0;
}

// --- File block ---------------------------------------------------------------------------------

int DimeSupportStrategy::save(AceFile* file) const {
  if (!primaryMethod) return ACE_ERROR("primaryMethod", -1, -1);
  const int n = num_transforms();
  file->put_int(n);
  if (recallOpts.save(file) < 0) return ACE_ERROR("recallOpts.save(file)", -1, -1);
  file->mem_open("Primary method");
  if (dime_save_held(file, primaryMethod.get(), "primaryMethod->save(file)") < 0) return -1;
  file->mem_close();
  // Without transformations the section is left out entirely; read_block sees the count of 0 and
  // looks for nothing more.
  if (n == 0) return 0;
  file->mem_open("Transformation index");
  for (int i = 0; i < n; ++i) {
    if (transObj[static_cast<size_t>(i)]->magic_save(file) < 0)
      return ACE_ERROR("transObj[i]->magic_save(file)", -1, -1);
    if (transIndex[static_cast<size_t>(i)]->save(file) < 0)
      return ACE_ERROR("transIndex[i]->save(file)", -1, -1);
  }
  file->mem_close();
  return 0;
}

int DimeSupportStrategy::read(AceFile* file) {
  return dime_read_or_reset(
      "SPPRT block within the file", [this] { reset(); },
      [this, file] { return read_block(file); });
}

// Reads everything into locals and moves it into the members at the end, so a failure on the way
// leaves the members as they were and frees what was read so far.
int DimeSupportStrategy::read_block(AceFile* file) {
  const int32_t n = file->get_int();
  // The count is checked before anything is read by it, so a damaged number cannot drive the loop
  // below.
  if (n < 0 || n > kMaxTransforms) return ACE_ERROR("SPPRT transformation count", n, -1);
  DimeSupportRecallOptions opts;
  if (opts.read(file) < 0) return ACE_ERROR("recallOpts.read(file)", -1, -1);
  std::unique_ptr<DastBaseMethod> primary =
      dime_read_held(file, "primaryMethod = MagicConstructor<DastBaseMethod>::produce(magic)",
                     "primaryMethod->read(file)");
  if (!primary) return -1;
  std::vector<std::unique_ptr<TeraTransform>> transforms;
  std::vector<std::unique_ptr<TeraEdit>> indexes;
  for (int i = 0; i < n; ++i) {
    std::unique_ptr<TeraTransform> t(TeraTransform::magic_read(file));
    if (!t) return ACE_ERROR("transObj[i] = TeraTransform::magic_read(file)", -1, -1);
    auto index = std::make_unique<TeraEdit>();
    if (index->read_checked(file) < 0) return ACE_ERROR("transIndex[i]->read(file)", -1, -1);
    transforms.push_back(std::move(t));
    indexes.push_back(std::move(index));
  }
  // Nothing below can fail by return value, so options, primary method, transformations and
  // indexes change together.
  recallOpts = opts;
  primaryMethod = std::move(primary);
  transObj = std::move(transforms);
  transIndex = std::move(indexes);
  return 0;
}

// --- Instant update -----------------------------------------------------------------------------

int DimeSupportStrategy::instant_extend(AceFileMapMem* mem, unsigned int first_base_id,
                                        unsigned int type) {
  if (!primaryMethod) return ACE_ERROR("primaryMethod", -1, -1);
  std::vector<std::unique_ptr<TeraInstEdit>> made;
  for (const auto& index : transIndex)
    made.push_back(std::make_unique<TeraInstEdit>(mem, &index->mapConfig, first_base_id, nullptr));
  instIndex = std::move(made);
  return primaryMethod->instant_extend(mem, first_base_id, type);
}

int DimeSupportStrategy::create_instant_parts() {
  primaryMethod.instant_ext_create();
  for (auto& index : instIndex)
    if (index->ext_create() < 0) return ACE_ERROR("instIndex[i]->ext_create()", -1, -1);
  return 0;
}

// The call gives nothing back; a part that cannot be made reports it.
void DimeSupportStrategy::instant_ext_create() {
  (void)create_instant_parts();
}

// Loads the primary method's extension and then those in instIndex, so instant_extend must have
// filled that list before; with an empty list only the primary method is loaded.
int DimeSupportStrategy::instant_ext_load() {
  if (!primaryMethod || primaryMethod.instant_ext_load() < 0)
    return ACE_ERROR("primaryMethod->instant_ext_load()", -1, -1);
  for (auto& index : instIndex)
    if (index->ext_load() < 0) return ACE_ERROR("instIndex[i]->ext_load()", -1, -1);
  return 0;
}

int DimeSupportStrategy::set_instant_enabled(bool on) {
  // Switching on needs the indexes that instant_extend makes; switching off is accepted without
  // them.
  if (on && instIndex.empty()) {
    AceReporter::use_default()->ev_wprintf("%s", kNoExtension);
    return -1;
  }
  instant_enabled_ = on;
  return primaryMethod ? primaryMethod->set_instant_enabled(on) : -1;
}

int DimeSupportStrategy::set_from_limit(unsigned int first) {
  return primaryMethod ? primaryMethod->set_from_limit(first) : 0;
}

bool DimeSupportStrategy::is_extendable() const {
  return primaryMethod && primaryMethod.is_extendable();
}

// Adds the text to the primary method and then its transformed form to each instant index under
// the same id. The shared id is what lets combine_results bring the findings of both sides
// together.
int DimeSupportStrategy::add_instant_item(unsigned int id, const char* text, AceReporter* rep) {
  if (!primaryMethod) return ACE_ERROR("primaryMethod", -1, -1);
  if (primaryMethod->add_instant_item(id, text, rep) < 0)
    return ACE_ERROR("primaryMethod->add_instant_item(id, text, rep)", -1, -1);
  AceAttach scratch;
  for (size_t i = 0; i < instIndex.size(); ++i) {
    // The first alternative only, as the build indexes it.
    const char* t = dime_transformed(transObj[i].get(), text, &scratch);
    // A text that transforms to nothing gets no entry in this index. The record can still be found
    // through the primary method and the other indexes.
    if (!t || !*t) continue;
    if (instIndex[i]->append_entry(id, t) == TeraInstEdit::kNone)
      return ACE_ERROR("instIndex[i]->append_entry(id, text)", -1, -1);
  }
  return static_cast<int>(id);
}

// Adds up the same parts that create_snapshot writes; a part added to one has to be added to the
// other.
uint32_t DimeSupportStrategy::snapshot_len() const {
  uint32_t n = primaryMethod.snapshot_len();
  for (const auto& index : instIndex) n += index->snapshot_len();
  return n;
}

// All parts work through one shared iterator, the primary method first and then the indexes in
// list order. activate_snapshot and clean_snapshot walk the parts in the same order, so keep the
// three in step.
int DimeSupportStrategy::create_snapshot(SnapshotIter* iter) const {
  if (primaryMethod.create_snapshot(iter) < 0)
    return ACE_ERROR("primaryMethod->create_snapshot(iter)", -1, -1);
  for (const auto& index : instIndex)
    if (index->create_snapshot(iter) < 0)
      return ACE_ERROR("instIndex[i]->create_snapshot(iter)", -1, -1);
  return 0;
}

int DimeSupportStrategy::activate_snapshot(SnapshotIter* iter) {
  if (primaryMethod.activate_snapshot(iter) < 0)
    return ACE_ERROR("primaryMethod->activate_snapshot(iter)", -1, -1);
  for (auto& index : instIndex)
    if (index->activate_snapshot(iter) < 0)
      return ACE_ERROR("instIndex[i]->activate_snapshot(iter)", -1, -1);
  return 0;
}

// Needs no iterator. The first part that fails ends the call, and the parts after it are not
// released by it.
int DimeSupportStrategy::release_snapshot() {
  if (primaryMethod.release_snapshot() < 0)
    return ACE_ERROR("primaryMethod->release_snapshot()", -1, -1);
  for (auto& index : instIndex)
    if (index->release_snapshot() < 0) return ACE_ERROR("instIndex[i]->release_snapshot()", -1, -1);
  return 0;
}

int DimeSupportStrategy::clean_snapshot(SnapshotIter* iter) {
  if (primaryMethod.clean_snapshot(iter) < 0)
    return ACE_ERROR("primaryMethod->clean_snapshot(iter)", -1, -1);
  for (auto& index : instIndex)
    if (index->clean_snapshot(iter) < 0)
      return ACE_ERROR("instIndex[i]->clean_snapshot(iter)", -1, -1);
  return 0;
}
