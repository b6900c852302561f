#include "testing/instant_torture.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <random>
#include <unordered_map>

#include "kernel/tera/result/tera_result.h"
#include "testing/child_process.h"

namespace torture {
namespace {

// Record numbers run from 1; a writer that reaches the end stops by itself.
constexpr uint32_t kMaxRecords = 60000;
// Words: 15 bits spread over five letters of eight, then a suffix of 0-2 letters outside them.
constexpr uint32_t kWordSpace = 1u << 15;

// The page that every process of a run shares: what is acknowledged, when to stop, the first
// fault.
struct Page {
  std::atomic<uint32_t> acked;
  std::atomic<uint32_t> limit;  // the last record the running writer may add
  std::atomic<uint32_t> stop;
  std::atomic<uint32_t> faulted;
  std::atomic<uint64_t> appends;
  std::atomic<uint64_t> reader_checks;
  char fault[1024];
};

std::string word_text(uint32_t v) {
  uint32_t x = (v * 7919u) % kWordSpace;
  std::string w;
  for (int k = 0; k < 5; ++k, x >>= 3) w += static_cast<char>('a' + (x & 7));
  static const char* const kSuffix[3] = {"", "x", "yz"};
  return w + kSuffix[(v / kWordSpace + v) % 3];
}

// The records of a run: the word of each, the records of each word, and the texts.
struct Plan {
  std::vector<uint32_t> word;                  // by record; [0] unused
  std::vector<uint32_t> known;                 // by record: words used up to it
  std::vector<std::vector<uint32_t>> records;  // by word, ascending
  std::vector<std::string> text;               // by word
  std::unordered_map<std::string, uint32_t> by_text;

  Plan(uint32_t seed, uint32_t vocabulary) : word(kMaxRecords + 1, 0), known(kMaxRecords + 1, 0) {
    std::mt19937 rng(seed);
    uint32_t fresh = 0;
    vocabulary = std::min(vocabulary, kWordSpace);
    for (uint32_t k = 1; k <= kMaxRecords; ++k) {
      // Half the records bring a new word while there are new words; the others repeat one.
      uint32_t v = (fresh < vocabulary && (fresh == 0 || rng() % 2 == 0)) ? fresh++ : rng() % fresh;
      word[k] = v;
      known[k] = fresh;
    }
    records.resize(fresh);
    for (uint32_t k = 1; k <= kMaxRecords; ++k) records[word[k]].push_back(k);
    for (uint32_t v = 0; v < fresh; ++v) {
      text.push_back(word_text(v));
      by_text.emplace(text.back(), v);
    }
  }
};

const Plan& plan_for(uint32_t seed, uint32_t vocabulary) {
  static std::unique_ptr<Plan> plan;
  static uint32_t made_seed = 0, made_vocabulary = 0;
  if (!plan || made_seed != seed || made_vocabulary != vocabulary) {
    plan = std::make_unique<Plan>(seed, vocabulary);
    made_seed = seed;
    made_vocabulary = vocabulary;
  }
  return *plan;
}

void note(Page* page, const std::string& what) {
  uint32_t expected = 0;
  if (!page->faulted.compare_exchange_strong(expected, 1)) return;
  std::snprintf(page->fault, sizeof page->fault, "%s", what.c_str());
}

std::string ids_text(const std::vector<uint32_t>& ids) {
  std::string s;
  for (uint32_t id : ids) s += " " + std::to_string(id);
  return s.empty() ? " (none)" : s;
}

// The id of record k: not the record number, as no caller's ids are.
uint32_t id_of(uint32_t k) {
  return 1000 + 7 * k;
}

// Checks lookups of one activated record against what was acknowledged before it (`before`)
// and after it (`after`, so the `ahead` records after it may be in flight).
class Checker {
 public:
  Checker(const Plan& plan, uint32_t before, uint32_t after, uint32_t ahead)
      : plan_(plan), before_(before), after_(after), ahead_(ahead) {}

  // "" when a candidate is sound: the text of a word given by then, each id once, every id
  // acknowledged for it and none it was never given.
  std::string candidate(const Found& f) const {
    auto it = plan_.by_text.find(f.text);
    if (it == plan_.by_text.end()) return "candidate '" + f.text + "' is no word of the run";
    const std::vector<uint32_t>& recs = plan_.records[it->second];
    if (recs.empty() || recs[0] > after_ + ahead_)
      return "'" + f.text + "' found before its first record " +
             std::to_string(recs.empty() ? 0 : recs[0]) + " (acknowledged " +
             std::to_string(after_) + ")";
    std::vector<uint32_t> sorted = f.ids;
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
      return "'" + f.text + "' lists an id twice:" + ids_text(f.ids);
    std::vector<uint32_t> must, may;
    for (uint32_t k : recs) {
      if (k <= before_) must.push_back(id_of(k));
      if (k <= after_ + ahead_) may.push_back(id_of(k));
    }
    for (uint32_t id : must)
      if (!std::binary_search(sorted.begin(), sorted.end(), id))
        return "'" + f.text + "' lacks acknowledged id " + std::to_string(id) + ", has" +
               ids_text(f.ids);
    for (uint32_t id : sorted)
      if (!std::binary_search(may.begin(), may.end(), id))
        return "'" + f.text + "' carries id " + std::to_string(id) + " it was never given";
    return "";
  }

  // Exact lookup of word v.
  std::string exact(Subject* s, uint32_t v) const {
    const std::string& w = plan_.text[v];
    std::vector<Found> got;
    if (!s->exact(w, &got)) return "exact('" + w + "') failed";
    const std::vector<uint32_t>& recs = plan_.records[v];
    bool acknowledged = !recs.empty() && recs[0] <= before_;
    if (got.size() > 1)
      return "exact('" + w + "') gives " + std::to_string(got.size()) + " candidates";
    if (got.empty())
      return acknowledged
                 ? "exact('" + w + "') misses acknowledged record " + std::to_string(recs[0])
                 : "";
    if (got[0].text != w) return "exact('" + w + "') gives '" + got[0].text + "'";
    if (got[0].ids.empty()) return "exact('" + w + "') gives no ids";
    return candidate(got[0]);
  }

  std::string approximate(Subject* s, uint32_t v) const {
    const std::string& w = plan_.text[v];
    std::vector<Found> got;
    if (!s->approximate(w, &got)) return "approximate('" + w + "') failed";
    bool self = false;
    for (const Found& f : got) {
      std::string why = candidate(f);
      if (!why.empty()) return "approximate('" + w + "'): " + why;
      if (f.ids.empty()) return "approximate('" + w + "'): '" + f.text + "' without ids";
      self = self || f.text == w;
    }
    const std::vector<uint32_t>& recs = plan_.records[v];
    if (!self && !recs.empty() && recs[0] <= before_)
      return "approximate('" + w + "') misses the word itself";
    return "";
  }

 private:
  const Plan& plan_;
  uint32_t before_, after_, ahead_;
};

int reader(Page* page, const Plan& plan, const std::string& base, const Factory& make,
           uint32_t seed, uint32_t ahead) {
  std::unique_ptr<Subject> s = make();
  if (!s->open(base, false)) {
    note(page, "a reader could not open the index");
    return 2;
  }
  std::mt19937 rng(seed);
  while (page->stop.load(std::memory_order_acquire) == 0) {
    uint32_t before = page->acked.load(std::memory_order_acquire);
    if (!s->activate()) {
      note(page, "a reader could not activate a record");
      return 3;
    }
    uint32_t after = page->acked.load(std::memory_order_acquire);
    Checker check(plan, before, after, ahead);
    std::string why;
    uint32_t known = plan.known[std::min(after + ahead, kMaxRecords)];
    // The newest acknowledged record, some older ones, words not given yet, one approximate.
    if (before > 0) why = check.exact(s.get(), plan.word[before]);
    for (int k = 0; k < 6 && why.empty() && before > 0; ++k)
      why = check.exact(s.get(), plan.word[1 + rng() % before]);
    for (uint32_t v = known; v < known + 3 && v < plan.text.size() && why.empty(); ++v)
      why = check.exact(s.get(), v);
    if (why.empty() && before > 0) why = check.approximate(s.get(), plan.word[1 + rng() % before]);
    s->release();
    if (!why.empty()) {
      note(page, "reader: " + why);
      return 4;
    }
    page->reader_checks.fetch_add(1);
  }
  return 0;
}

void sleep_us(uint32_t us);

int writer(Page* page, const Plan& plan, const std::string& base, const Factory& make,
           uint32_t resubmit) {
  std::unique_ptr<Subject> s = make();
  if (!s->open(base, false) || !s->lock_writer()) {
    note(page, "a writer could not open the index");
    return 2;
  }
  // As a writer that re-sends after a crash without knowing what was stored: the records around
  // the last acknowledged one, the newest first, some of them never stored before.
  const uint32_t from = page->acked.load();
  for (uint32_t k = std::min(kMaxRecords, from + resubmit); k >= 1 && k + resubmit > from; --k) {
    page->appends.fetch_add(1);
    if (!s->append(id_of(k), plan.text[plan.word[k]]) || !s->publish()) {
      note(page, "append of record " + std::to_string(k) + " sent again refused");
      return 3;
    }
  }
  for (uint32_t k = from + 1; k <= kMaxRecords; ++k) {
    if (page->stop.load(std::memory_order_acquire)) return 0;
    // Past its limit the writer waits for its kill, so that every writer is killed however
    // long the killer waits for the processor beside it.
    while (k > page->limit.load(std::memory_order_acquire)) {
      if (page->stop.load(std::memory_order_acquire)) return 0;
      sleep_us(100);
    }
    page->appends.fetch_add(1);
    if (!s->append(id_of(k), plan.text[plan.word[k]])) {
      note(page, "append of record " + std::to_string(k) + " ('" + plan.text[plan.word[k]] +
                     "', id " + std::to_string(id_of(k)) + ") refused");
      return 3;
    }
    if (!s->publish()) {
      note(page, "publish after record " + std::to_string(k) + " refused");
      return 3;
    }
    page->acked.store(k, std::memory_order_release);
  }
  return 0;
}

std::string full_check(const Plan& plan, const std::string& base, const Factory& make,
                       uint32_t acked, std::mt19937* rng, uint32_t approximate, uint32_t ahead) {
  std::unique_ptr<Subject> s = make();
  if (!s->open(base, false)) return "the checker could not open the index";
  if (!s->activate()) return "the checker could not activate the record";
  Checker check(plan, acked, acked, ahead);
  std::string why;
  uint32_t known = plan.known[std::min(acked + ahead, kMaxRecords)];
  for (uint32_t v = 0; v < known + 3 && v < plan.text.size() && why.empty(); ++v)
    why = check.exact(s.get(), v);
  for (uint32_t k = 0; k < approximate && why.empty() && acked > 0; ++k)
    why = check.approximate(s.get(), plan.word[1 + (*rng)() % acked]);
  s->release();
  return why;
}

void sleep_us(uint32_t us) {
  timespec t{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
  while (nanosleep(&t, &t) != 0) {
  }
}

}  // namespace

std::vector<Found> found_of(const TeraResult& result) {
  std::vector<Found> out;
  for (const TeraCandGroup& g : result.group_list())
    for (const TeraCand& c : g) {
      const uint32_t* v = nullptr;
      int n = c.get(&v);
      Found f{c.shown_string(), {}};
      if (v && n > 0) f.ids.assign(v, v + n);
      out.push_back(std::move(f));
    }
  return out;
}

Run run(const std::string& base, const Options& options, const Factory& make) {
  Run out;
  const Plan& plan = plan_for(options.seed, options.vocabulary);
  {
    std::unique_ptr<Subject> creator = make();
    if (!creator->open(base, true)) {
      out.fault = "the index could not be created";
      return out;
    }
  }
  void* shared =
      mmap(nullptr, sizeof(Page), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) {
    out.fault = "no shared page";
    return out;
  }
  Page* page = new (shared) Page();
  std::vector<std::unique_ptr<ChildProcess>> readers;
  for (int r = 0; r < options.readers; ++r)
    readers.push_back(std::make_unique<ChildProcess>([&, r](ChildProcess&) {
      return reader(page, plan, base, make, options.seed * 31 + static_cast<uint32_t>(r),
                    1 + options.resubmit);
    }));
  std::mt19937 rng(options.seed);
  std::string fault;
  for (int kill = 0; kill < options.kills && fault.empty(); ++kill) {
    const auto acked_before = page->acked.load();
    // At most twice its share of what is left, and never the last record while kills remain.
    const uint32_t left_before = kMaxRecords - std::min(acked_before, kMaxRecords);
    const uint32_t kills_left = static_cast<uint32_t>(options.kills - kill + 1);
    page->limit.store(
        acked_before + 1 >= kMaxRecords
            ? kMaxRecords
            : std::min(kMaxRecords - 1, acked_before + std::max(2u, 2 * left_before / kills_left)),
        std::memory_order_release);
    ChildProcess w([&](ChildProcess&) { return writer(page, plan, base, make, options.resubmit); });
    // The kill moment counts from the writer's first acknowledged record, however long a busy
    // machine takes to start it, so every writer adds records; the writer's end (whose code is
    // judged below) and a hang guard of 300 s end the wait too.
    for (int waited = 0; waited < 600000 && page->acked.load() == acked_before &&
                         page->acked.load() < kMaxRecords && !page->faulted.load() && !w.finished();
         ++waited)
      sleep_us(500);
    uint32_t span =
        options.max_run_us > options.min_run_us ? options.max_run_us - options.min_run_us : 1;
    // The kill comes at a random moment, but before this writer takes its share of what is left,
    // so that a fast build leaves records for every later kill.
    const uint32_t left = kMaxRecords - std::min(page->acked.load(), kMaxRecords);
    const uint32_t share = page->acked.load() + std::max(1u, left / kills_left);
    for (uint32_t slept = 0, until = options.min_run_us + rng() % span;
         slept < until && page->acked.load() < share && !page->faulted.load(); slept += 100)
      sleep_us(100);
    int rc = w.kill();
    if (rc == 128 + 9) {
      ++out.kills;
    } else if (rc != 0 || page->acked.load() < kMaxRecords) {
      fault = "writer " + std::to_string(kill) + " ended by itself with " + std::to_string(rc);
    }
    if (page->faulted.load()) break;
    if (fault.empty())
      fault = full_check(plan, base, make, page->acked.load(), &rng, options.approximate_checks,
                         1 + options.resubmit);
    if (!fault.empty()) fault = "after kill " + std::to_string(kill + 1) + ": " + fault;
  }
  page->stop.store(1, std::memory_order_release);
  for (auto& r : readers) r->wait();
  if (page->faulted.load()) fault = page->fault + (fault.empty() ? "" : " / " + fault);
  out.fault = fault;
  out.acknowledged = page->acked.load();
  out.appends = page->appends.load();
  out.reader_checks = page->reader_checks.load();
  page->~Page();
  munmap(shared, sizeof(Page));
  return out;
}

void expect_survives(const std::string& base, uint32_t seed, const Factory& make,
                     uint32_t resubmit) {
  Options options;
  options.seed = seed;
  options.resubmit = resubmit;
  Run r = run(base, options, make);
  EXPECT_EQ(r.fault, "");
  EXPECT_GE(r.kills, 10);
  EXPECT_GT(r.acknowledged, 20u);
  EXPECT_GT(r.reader_checks, 0u);
  ::testing::Test::RecordProperty("kills", r.kills);
  ::testing::Test::RecordProperty("appends", static_cast<int>(r.appends));
}

}  // namespace torture
