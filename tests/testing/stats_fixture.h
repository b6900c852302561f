#pragma once
// Build data files and the statistics they give, for the tests of the statistics pass: a base
// of typed fields, seeded generated files, and a plain snapshot of a `DastBaseStats` (counts,
// maxima, frequency trees, alias-candidate sets' contents) that compares with ==.

#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_bset.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/field/dast_build_stats.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/frame/dast_chunk.h"
#include "kernel/dast/frame/dast_parallel.h"

namespace stats_testing {

struct FieldSpec {
  const char* name;
  const char* type;  // a type text
};

// A base with one field per spec, typed by its text.
inline std::unique_ptr<DastBase> make_base(const std::vector<FieldSpec>& specs) {
  std::vector<const char*> names;
  for (const auto& s : specs) names.push_back(s.name);
  auto base = std::make_unique<DastBase>(static_cast<int>(names.size()), names.data(), nullptr,
                                         "base", "", "utf-8", 0, 0, "v", 0, 0);
  for (size_t i = 0; i < specs.size(); ++i)
    base->get_base_field(static_cast<int>(i))
        ->set_type(static_cast<uint32_t>(DastBase::gen_storage_type(specs[i].type, nullptr)));
  return base;
}

// KEY and ZIP presort keys, CITY advanced with "|" alternatives, NUM a basic number.
inline std::vector<FieldSpec> standard_fields() {
  return {{"KEY", "advanced|optimized|full|original"},
          {"CITY", "advanced|changing|full|original"},
          {"ZIP", "advanced|optimized|none|original"},
          {"NUM", "basic|changing|none|numeric"}};
}

// `n` lines for standard_fields(): Zipf-like keys, so that some values are frequent.
inline std::vector<std::string> generate_lines(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::string> lines;
  lines.reserve(n);
  auto skewed = [&rng](int range) {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const double x = u(rng);
    return static_cast<int>(range * x * x * x);
  };
  for (size_t i = 0; i < n; ++i) {
    std::string city = "c" + std::to_string(skewed(5000));
    if (rng() % 7 == 0) city += "|c" + std::to_string(skewed(5000));
    std::string key = rng() % 11 == 0 ? "" : "k" + std::to_string(skewed(20000));
    lines.push_back(key + "\t" + city + "\tz" + std::to_string(skewed(300)) + "\t" +
                    std::to_string(rng() % 1000000));
  }
  return lines;
}

// An exception's text, as callers see it.
inline std::string message_of(const AceException& e) {
  AceAttach arena;
  const char* text = e.what(&arena);
  return text ? text : "";
}

inline void write_lines(const std::string& path, const std::vector<std::string>& lines) {
  std::ofstream out(path, std::ios::binary);
  for (const auto& l : lines) out << l << "\n";
}

inline std::unique_ptr<AceFile> open_file(const std::string& path) {
  auto file = std::make_unique<AceFile>();
  if (file->prep(path.c_str(), nullptr) < 0) return nullptr;
  return file;
}

// Sets the build worker threads for a scope.
class ScopedThreads {
 public:
  explicit ScopedThreads(int n) : previous_(DastParallelResource::get_build_worker_threads()) {
    DastParallelResource::set_build_worker_threads(n);
  }
  ~ScopedThreads() { DastParallelResource::set_build_worker_threads(previous_); }

 private:
  int previous_;
};

struct FieldSnapshot {
  int64_t max_numeric = 0;
  uint32_t values = 0, separators = 0, multi = 0;
  std::map<std::string, long long> freq;
  std::map<std::string, unsigned long long> aliases;
  bool operator==(const FieldSnapshot&) const = default;
};

struct StatsSnapshot {
  long long records = 0;
  std::vector<FieldSnapshot> fields;
  bool operator==(const StatsSnapshot&) const = default;
};

inline std::map<std::string, unsigned long long> set_contents(AceBSInterface* set) {
  std::map<std::string, unsigned long long> out;
  std::unique_ptr<AceSetReader> reader(set->create_reader());
  unsigned long long value = 0;
  while (const char* key = reader->get_next(&value)) out[key] = value;
  return out;
}

inline StatsSnapshot snapshot(DastBaseStats& stats) {
  StatsSnapshot s;
  s.records = stats.num_records();
  for (int i = 0; i < stats.num_fields(); ++i) {
    DastBaseStats::Field* f = stats.field(i);
    FieldSnapshot fs;
    fs.max_numeric = f->max_numeric;
    fs.values = f->num_values;
    fs.separators = f->num_separators;
    fs.multi = f->num_multi;
    if (f->freq)
      f->freq->action([&fs](const char* key, long long* count) {
        if (*count) fs.freq[key] = *count;
        return 0LL;
      });
    if (f->aliases) fs.aliases = set_contents(f->aliases.get());
    s.fields.push_back(std::move(fs));
  }
  return s;
}

// The statistics of a data file in `threads` threads, the chunks of `chunk_lines` lines.
inline std::unique_ptr<DastBaseStats> collect(const DastBase& base, const std::string& path,
                                              const std::string& stem, int threads, int chunk_lines,
                                              long long memory_limit = -1) {
  ScopedThreads scoped(threads);
  auto stats = std::make_unique<DastBaseStats>(
      &base, DastBaseStats::kFreqTrees | DastBaseStats::kAliasSets, stem.c_str(), nullptr, nullptr);
  stats->set_chunk_lines(chunk_lines);
  if (memory_limit >= 0) stats->set_memory_limit(memory_limit);
  FileChunkProvider provider(open_file(path));
  stats->collect_word_stat(&provider);
  return stats;
}

}  // namespace stats_testing
