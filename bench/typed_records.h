#pragma once
// Typed customer records for the typed record search (example and benchmark): a seeded file of
// records (customer number, date of birth, postcode with leading zeros, street, status flags),
// the record base over it with one method per field type (DIRECT, DATE, POSTCODE, STREET,
// FLAGS), saved and mapped back, and the walk that keeps the records every queried field hits.
//
//   typed_records::Data data = typed_records::write(dir + "/data.txt", 100000, streets);
//   typed_records::BasePtr base =
//       typed_records::save_and_map(typed_records::build(dir, data.path, rep), dir, rep);
//   typed_records::Answer a;
//   typed_records::answer(*base, query, &a, rep);   // a.hits: records with a quality per field
//
// The building, saving and the walk are bench/record_base.h's; this header holds the fields.

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bench/misspell.h"
#include "bench/record_base.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dime/address/dime_postcode_method.h"
#include "kernel/dime/address/dime_street_method.h"
#include "kernel/dime/date/dime_date_method.h"
#include "kernel/dime/flags/dime_flags_method.h"
#include "kernel/dime/typed/dime_direct.h"
#include "kernel/tera/text/tera_map.h"
#include "kernel/tera/text/tera_map_config.h"

namespace typed_records {

enum Field { kCustomer, kBirth, kPostcode, kStreet, kStatus, kFields };
inline const char* const kNames[kFields] = {"CUSTOMER", "BIRTH", "POSTCODE", "STREET", "STATUS"};
inline const char* const kFieldTypes[kFields] = {
    "advanced|changing|full|original", "advanced|changing|full|original",
    "advanced|changing|full|original", "advanced|changing|full|original",
    "advanced|changing|full|original"};
// The fields a query asks: all but the customer number, which is shown.
inline const Field kQueried[] = {kBirth, kPostcode, kStreet, kStatus};
constexpr int kQueriedFields = 4;
inline const char* const kStreetTypes[] = {"strasse", "weg",  "platz", "allee",
                                           "gasse",   "ring", "damm",  "ufer"};
inline const char* const kSegments[] = {"gold", "silver", "bronze"};
inline const char* const kChannels[] = {"web", "shop", "phone", "mail"};

inline std::string resources() {
  return std::string(PL_SOURCE_DIR) + "/resources/de/";
}

// One record's values as the file holds them.
struct Record {
  std::string value[kFields];
};

// The written file.
struct Data {
  std::string path;
  size_t records = 0;
  size_t streets = 0;  // distinct
  bool ok = false;
};

// Street stems: capitalised words of five to twelve letters of the installed German list.
inline std::vector<std::string> street_stems() {
  std::ifstream in("/usr/share/dict/ngerman");
  std::vector<std::string> stems;
  for (std::string w; std::getline(in, w);)
    if (w.size() >= 5 && w.size() <= 12 && std::isupper(static_cast<unsigned char>(w[0])) &&
        std::all_of(w.begin(), w.end(),
                    [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }))
      stems.push_back(w);
  return stems;
}

// The record `r` (1-based) of the file that `write` makes with `seed`: every record is drawn
// from its own seed, so a query can be made from any id without reading the file.
inline Record record(uint32_t r, const std::vector<std::string>& streets, unsigned seed) {
  std::mt19937 rng(seed * 1000003u + r);
  Record out;
  out.value[kCustomer] = std::to_string(1000000 + static_cast<uint64_t>(r) * 7);
  char date[16];
  std::snprintf(date, sizeof date, "%02u.%02u.%04u", 1 + static_cast<unsigned>(rng() % 28),
                1 + static_cast<unsigned>(rng() % 12), 1930 + static_cast<unsigned>(rng() % 76));
  out.value[kBirth] = date;
  char code[8];
  // One in ten postcodes starts with a zero, as those of a whole region do.
  std::snprintf(code, sizeof code, "%05u", static_cast<unsigned>(rng() % 100000));
  out.value[kPostcode] = code;
  out.value[kStreet] = streets[rng() % streets.size()];
  out.value[kStatus] = std::string("segment=") + kSegments[rng() % 3] +
                       "&newsletter=" + (rng() % 2 ? "yes" : "no") +
                       "&channel=" + kChannels[rng() % 4];
  return out;
}

// The distinct streets of a base of `records` records: a stem and a street type each, one
// street per ten records up to 100,000.
inline std::vector<std::string> distinct_streets(size_t records, unsigned seed) {
  std::vector<std::string> stems = street_stems();
  std::mt19937 rng(seed);
  std::shuffle(stems.begin(), stems.end(), rng);
  const size_t want = std::min<size_t>(100000, records / 10 + 50);
  std::set<std::string> seen;
  std::vector<std::string> out;
  // A stem comes back with another type once the list runs out, as in real towns.
  for (int round = 0; round < 8 && out.size() < want && !stems.empty(); ++round)
    for (size_t i = 0; i < stems.size() && out.size() < want; ++i) {
      std::string street = stems[i] + kStreetTypes[rng() % 8];
      if (seen.insert(street).second) out.push_back(street);
    }
  return out;
}

// Writes `records` TAB-separated records to `path`.
inline Data write(const std::string& path, size_t records, const std::vector<std::string>& streets,
                  unsigned seed = 114) {
  Data d;
  d.path = path;
  d.records = records;
  d.streets = streets.size();
  if (streets.empty()) return d;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return d;
  for (uint32_t r = 1; r <= records; ++r) {
    const Record rec = record(r, streets, seed);
    for (int k = 0; k < kFields; ++k) {
      std::fputs(rec.value[k].c_str(), f);
      std::fputc(k + 1 < kFields ? '\t' : '\n', f);
    }
  }
  // A short write is a failed file, not a smaller one.
  const bool ok = !std::ferror(f);
  d.ok = std::fclose(f) == 0 && ok;
  return d;
}

// A misspelt query from a record: day and month swapped (or the day one off), one of the
// last three postcode digits wrong or its leading zero dropped, the street stem misspelt and
// its type misspelt, abbreviated or left out, and one or two of the status flags.
inline Record misspelt_query(const Record& rec, std::mt19937& rng) {
  Record q;
  std::string date = rec.value[kBirth];
  const int day = std::stoi(date.substr(0, 2)), month = std::stoi(date.substr(3, 2));
  if (day <= 12 && day != month) {
    q.value[kBirth] = date.substr(3, 2) + "." + date.substr(0, 2) + date.substr(5);
  } else {
    // A day that cannot be a month: its last digit one off instead.
    char text[16];
    std::snprintf(text, sizeof text, "%02d%s", day < 28 ? day + 1 : day - 1,
                  date.substr(2).c_str());
    q.value[kBirth] = text;
  }
  std::string code = rec.value[kPostcode];
  if (code[0] == '0') {
    q.value[kPostcode] = code.substr(1);
  } else {
    // The leading digits weigh most: a wrong one there is another region.
    char& digit = code[2 + rng() % 3];
    digit = static_cast<char>('0' + (digit - '0' + 1 + rng() % 9) % 10);
    q.value[kPostcode] = code;
  }
  std::string street = rec.value[kStreet];
  std::string type;
  for (const char* t : kStreetTypes) {
    const std::string s = t;
    if (street.size() > s.size() && street.compare(street.size() - s.size(), s.size(), s) == 0) {
      type = s;
      break;
    }
  }
  std::string stem = misspell(street.substr(0, street.size() - type.size()), 1, false, rng);
  switch (rng() % 4) {
    case 0:
      type = misspell(type, 1, false, rng);
      break;
    case 1:
      type = type == "strasse" ? "str." : type.substr(0, 2) + ".";
      break;
    case 2:
      type.clear();
      break;
    default:
      break;
  }
  q.value[kStreet] = stem + type;
  const std::string& status = rec.value[kStatus];
  const size_t second = status.find('&');
  q.value[kStatus] =
      rng() % 2 ? status.substr(0, second) : status.substr(0, status.find('&', second + 1));
  return q;
}

using record_base::BasePtr;

// The map of the street field: capitals folded, umlauts expanded.
inline const TeraMap* street_map() {
  static const TeraMap* map = [] {
    auto* m = new TeraMap();
    TeraMapConfig config("utf-8");
    config.set_tokens("0-9A-Z");
    config.map_upper();
    config.expand_umlauts();
    config.compile_map(m);
    return m;
  }();
  return map;
}

inline void init_methods() {
  DimeDirectMethod_init();
  DimeDateMethod_init();
  DimePostCodeMethod_init();
  DimeStreetMethod_init();
  DimeFlagsMethod_init();
}

// Builds the base over `data` in `dir`, one method per field type; null after a message on `rep`
// when a step fails.
inline BasePtr build(const std::string& dir, const std::string& data, AceReporter* rep) {
  init_methods();
  const std::string street_options = "-affix_file " + resources() + "street_suffixes.txt" +
                                     " -grammar_file " + resources() + "street_grammar.txt";
  const record_base::FieldMethod methods[kFields] = {
      {"DIRECT", "", nullptr, nullptr},
      // Day and month are also searched the other way round.
      {"DATE", "-mode OFFICIAL_EUR", "-switched", nullptr},
      {"POSTCODE", "", nullptr, nullptr},
      {"STREET", street_options.c_str(), nullptr, street_map()},
      // A flag selection names fewer labels than a record holds, so every record holding it
      // counts.
      {"FLAGS", "", "-min_value 0", nullptr}};
  return record_base::build_fields(dir, data, kFields, kNames, kFieldTypes, methods, rep);
}

// Saves `built` with its access files into `dir` and maps it back; null when a step fails.
inline BasePtr save_and_map(BasePtr built, const std::string& dir, AceReporter* rep) {
  return record_base::save_and_map(std::move(built), dir, kFields, kNames, rep);
}

// A record every queried field hits, with the quality of each field's best candidate there.
using Hit = record_base::Hit<kQueriedFields>;
using Answer = record_base::Answer<kQueriedFields>;

// Recalls every queried field (APPROX) and walks the candidates' hit lists: the hits best first;
// false on failure.
inline bool answer(const DastBase& base, const Record& query, Answer* out, AceReporter* rep) {
  int fields[kQueriedFields];
  const char* values[kQueriedFields];
  for (int k = 0; k < kQueriedFields; ++k) {
    fields[k] = kQueried[k];
    values[k] = query.value[kQueried[k]].c_str();
  }
  if (!record_base::recall_and_walk(base, fields, values, out, rep)) return false;
  record_base::best_first(&out->hits);
  return true;
}

}  // namespace typed_records
