// A two-field record search: a seeded file of records (first name, last name, street, city,
// number) made from the installed word lists goes into a record base whose fields use the
// error-tolerant EDIT method. The base is saved, mapped back, and answers queries whose first
// and last names are both misspelt: each name is recalled in its own field, and one walk over
// the hit lists of both fields' candidates keeps the records that match in both, best first.
// The base's build and the walk are those of bench/record_base.h, which the record benchmarks
// share.
//
//   record_search [records]      (default 1000000)

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/misspell.h"
#include "bench/record_base.h"
#include "bench/record_file.h"
#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/field/dast_field.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kFields = record_file::kFields;
constexpr int kQueries = 6;
constexpr int kShown = 5;

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// The name fields, FIRST and LAST, recalled and walked together.
const int kNameFields[2] = {0, 1};
using Answer = record_base::Answer<2>;
using Hit = record_base::Hit<2>;

// The first part of a record's value ("a|b" holds two).
std::string first_value(const DastBaseField& field, uint32_t record, AceAttach* arena) {
  const char* s = field.get_string_by_recordid(record, nullptr, nullptr, arena,
                                               static_cast<int>(AliasDisplay::ALL));
  std::string v = s ? s : "";
  return v.substr(0, v.find('|'));
}

}  // namespace

int main(int argc, char** argv) {
  AceReporter* out = AceReporter::use_default();
  size_t records = 1000000;
  if (argc > 1) {
    char* end = nullptr;
    const long long n = std::strtoll(argv[1], &end, 10);
    if (!end || *end || n < 1 || n > 100000000) {
      std::fprintf(stderr, "usage: record_search [records, 1..100000000]\n");
      return 1;
    }
    records = static_cast<size_t>(n);
  }

  char dir_template[] = "/tmp/record_search_XXXXXX";
  if (!mkdtemp(dir_template)) {
    std::fprintf(stderr, "no temporary directory\n");
    return 1;
  }
  const std::string dir = dir_template;
  struct Cleanup {
    std::string dir;
    ~Cleanup() {
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    }
  } cleanup{dir};

  auto start = Clock::now();
  const std::string data = dir + "/data.txt";
  if (!record_file::write(data, records)) {
    std::fprintf(stderr, "cannot write %s\n", data.c_str());
    return 1;
  }
  const double write_ms = ms_since(start);
  start = Clock::now();
  record_base::BasePtr base = record_base::build_records(dir, data);
  if (!base) {
    std::fprintf(stderr, "the base cannot be built, saved and mapped back\n");
    return 1;
  }
  const double build_ms = ms_since(start);
  out->printf("%zu records written in %.2f s; base built, saved and mapped back in %.2f s\n",
              records, write_ms / 1000, build_ms / 1000);

  // Queries from seeded records: both names of each misspelt once.
  std::mt19937 rng(73);
  AceAttach arena;
  const DastBaseField* fields[kFields];
  for (int f = 0; f < kFields; ++f) fields[f] = base->get_base_field(f);
  double total_ms = 0;
  for (int q = 0; q < kQueries; ++q) {
    uint32_t source = 1;
    std::string names[2];
    // Names of five letters or more where the records have them: one edit leaves them
    // recognisable. A few draws only, so that a tiny base still gets its queries.
    for (int draw = 0; draw < 1000; ++draw) {
      source = 1 + static_cast<uint32_t>(rng() % records);
      for (int f = 0; f < 2; ++f) names[f] = first_value(*fields[f], source, &arena);
      if (names[0].size() >= 5 && names[1].size() >= 5) break;
    }
    if (names[0].empty() || names[1].empty()) {
      std::fprintf(stderr, "record %u has no names\n", source);
      return 1;
    }
    const std::string query[2] = {misspell(names[0], 1, false, rng),
                                  misspell(names[1], 1, false, rng)};
    const char* const values[2] = {query[0].c_str(), query[1].c_str()};
    Answer a;
    start = Clock::now();
    if (!record_base::recall_and_walk(*base, kNameFields, values, &a, nullptr)) {
      std::fprintf(stderr, "%s %s: recall failed\n", query[0].c_str(), query[1].c_str());
      return 1;
    }
    const double ms = ms_since(start);
    total_ms += ms;
    record_base::best_first(&a.hits);
    const auto found = std::find_if(a.hits.begin(), a.hits.end(),
                                    [&](const Hit& h) { return h.record == source; });
    out->printf("\n\"%s %s\" (from record %u, %s %s): %d + %d candidates, %zu records, %.2f ms",
                query[0].c_str(), query[1].c_str(), source, names[0].c_str(), names[1].c_str(),
                a.cands[0], a.cands[1], a.hits.size(), ms);
    if (found != a.hits.end())
      out->printf(", record %u at rank %zu\n", source,
                  static_cast<size_t>(found - a.hits.begin()) + 1);
    else
      out->printf(", record %u not found\n", source);
    for (size_t i = 0; i < a.hits.size() && i < kShown; ++i, arena.release()) {
      const Hit& h = a.hits[i];
      out->printf("  %8u  %3d %3d ", h.record, h.qual[0], h.qual[1]);
      for (int f = 0; f < kFields; ++f) {
        const char* s = fields[f]->get_string_by_recordid(h.record, nullptr, nullptr, &arena,
                                                          static_cast<int>(AliasDisplay::ALL));
        out->printf(" %s", s && *s ? s : "-");
      }
      out->printf("\n");
    }
  }
  out->printf("\n%d queries in %.2f ms (two recalls and the walk each)\n", kQueries, total_ms);
  return 0;
}
