// A typed record search: a seeded file of customer records (customer number, date of birth,
// postcode with leading zeros, street, status flags) made from the installed word lists goes
// into a record base with one method per type: DIRECT, DATE (day and month also searched
// switched), POSTCODE, STREET and FLAGS. The base is saved, mapped back and answers misspelt
// records: each of date, postcode, street and flags is recalled in its own field, and one walk
// over the hit lists of all four fields' candidates keeps the records that match in all.
//
//   typed_record_search [records]      (default 20000; 1000000 for the full size)

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "bench/typed_records.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kQueries = 6;
constexpr size_t kShown = 3;

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace typed_records;
  AceReporter* out = AceReporter::use_default();
  size_t records = 20000;
  if (argc > 1) {
    char* end = nullptr;
    const long long n = std::strtoll(argv[1], &end, 10);
    if (!end || *end || n < 100 || n > 100000000) {
      std::fprintf(stderr, "usage: typed_record_search [records, 100..100000000]\n");
      return 1;
    }
    records = static_cast<size_t>(n);
  }
  char dir_template[] = "/tmp/typed_record_search_XXXXXX";
  if (!mkdtemp(dir_template)) {
    std::fprintf(stderr, "no temporary directory\n");
    return 1;
  }
  struct Cleanup {
    std::string dir;
    ~Cleanup() {
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    }
  } cleanup{dir_template};
  const std::string dir = cleanup.dir;

  auto start = Clock::now();
  const unsigned seed = 114;
  const std::vector<std::string> streets = distinct_streets(records, seed);
  const Data data = write(dir + "/data.txt", records, streets, seed);
  if (!data.ok) {
    std::fprintf(stderr, "cannot write %s (are the word lists installed?)\n", data.path.c_str());
    return 1;
  }
  const double write_ms = ms_since(start);
  start = Clock::now();
  BasePtr built = build(dir, data.path, AceReporter::null());
  if (!built) {
    std::fprintf(stderr, "the base cannot be built\n");
    return 1;
  }
  const double build_ms = ms_since(start);
  start = Clock::now();
  BasePtr base = save_and_map(std::move(built), dir, AceReporter::null());
  if (!base) {
    std::fprintf(stderr, "the base cannot be saved and mapped back\n");
    return 1;
  }
  out->printf(
      "%zu records over %zu streets written in %.2f s; built in %.2f s (%.0f records/s); "
      "saved and mapped back in %.2f s\n",
      records, data.streets, write_ms / 1000, build_ms / 1000,
      static_cast<double>(records) / (build_ms / 1000), ms_since(start) / 1000);

  std::mt19937 rng(73);
  AceAttach arena;
  double total_ms = 0;
  int found_count = 0;
  for (int q = 0; q < kQueries; ++q) {
    const uint32_t source = 1 + static_cast<uint32_t>(rng() % records);
    const Record rec = record(source, streets, seed);
    const Record query = misspelt_query(rec, rng);
    Answer a;
    start = Clock::now();
    if (!answer(*base, query, &a, out)) {
      std::fprintf(stderr, "query %d: recall failed\n", q);
      return 1;
    }
    const double ms = ms_since(start);
    total_ms += ms;
    size_t rank = 0;
    for (size_t i = 0; i < a.hits.size() && !rank; ++i)
      if (a.hits[i].record == source) rank = i + 1;
    found_count += rank > 0;
    out->printf("\n%s | %s | %s | %s  (record %u: %s | %s | %s | %s)\n",
                query.value[kBirth].c_str(), query.value[kPostcode].c_str(),
                query.value[kStreet].c_str(), query.value[kStatus].c_str(), source,
                rec.value[kBirth].c_str(), rec.value[kPostcode].c_str(), rec.value[kStreet].c_str(),
                rec.value[kStatus].c_str());
    out->printf("  %d + %d + %d + %d candidates, %zu records, %.2f ms, ", a.cands[0], a.cands[1],
                a.cands[2], a.cands[3], a.hits.size(), ms);
    if (rank)
      out->printf("record %u at rank %zu\n", source, rank);
    else
      out->printf("record %u not found\n", source);
    for (size_t i = 0; i < a.hits.size() && i < kShown; ++i, arena.release()) {
      const Hit& h = a.hits[i];
      out->printf("  %8u  %3d %3d %3d %3d ", h.record, h.qual[0], h.qual[1], h.qual[2], h.qual[3]);
      for (int f = 0; f < kFields; ++f) {
        const char* s = base->get_base_field(f)->get_string_by_recordid(
            h.record, nullptr, nullptr, &arena, static_cast<int>(AliasDisplay::ALL));
        out->printf(" %s", s && *s ? s : "-");
      }
      out->printf("\n");
    }
  }
  out->printf(
      "\n%d of %d misspelt records found; %d queries in %.2f ms (four recalls and the "
      "walk each)\n",
      found_count, kQueries, kQueries, total_ms);
  return 0;
}
