#include "kernel/dime/strategy/dime_vote_strategy.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/dime/frame/dime_detect_mode.h"
#include "kernel/dime/frame/dime_held_method.h"
#include "kernel/dime/frame/dime_method_frame.h"
#include "kernel/dime/frame/dime_method_kit.h"
#include "kernel/dime/strategy/dime_switch_strategy.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/store/tera_reader.h"
#include "kernel/tera/store/tera_word_list.h"
#include "kernel/tera/text/tera_map.h"
#include "kernel/tera/text/tera_transform.h"

namespace {

DastBaseMethod* create_method() {
  return new DimeVoteStrategy();
}

DimeMethodRegistration registration(DimeVoteStrategy::kMagic, DimeVoteStrategy::kName,
                                    &create_method, nullptr, nullptr,
                                    &DimeVoteRecallOptions::get_parser);

// The magics of the methods whose candidate strings are not the field's entry strings, sorted.
const std::vector<uint32_t>& bad_string_magics() {
  static std::once_flag once;
  static std::vector<uint32_t> table;
  std::call_once(once, [] {
    for (const char* tag : {"MAUTO", "FULL2"})
      table.push_back(static_cast<uint32_t>(magic_number(tag)));
    std::sort(table.begin(), table.end());
  });
  return table;
}

uint64_t all_of(int n) {
  return n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
}

void remove_all(const std::vector<std::string>& files) {
  for (const std::string& f : files) std::remove(f.c_str());
}

}  // namespace

int DimeVoteStrategy_init() {
  return 1;
}

int dime_vote_quality(int q, int b, int p) {
  // In 64 bits: biases and penalties come from option texts and files, any int32.
  const int64_t sum = int64_t{q} + b;
  int64_t u = 0;
  if (sum > 0 && b != -255) u = sum * 255 / (int64_t{b} + 255);
  return static_cast<int>(std::clamp<int64_t>(u - p, INT32_MIN, INT32_MAX));
}

// --- Extension ----------------------------------------------------------------------------------

DimeVoteStrategyExt::DimeVoteStrategyExt(std::vector<DastBaseMethod*> methods,
                                         std::vector<const TeraTransform*> transforms)
    : methods_(std::move(methods)), transforms_(std::move(transforms)) {}

uint32_t DimeVoteStrategyExt::snapshot_len() const {
  uint32_t sum = 0;
  for (const DastBaseMethod* m : methods_) sum += m->snapshot_len();
  return sum;
}

int DimeVoteStrategyExt::create_snapshot(SnapshotIter* iter) const {
  int sum = 0;
  for (const DastBaseMethod* m : methods_) {
    const int rc = m->create_snapshot(iter);
    if (rc < 0) return ACE_ERROR("subMethods[i]->create_snapshot(iter)", rc, -1);
    sum += rc;
  }
  return sum;
}

int DimeVoteStrategyExt::activate_snapshot(SnapshotIter* iter) {
  int sum = 0;
  for (DastBaseMethod* m : methods_) {
    const int rc = m->activate_snapshot(iter);
    if (rc < 0) return ACE_ERROR("subMethods[i]->activate_snapshot(iter)", rc, -1);
    sum += rc;
  }
  return sum;
}

int DimeVoteStrategyExt::release_snapshot() {
  int sum = 0;
  for (DastBaseMethod* m : methods_) {
    const int rc = m->release_snapshot();
    if (rc < 0) return ACE_ERROR("subMethods[i]->release_snapshot()", rc, -1);
    sum += rc;
  }
  return sum;
}

int DimeVoteStrategyExt::clean_snapshot(SnapshotIter* iter) {
  int sum = 0;
  for (DastBaseMethod* m : methods_) {
    const int rc = m->clean_snapshot(iter);
    if (rc < 0) return ACE_ERROR("subMethods[i]->clean_snapshot(iter)", rc, -1);
    sum += rc;
  }
  return sum;
}

void DimeVoteStrategyExt::create() {
  for (DastBaseMethod* m : methods_) m->instant_ext_create();
}

int DimeVoteStrategyExt::load() {
  for (DastBaseMethod* m : methods_)
    if (m->instant_ext_load() < 0) return ACE_ERROR("subMethods[i]->instant_ext_load()", -1, -1);
  return 0;
}

int DimeVoteStrategyExt::set_from_limit(unsigned int first) {
  for (DastBaseMethod* m : methods_)
    if (m->set_from_limit(first) < 0)
      return ACE_ERROR("subMethods[i]->set_from_limit(base_id)", -1, -1);
  return 0;
}

int DimeVoteStrategyExt::append_item(unsigned int id, const char* text, AceReporter* rep) {
  for (size_t i = 0; i < methods_.size(); ++i) {
    AceAttach scratch;
    const TeraTransform* t = i < transforms_.size() ? transforms_[i] : nullptr;
    const char* insert = dime_transformed(t, text ? text : "", &scratch);
    if (!insert || !*insert) continue;
    if (methods_[i]->add_instant_item(id, insert, rep) < 0)
      return ACE_ERROR("subMethods[i]->add_instant_item(base_id, insert_str, rep)", -1, -1);
  }
  return static_cast<int>(id);
}

// --- VoteQuery ----------------------------------------------------------------------------------

VoteQuery::VoteQuery(int n, TeraQuery* const* queries, std::vector<const TeraTransform*> transforms,
                     const DimeVoteRecallOptions& opts)
    : queries_(static_cast<size_t>(std::max(n, 0))),
      transforms_(std::move(transforms)),
      opts_(opts) {
  for (int i = 0; i < n && queries; ++i)
    queries_[static_cast<size_t>(i)] = TeraQueryRef::share(queries[i]);
}

void VoteQuery::set_query(int i, TeraQuery* query) {
  if (i >= 0 && i < num_queries()) queries_[static_cast<size_t>(i)] = TeraQueryRef::share(query);
}

void VoteQuery::note_string(const char* text, int i) {
  if (i <= 0 || i >= 64) return;
  strings_[text ? text : kTeraUndefString] = uint64_t{1} << i;
}

int VoteQuery::compare(const char* candidate) const {
  int64_t sum = 0, total = 0;
  int best = 0;
  for (int i = 0; i < num_queries(); ++i) {
    const TeraQuery* q = queries_[static_cast<size_t>(i)].get();
    if (!q) continue;
    AceAttach scratch;
    const TeraTransform* t =
        i < static_cast<int>(transforms_.size()) ? transforms_[static_cast<size_t>(i)] : nullptr;
    const int d = q->compare(dime_transformed(t, candidate, &scratch));
    const int u = dime_vote_quality(d, opts_.bias(i), opts_.penalty(i));
    const int w = opts_.weight(i);
    dime_vote_add(&sum, int64_t{w} * u);
    total += w;
    best = std::max(best, u);
  }
  int64_t quality = best;
  if (opts_.mean) quality = total != 0 ? sum / total : 0;
  return static_cast<int>(std::clamp<int64_t>(quality, 0, 255));
}

const char* VoteQuery::display(const char* text, AceAttach* arena) const {
  return SwitchQuery::display_by_origin(queries_, strings_, text, arena);
}

// --- Construction -------------------------------------------------------------------------------

DimeVoteStrategy::DimeVoteStrategy() = default;

DimeVoteStrategy::DimeVoteStrategy(int n, DastBaseMethod* const* methods,
                                   TeraTransform* const* transforms) {
  // Everything given is owned from here on, so that a refusal below deletes it.
  std::vector<DimeHeldMethods::Method> given;
  std::vector<DimeHeldMethods::Transform> given_transforms;
  for (int i = 0; i < n && methods; ++i) given.emplace_back(methods[i]);
  if (transforms)
    for (int i = 0; i < n; ++i) given_transforms.emplace_back(transforms[i]);
  subMethods.assign(std::move(given), std::move(given_transforms));
  if (n < 0) throw AceException("Negative number of sub-methods given!");
  if (n > 0 && !methods) throw AceException("No sub-methods given!");
  if (n > kMaxSubMethods)
    throw AceException(nullptr, "At most %d sub-methods can vote, %d given!", kMaxSubMethods, n);
  if (transforms && n > kMaxTransformed)
    throw AceException(nullptr, "At most %d sub-methods can vote with transforms, %d given!",
                       kMaxTransformed, n);
  for (int i = 0; i < n; ++i)
    if (!subMethods[static_cast<size_t>(i)])
      throw AceException(nullptr, "Sub-method %d is null!", i);
  if (transforms) flags_ |= kTransformBit;
}

DimeVoteStrategy::DimeVoteStrategy(int n, DastBaseMethod* const* methods,
                                   TeraTransform* const* transforms, const char* submodes,
                                   const char* weights, const char* biases, const char* penalties)
    : DimeVoteStrategy(n, methods, transforms) {
  if (submodes && DimeVoteRecallOptions::string_to_modes(submodes, &recallOpts.subModes) < 0)
    throw AceException("Invalid sub-mode list given!");
  if (weights && DimeVoteRecallOptions::string_to_ints(weights, &recallOpts.weights) < 0)
    throw AceException("Invalid weight list given!");
  if (biases && DimeVoteRecallOptions::string_to_ints(biases, &recallOpts.biases) < 0)
    throw AceException("Invalid bias list given!");
  if (penalties && DimeVoteRecallOptions::string_to_ints(penalties, &recallOpts.penalties) < 0)
    throw AceException("Invalid penalty list given!");
}

DimeVoteStrategy::~DimeVoteStrategy() {
  clean();
}

DimeVoteStrategy& DimeVoteStrategy::operator=(DimeVoteStrategy&& other) {
  if (this == &other) return *this;
  clean();
  extension = std::exchange(other.extension, nullptr);
  instant_enabled_ = std::exchange(other.instant_enabled_, false);
  flags_ = std::exchange(other.flags_, 0);
  subMethods = std::move(other.subMethods);
  skip_mask_ = std::exchange(other.skip_mask_, 0);
  recallOpts = std::move(other.recallOpts);
  other.subMethods.clear();
  other.recallOpts = DimeVoteRecallOptions();
  return *this;
}

void DimeVoteStrategy::detach() {
  delete std::exchange(extension, nullptr);
  // Given up, not deleted: their other owner keeps them.
  subMethods.release();
}

int DimeVoteStrategy::clean() {
  delete std::exchange(extension, nullptr);
  instant_enabled_ = false;
  subMethods.clear();
  skip_mask_ = 0;
  return 0;
}

void DimeVoteStrategy::reset() {
  clean();
  flags_ = 0;
  recallOpts = DimeVoteRecallOptions();
}

bool DimeVoteStrategy::needs_trafo() const {
  for (int i = 0; i < subMethods.num_transforms(); ++i)
    if (subMethods.transform(i)) return true;
  return false;
}

int DimeVoteStrategy::sub_returns_bad_strings(int i) const {
  if (i < 0 || i >= num_sub_methods()) return -1;
  const std::vector<uint32_t>& table = bad_string_magics();
  return std::binary_search(table.begin(), table.end(), sub_method(i)->magic()) ? 1 : 0;
}

int DimeVoteStrategy::string_class(int i) const {
  int c = 0;
  if (sub_method(i)->get_map()) c |= 1;
  if (sub_returns_bad_strings(i) == 1) c |= 2;
  if (transform(i)) c |= 4;
  return c;
}

// --- Configuration ------------------------------------------------------------------------------

int DimeVoteStrategy::configure_recall_options(const char* options) {
  if (recallOpts.apply(options, AceReporter::use_default()) < 0)
    return ACE_ERROR("recallOpts.apply(options)", -1, -1);
  return 0;
}

int DimeVoteStrategy::configure_build_options(const char*, const TeraMap*) {
  return -1;
}

int DimeVoteStrategy::reconfigure(const DastBaseMethod* other) {
  if (!other || other->magic() != magic()) return -1;
  const auto* src = dynamic_cast<const DimeVoteStrategy*>(other);
  if (!src) return ACE_ERROR("src = dynamic_cast <const DimeVoteStrategy*> (method)", -1, -1);
  if (recallOpts.configure(&src->recallOpts) < 0)
    return ACE_ERROR("recallOpts.configure(&src->recallOpts)", -1, -1);
  return 0;
}

DimeVoteRecallOptions DimeVoteStrategy::options_of(DastOptions::Call call) const {
  const int level = DetectModeResource<DimeVoteRecallOptions>::level_of(call);
  return level >= 0 ? DetectModeResource<DimeVoteRecallOptions>::get_detect_opts(level)
                    : recallOpts;
}

// --- Accessors ----------------------------------------------------------------------------------

const TeraMap* DimeVoteStrategy::get_map() const {
  return subMethods.first_map();
}

int DimeVoteStrategy::is_parallelizable() const {
  return subMethods.is_parallelizable() ? 1 : 0;
}
int DimeVoteStrategy::makes_on_any_thread() const {
  return subMethods.makes_on_any_thread() ? 1 : 0;
}

const char* DimeVoteStrategy::show(uint32_t id, AceAttach* arena) const {
  const char* normalised = nullptr;
  const char* transformed = nullptr;
  const char* bad = nullptr;
  for (int i = 0; i < num_sub_methods(); ++i) {
    const char* s = sub_method(i)->show(id, arena);
    if (!s) continue;
    const bool is_bad = sub_returns_bad_strings(i) == 1;
    const TeraMap* map = sub_method(i)->get_map();
    const bool is_normal = map && map->is_normalized(s);
    if (!is_bad && !transform(i) && !is_normal) return s;
    if (is_normal) normalised = s;
    if (transform(i)) transformed = s;
    if (is_bad) bad = s;
  }
  if (normalised) return normalised;
  if (transformed) return transformed;
  return bad;
}

// --- Recall -------------------------------------------------------------------------------------

int DimeVoteStrategy::sub_call(DastOptions::Call call, const DimeVoteRecallOptions& opts, int i) {
  switch (call) {
    case DastOptions::EXACT:
    case DastOptions::COMPLETE:
    case DastOptions::DETECT:
      return call;
    case DastOptions::EMPTY:
    case DastOptions::ARRAYOP:
    case DastOptions::NOOP:
      return -1;
    default:
      return opts.sub_mode(i);
  }
}

TeraScanGraphHandle DimeVoteStrategy::lookup(const char* query, DastOptions::Call call,
                                             AceReporter* rep) {
  if (!query) return nullptr;
  if (dime_is_free_search(call)) {
    TeraScanGraph* graph = detect(call, query, rep);
    if (!graph) return ACE_ERROR("graph = detect(mode, query, rep)", -1, nullptr);
    return TeraScanGraphHandle::adopt(graph);
  }
  TeraResult* result = scan(call, query, rep);
  if (!result) return ACE_ERROR("result = scan(mode, query, rep)", -1, nullptr);
  return TeraScanGraphHandle::adopt(dime_result_graph(result, query));
}

TeraResult* DimeVoteStrategy::scan(DastOptions::Call call, const char* query, AceReporter* rep) {
  if (!query) return nullptr;
  TimerScope section("VOTE_RECALL");
  const DimeVoteRecallOptions opts = options_of(call);
  const int n = num_sub_methods();
  std::vector<TeraResult*> slots(static_cast<size_t>(n), nullptr);
  int min_value = 255, num_cands = 1;
  bool artificial = false;
  {
    TimerScope main("Main recalls");
    for (int i = 0; i < n; ++i) {
      if (skipped(i)) continue;
      // A sub-method is never handed the call -1: it is not asked, as in `eval`.
      const int sub = sub_call(call, opts, i);
      if (sub < 0) continue;
      AceAttach scratch;
      const char* q = dime_transformed(transform(i), query, &scratch);
      TeraScanGraphHandle graph =
          sub_method(i)->lookup(q, static_cast<DastOptions::Call>(sub), rep);
      if (!graph || graph->get_num_nodes() < 1 || !graph->get_node(0)->edges) continue;
      TeraResult* r = graph->get_node(0)->edges->detach_result();
      if (!r) continue;
      slots[static_cast<size_t>(i)] = r;
      r->high_first();
      min_value = std::min(min_value, r->min_value);
      num_cands = std::max(num_cands, r->num_cands);
      if (r->flags & TERA_RESULT_ARTIFICIAL) artificial = true;
      if (!opts.mean && opts.stop_threshold > 0 && r->get_num_cands() > 0 &&
          r->get_max_value() >= opts.stop_threshold)
        break;
    }
  }
  TeraResult* combined =
      combine_results(query, min_value, num_cands, call, artificial, slots.data(), false, rep);
  for (TeraResult* r : slots) delete r;
  return combined;
}

TeraQueryRef DimeVoteStrategy::eval(DastOptions::Call call, const char* query, AceReporter* rep) {
  const DimeVoteRecallOptions opts = options_of(call);
  const int n = num_sub_methods();
  const char* q = query ? query : "";
  std::vector<TeraQueryRef> held(static_cast<size_t>(n));
  std::vector<TeraQuery*> queries(static_cast<size_t>(n), nullptr);
  for (int i = 0; i < n; ++i) {
    const int sub = sub_call(call, opts, i);
    if (sub < 0) continue;
    AceAttach scratch;
    const char* sub_q = dime_transformed(transform(i), q, &scratch);
    held[static_cast<size_t>(i)] =
        sub_method(i)->eval(static_cast<DastOptions::Call>(sub), sub_q, rep);
    queries[static_cast<size_t>(i)] = held[static_cast<size_t>(i)].get();
  }
  return tera_make_query<VoteQuery>(n, queries.data(), transform_list(), opts);
}

// --- Build --------------------------------------------------------------------------------------

int DimeVoteStrategy::make(TeraReader* reader, int sub_options, AceReporter* rep,
                           const char* name) {
  rep = AceReporter::of(rep);
  skip_mask_ = 0;
  const int n = num_sub_methods();
  std::vector<std::string> names(static_cast<size_t>(n), name ? name : "");
  std::vector<std::string> written;
  int largest = -1;
  auto build = [&](int i) {
    rep->psect(i + 1, "Building sub method");
    const int num = sub_method(i)->make(names[static_cast<size_t>(i)].c_str(), sub_options, rep);
    rep->pstop("Building sub method");
    if (num == DastBaseMethod::kCannotKeepStrings) {
      skip_mask_ |= uint64_t{1} << i;
      return 0;
    }
    if (num < 0) return ACE_ERROR("num", num, -1);
    largest = std::max(largest, num);
    return 0;
  };
  if (needs_trafo()) {
    rep->pscale(100, "Vote Strategy");
    rep->psect(10, "Preparing for writing tera-files");
    AceAttach arena;
    std::vector<std::FILE*> files(static_cast<size_t>(n), nullptr);
    auto close_all = [&files] {
      int rc = 0;
      for (std::FILE*& f : files)
        if (f && std::fclose(std::exchange(f, nullptr)) != 0) rc = -1;
      return rc;
    };
    auto fail = [&] {
      close_all();
      remove_all(written);
      skip_mask_ = 0;
      return -1;
    };
    for (int i = 0; i < n; ++i) {
      if (!transform(i)) continue;
      char ext[32];
      std::snprintf(ext, sizeof ext, "sub%d.tera", i);
      const char* path = dime_sibling_path(name, ext, &arena);
      std::FILE* f = path ? std::fopen(path, "wb") : nullptr;
      if (!f) {
        rep->ev_wprintf("Can't open %s\n", path ? path : (name ? name : "(null)"));
        return fail();
      }
      files[static_cast<size_t>(i)] = f;
      names[static_cast<size_t>(i)] = path;
      written.emplace_back(path);
    }
    rep->psect(25, "Writing tera-files");
    if (!written.empty()) {
      if (!reader) {
        ACE_ERROR("reader != null", -1, -1);
        return fail();
      }
      try {
        const char* text;
        uint32_t info;
        long long position;
        for (int rc; (rc = reader->get_line(&text, &info, &position)) != 0;) {
          if (rc < 0) continue;
          for (int i = 0; i < n; ++i) {
            std::FILE* f = files[static_cast<size_t>(i)];
            if (!f) continue;
            AceAttach scratch;
            const char* t = dime_transformed(transform(i), text ? text : "", &scratch);
            if (t && *t && tera_simple_print(f, info, t) < 0)
              throw AceException("tera_simple_print(fds[i], info, string)");
          }
          rep->ppset(position, "Writing tera-files");
        }
      } catch (const AceException&) {
        ACE_ERROR("tera_simple_print(fds[i], info, string)", -1, -1);
        return fail();
      }
    }
    rep->psect(30, "Closing files");
    if (close_all() < 0) {
      ACE_ERROR("fclose(fds[i])", errno, -1);
      return fail();
    }
    rep->psect(100, "Making methods");
    rep->pscale(n, "Making methods");
    for (int i = 0; i < n; ++i)
      if (build(i) < 0) return fail();
    rep->pstop("Making methods");
  } else {
    rep->pscale(n, "Vote Strategy");
    for (int i = 0; i < n; ++i)
      if (build(i) < 0) {
        skip_mask_ = 0;
        return ACE_ERROR("sum", -1, -1);
      }
  }
  if (largest < 0) throw AceException(kNoPrimary);
  return largest;
}

// --- File block ---------------------------------------------------------------------------------

int DimeVoteStrategy::save(AceFile* file) const {
  const int n = num_sub_methods();
  file->put_int(flags_);
  file->put_int(n);
  if (recallOpts.save(file) < 0) return ACE_ERROR("recallOpts.save(file)", -1, -1);
  file->put_huge(static_cast<unsigned long long>(skip_mask_));
  if (flags_ & kTransformBit) {
    uint32_t mask = 0;
    for (int i = 0; i < n; ++i)
      if (transform(i)) mask |= 1u << i;
    file->put_int(mask);
    for (int i = 0; i < n; ++i)
      if (transform(i) && transform(i)->magic_save(file) < 0)
        return ACE_ERROR("strTransforms[i]->magic_save(file)", -1, -1);
  }
  for (int i = 0; i < n; ++i) {
    char label[32];
    std::snprintf(label, sizeof label, "Sub-Method %d", i);
    file->mem_open(label, 1);
    if (dime_save_held(file, sub_method(i), "subMethods[i]->save(file)") < 0) return -1;
    file->mem_close();
  }
  return 0;
}

int DimeVoteStrategy::read(AceFile* file) {
  return dime_read_or_reset(
      "VOTE block within the file", [this] { reset(); }, [this, file] { return read_block(file); });
}

int DimeVoteStrategy::read_block(AceFile* file) {
  reset();
  const int32_t flags = file->get_int();
  if (flags & ~kTransformBit) return ACE_ERROR("VOTE flags within the known bits", flags, -1);
  const int n = file->get_int();
  if (n < 0 || n > kMaxSubMethods) return ACE_ERROR("num_methods <= 64", n, -1);
  if ((flags & kTransformBit) && n > kMaxTransformed)
    return ACE_ERROR("num_methods <= 32 with transforms", n, -1);
  DimeVoteRecallOptions opts;
  if (opts.read(file) < 0) return ACE_ERROR("recallOpts.read(file)", -1, -1);
  const uint64_t skip = file->get_mask();
  if (skip & ~all_of(n)) return ACE_ERROR("VOTE skip mask within the sub-methods", -1, -1);
  std::vector<std::unique_ptr<TeraTransform>> transforms;
  if (flags & kTransformBit) {
    const uint32_t mask = file->get_large();
    if (mask & ~static_cast<uint32_t>(all_of(n)))
      return ACE_ERROR("VOTE transform mask within the sub-methods", -1, -1);
    transforms.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
      if ((mask >> i) & 1u) {
        transforms[static_cast<size_t>(i)].reset(TeraTransform::magic_read(file));
        if (!transforms[static_cast<size_t>(i)])
          return ACE_ERROR("strTransforms[i] = TeraTransform::magic_read(file)", -1, -1);
      }
  }
  std::vector<std::unique_ptr<DastBaseMethod>> methods;
  for (int i = 0; i < n; ++i) {
    std::unique_ptr<DastBaseMethod> m =
        dime_read_held(file, "subMethods[i] = MagicConstructor<DastBaseMethod>::produce(magic)",
                       "subMethods[i]->read(file)");
    if (!m) return -1;
    methods.push_back(std::move(m));
  }
  flags_ = flags;
  recallOpts = std::move(opts);
  skip_mask_ = skip;
  subMethods.assign(std::move(methods), std::move(transforms));
  return 0;
}

// --- Instant update -----------------------------------------------------------------------------

int DimeVoteStrategy::instant_extend(AceFileMapMem* mem, unsigned int first_base_id,
                                     unsigned int type) {
  std::vector<DastBaseMethod*> methods;
  for (const auto& m : subMethods) methods.push_back(m.get());
  delete std::exchange(extension, new DimeVoteStrategyExt(std::move(methods), transform_list()));
  if (subMethods.instant_extend(mem, first_base_id, type) < 0)
    return ACE_ERROR("subMethods[i]->instant_extend(mem, first_base_id, field_type)", -1, -1);
  return 0;
}

int DimeVoteStrategy::set_instant_enabled(bool on) {
  if (!extension) {
    if (on) {
      AceReporter::use_default()->ev_wprintf("%s", kNoExtension);
      return -1;
    }
    instant_enabled_ = false;
    return 0;
  }
  instant_enabled_ = on;
  if (subMethods.set_instant_enabled(on) < 0)
    return ACE_ERROR("subMethods[i]->set_instant_enabled(value)", -1, -1);
  return 0;
}

bool DimeVoteStrategy::is_extendable() const {
  return subMethods.is_extendable();
}

int DimeVoteStrategy::add_instant_item(unsigned int id, const char* text, AceReporter* rep) {
  if (!extension) {
    AceReporter::of(rep)->ev_wprintf("%s", kNoExtension);
    return -1;
  }
  return extension->append_item(id, text, rep);
}
