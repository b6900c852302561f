// Listing records as rows: the context (or a given id list) sorted by fields and cut into a
// page, and the commands around results a host keeps: re-sorting, views of the cached result,
// sharing and keeping field graphs, delayed transforms and named context sort keys.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/dare/model/dare_field.h"
#include "kernel/dare/model/dare_session_field.h"
#include "kernel/dare/result/dare_record.h"
#include "kernel/dare/result/dare_result.h"
#include "kernel/dare/result/dare_result_array.h"
#include "kernel/dare/session/dare_session.h"
#include "kernel/dare/session/dare_session_sort.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/field/dast_field_lookup.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/scan/tera_teaser.h"

namespace {

// A caller that passes no reporter gets its messages on the default one.
AceReporter* out_of(AceReporter* rep) {
  return rep ? rep : AceReporter::use_default();
}

// Splits at any run of white space, so no returned word is empty; resort relies on that when it
// reads key[0]. Null text gives an empty list. The casts matter because isspace is undefined for
// negative char values.
std::vector<std::string> split_blanks(const char* text) {
  std::vector<std::string> out;
  const char* p = text ? text : "";
  while (*p) {
    while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
    const char* start = p;
    while (*p && !std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (p > start) out.emplace_back(start, static_cast<size_t>(p - start));
  }
  return out;
}

// A sortable session field's base field, or null.
const DastBaseFieldRecall* sortable(const DareSessionField* f) {
  // Control fields are turned away before get_dare_field(0) is dereferenced.
  if (!f || f->is_control_field()) return nullptr;
  const DastBaseFieldRecall* b = f->get_dare_field(0)->get_field();
  return b && b->can_sort() ? b : nullptr;
}

// One key of `resort`.
struct ResortKey {
  const DareSessionField* field = nullptr;  // null: the suggestion quality
  int position = 0;
  bool descending = false;
};

// The first key that differs decides, and later keys only break ties; 0 means equal under all
// keys. Descending order swaps the two arguments or negates the result, depending on the key.
int compare_by_keys(const DastSuggestion* a, const DastSuggestion* b, void* context) {
  for (const ResortKey& k : *static_cast<const std::vector<ResortKey>*>(context)) {
    int c;
    if (!k.field) {
      c = DastSuggestion::cmp_quality(a, b);
      if (k.descending) c = -c;
    } else if (k.descending) {
      c = k.field->compare_collation(b->get_field(k.position), a->get_field(k.position), 0);
    } else {
      c = k.field->compare_collation(a->get_field(k.position), b->get_field(k.position), 0);
    }
    if (c != 0) return c;
  }
  return 0;
}

}  // namespace

// --- Rows ------------------------------------------------------------------------------------

std::vector<uint32_t> DastSession::get_row_records(const char* text) const {
  // Reads ids and ranges separated by '|': "2-4|9" gives 2, 3, 4, 9 if the base goes that far. The
  // order of the text and repeated ids are kept, and a part that does not start with a number is
  // passed over.
  TimerScope scope("READ_STRINGS");
  std::vector<uint32_t> ids;
  // Without a base the highest id is 0, so no part can add anything.
  const int64_t highest = base_ ? static_cast<int64_t>(base_->get_num_records()) - 1 : 0;
  for (const char* part = text ? text : ""; part && *part;) {
    const char* bar = std::strchr(part, '|');
    char* end = nullptr;
    const long long a = std::strtoll(part, &end, 10);
    if (end != part && *end == '-' && end + 1 != bar) {
      const long long b = std::strtoll(end + 1, nullptr, 10);
      if (a >= 0 && a <= highest && b >= a)
        for (int64_t id = std::max<int64_t>(a, 1); id <= std::min<int64_t>(b, highest); ++id)
          ids.push_back(static_cast<uint32_t>(id));
    } else if (end != part && a >= 1 && a <= highest) {
      ids.push_back(static_cast<uint32_t>(a));
    }
    part = bar ? bar + 1 : nullptr;
  }
  return ids;
}

namespace {

// The positions [*start, *end) of the page `from` .. `to` (-1: the first, the last) of n
// records, counted from the end when reversed. In 64 bits: a caller's positions may be any
// int, and n - from passes 2^31 for from < 0.
void row_page(int n, int from, int to, bool reverse, int* start, int* end) {
  if (from == -1) from = 0;
  if (to == -1) to = n;
  int64_t first, last;
  if (!reverse) {
    first = from;
    last = std::min<int64_t>(to, n);
  } else {
    // Counting from the end mirrors the page: for n = 100, from 20 and to 30 it is [70, 80), which
    // fill_rows then reads from 79 down to 70.
    first = int64_t{n} - to;
    last = std::min<int64_t>(int64_t{n} - from, n);
  }
  // Whatever the caller passes, 0 <= *start <= *end <= n holds afterwards, so the page is never
  // negative in size. From -5 starts at 0, and to -3 gives an empty page.
  first = std::max<int64_t>(first, 0);
  *start = static_cast<int>(std::min<int64_t>(first, n));
  *end = static_cast<int>(std::max<int64_t>(last, *start));
}

// A sort key's prefixes, taken off `key`: '+' ascending (as without), '-' descending (mode
// bit 1), then '<' or '>' for the lowest or highest of a record's values instead of
// `sort_mode`.
void take_sort_prefixes(std::string* key, int sort_mode, int* mode, int* abstraction) {
  *mode = 0;
  // The prefixes are read in this fixed order: "->price" leaves "price", descending, with the
  // highest value of each record. In ">-price" the '-' would stay part of the name.
  if (!key->empty() && (*key)[0] == '+') key->erase(0, 1);
  if (!key->empty() && (*key)[0] == '-') {
    *mode |= 1;
    key->erase(0, 1);
  }
  *abstraction = sort_mode;
  if (!key->empty() && (*key)[0] == '<') {
    *abstraction = kSortMin;
    key->erase(0, 1);
  } else if (!key->empty() && (*key)[0] == '>') {
    *abstraction = kSortMax;
    key->erase(0, 1);
  }
}

// Shuffles `ids` with a generator of this call: repeatable with the seed, and no other
// session's order moves with it.
void shuffle_rows(std::vector<uint32_t>* ids) {
  ACE_TRACE(seed_trace, "SEQUENCING_RANDOM_SEED");
  std::mt19937 gen(static_cast<uint32_t>(AceTracer::load(seed_trace)));
  // Swaps each position from the last down with one at or before it, including itself, which makes
  // each order equally likely for an ideal generator. An empty list starts at -1 and skips the
  // loop.
  for (int i = static_cast<int>(ids->size()) - 1; i > 0; --i)
    std::swap((*ids)[static_cast<size_t>(i)],
              (*ids)[std::uniform_int_distribution<int>(0, i)(gen)]);
}

// The record `id` as a row: each field as its session field shows it, with its quality when
// the result type asks for qualities.
DastRecord* row_record(DareSessionConfig& config, uint32_t id, bool qualities) {
  // The caller owns the returned record. Control fields stay unset, and the strings are made in
  // the record's own arena, so they live as long as the record does.
  const int nf = config.get_num_fields();
  auto* record = new DastRecord(nf);
  for (int k = 0; k < nf; ++k) {
    DareSessionField* f = config.get_session_field(k);
    if (f->is_control_field()) continue;
    int quality = 0, best = -1;
    // Only the BEST display asks for the matched entry; for others `best` stays -1 and the
    // transform gets no particular entry.
    const bool show_best = f->fieldConf.alias_display == static_cast<int>(AliasDisplay::BEST);
    const char* s = f->get_entry(id, record->arena(), qualities ? &quality : nullptr,
                                 show_best ? &best : nullptr, 0);
    // The record's own field k; a quality of -1 (none) leaves it unset.
    (void)record->set_string(k, f->result_transform(s, record->arena(), 0, best));
    if (qualities) (void)record->set_quality(k, quality);
  }
  (void)record->set_quality(255);  // within 0..255
  return record;
}

// The rows of ids[start .. end) (from the end when reversed) into `result`; a deleted record
// leaves its slot empty. -1 when the result does not take them (nothing is left behind).
int fill_rows(DareSessionConfig& config, const std::vector<uint32_t>& ids, int start, int end,
              bool reverse, DastResult* result) {
  const int count = end - start;
  DastSuggestion* array = dast_array_new<DastSuggestion>(count);
  const bool qualities = (config.get_result_type() & DastSession::kResultQualities) != 0;
  for (int i = 0; i < count; ++i) {
    // Reversed pages are read backwards: with start 70 and end 80, row 0 is ids[79] and row 9 is
    // ids[70].
    const uint32_t id = ids[static_cast<size_t>(reverse ? end - 1 - i : start + i)];
    // The slot still counts as a row, so the later rows of the page keep their positions.
    if (config.has_deletion(id)) continue;  // an empty slot
    array[i].record = row_record(config, id, qualities);
    array[i].record_id = id;
  }
  if (result->set_current_suggs(count, array) < 0) {
    for (int i = 0; i < count; ++i) delete array[i].record;
    dast_array_delete(array);
    return -1;
  }
  return 0;
}

}  // namespace

std::unique_ptr<DastResult> DastSession::get_row(const char* list, const char* keys, int from,
                                                 int to, bool reverse, int sort_mode,
                                                 AceReporter* rep) {
  // Collects the ids, sorts or shuffles the whole set, and only then cuts the page, so positions
  // refer to the ordered list. The cached result is dropped at the start, even if the call later
  // fails.
  time_analysis_print(0, kTimeMessage, "%s:%d", "get_row", __LINE__);
  stamp();
  drop_cached();
  AceAttach arena;
  std::vector<uint32_t> ids;
  if (list && *list) {
    ids = get_row_records(list);
  } else {
    TimerScope scope("GET_CONTEXT_LIST");
    uint32_t* all = nullptr;
    const uint32_t highest =
        base_ && base_->get_num_records() > 0 ? base_->get_num_records() - 1 : 0;
    const int n = context_.get_full_list(&all, highest, &arena, 0);
    if (n < 0) return ACE_ERROR("context.get_full_list(ids, highest, arena, 0)", n, nullptr);
    // The list from the context is copied into a vector because sorting works in place on it.
    if (n > 0) ids.assign(all, all + n);
  }
  const int n = static_cast<int>(ids.size());
  int start = 0, end = 0;
  row_page(n, from, to, reverse, &start, &end);
  // An empty page skips the sorting altogether, so a key that cannot be sorted is not reported in
  // that case either.
  if (start < n && end > start) {
    const std::vector<std::string> words = split_blanks(keys);
    if (!words.empty()) {
      std::vector<int> fields, modes;
      std::vector<ContextSorter*> sorters;
      std::vector<std::unique_ptr<ContextSorter>> own;  // limit sorters of this call
      std::vector<ContextSorter*> limited;              // context sorters given limits here
      // Sorters are handed to the base if it has an abstraction, or once a limit is set below;
      // otherwise sort_records gets null in their place.
      bool pass_sorters = base_ && base_->get_abstraction() != 0;
      for (std::string key : words) {
        int mode = 0, abstraction = 0;
        take_sort_prefixes(&key, sort_mode, &mode, &abstraction);
        DareSessionField* f = config_.get_session_field(key.c_str());
        const DastBaseFieldRecall* b = sortable(f);
        if (!b) {
          // The sorters in `limited` belong to the session and outlive this call, while their
          // limits refer to this call's arena, so they are cleared before this return.
          for (ContextSorter* c : limited) c->clear_limits();
          out_of(rep)->ev_wprintf("Cannot sort using multiple sort fields\n'%s' is not sortable",
                                  key.c_str());
          return nullptr;
        }
        ContextSorter* sorter = get_context_sort_key(key.c_str());
        // Context sorters read a base's own field; a combined view fills a sorter of the same
        // kind for each of its bases when it sorts.
        const auto* own_field = dynamic_cast<const DastBaseField*>(b);
        if (sorter && own_field && base_->get_context_map())
          own_field->init_context_sorter(sorter, new AbstractionsMapping(base_->get_context_map()));
        // An array query on the sort field limits which values of a record take part in the
        // sorting. If the limits cannot be read, the key sorts without them.
        if (f->mode == DastOptions::ARRAYOP && f->query && *f->query) {
          auto limits = std::make_unique<LimitsContainer>();
          limits->arena = &arena;
          if (b->get_limits(limits.get(), f->query, &arena) >= 0) {
            if (!sorter) {
              // No sorter was registered for this key, so one is made for this call; `own` keeps
              // it alive until sort_records has returned.
              own.push_back(std::make_unique<LimitSorter>());
              sorter = own.back().get();
              if (own_field) own_field->init_context_sorter(sorter, nullptr);
            } else {
              sorter->clear_limits();
              limited.push_back(sorter);
            }
            sorter->set_limits(limits.release());
            pass_sorters = true;
          }
        }
        fields.push_back(f->get_dare_field(0)->get_base_field_id());
        // Bit 0 is the descending mark and the mask 0xE keeps bits 1 to 3 for the choice of value,
        // so a sort_mode cannot flip the direction: sort_mode 5 adds only 4, and with '-' the mode
        // becomes 5.
        modes.push_back(mode | (abstraction & 0xE));
        sorters.push_back(sorter);
      }
      int rc;
      {
        TimerScope scope("SORT_RECORDS");
        rc = base_->sort_records(static_cast<int>(fields.size()), fields.data(), modes.data(),
                                 ids.data(), n, pass_sorters ? sorters.data() : nullptr, rep);
      }
      // The limits live in this call's arena.
      for (ContextSorter* c : limited) c->clear_limits();
      if (rc < 0) return ACE_ERROR("base.sort_records(keys, ids, n, sorters, rep)", rc, nullptr);
    } else if (config_.get_random_mode() == DareSessionSort::SHUFFLE) {
      shuffle_rows(&ids);
    }
  }
  TimerScope build("Build Records");
  const int count = end > start ? end - start : 0;
  const int nf = config_.get_num_fields();
  auto result = std::make_unique<DastResult>(nf, 0, 255, count);
  // An empty page still returns a result, with the field statuses and the total but no rows.
  if (count > 0 && fill_rows(config_, ids, start, end, reverse, result.get()) < 0)
    return ACE_ERROR("result.set_current_suggs(count, array)", -1, nullptr);
  if (result_build_status(result.get()) < 0)
    return ACE_ERROR("result_build_status(result)", -1, nullptr);
  // The whole set's size is the result's total (a page holds part of it); the context size
  // stays the session's.
  result->set_total_suggs(n);
  return result;
}

// --- Results ---------------------------------------------------------------------------------

int DastSession::resort(DastResult* result, const char* keys, bool reverse) {
  // All keys are checked before the rows are touched, so an exception for a bad key leaves the
  // result in its old order.
  const std::vector<std::string> words = split_blanks(keys);
  if (words.empty() || !result) return 0;
  std::vector<ResortKey> order;
  for (std::string key : words) {
    ResortKey k;
    // A '-' flips the direction set by `reverse`: with reverse on, "-name" sorts ascending and
    // "name" descending.
    k.descending = reverse;
    if (key[0] == '-') {
      k.descending = !k.descending;
      key.erase(0, 1);
    } else if (key[0] == '+') {
      key.erase(0, 1);
    }
    if (!key.empty() && key[0] == '#') {
      // The sign is already off, so "-#QUALITY" works too. The key is stored with a null field,
      // which compare_by_keys takes as the suggestion quality.
      if (key == "#QUALITY") {
        order.push_back(k);
        continue;
      }
      if (key == "#contextSort")
        throw AceException("Cannot sort records\n",
                           "Unknown or forbidden sort key '%s' in resort\nRecords cannot be "
                           "sorted by both context and quality\n",
                           key.c_str());
      throw AceException("Cannot sort records\n", "Unknown or forbidden sort key '%s' in resort\n",
                         key.c_str());
    }
    const DareSessionField* f = config_.get_session_field(key.c_str());
    if (!f) throw AceException("Cannot resort\n", "Field '%s' is unknown\n", key.c_str());
    if (!sortable(f))
      throw AceException("Cannot resort\n", "Field '%s' is not sortable\n", key.c_str());
    k.field = f;
    // Suggestions hold their fields by array_id, so this is the position the comparison reads in
    // each record.
    k.position = f->fieldConf.array_id;
    order.push_back(k);
  }
  TimerScope scope("SORT_RECORDS");
  return result->resort_suggs(compare_by_keys, &order);
}

std::unique_ptr<DastResult> DastSession::view(int from, int to) {
  time_analysis_print(0, kTimeMessage, "%s:%d", "view", __LINE__);
  if (!cached_) return nullptr;
  // A view of everything hands over the cached result itself instead of a copy. The cache is empty
  // afterwards, so the next view returns null until a result is cached again; a partial view
  // copies and leaves the cache in place.
  if (from <= 0 && to == -1) {
    ++cached_serial_;
    return std::unique_ptr<DastResult>(std::exchange(cached_, nullptr));
  }
  return std::make_unique<DastResult>(*cached_, std::max(from, 0), to);
}

int DastSession::copy_result(const char* source, const char* target) {
  TimerScope scope("COPY_RESULT_COMMAND");
  time_analysis_print(0, kTimeMessage, "%s", target ? target : "");
  DareSessionField* s = source ? config_.get_session_field(source) : nullptr;
  DareSessionField* t = target ? config_.get_session_field(target) : nullptr;
  if (!s || !t || s == t) return -1;
  stamp();
  // Gives the target the query and mode of the source. If this does not mark it for reprocessing,
  // there is nothing to copy and the call succeeds at once.
  sync_field(t, s->query, s->mode, false);
  if (!(t->run_flags & DareSessionField::kReprocess)) return 0;
  time_analysis_print(0, kTimeMessage, "Releasing Context");
  context_release(t, nullptr);
  // Tested after the target's old context is released. On this -1 the target keeps kReprocess, so
  // it still counts as not evaluated.
  if (!s->global_graph || !t->can_copy_result(s)) return -1;
  time_analysis_print(0, kTimeMessage, "Copying Result");
  TeraScanGraphHandle graph = TeraScanGraphHandle::share(s->global_graph);
  // A mask on the source means its graph was made under a context, so the target takes the graph
  // together with the mask as a local one. Without a mask it becomes the target's global graph and
  // the history is involved.
  if (s->graph_mask.any()) {
    t->set_local_graph(std::move(graph), s->graph_mask);
  } else {
    t->set_global_graph(std::move(graph), &history_);
  }
  // Cleared only once the graph is in place, so the mark never disappears without a result behind
  // it.
  t->run_flags &= ~DareSessionField::kReprocess;
  return 0;
}

int DastSession::persist_result(const char* name) {
  DareSessionField* f = name ? config_.get_session_field(name) : nullptr;
  if (!f) return -1;
  // Takes the field's graph out and puts it back as its global graph. With no graph to detach
  // nothing changes and the call still returns 0; -1 means only that the field is unknown.
  if (TeraScanGraph* g = f->detach_graph()) f->set_global_graph(g, &history_);
  return 0;
}

int DastSession::transform_res(DastResult* result) {
  TimerScope scope("TRANSFORM_RESULT");
  if (!result || !(config_.get_result_type() & kResultStrings) || !result->is_delayed() ||
      result->get_num_suggs() < 1)
    return 0;
  // The fields to transform are the same for each row, so they are picked once: those with a
  // result transform, and those with a display form that also have an evaluated query or a graph.
  std::vector<DareSessionField*> taken;
  for (int i = 0; i < config_.get_num_fields(); ++i) {
    DareSessionField* f = config_.get_session_field(i);
    const bool display = (f->fieldConf.flags & DareSessionFieldConfig::USE_DISPLAY) &&
                         (f->get_dare_field(0)->get_eval_query() || f->global_graph);
    if (f->fieldConf.result_transform || display) taken.push_back(f);
  }
  for (int r = 0; r < result->get_num_suggs(); ++r) {
    DastSuggestion* s = result->get_sugg(r);
    // Rows already done are passed over, so a second call does not transform a text twice.
    if (!s || !s->is_delayed() || !s->get_record()) continue;
    DastRecord* record = s->get_record();
    for (DareSessionField* f : taken) {
      const int k = f->fieldConf.array_id;
      // The text is copied first, because set_string replaces the very field it is read from. A
      // null field is transformed as an empty string.
      const std::string plain = record->get_field(k) ? record->get_field(k) : "";
      // The record's own field k: always taken.
      (void)record->set_string(k, f->result_transform(plain.c_str(), record->arena(), 0, -1));
    }
    s->delayed = 0;
  }
  result->set_delayed(0);
  return 0;
}

int DastSession::fill_teaser(TeraTeaser* teaser, const char* name, bool with_alias,
                             int quality_bound) {
  const DareSessionField* f = name ? config_.get_session_field(name) : nullptr;
  // An unknown field or one without a graph adds nothing and is not an error.
  if (!teaser || !f || !f->global_graph) return 0;
  return teaser->add_graph_matches(f->global_graph, with_alias, quality_bound);
}

// --- Context sort keys -----------------------------------------------------------------------

int DastSession::add_context_sort_key(const char* name, int mode) {
  const char* key = name ? name : "";
  // One leading sign is dropped, because get_row takes the signs off a key before it looks the
  // sorter up.
  if (*key == '-' || *key == '+') ++key;
  std::unique_ptr<ContextSorter> sorter(make_abstraction_sorter(mode));
  // An existing sorter under the same name is destroyed and replaced, so pointers got earlier for
  // it end here, and the returned number of keys does not grow.
  context_sort_keys_[key] = std::move(sorter);
  return static_cast<int>(context_sort_keys_.size());
}

// Returns 1 if there were keys to remove and 0 if there were none. Pointers from
// get_context_sort_key are invalid afterwards.
int DastSession::clear_context_sort_key() {
  if (context_sort_keys_.empty()) return 0;
  context_sort_keys_.clear();
  return 1;
}

// The map keeps ownership of the sorter. Names have to match exactly, without a sign, and an
// unknown name gives null, which get_row takes as no registered sorter.
ContextSorter* DastSession::get_context_sort_key(const char* name) const {
  auto it = context_sort_keys_.find(std::string_view(name ? name : ""));
  return it == context_sort_keys_.end() ? nullptr : it->second.get();
}
