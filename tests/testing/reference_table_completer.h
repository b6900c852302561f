/*
 * Joins a master, a relation and an optional slave table in memory and builds the completed tables
 * as text. A run first loads the dimension tables into sorted maps, then passes the relation
 * records through the checks to emit, which marks the partners used or creates missing ones, and
 * finally walks both maps to write the dimension outputs and the join rows for unmatched keys. The
 * maps, outputs and warnings are members that a run adds to and does not clear, so one object
 * serves one run.
 */
#pragma once
// The table completer's rules over plain maps, for its tests and as the baseline of its
// benchmark: tables held as rows of values, the three completed outputs built as text and the
// warnings collected in order.

#include <cstdarg>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace completer_reference {

using Table = std::vector<std::vector<std::string>>;

// Values are joined by tabs and each row ends in a line feed, so {"a", "b"} gives a, tab, b, line
// feed; an empty row gives a bare line feed.
inline std::string lines_of(const Table& t) {
  std::string s;
  for (const auto& row : t) {
    for (size_t i = 0; i < row.size(); ++i) s += (i ? "\t" : "") + row[i];
    s += "\n";
  }
  return s;
}

// The format attribute lets the compiler check the arguments against the format string. Text
// beyond 999 characters is cut by vsnprintf.
inline std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
inline std::string fmt(const char* f, ...) {
  char buf[1000];
  va_list args;
  va_start(args, f);
  std::vsnprintf(buf, sizeof buf, f, args);
  va_end(args);
  return buf;
}

// The key fields are column positions: master_key and slave_key in the dimension tables,
// rel_master and rel_slave in the relation. In join, bit 1 keeps masters without a relation record
// and bit 2 keeps such slaves. With tree set, relation records are sorted and reduced to one per
// key.
struct Layout {
  int num_master = 3, num_relation = 3, num_slave = 2;
  int master_key = 0, rel_master = 0, rel_slave = 2, slave_key = 0;
  bool with_slave = true;
  int join = 0;
  bool tree = false;
  std::string unknown = "<unknown>";
  int warn_limit = 5;
};

// The completer's rules over plain maps, record by record as the tables are read. A table line
// is a vector of values; one of another width stands for a record of the wrong field count.
struct ReferenceCompleter {
  struct Rec {
    std::vector<std::string> v;
    bool used = false;
  };
  Layout lay;
  std::map<std::string, Rec> master, slave;
  std::vector<std::string> warnings;
  std::string master_out, relation_out, slave_out;

  static bool valid(const std::string& k) { return !k.empty() && k.find('|') == std::string::npos; }

  // With a limit of 5, counters 0 to 4 print their text, 5 prints the closing notice and higher
  // ones are silent. Callers passing skipped++ start at 0; those that raise the counter first
  // start at 1 and so print four texts before the notice.
  void limited(int counter, const std::string& text) {
    if (counter < lay.warn_limit)
      warnings.push_back(text);
    else if (counter == lay.warn_limit)
      warnings.push_back("No further warnings will be printed for this table\n");
  }

  // Keeps one record per key. A repeat whose known values differ replaces the stored record, but
  // its "<UNKNOWN>" fields keep the stored value: {k, A, B} followed by {k, <UNKNOWN>, C} becomes
  // {k, A, C}. The width check must come first, since it makes row[key] a valid index.
  void read_dimension(std::map<std::string, Rec>* tree, const Table& t, int key, int n) {
    int skipped = 0;
    for (size_t i = 0; i < t.size(); ++i) {
      long long nr = static_cast<long long>(i);  // records count from 0
      const auto& row = t[i];
      if (static_cast<int>(row.size()) != n) {
        limited(skipped++, fmt("Skipping line %lld. Found %d fields but expected %d\n", nr,
                               static_cast<int>(row.size()), n));
        continue;
      }
      if (!valid(row[key])) {
        limited(skipped++,
                fmt("Skipping line %lld. Key string '%s' is not valid\n", nr, row[key].c_str()));
        continue;
      }
      auto it = tree->find(row[key]);
      if (it == tree->end()) {
        (*tree)[row[key]].v = row;
        continue;
      }
      std::vector<std::string> merged = row;
      bool differs = false;
      for (int f = 0; f < n; ++f) {
        if (row[f] == "<UNKNOWN>")
          merged[f] = it->second.v[f];
        else if (row[f] != it->second.v[f])
          differs = true;
      }
      if (differs) it->second.v = merged;
    }
    if (skipped)
      warnings.push_back(fmt("A total of %i line%s have been skipped for this table\n", skipped,
                             skipped == 1 ? "" : "s"));
  }

  // Relation records naming the unknown value are dropped without a warning, before their keys are
  // checked.
  bool placeholder(const std::vector<std::string>& r) const {
    return r[lay.rel_master] == lay.unknown || (lay.with_slave && r[lay.rel_slave] == lay.unknown);
  }
  // The key reports of an invalid record (given when `warn`); true when valid.
  bool keys_ok(const std::vector<std::string>& r, bool warn) {
    bool ok = true;
    if (!valid(r[lay.rel_master])) {
      if (warn) warnings.push_back("Master key '" + r[lay.rel_master] + "' is not valid\n");
      ok = false;
    }
    if (lay.with_slave && !valid(r[lay.rel_slave])) {
      if (warn) warnings.push_back("Slave key '" + r[lay.rel_slave] + "' is not valid\n");
      ok = false;
    }
    return ok;
  }

  void emit(const std::vector<std::string>& r, long long nr, const std::string& source,
            int* counter) {
    auto partner = [&](std::map<std::string, Rec>* tree, const std::string& k, int pos, int n,
                       const char* text) {
      auto it = tree->find(k);
      if (it == tree->end()) {
        // The artificial record is blank except for its key. The pointer returned below stays
        // valid while more partners are added, because std::map does not move its elements.
        it = tree->emplace(k, Rec{std::vector<std::string>(n), false}).first;
        it->second.v[pos] = k;
        ++*counter;
        limited(*counter, fmt(text, source.c_str(), nr, k.c_str()));
      }
      return &it->second;
    };
    Rec* m = partner(&master, r[lay.rel_master], lay.master_key, lay.num_master,
                     "Potential problem in file '%s' line %lld: master key '%s' does not "
                     "exist. Generating artificial join partner\n");
    if (lay.with_slave)
      partner(&slave, r[lay.rel_slave], lay.slave_key, lay.num_slave,
              "Potential problem in file '%s' line %lld: slave key '%s' does not exist\n"
              "Generating artificial join partner\n")
          ->used = true;
    m->used = true;
    relation_out += lines_of({r});
  }

  void run(const Table& m, const Table& r, const Table& s, const std::string& rel_source) {
    read_dimension(&master, m, lay.master_key, lay.num_master);
    if (lay.with_slave) read_dimension(&slave, s, lay.slave_key, lay.num_slave);
    int counter = 0;
    if (lay.tree) {
      std::map<std::vector<std::string>, std::pair<std::vector<std::string>, long long>> tree;
      int skipped = 0;
      for (size_t i = 0; i < r.size(); ++i) {
        long long nr = static_cast<long long>(i);  // records count from 0
        if (static_cast<int>(r[i].size()) != lay.num_relation) {
          limited(skipped++, fmt("Skipping relation line %lld. Found %d fields but expected %d\n",
                                 nr, static_cast<int>(r[i].size()), lay.num_relation));
          continue;
        }
        if (placeholder(r[i])) continue;
        if (!keys_ok(r[i], skipped < lay.warn_limit)) {
          limited(skipped++, fmt("Skipping relation line %lld: invalid key\n", nr));
          continue;
        }
        std::vector<std::string> key{r[i][lay.rel_master]};
        if (lay.with_slave) key.push_back(r[i][lay.rel_slave]);
        // A later record with the same key replaces the earlier one together with its number, so
        // warnings name the last line. Emission then follows key order, not file order.
        tree[key] = {r[i], nr};
      }
      if (skipped)
        warnings.push_back(fmt("A total of %i line%s have been skipped for this table\n", skipped,
                               skipped == 1 ? "" : "s"));
      for (const auto& [key, e] : tree) emit(e.first, e.second, rel_source, &counter);
    } else {
      for (size_t i = 0; i < r.size(); ++i) {
        long long nr = static_cast<long long>(i);  // records count from 0
        if (static_cast<int>(r[i].size()) != lay.num_relation) {
          // Here one counter covers skipped lines and missing partners; in tree mode the skipped
          // lines have a counter of their own.
          ++counter;
          limited(counter, fmt("Skipping relation line %lld. Found %d fields but expected %d\n", nr,
                               static_cast<int>(r[i].size()), lay.num_relation));
          continue;
        }
        if (placeholder(r[i])) continue;
        if (!keys_ok(r[i], counter < lay.warn_limit)) {
          ++counter;
          limited(counter, fmt("Skipping relation line %lld: invalid key\n", nr));
          continue;
        }
        emit(r[i], nr, rel_source, &counter);
      }
    }
    bool lonely_master = false, lonely_slave = false;
    for (const auto& [k, rec] : master) {
      // An unmatched master is dropped unless the join asks for it. A kept one gets a relation row
      // whose slave column holds the unknown value.
      if (!rec.used && !(lay.join & 1)) continue;
      if (!rec.used) {
        std::vector<std::string> t(lay.num_relation);
        if (lay.with_slave) t[lay.rel_slave] = lay.unknown;
        t[lay.rel_master] = k;
        relation_out += lines_of({t});
        lonely_master = true;
      }
      master_out += lines_of({rec.v});
    }
    if (!lay.with_slave) return;
    for (const auto& [k, rec] : slave) {
      if (!rec.used && !(lay.join & 2)) continue;
      if (!rec.used) {
        std::vector<std::string> t(lay.num_relation);
        t[lay.rel_master] = lay.unknown;
        t[lay.rel_slave] = k;
        relation_out += lines_of({t});
        lonely_slave = true;
      }
      slave_out += lines_of({rec.v});
    }
    // Rows written for unmatched keys point at the unknown value, so the opposite table needs one
    // row carrying it. It goes behind the sorted rows.
    if (lonely_master) {
      std::vector<std::string> p(lay.num_slave);
      p[lay.slave_key] = lay.unknown;
      slave_out += lines_of({p});
    }
    if (lonely_slave) {
      std::vector<std::string> p(lay.num_master);
      p[lay.master_key] = lay.unknown;
      master_out += lines_of({p});
    }
  }
};

}  // namespace completer_reference
