// The two files of a record linkage, from the seeded record file of the record examples: a base
// file of `records` records and a query file of `queries` records, most of them planted
// duplicates of a base record, the rest persons the base does not hold; a third file names the
// planted pairs. A duplicate has some of its names, street and city misspelt once, and one in
// five has one field that fails (another person's value there), so that a search that asks
// every field for a candidate loses it. Same seed and counts, same files.
//
//   linkage_data <dir> [records] [queries] [seed]      (default 100000 20000 71)
//
// <dir>/base.tsv      one record a line, the five fields of record_file (record n on line n)
// <dir>/queries.tsv   one query a line, the same five fields
// <dir>/pairs.tsv     "<query line>\t<base line>" for every planted duplicate

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/misspell.h"
#include "bench/record_file.h"

namespace {

using Record = std::vector<std::string>;

bool read_records(const std::string& path, std::vector<Record>* out) {
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    Record r;
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
      r.push_back(line.substr(start, tab - start));
    r.push_back(line.substr(start));
    if (r.size() != record_file::kFields) return false;
    out->push_back(std::move(r));
  }
  return !in.bad();
}

bool write_records(const std::string& path, const std::vector<Record>& records) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  for (const Record& r : records)
    for (size_t k = 0; k < r.size(); ++k) {
      std::fputs(r[k].c_str(), f);
      std::fputc(k + 1 < r.size() ? '\t' : '\n', f);
    }
  const bool ok = !std::ferror(f);
  return std::fclose(f) == 0 && ok;
}

long count_arg(const char* s, long max) {
  char* end = nullptr;
  const long n = std::strtol(s, &end, 10);
  return end && !*end && n >= 1 && n <= max ? n : -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 5) {
    std::fprintf(stderr, "usage: linkage_data <dir> [records] [queries] [seed]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const long records = argc > 2 ? count_arg(argv[2], 100000000) : 100000;
  const long queries = argc > 3 ? count_arg(argv[3], 100000000) : 20000;
  const long seed = argc > 4 ? count_arg(argv[4], 1L << 30) : 71;
  if (records < 0 || queries < 0 || seed < 0) {
    std::fprintf(stderr, "linkage_data: counts and seed are whole numbers from 1\n");
    return 2;
  }
  // The persons the base does not hold: the same generator, another seed.
  const std::string base_path = dir + "/base.tsv", others_path = dir + "/others.tsv";
  std::vector<Record> base, others;
  if (!record_file::write(base_path, static_cast<size_t>(records), static_cast<unsigned>(seed)) ||
      !record_file::write(others_path, static_cast<size_t>(queries) / 10 + 1,
                          static_cast<unsigned>(seed) + 1) ||
      !read_records(base_path, &base) || !read_records(others_path, &others)) {
    std::fprintf(stderr, "linkage_data: cannot write the records into %s\n", dir.c_str());
    return 1;
  }
  std::remove(others_path.c_str());

  std::mt19937 rng(static_cast<unsigned>(seed) * 7 + 3);
  std::vector<Record> out;
  std::vector<std::pair<long, long>> pairs;
  size_t other = 0;
  for (long q = 0; q < queries; ++q) {
    if (rng() % 10 == 0 && other < others.size()) {
      out.push_back(others[other++]);
      continue;
    }
    const long line = static_cast<long>(rng() % base.size());
    Record r = base[static_cast<size_t>(line)];
    r[0] = r[0].substr(0, r[0].find('|'));  // one of a person's first names
    // Names, street and city: each misspelt once now and then (the street's word, not "str").
    const int chance[4] = {40, 40, 30, 25};
    for (int k = 0; k < 4; ++k) {
      std::string& v = r[static_cast<size_t>(k)];
      const std::string tail = k == 2 ? v.substr(v.rfind(' ')) : "";
      std::string word = v.substr(0, v.size() - tail.size());
      if (word.size() >= 4 && static_cast<int>(rng() % 100) < chance[k])
        word = misspell(word, 1, true, rng);
      v = word + tail;
    }
    // One field in five fails: it holds another person's value (a moved city, a wrong number).
    if (rng() % 5 == 0) {
      const size_t k = rng() % record_file::kFields;
      const std::string& v = base[rng() % base.size()][k];
      r[k] = v.substr(0, v.find('|'));
    }
    out.push_back(std::move(r));
    pairs.emplace_back(q + 1, line + 1);
  }
  if (!write_records(dir + "/queries.tsv", out)) {
    std::fprintf(stderr, "linkage_data: cannot write the queries into %s\n", dir.c_str());
    return 1;
  }
  FILE* f = std::fopen((dir + "/pairs.tsv").c_str(), "wb");
  bool ok = f != nullptr;
  for (const auto& [q, line] : pairs)
    if (ok) ok = std::fprintf(f, "%ld\t%ld\n", q, line) > 0;
  if (f && std::fclose(f) != 0) ok = false;
  if (!ok) {
    std::fprintf(stderr, "linkage_data: cannot write the pairs into %s\n", dir.c_str());
    return 1;
  }
  std::printf("%ld records, %ld queries, %zu planted pairs in %s\n", records, queries, pairs.size(),
              dir.c_str());
  return 0;
}
