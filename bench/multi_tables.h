#pragma once
// Seeded master, relation and slave tables for the multi-table tools, TAB-separated:
//   master   FIRST LAST MID      (MID "M<i>", keyed last)
//   relation MID ROLE SID        (some MIDs past the masters: relations to missing masters)
//   slave    SID CITY CODE       (SID "S<i>", keyed first)
// The names and cities come from the given pools, so a caller picks few values or many.

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace multi_tables {

struct Shape {
  std::string dir;
  int masters = 0, relations = 0, slaves = 0;
  int missing_masters = 0;  // relations name MIDs up to masters + missing_masters - 1
  unsigned seed = 0;
  // Draw again a relation whose master and slave ids an earlier one holds: the tools that merge
  // records of one key then have nothing to merge.
  bool distinct_relations = false;
  std::vector<std::string> first, last, city;
};

struct Files {
  std::string master, relation, slave;
  long long bytes = 0;  // of the three files
  bool ok = false;
};

inline Files write(const Shape& shape) {
  Files f;
  std::filesystem::create_directories(shape.dir);
  f.master = shape.dir + "/master.txt";
  f.relation = shape.dir + "/relation.txt";
  f.slave = shape.dir + "/slave.txt";
  std::mt19937 rng(shape.seed);
  std::ofstream m(f.master), r(f.relation), s(f.slave);
  const unsigned masters = static_cast<unsigned>(shape.masters + shape.missing_masters);
  for (int i = 0; i < shape.masters; ++i) {
    m << shape.first[rng() % shape.first.size()] << '\t';
    m << shape.last[rng() % shape.last.size()] << "\tM" << i << '\n';
  }
  std::set<std::pair<unsigned, unsigned>> keys;
  for (int i = 0; i < shape.relations; ++i) {
    for (;;) {
      const unsigned mid = rng() % masters, role = rng() % 9;
      const unsigned sid = rng() % static_cast<unsigned>(shape.slaves);
      if (shape.distinct_relations && !keys.insert({mid, sid}).second) continue;
      r << 'M' << mid << "\trole" << role << "\tS" << sid << '\n';
      break;
    }
  }
  for (int i = 0; i < shape.slaves; ++i) {
    s << 'S' << i << '\t' << shape.city[rng() % shape.city.size()];
    s << "\t" << 10000 + rng() % 90000 << '\n';
  }
  m.close();
  r.close();
  s.close();
  f.ok = m.good() && r.good() && s.good();
  for (const auto& p : {f.master, f.relation, f.slave}) f.bytes += std::filesystem::file_size(p);
  return f;
}

// The tables of the table completer's bench (200,000 masters, 1,000,000 relations, 100,000
// slaves, 1,000 masters missing), which the Tcl face's bench times beside it.
inline constexpr int kCompleterMasters = 200000, kCompleterRelations = 1000000,
                     kCompleterSlaves = 100000;
inline Shape completer_shape(const std::string& dir) {
  Shape shape;
  shape.dir = dir;
  shape.masters = kCompleterMasters;
  shape.relations = kCompleterRelations;
  shape.slaves = kCompleterSlaves;
  shape.missing_masters = 1000;
  shape.seed = 115;
  shape.first = {"Anna", "Ben", "Carla", "David", "Eva", "Frank", "Greta", "Hans"};
  shape.last = {"Lopez", "Meier", "Schmidt", "Novak", "Rossi", "Berg", "Klein"};
  shape.city = {"Berlin", "Hamburg", "Lyon", "Porto", "Graz", "Bern", "Turin"};
  return shape;
}

}  // namespace multi_tables
