/*
 * Lowers the weighted cost of a flag domain by splitting it into one domain per label and greedily
 * merging pairs of them again. The settings come from a named level, then from traces, or from a
 * saved block. Each pair of live domains sits in a triangular table and starts in a heap ordered
 * by its estimated change in cost. The pair at the top is measured exactly and put back under that
 * value; when it comes up again without a cost increase, it moves to a short sorted lookahead
 * list, whose front is the next merge accepted. An acceptance drops all pairs of the two domains
 * and makes new ones for the merged domain. At the end, save_domains hands the surviving domains
 * to the statistics object.
 */
#include "kernel/dime/flags/dime_flag_optimizer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "kernel/ace/ace_bulk.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/dime/flags/dime_flag_model.h"

// ---- settings ------------------------------------------------------------------------------

namespace {

// The levels and the fields each sets; the others keep their values, so a level after
// NOT_AT_ALL leaves the optimisation off.
struct LevelRow {
  const char* name;
  void (*apply)(FlagOptiConfig* c);
};

// A row's position is the level's number: init indexes the table with BALANCED and with the result
// of parse_enum, so the row order has to agree with the enum's constants.
const LevelRow kLevels[] = {
    {"NOT_AT_ALL", [](FlagOptiConfig* c) { c->enabled = 0; }},
    {"FAVOR_QUALITY", [](FlagOptiConfig* c) { c->pessimism = 25; }},
    {"BALANCED", [](FlagOptiConfig* c) { c->pessimism = 50; }},
    {"FAVOR_SPEED",
     [](FlagOptiConfig* c) {
       c->pessimism = 80;
       c->max_lookahead = 300;
       c->pre_split = 1500;
     }},
    {"STRONGLY_FAVOR_SPEED",
     [](FlagOptiConfig* c) {
       c->pessimism = 100;
       c->max_lookahead = 100;
       c->pre_split = 800;
     }},
};

}  // namespace

// The default level always applies.
FlagOptiConfig::FlagOptiConfig() {
  (void)init(nullptr);
}

int FlagOptiConfig::parse_enum(const char* name) {
  if (!name) return -1;
  for (int i = 0; i < static_cast<int>(sizeof kLevels / sizeof kLevels[0]); ++i)
    if (std::strcmp(kLevels[i].name, name) == 0) return i;
  return -1;
}

// A null or empty level means BALANCED. An unknown name throws before any field is touched. The
// traces are applied last so that they override what the level has set.
int FlagOptiConfig::init(const char* level) {
  int index = !level || !*level ? BALANCED : parse_enum(level);
  if (index < 0)
    throw AceException("Cannot read flags optimization type", "Type '%s' is unknown", level);
  kLevels[index].apply(this);
  apply_traces();
  return 0;
}

void FlagOptiConfig::apply_traces() {
  ACE_TRACE(pessimism_trace, "FLAGS_PESSIMISM");
  ACE_TRACE(lookahead_trace, "FLAGS_MAX_LOOKAHEAD");
  ACE_TRACE(pre_split_trace, "FLAGS_PRE_SPLIT");
  ACE_TRACE(cooc_trace, "FLAGS_COOC_BUCKET");
  ACE_TRACE(random_trace, "FLAGS_RANDOM_BUCKET");
  AceReporter* rep = AceReporter::use_default();
  // The trace holds the percentage plus one, because 0 means that it is not set: 1 gives a
  // pessimism of 0, 26 gives 25.
  if (int32_t v = AceTracer::load(pessimism_trace); v > 0) {
    pessimism = v - 1;
    rep->printf("Flags pessimism is %i%%\n", pessimism);
  }
  if (int32_t v = AceTracer::load(lookahead_trace); v > 0) {
    max_lookahead = v;
    rep->printf(
        "Limiting flags optimization lookahead to at most %i merges until acceptance (soft "
        "boundary)\n",
        max_lookahead);
  }
  if (int32_t v = AceTracer::load(pre_split_trace); v > 0) {
    pre_split = v;
    rep->printf("Pre split threshold for flags optimization is %i\n", pre_split);
  }
  if (AceTracer::load(cooc_trace)) bucket_type = FlagBucket::COOCCURRENCE;
  // Tested after the co-occurrence trace, so RANDOM wins when both are set.
  if (AceTracer::load(random_trace)) bucket_type = FlagBucket::RANDOM;
}

// The order of the fields is the file format and has to match read exactly. The pessimism is not
// part of the block.
int FlagOptiConfig::save(AceFile* file) const {
  if (file->put_magic("FLOPC") < 0) return ACE_ERROR("file->put_magic(FLOPC)", -1, -1);
  file->put_int(enabled);
  file->put_double(combination_weight);
  file->put_double(value_weight);
  file->put_double(global_weight);
  file->put_double(local_weight);
  file->put_double(cooc_weight);
  file->put_int(lookahead_size);
  file->put_int(max_lookahead);
  file->put_int(pre_split);
  file->put_int(bucket_type);
  return 0;
}

// Reads into a copy and assigns it only after every check has passed, so a bad block leaves no
// half-read settings. As the copy starts from the present object, a successful read keeps the
// object's pessimism, which the block does not carry; a failed one resets that too.
int FlagOptiConfig::read(AceFile* file) {
  // What a failed read leaves: the settings of a new object.
  auto fail = [this](const char* what, int code) {
    *this = FlagOptiConfig();
    return ACE_ERROR(what, code, -1);
  };
  FlagOptiConfig in = *this;
  try {
    if (file->get_magic("FLOPC") != 0) return fail("file->get_magic(FLOPC)", -1);
    in.enabled = file->get_int();
    in.combination_weight = file->get_double();
    in.value_weight = file->get_double();
    in.global_weight = file->get_double();
    in.local_weight = file->get_double();
    in.cooc_weight = file->get_double();
    in.lookahead_size = file->get_int();
    in.max_lookahead = file->get_int();
    in.pre_split = file->get_int();
    in.bucket_type = file->get_int();
  } catch (const AceException&) {
    return fail("FLOPC block within the file", -1);
  }
  if (in.enabled != 0 && in.enabled != 1) return fail("FLOPC enabled is 0 or 1", in.enabled);
  // A weight that is not finite would leave the pair heap without an order.
  for (double w :
       {in.combination_weight, in.value_weight, in.global_weight, in.local_weight, in.cooc_weight})
    if (!std::isfinite(w)) return fail("FLOPC weights are finite", -1);
  // The optimizer's constructor reserves this many list entries up front, so the upper limit also
  // bounds that allocation.
  if (in.lookahead_size < 1 || in.lookahead_size > kMaxLookaheadSize)
    return fail("FLOPC lookahead list size in 1 .. 2^20", in.lookahead_size);
  if (in.max_lookahead < 0) return fail("FLOPC maximum lookahead >= 0", in.max_lookahead);
  if (in.pre_split < 0) return fail("FLOPC pre-split threshold >= 0", in.pre_split);
  if (in.bucket_type != FlagBucket::FREQUENCY && in.bucket_type != FlagBucket::COOCCURRENCE &&
      in.bucket_type != FlagBucket::RANDOM)
    return fail("FLOPC bucket type is 1, 2 or 4", in.bucket_type);
  *this = in;
  return 0;
}

// ---- pairs ---------------------------------------------------------------------------------

DomainPair::DomainPair(FlagDomain* first, double first_cost, FlagDomain* second, double second_cost)
    : first(first), first_cost(first_cost), second(second), second_cost(second_cost) {
  // The pair holds its own reference on both domains and gives it back in the destructor, so they
  // stay valid for as long as the pair exists.
  first->add_ref();
  second->add_ref();
}

DomainPair::~DomainPair() {
  FlagDomainEdit::release(merged, bulk);
  first->release();
  second->release();
}

// Equal keys count as less, like the <= tests in PairHeap. The cast relies on the heap holding
// nothing but DomainPair objects.
bool DomainPair::less(const HeapEntry* other) const {
  return key() <= static_cast<const DomainPair*>(other)->key();
}

// Blends a worst and a best case for the merged domain, with the pessimism as the percentage of
// the worst. For 4 and 3 combinations the worst case is the product 12 and the best the larger
// count 4, so a pessimism of 50 counts 8 combinations. Only counts the domains already have are
// used, which makes this cheap enough to do for every pair.
void DomainPair::estimate_fitness(const FlagOptiConfig& config, const CorrMatrix& corr) {
  // Every product of counts in double: cA × cB of two large domains overflows 32 bits.
  const double ca = first->get_num_combinations();
  const double cb = second->get_num_combinations();
  const double va = first->get_num_values();
  const double vb = second->get_num_values();
  const double ga = first->get_longest_global_hitlist();
  const double gb = second->get_longest_global_hitlist();
  const double la = first->get_longest_local_hitlist();
  const double lb = second->get_longest_local_hitlist();
  const int32_t ia = first->get_ID();
  const int32_t ib = second->get_ID();
  double bonus = 0.0;
  // The IDs index the co-occurrence matrix; an ID outside it simply gets no bonus. The bonus is
  // added to the cost, so with a positive weight, labels that occur together look less attractive
  // to merge.
  if (ia != ib && ia >= 0 && ib >= 0 && ia < corr.get_size() && ib < corr.get_size()) {
    int32_t c = corr.get(ia, ib);
    if (c > 0) bonus = config.cooc_weight * c;
  }
  const double pessimistic = config.combination_weight * ca * cb + config.value_weight * (va + vb) +
                             config.global_weight * std::max(ga, gb) +
                             config.local_weight * la * gb;
  const double ra = ga > cb ? ga / cb : 1.0;
  const double rb = gb > ca ? gb / ca : 1.0;
  const double optimistic =
      config.combination_weight * std::max(ca, cb) + config.value_weight * (va + vb) +
      config.global_weight * std::max(ra, rb) + config.local_weight * std::max(la, lb);
  const double p = config.pessimism;
  estimated_cost = bonus + (pessimistic * p + optimistic * (100.0 - p)) / 100.0;
  // Negative means that the merge is expected to save cost, so the smallest key is the best pair.
  estimated_change = estimated_cost - (first_cost + second_cost);
}

// ---- pair heap -----------------------------------------------------------------------------

bool PairHeap::holds(const DomainPair* pair) const {
  // at_ maps a pair's slot to its position in items_, with -1 for a slot not in the heap. Slots
  // are reused after a pair is destroyed, hence the further comparison of the item's slot and of
  // the pair pointer.
  if (pair->slot >= at_.size()) return false;
  const int64_t i = at_[pair->slot];
  return i >= 0 && static_cast<size_t>(i) < items_.size() &&
         items_[static_cast<size_t>(i)].slot == pair->slot && pairs_[pair->slot] == pair;
}

// Pushing a pair that is already held refreshes its key and moves it to its new position instead
// of adding it twice. evaluate depends on this when the estimate gives way to the exact change.
void PairHeap::push(DomainPair* pair) {
  if (holds(pair)) {
    const auto i = static_cast<size_t>(at_[pair->slot]);
    items_[i].key = pair->key();
    reorder(i);
    return;
  }
  if (pair->slot >= at_.size()) {
    // Slots in between are marked as not held: with 3 entries and slot 5, the tables grow to 6 and
    // slots 3 and 4 get -1.
    at_.resize(size_t{pair->slot} + 1, -1);
    pairs_.resize(size_t{pair->slot} + 1, nullptr);
  }
  pairs_[pair->slot] = pair;
  const size_t i = items_.size();
  items_.push_back(Item{pair->key(), pair->slot});
  at_[pair->slot] = static_cast<int64_t>(i);
  // Often the new item is already in order below its parent, and nothing has to move.
  if (i == 0 || items_[(i - 1) / 2].key <= items_[i].key) return;
  rise(i);
}

void PairHeap::erase(DomainPair* pair) {
  if (items_.empty() || !holds(pair)) return;
  const auto i = static_cast<size_t>(at_[pair->slot]);
  at_[pair->slot] = -1;
  const Item last = items_.back();
  items_.pop_back();
  // The erased item was itself the last one, so there is no hole to fill.
  if (i == items_.size()) return;
  place(i, last);
  // The last item may come from another subtree and be smaller than the parent of the hole, so it
  // may have to go up instead of down. With keys 1, 10, 2, 11, 12, 3, 4, erasing 11 puts 4 below
  // 10, and it has to rise.
  reorder(i);
}

void PairHeap::rise(size_t i) {
  // The item is held aside while larger parents move down into the hole, and written once at the
  // end. A parent with an equal key stops the climb.
  const Item item = items_[i];
  while (i > 0) {
    const size_t p = (i - 1) / 2;
    if (items_[p].key <= item.key) break;
    place(i, items_[p]);
    i = p;
  }
  place(i, item);
}

void PairHeap::sink(size_t i) {
  const Item item = items_[i];
  const size_t n = items_.size();
  for (;;) {
    size_t c = 2 * i + 1;
    if (c >= n) break;
    // Takes the smaller child, the left one on a tie. Moving up the larger one would place it
    // above its smaller sibling and break the heap order.
    if (c + 1 < n && !(items_[c].key <= items_[c + 1].key)) ++c;
    if (item.key <= items_[c].key) break;
    place(i, items_[c]);
    i = c;
  }
  place(i, item);
}

void PairHeap::reorder(size_t i) {
  if (i > 0 && !(items_[(i - 1) / 2].key <= items_[i].key))
    rise(i);
  else
    sink(i);
}

// ---- optimiser -----------------------------------------------------------------------------

FlagOptimizer::FlagOptimizer(const FlagOptiConfig* config) : config_(config) {
  // The config is kept by pointer, so it has to outlive the optimizer. The minimum of 1 keeps a
  // negative size from turning into a huge unsigned one.
  lookahead_.reserve(static_cast<size_t>(std::max(config->lookahead_size, 1)));
}

FlagOptimizer::~FlagOptimizer() {
  // The caller's bulk may be gone already: nothing is handed back to it from here.
  for (auto& row : pairs_)
    for (DomainPair* p : row)
      if (p) {
        p->bulk = nullptr;
        destroy_pair(p);
      }
  // Entries that save_domains handed over are null by now, so only domains still owned here are
  // released.
  for (FlagDomain* d : domains_)
    if (d) d->release();
}

// The same weighted sum that evaluate forms for a merged domain, so that the difference between
// them is a true change in cost. The domain's hit lists have to be computed before.
double FlagOptimizer::cost(FlagDomain* d) const {
  return config_->combination_weight * d->get_num_combinations() +
         config_->value_weight * d->get_num_values() +
         config_->global_weight * d->get_longest_global_hitlist() +
         config_->local_weight * d->get_longest_local_hitlist();
}

std::vector<FlagDomain*> FlagOptimizer::live_domains() const {
  std::vector<FlagDomain*> out;
  for (FlagDomain* d : domains_)
    if (d) out.push_back(d);
  return out;
}

void FlagOptimizer::collect_statistics(FlagDomain* domain, AceReporter* reporter) {
  TimerScope section("COLLECTING_STATISTICS");
  int32_t labels = 0;
  int32_t values = 0;
  domain->assign_ids(&labels, &values, &combinations_);
  AceReporter::of(reporter)->printf(
      "Statistics for domain '%s': num labels = %i, num values = %i, num combinations = %i\n",
      domain->get_name(), labels, values, combinations_);
  // Starts from an empty matrix, so a repeated call does not add to old counts. It can be sized
  // only after assign_ids has counted the labels.
  corr_ = CorrMatrix();
  corr_.size(labels);
  domain->fill_correlation(&corr_);
}

int FlagOptimizer::print_corr(AceReporter* reporter, const char* directory) const {
  AceReporter* rep = AceReporter::of(reporter);
  std::string path = directory ? std::string(directory) + "/labels.csv" : "labels.csv";
  // Never through a link, never blocking on a pipe, and readable by the owner only.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) {
    rep->printf("Cannot write the label co-occurrence to '%s': %s\n", path.c_str(),
                std::strerror(errno));
    return -1;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    rep->printf("Cannot write the label co-occurrence to '%s': not a regular file\n", path.c_str());
    return -1;
  }
  std::string text;
  for (int32_t i = 0; i < corr_.get_size(); ++i) {
    // Only the lower triangle is written, with X on the diagonal: row 0 is just X, row 2 holds its
    // counts with labels 0 and 1 and then X.
    for (int32_t j = 0; j < i; ++j) text += std::to_string(corr_.get(i, j)) + '\t';
    text += "X\n";
  }
  // The old content is cut only now that the file is known to be a regular one, which is why open
  // was not asked to truncate. The mode given to open applies only to a file it creates; fchmod
  // covers an existing one.
  bool ok = ::fchmod(fd, 0600) == 0 && ::ftruncate(fd, 0) == 0;
  for (size_t done = 0; ok && done < text.size();) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    // An interrupted write has written nothing and is repeated; a short one moves done forward and
    // the loop writes the rest.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      ok = false;
    else
      done += static_cast<size_t>(n);
  }
  // Kept because close and unlink may overwrite errno before the message is printed.
  int saved = errno;
  if (::close(fd) != 0) ok = false;
  if (!ok) {
    // A part of the matrix is not left behind as if it were all of it.
    ::unlink(path.c_str());
    rep->printf("Cannot write the label co-occurrence to '%s': %s\n", path.c_str(),
                std::strerror(saved));
    return -1;
  }
  return 0;
}

// A slot number is the chunk's index in the high bits and the block's index in the low kChunkBits.
// If a chunk had 1024 blocks, slot 2053 would be block 5 of chunk 2. Growing the vector moves only
// the pointers to the chunks, so the addresses of existing pairs stay valid.
uint32_t FlagOptimizer::take_pair_block(void** block) {
  if (free_pairs_.empty()) {
    const auto first = static_cast<uint32_t>(pair_chunks_.size() << kChunkBits);
    pair_chunks_.push_back(std::make_unique<PairBlock[]>(size_t{1} << kChunkBits));
    // Taken from the back: the chunk's blocks in address order.
    for (uint32_t k = 1u << kChunkBits; k-- > 0;) free_pairs_.push_back(first + k);
  }
  const uint32_t slot = free_pairs_.back();
  free_pairs_.pop_back();
  *block = pair_chunks_[slot >> kChunkBits].get() + (slot & ((1u << kChunkBits) - 1));
  return slot;
}

void FlagOptimizer::destroy_pair(DomainPair* pair) {
  // Read first, because the object may not be touched after its destructor has run. The memory
  // stays in its chunk for the next pair.
  const uint32_t slot = pair->slot;
  pair->~DomainPair();
  free_pairs_.push_back(slot);
}

// Needs i > j, since row i of the table has just i entries, and both domains live with their costs
// up to date.
DomainPair* FlagOptimizer::make_pair(int32_t i, int32_t j) {
  void* block = nullptr;
  const uint32_t slot = take_pair_block(&block);
  auto* p =
      new (block) DomainPair(domains_[static_cast<size_t>(i)], costs_[static_cast<size_t>(i)],
                             domains_[static_cast<size_t>(j)], costs_[static_cast<size_t>(j)]);
  p->bulk = bulk_;
  // The heap finds a pair by its slot and orders it by its estimate, so both have to be set before
  // the push.
  p->slot = slot;
  p->estimate_fitness(*config_, corr_);
  pair_at(i, j) = p;
  heap_.push(p);
  return p;
}

namespace {

void print_domain_line(AceReporter* rep, const FlagOptiConfig& c, int32_t n_c, int32_t n_v,
                       int32_t g, int32_t l) {
  rep->printf(
      "Num_combis=%i, Num_values=%i, longest_global_hit=%i, longest_local_hit=%i, weighted: "
      "%.1f, %.1f, %.1f, %.1f\n",
      n_c, n_v, g, l, c.combination_weight * n_c, c.value_weight * n_v, c.global_weight * g,
      c.local_weight * l);
}

}  // namespace

void FlagOptimizer::evaluate(DomainPair* t, AceReporter* rep) {
  ACE_TRACE(verbose, "VERBOSE_FLAG_OPTIMIZATION");
  ACE_TRACE(change_trace, "FLAGS_MERGE_FITNESS_CHANGE");
  // A domain's ID is also its index in domains_, costs_ and records_; the whole optimizer relies
  // on this.
  const DomainRecords& first = records_[static_cast<size_t>(t->first->get_ID())];
  const DomainRecords& second = records_[static_cast<size_t>(t->second->get_ID())];
  // The exact cost is counted from both record indexes; the merged domain itself is built only
  // for the pair that is accepted.
  const MergeMeasure m = FlagDomainEdit::measure_merge(first, second, &scratch_);
  const int32_t values = t->first->get_num_values() + t->second->get_num_values();
  t->exact_cost = config_->combination_weight * m.combinations + config_->value_weight * values +
                  config_->global_weight * m.longest_global +
                  config_->local_weight * m.longest_local;
  t->exact_change = t->exact_cost - (t->first_cost + t->second_cost);
  t->evaluated = 1;
  // Kept so that accept_cluster can pass it on to the merge.
  t->measured = m;
  // Counts measured pairs, not accepted ones; optimize_clustering compares it with max_lookahead.
  ++since_acceptance_;
  ++total_merges_;
  if (AceTracer::load(verbose)) {
    rep->printf("Combined domain %s|%s (%s concatenated %s)\n", t->first->get_name(),
                t->second->get_name(), t->first->get_name(), t->second->get_name());
    rep->printf("Fitness of first domain: %.1f\n", t->first_cost);
    print_domain_line(rep, *config_, t->first->get_num_combinations(), t->first->get_num_values(),
                      t->first->get_longest_global_hitlist(),
                      t->first->get_longest_local_hitlist());
    rep->printf("Fitness of second domain: %.1f\n", t->second_cost);
    print_domain_line(rep, *config_, t->second->get_num_combinations(), t->second->get_num_values(),
                      t->second->get_longest_global_hitlist(),
                      t->second->get_longest_local_hitlist());
    rep->printf("Fitness of merged domain: %.1f (improves by %.1f)\n", t->exact_cost,
                t->exact_change);
    print_domain_line(rep, *config_, m.combinations, values, m.longest_global, m.longest_local);
  }
  if (AceTracer::load(change_trace))
    rep->printf("Estimated change %.0f, exact change: %.0f\n", t->estimated_change,
                t->exact_change);
  heap_.push(t);  // its key is now the exact change
}

// Keeps the list sorted by rising change, so its front is the best merge found so far and, among
// equals, the one that came first.
void FlagOptimizer::insert_lookahead(DomainPair* pair) {
  // After every pair of an equal key.
  auto at = std::upper_bound(
      lookahead_.begin(), lookahead_.end(), pair,
      [](const DomainPair* x, const DomainPair* y) { return x->key() < y->key(); });
  lookahead_.insert(at, pair);
}

void FlagOptimizer::delete_pair(DomainPair* pair) {
  heap_.erase(pair);  // nothing to do for a pair in no heap
  destroy_pair(pair);
}

namespace {

// A pair about to be deleted: its two cache lines fetched while earlier ones go.
void prefetch_pair(const DomainPair* p) {
  if (!p) return;
  __builtin_prefetch(p);
  __builtin_prefetch(reinterpret_cast<const char*>(p) + 64);
}

}  // namespace

// Empties the row and the column of both domains, then gives up the domains themselves. The pair
// (i, j) goes in the first round, and the second finds its entry null. No pair of either domain
// may still be in the lookahead list, which would be left with a dangling pointer.
void FlagOptimizer::remove_pairs(int32_t i, int32_t j) {
  // The pairs lie scattered: a miss each, unless fetched some steps ahead (and a column's
  // table slots a few steps before that).
  constexpr int32_t kAhead = 8;
  for (int32_t id : {i, j}) {
    for (int32_t k = 0; k < id; ++k) {
      if (k + kAhead < id) prefetch_pair(pair_at(id, k + kAhead));
      DomainPair*& p = pair_at(id, k);
      if (p) delete_pair(p);
      p = nullptr;
    }
    for (int32_t k = id + 1; k < n_; ++k) {
      if (k + 2 * kAhead < n_) __builtin_prefetch(&pair_at(k + 2 * kAhead, id));
      if (k + kAhead < n_) prefetch_pair(pair_at(k + kAhead, id));
      DomainPair*& p = pair_at(k, id);
      if (p) delete_pair(p);
      p = nullptr;
    }
  }
  for (int32_t id : {i, j}) {
    FlagDomainEdit::release(domains_[static_cast<size_t>(id)], bulk_);
    domains_[static_cast<size_t>(id)] = nullptr;
    records_[static_cast<size_t>(id)] = DomainRecords();
  }
  const int32_t hi = std::max(i, j);
  const int32_t lo = std::min(i, j);
  for (int32_t k = 0; k < corr_.get_size(); ++k) {
    if (k == i || k == j) continue;
    // Read before either row is written, as hi and lo are i and j themselves. For counts 7 and 3
    // with label k, the higher ID goes on with 3 and the lower one with 0.
    int32_t v = std::min(corr_.get(i, k), corr_.get(j, k));
    corr_.set(hi, k, v);
    corr_.set(lo, k, 0);
  }
  if (hi < corr_.get_size()) {
    corr_.set_count(hi, std::min(corr_.count(i), corr_.count(j)));
    corr_.set_count(lo, 0.0);
  }
}

void FlagOptimizer::create_new_pairs(int32_t id) {
  for (int32_t k = 0; k < n_; ++k) {
    if (k == id || !domains_[static_cast<size_t>(k)]) continue;
    if (k < id)
      make_pair(id, k);
    else
      make_pair(k, id);
  }
}

void FlagOptimizer::accept_cluster(AceReporter* rep) {
  ACE_TRACE(print_opt, "PRINT_FLAGS_OPTIMIZATION");
  ACE_TRACE(print_change, "PRINT_FLAGS_FITNESS_CHANGE");
  if (lookahead_.empty()) return;
  DomainPair* best = lookahead_.front();
  // The other candidates return to the heap with their exact change, so they need no second
  // measurement. The list has to be empty before remove_pairs, which may destroy some of them.
  for (size_t k = 1; k < lookahead_.size(); ++k) heap_.push(lookahead_[k]);
  lookahead_.clear();
  --live_;
  const int32_t i = best->first->get_ID();
  const int32_t j = best->second->get_ID();
  DomainRecords merged_records;
  if (!best->merged)
    best->merged =
        FlagDomainEdit::merge(best->first, records_[static_cast<size_t>(i)], best->second,
                              records_[static_cast<size_t>(j)], bulk_, &merged_records,
                              best->evaluated ? &best->measured : nullptr);
  else
    merged_records = DomainRecords::of(best->merged);
  FlagDomain* merged = best->merged;
  // This reference is for domains_. The pair gives up its own when remove_pairs destroys it.
  merged->add_ref();
  const double key = best->key();
  if (AceTracer::load(print_opt))
    rep->printf(
        "Accepting cluster combination '%s' (combination of '%s' and '%s') with fitness change "
        "of %5.0f\n",
        merged->get_name(), best->first->get_name(), best->second->get_name(), key);
  if (AceTracer::load(print_change))
    rep->printf("After %3i lookahead merges accepting fitness change %5.0f\n", since_acceptance_,
                key);
  since_acceptance_ = 0;
  // Destroys best as well, so its key, names and merged domain have all been read above.
  remove_pairs(i, j);
  // This has to be one of the two indexes just emptied, or a live domain would be overwritten. The
  // domain and its cost must be in place before create_new_pairs, since make_pair reads both.
  const int32_t id = merged->get_ID();
  domains_[static_cast<size_t>(id)] = merged;
  costs_[static_cast<size_t>(id)] = cost(merged);
  records_[static_cast<size_t>(id)] = std::move(merged_records);
  create_new_pairs(id);
  rep->pset(n_ - live_, "");
}

// Runs the complete optimization and leaves the result in domains_, where live_domains and
// save_domains find it. The enabled setting is not looked at here, so that decision lies with the
// caller.
void FlagOptimizer::optimize_clustering(FlagDomain* domain, AceBulk* bulk, AceReporter* reporter) {
  ACE_TRACE(verbose, "VERBOSE_FLAG_OPTIMIZATION");
  AceReporter* rep = AceReporter::of(reporter);
  bulk_ = bulk;
  const int32_t n = domain->get_label_count();
  // Statistics collected earlier are reused if the matrix has one row per label. Only the size is
  // compared, so they have to come from this same domain.
  if (corr_.get_size() != n) collect_statistics(domain, nullptr);
  // Parts from the bucketing come with their hit lists counted by the fold.
  if (!domain->hitlists_current()) FlagDomainEdit::compute_hitlists(domain);
  original_cost_ = cost(domain);

  rep->psect(20, "Preparing Optimization");
  rep->psect(50, "Splitting domain");
  // The names of the new domains live as long as their record lists: past the optimiser.
  FlagDomain** subs = domain->create_sub_domains(&bulk->arena, bulk, rep);
  rep->pstop("Splitting domain");
  n_ = n;
  domains_.assign(static_cast<size_t>(n_), nullptr);
  costs_.assign(static_cast<size_t>(n_), 0.0);
  records_.assign(static_cast<size_t>(n_), DomainRecords());
  for (int32_t k = 0; k < n_; ++k) {
    FlagDomain* d = subs[k];
    // Label ids from the statistics: domain i is the domain of label i.
    if (d->get_ID() < 0 || d->get_ID() >= n_ || domains_[static_cast<size_t>(d->get_ID())])
      d->set_ID(k);
    const auto at = static_cast<size_t>(d->get_ID());
    domains_[at] = d;
    costs_[at] = cost(d);
    records_[at] = DomainRecords::of(d);
  }
  // Row i holds the pairs with every lower index, so each pair has one place: 4 domains give rows
  // of 0, 1, 2 and 3 entries, 6 pairs in all.
  pairs_.assign(static_cast<size_t>(n_), {});
  for (int32_t i = 0; i < n_; ++i)
    pairs_[static_cast<size_t>(i)].assign(static_cast<size_t>(i), nullptr);
  rep->psect(100, "Pairing");
  rep->pscale(n_ > 1 ? n_ - 1 : 0, "");
  for (int32_t i = 1; i < n_; ++i) {
    for (int32_t j = 0; j < i; ++j) make_pair(i, j);
    rep->pstep(1, "");
  }
  rep->pstop("Pairing");
  rep->pstop("Preparing Optimization");

  rep->psect(100, "Optimizing");
  rep->pscale(n_, "");
  live_ = n_;
  total_merges_ = 0;
  do {
    since_acceptance_ = 0;
    while (heap_.size() > 0) {
      DomainPair* t = heap_.top();
      // Taken before evaluate raises the counter: with a limit of 300, the 301st measurement is
      // the first to see 300 and ask for an acceptance.
      const int32_t m = since_acceptance_;
      // An evaluated pair at the top has an exact change no larger than any other key in the heap,
      // estimates included, so it is worth keeping as a candidate.
      if (t->evaluated) {
        heap_.erase(t);
        if (t->exact_change <= 0) {
          insert_lookahead(t);
          if (static_cast<int32_t>(lookahead_.size()) >= config_->lookahead_size ||
              m >= config_->max_lookahead)
            accept_cluster(rep);
        }
        // A positive change leaves the pair in the table only, until one of its domains goes.
        continue;
      }
      evaluate(t, rep);
      // The limit is soft: with an empty lookahead list nothing is accepted and the counter runs
      // on, until a pair without a cost increase turns up.
      if (m >= config_->max_lookahead) accept_cluster(rep);
    }
    // The heap is used up, but candidates may remain. Accepting one refills the heap with the
    // others and the new pairs, and the outer loop goes on; with none left it ends. Each
    // acceptance leaves one domain fewer, so this comes to an end.
    accept_cluster(rep);
  } while (heap_.size() > 0);
  rep->printf("Merged domains %i times during optimization of %i domains\n", total_merges_, n_);

  double sum = 0.0;
  for (FlagDomain* d : domains_) {
    if (!d) continue;
    double c = cost(d);
    if (AceTracer::load(verbose)) rep->printf("SubDomain fitness: %.0f\n", c);
    sum += c;
  }
  optimized_cost_ = sum;
  rep->pstop("Optimizing");
  rep->printf("Improved total fitness by %.0f (Original fitness: %.0f, optimized fitness: %.0f)\n",
              original_cost_ - sum, original_cost_, sum);
}

// Hands the live domains over to stats and clears their entries here, so the destructor does not
// release them too. The result is the number of names tried, not of domains saved: if only #0 is
// taken, a single domain becomes #1 and 2 is returned.
int FlagOptimizer::save_domains(FlagStats* stats) {
  int tried = 0;
  int counter = 0;
  char key[64];
  for (FlagDomain*& d : domains_) {
    if (!d) continue;
    d->autogenerated = 1;
    // Ordered before its labels change their domain field: the intake's hashes read it.
    d->order_combinations();
    // The labels name the domain that now holds them; the domain they named before (the split
    // default domain or a bucket) is removed by the caller.
    d->for_each_label([d](FlagLabel* l) {
      l->set_domain(d);
      return 0;
    });
    do {
      // The counter runs on across domains, so a name that was used or found taken is not tried
      // again.
      std::snprintf(key, sizeof key, "Autogenerated Domain #%i", counter++);
      ++tried;
    } while (stats->has_domain(key));
    stats->domains.insert(key)->value = d;
    d = nullptr;
  }
  records_.clear();
  stats->forget_cached();
  return tried;
}
