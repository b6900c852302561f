// Whole update runs over a master, a slave and a relation table with a main base built from
// them by the multi-table build: master and slave differences collect cascading deletions, the
// relation run reads them back. A plain in-memory model says which relations every wildcard
// removes (the run's own relation lines and the base's, less those already deleted); a plain
// DamoDiff run that gets those deletions as explicit relation lines must write the same bytes.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/damo/cascade/damo_relation_diff.h"
#include "kernel/damo/damo_diff.h"
#include "kernel/damo/damo_dimension_diff.h"
#include "kernel/dast/build/dast_multi_table.h"
#include "kernel/dast/field/dast_base.h"
#include "tests/testing/built_base.h"
#include "tests/testing/capture_reporter.h"
#include "tests/testing/read_text.h"
#include "tests/testing/temp_dir.h"

namespace {

using Row = std::vector<std::string>;

// Puts tabs between fields only, so split() gives the same row back; an empty row gives an empty
// string.
std::string join(const Row& row) {
  std::string s;
  for (size_t i = 0; i < row.size(); ++i) s += (i ? "\t" : "") + row[i];
  return s;
}

std::string lines(const std::vector<Row>& rows) {
  std::string s;
  for (const Row& r : rows) s += join(r) + "\n";
  return s;
}

// Starts with one empty field and opens another at each tab, so n tabs give n + 1 fields and empty
// ones are kept: "m3\t\t*" becomes {"m3", "", "*"}. The model depends on that empty middle field
// to see a deletion.
Row split(const std::string& line) {
  Row out(1);
  for (char c : line) {
    if (c == '\t')
      out.emplace_back();
    else
      out.back() += c;
  }
  return out;
}

void write_text(const std::string& path, const std::string& text) {
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before anyone reads it.
  std::ofstream(path, std::ios::binary) << text;
}

// Master (NAME MID), relation (MID ROLE SID), slave (SID CITY); the base holds
// NAME MID ROLE SID [CITY].
struct Tables {
  std::vector<Row> masters, relations, slaves;
  std::vector<Row> base_relations;  // the base's relation groups by record id, from 1
  std::string master_dif, relation_dif, slave_dif;
};

// Makes random tables and differences that collide often, because ids and words come from small
// sets. The wildcards are not made here: the difference files hold plain lines only, and the
// dimension runs turn their deletions into wildcards.
Tables generate(std::mt19937& rng, bool with_slave) {
  Tables t;
  // One of 200 words, "a0" to "d49", and never an empty one: an empty value in a difference line
  // would count as a deletion.
  auto word = [&] {
    return std::string(1, static_cast<char>('a' + rng() % 4)) + std::to_string(rng() % 50);
  };
  const int num_masters = 16, num_slaves = 8;
  for (int s = 0; s < num_slaves; ++s) t.slaves.push_back({"s" + std::to_string(s), word()});
  for (int m = 0; m < num_masters; ++m) {
    const std::string id = "m" + std::to_string(m);
    t.masters.push_back({word(), id});
    std::vector<int> slaves(num_slaves);
    for (int s = 0; s < num_slaves; ++s) slaves[static_cast<size_t>(s)] = s;
    // Taking the first one to three of a shuffled list gives each master distinct slaves, so no
    // (MID, SID) pair occurs twice in the relation table.
    std::shuffle(slaves.begin(), slaves.end(), rng);
    const int n = 1 + static_cast<int>(rng() % 3);
    for (int k = 0; k < n; ++k)
      t.relations.push_back({id, word(), "s" + std::to_string(slaves[static_cast<size_t>(k)])});
  }
  // Shuffled before the groups are collected below, so the base's records run in master order and,
  // within one master, in the order of the relation file. The model's debug lines depend on this
  // order.
  std::shuffle(t.relations.begin(), t.relations.end(), rng);
  for (const Row& m : t.masters)
    for (const Row& r : t.relations)
      if (r[0] == m[1]) t.base_relations.push_back(r);
  // Ids some differences name: known ones and a few new.
  auto master_id = [&] { return "m" + std::to_string(rng() % (num_masters + 3)); };
  // The ranges go past the tables: m16 to m18 and s8 to s9 name no existing row, so differences
  // also insert new rows or delete missing ones.
  auto slave_id = [&] { return "s" + std::to_string(rng() % (num_slaves + 2)); };
  // A quarter of the lines are marked deletions, a quarter have an empty value, which also
  // deletes, and half set a new value. The key is the second field, as in "a7\tm3".
  auto dimension_dif = [&](auto id_of, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
      const std::string id = id_of();
      switch (rng() % 4) {
        case 0:
          s += "<del>\t" + word() + "\t" + id + "\n";
          break;
        case 1:
          s += "\t" + id + "\n";
          break;
        default:
          s += word() + "\t" + id + "\n";
          break;
      }
    }
    return s;
  };
  // The slave table's key is its first field: write its lines the other way round.
  t.master_dif = dimension_dif(master_id, 8);
  // Without a slave table slave_dif stays empty, and the test still writes it as an empty file.
  if (with_slave) {
    for (int i = 0; i < 5; ++i) {
      const std::string id = slave_id();
      switch (rng() % 4) {
        case 0:
          t.slave_dif += "<del>\t" + id + "\t" + word() + "\n";
          break;
        case 1:
          t.slave_dif += id + "\t\n";
          break;
        default:
          t.slave_dif += id + "\t" + word() + "\n";
          break;
      }
    }
  }
  for (int i = 0; i < 30; ++i) {
    // Half the lines repeat a relation of the table, so that updates and deletions hit existing
    // keys; the rest pair random ids, which may be unknown on either side.
    Row r =
        rng() % 2 ? t.relations[rng() % t.relations.size()] : Row{master_id(), word(), slave_id()};
    // One in five lines is a marked deletion, one in five deletes through an empty ROLE and the
    // others set a new ROLE.
    switch (rng() % 5) {
      case 0:
        t.relation_dif += "<del>\t" + join(r) + "\n";
        break;
      case 1:
        t.relation_dif += r[0] + "\t\t" + r[2] + "\n";
        break;
      default:
        r[1] = word();
        t.relation_dif += join(r) + "\n";
        break;
    }
  }
  return t;
}

// The relation run as the model sees it: per key the collected texts, the run's keys by master
// and slave, the deletions every wildcard makes and the debug lines it writes.
struct Model {
  using Key = std::pair<std::string, std::string>;
  // A reference, so the tables must outlive the model.
  const std::vector<Row>& base;
  bool with_slave;
  int implicit;
  // A key that is absent was not touched by the run. A key whose texts join to an empty string is
  // deleted.
  std::map<Key, std::vector<std::string>> texts;
  // Vectors and not sets, because the debug lines for a wildcard come out in the order in which
  // the keys were first seen.
  std::map<std::string, std::vector<Key>> by_master, by_slave;
  std::string debug, explicit_dif;

  static std::string joined(const std::vector<std::string>& t) {
    std::string s;
    for (const auto& x : t) s += x;
    return s;
  }
  bool deleted(const Key& k) const {
    auto it = texts.find(k);
    return it != texts.end() && joined(it->second).empty();
  }
  void erase(Key k) {
    // Leaves a present but empty entry, which deleted() tells from an absent one. The explicit
    // line written below has an empty ROLE, as in "m3\t\ts1", which the plain run reads as a
    // deletion.
    texts[k] = {""};
    explicit_dif += k.first + "\t\t" + k.second + "\n";
  }
  // Hands over the keys collected for one id and drops the list, so a second wildcard for the same
  // id finds only keys added since. The other index keeps its entries for these keys.
  std::vector<Key> take(std::map<std::string, std::vector<Key>>* map, const std::string& v) {
    auto it = map->find(v);
    if (it == map->end()) return {};
    std::vector<Key> keys = it->second;
    map->erase(it);
    return keys;
  }
  static void add(std::vector<Key>* set, const Key& k) {
    // Keeps the first position of a key that is added again, which keeps the debug order stable.
    if (std::find(set->begin(), set->end(), k) == set->end()) set->push_back(k);
  }
  static void remove(std::vector<Key>* set, const Key& k) {
    auto it = std::find(set->begin(), set->end(), k);
    if (it != set->end()) set->erase(it);
  }

  void line(const std::string& text) {
    // Takes one difference line in the order the relation run reads it. Three fields are a
    // relation, and so are four that start with "<del>"; anything else is ignored.
    // "<del>\tm3\ta7\ts1" and "m3\t\ts1" both delete the key (m3, s1).
    Row f = split(text);
    bool del = false;
    if (f.size() == 4 && f[0] == "<del>") {
      del = true;
      f.erase(f.begin());
    } else if (f.size() == 3) {
      del = f[1].empty();
    } else {
      return;
    }
    if (del && (f[0] == "*" || f[2] == "*")) {
      // A wildcard first removes what the run itself has collected for the id, then the matching
      // relations of the base. The order matters: keys deleted in the first step are skipped in
      // the second, so they are not logged twice.
      std::vector<Key> keys;
      if (f[0] != "*")
        keys = take(&by_master, f[0]);
      else if (with_slave && f[2] != "*")
        keys = take(&by_slave, f[2]);
      for (const Key& k : keys) {
        // A key already deleted through the other index joins to nothing: it gets no debug line,
        // though its explicit deletion is written again.
        const std::string j = joined(texts[k]);
        if (!j.empty()) debug += j + "\n";
        erase(k);
      }
      // Base records are collected first and deleted after the lookups. As one side is "*" here,
      // at most one of the two lookups does any work.
      std::set<size_t> affected;
      auto lookup = [&](size_t field, const std::string& v) {
        if (v == "*") return;
        for (size_t i = 0; i < base.size(); ++i) {
          if (base[i][field] != v || affected.count(i)) continue;
          // Skips base relations that a line of this run, or an earlier wildcard, has deleted
          // already.
          if (deleted({base[i][0], base[i][2]})) continue;
          debug += join(base[i]) + "\n";
          affected.insert(i);
        }
      };
      lookup(0, f[0]);
      if (with_slave) lookup(2, f[2]);
      for (size_t i : affected) erase({base[i][0], base[i][2]});
      return;
    }
    // Lines without a wildcard pass to the plain run as they are, in their place among the
    // deletions, because later lines override earlier ones.
    explicit_dif += text + "\n";
    const Key k{f[0], f[2]};
    if (del) {
      // The count() test keeps operator[] from creating an empty list. Taking the key out means
      // that a later wildcard for this id no longer meets it, unless a new line adds it again.
      if (by_master.count(f[0])) remove(&by_master[f[0]], k);
      if (with_slave && by_slave.count(f[2])) remove(&by_slave[f[2]], k);
      texts[k] = {""};
      return;
    }
    add(&by_master[f[0]], k);
    if (with_slave) add(&by_slave[f[2]], k);
    auto& t = texts[k];
    // With `implicit` the newest line replaces the earlier ones. Otherwise lines pile up, joined
    // by newlines, so one key can give several debug lines. After a deletion the list becomes {"",
    // "\n", text}, which joins to a non-empty string: the key counts as present again, and its
    // debug text starts with an empty line.
    if (implicit) {
      t = {text};
    } else {
      if (!t.empty()) t.push_back("\n");
      t.push_back(text);
    }
  }
};

// The cascade lines the dimension differences must write, newest deletion first.
std::string expected_cascade(const std::string& dif, int key_field, bool slave) {
  // One entry per deletion line, in file order. An id deleted twice is listed twice, and a later
  // line that sets the id again does not take its entry back.
  std::vector<std::string> out;
  size_t at = 0;
  while (at < dif.size()) {
    size_t end = dif.find('\n', at);
    Row f = split(dif.substr(at, end - at));
    at = end + 1;
    bool del = f.size() == 3 && f[0] == "<del>";
    if (del) f.erase(f.begin());
    // With two columns, 1 - key_field is the value column. For a master line "\tm3" key_field is
    // 1, so f[0] is empty, and the line turns into "m3\t\t*". A slave line "s3\t" turns into
    // "*\t\ts3".
    if (!del && f.size() == 2) del = f[1 - key_field].empty();
    if (!del) continue;
    out.push_back(slave ? "*\t\t" + f[static_cast<size_t>(key_field)]
                        : f[static_cast<size_t>(key_field)] + "\t\t*");
  }
  std::string s;
  for (auto it = out.rbegin(); it != out.rend(); ++it) s += *it + "\n";
  return s;
}

struct Outputs {
  std::string data, del, explicit_del;
  // Lets a whole run be compared at once; EXPECT_EQ on two dimension runs uses it.
  bool operator==(const Outputs&) const = default;
};

// Runs `diff` over `data` with the difference files `difs` in `dir` under `name`.
template <class Diff>
Outputs apply(Diff* diff, const TempDir& dir, const std::string& name, const std::string& data,
              const std::vector<std::string>& difs, CaptureReporter* rep) {
  write_text(dir.file(name + ".txt"), data);
  EXPECT_EQ(diff->add_file(dir.file(name + ".txt").c_str(), dir.file(name + ".new").c_str()), 0);
  diff->set_del_file(dir.file(name + ".del").c_str());
  diff->set_explicit_del_file(dir.file(name + ".edel").c_str());
  // Files that do not exist are skipped: without a slave table no slave.cascade is written, yet
  // the relation run still lists it.
  for (const std::string& d : difs)
    if (std::filesystem::exists(d)) EXPECT_EQ(diff->add_diff(d.c_str(), rep), 0) << d;
  EXPECT_EQ(diff->update(rep), 0);
  return {read_text(dir.file(name + ".new")), read_text(dir.file(name + ".del")),
          read_text(dir.file(name + ".edel"))};
}

std::vector<built_base::FieldSpec> specs(bool with_slave) {
  std::vector<built_base::FieldSpec> s;
  for (const char* n : {"NAME", "MID", "ROLE", "SID", "CITY"}) s.push_back({n});
  // Only CITY goes. SID belongs to the relation table and stays in the base without a slave table.
  if (!with_slave) s.pop_back();
  return s;
}

// The main base of the tables, built in `dir`.
built_base::Built build_base(const TempDir& dir, const Tables& t, bool with_slave,
                             CaptureReporter* rep) {
  built_base::Built b;
  b.dir = dir.path().string();
  write_text(dir.file("base_master.txt"), lines(t.masters));
  write_text(dir.file("base_relation.txt"), lines(t.relations));
  write_text(dir.file("base_slave.txt"), lines(t.slaves));
  b.built = built_base::configure(b.dir, specs(with_slave), rep);
  if (!b.built) return b;
  // The slave key and file are both null when there is no slave table, which matches the four
  // fields specs() gives in that case.
  b.rc = b.built->make_multi_table(
      "MID", 2, dir.file("base_relation.txt").c_str(), 3, with_slave ? "SID" : nullptr,
      with_slave ? dir.file("base_slave.txt").c_str() : nullptr, 3,
      dir.file("base_master.txt").c_str(), "NONE", dir.file("base").c_str(), nullptr, rep);
  if (b.rc == 0) {
    built_base::Options options;
    options.reporter = rep;
    b.rc = built_base::complete(&b, options);
  }
  return b;
}

TEST(DamoCascade, UpdateRunsMatchTheModel) {
  for (bool with_slave : {true, false})
    for (int implicit : {1, 0})
      for (uint32_t seed : {1u, 2u}) {
        SCOPED_TRACE("slave " + std::to_string(with_slave) + " implicit " +
                     std::to_string(implicit) + " seed " + std::to_string(seed));
        // The three terms give each of the eight combinations its own seed, from 31 to 70, so a
        // failure named by the trace can be repeated.
        std::mt19937 rng(seed * 31 + static_cast<uint32_t>(with_slave) * 7 +
                         static_cast<uint32_t>(implicit));
        Tables t = generate(rng, with_slave);
        TempDir dir;
        CaptureReporter rep;
        built_base::Built base = build_base(dir, t, with_slave, &rep);
        ASSERT_EQ(base.rc, 0) << rep.all();
        write_text(dir.file("master.dif"), t.master_dif);
        write_text(dir.file("slave.dif"), t.slave_dif);
        write_text(dir.file("relation.dif"), t.relation_dif);
        // Field positions of the keys: MID and SID in a relation line, MID second in the master
        // table, SID first in the slave table.
        const int32_t relation_ids[] = {0, 2};
        const int32_t master_key[] = {1}, slave_key[] = {0};

        // The cascading run.
        DamoDimensionDiff master(master_key, 1, 2, 0, implicit);
        ASSERT_EQ(master.init("master", 3, relation_ids, 2), 0);
        Outputs master_out =
            apply(&master, dir, "a_master", lines(t.masters), {dir.file("master.dif")}, &rep);
        // Called after the master's update, since the deletions are collected from its difference
        // file, and before the relation run, which reads this file as one of its differences.
        ASSERT_GE(master.add_cascading_deletions(dir.file("master.cascade").c_str()), 0);
        Outputs slave_out;
        if (with_slave) {
          DamoDimensionDiff slave(slave_key, 1, 2, 0, implicit);
          ASSERT_EQ(slave.init("Slave", 3, relation_ids, 2), 0);
          slave_out = apply(&slave, dir, "a_slave", lines(t.slaves), {dir.file("slave.dif")}, &rep);
          ASSERT_GE(slave.add_cascading_deletions(dir.file("slave.cascade").c_str()), 0);
        }
        Outputs relation_out;
        {
          DamoRelationDiff relation(relation_ids, 2, 3, 0, implicit);
          // -1 takes the place of the slave key where the base was built without one.
          ASSERT_EQ(relation.init(base.loaded.get(), 1, with_slave ? 0 : -1, 2, 3), 0);
          relation.set_debug_file(dir.file("debug").c_str());
          relation_out = apply(
              &relation, dir, "a_relation", lines(t.relations),
              {dir.file("relation.dif"), dir.file("master.cascade"), dir.file("slave.cascade")},
              &rep);
          // Closed before the test reads the debug file, so that all lines are in it.
          relation.close_debug_file();
        }

        // The cascade files and the debug file as the model says.
        EXPECT_EQ(read_text(dir.file("master.cascade")), expected_cascade(t.master_dif, 1, false));
        EXPECT_EQ(read_text(dir.file("slave.cascade")),
                  with_slave ? expected_cascade(t.slave_dif, 0, true) : "");
        Model model{t.base_relations, with_slave, implicit, {}, {}, {}, "", ""};
        // The same three files in the same order as the relation run gets them. With the cascades
        // first, relation lines read later would bring removed keys back.
        for (const char* file : {"relation.dif", "master.cascade", "slave.cascade"}) {
          std::string text = read_text(dir.file(file));
          size_t at = 0;
          while (at < text.size()) {
            size_t end = text.find('\n', at);
            model.line(text.substr(at, end - at));
            at = end + 1;
          }
        }
        EXPECT_EQ(read_text(dir.file("debug")), model.debug);

        // The plain run with the model's deletions as explicit lines writes the same bytes.
        write_text(dir.file("explicit.dif"), model.explicit_dif);
        // The same differences without cascading must give the same three files, which shows that
        // collecting deletions leaves the dimension run's own output alone.
        DamoDiff plain_master(master_key, 1, 2, 0, implicit);
        EXPECT_EQ(
            apply(&plain_master, dir, "b_master", lines(t.masters), {dir.file("master.dif")}, &rep),
            master_out);
        if (with_slave) {
          DamoDiff plain_slave(slave_key, 1, 2, 0, implicit);
          EXPECT_EQ(
              apply(&plain_slave, dir, "b_slave", lines(t.slaves), {dir.file("slave.dif")}, &rep),
              slave_out);
        }
        DamoDiff plain_relation(relation_ids, 2, 3, 0, implicit);
        Outputs want = apply(&plain_relation, dir, "b_relation", lines(t.relations),
                             {dir.file("explicit.dif")}, &rep);
        // Compared one by one, so that a failure says which of the three files differs.
        EXPECT_EQ(relation_out.data, want.data);
        EXPECT_EQ(relation_out.del, want.del);
        EXPECT_EQ(relation_out.explicit_del, want.explicit_del);

        // Independent of the model: no relation is left that names a deleted master or slave.
        std::set<std::string> gone_masters, gone_slaves;
        for (const std::string& l : {read_text(dir.file("master.cascade"))})
          for (size_t at = 0; at < l.size();) {
            size_t end = l.find('\n', at);
            // A master's cascade line is "m3\t\t*", with the id in the first field. The slave
            // lines below carry theirs in the third.
            gone_masters.insert(split(l.substr(at, end - at))[0]);
            at = end + 1;
          }
        const std::string sc = read_text(dir.file("slave.cascade"));
        for (size_t at = 0; at < sc.size();) {
          size_t end = sc.find('\n', at);
          gone_slaves.insert(split(sc.substr(at, end - at))[2]);
          at = end + 1;
        }
        const std::string& out = relation_out.data;
        for (size_t at = 0; at < out.size();) {
          size_t end = out.find('\n', at);
          Row r = split(out.substr(at, end - at));
          // This holds even for an id that its difference file deletes and then sets again, or
          // that relation.dif names: the wildcard is still written, and the cascades are read
          // last.
          EXPECT_EQ(gone_masters.count(r[0]), 0u) << join(r);
          EXPECT_EQ(gone_slaves.count(r[2]), 0u) << join(r);
          at = end + 1;
        }
      }
}

// Shows that the relation applier holds its own reference to the base: the creator's goes before
// any difference is read, and the wildcard lookups still work.
TEST(DamoCascade, RelationDiffHoldsTheMainBase) {
  std::mt19937 rng(5);
  Tables t = generate(rng, true);
  TempDir dir;
  CaptureReporter rep;
  built_base::Built base = build_base(dir, t, true, &rep);
  ASSERT_EQ(base.rc, 0) << rep.all();
  DastBase* raw = base.loaded.get();
  // Taken before init(), so the checks count only the reference that init() adds and the one the
  // creator gives up.
  const int before = raw->ref_count();
  const int32_t relation_ids[] = {0, 2};
  auto relation = std::make_unique<DamoRelationDiff>(relation_ids, 2, 3, 0, 1);
  ASSERT_EQ(relation->init(raw, 1, 0, 2, 3), 0);
  EXPECT_EQ(raw->ref_count(), before + 1);
  // The creator lets go first: the applier still looks relations up in it.
  base.loaded.release()->destroy();
  EXPECT_EQ(raw->ref_count(), before);
  // base_relations is grouped by master and every master has at least one relation, so this is a
  // relation of m0, and the wildcard below removes all of m0's.
  const Row& r = t.base_relations.front();
  write_text(dir.file("in"), lines(t.relations));
  write_text(dir.file("dif"), r[0] + "\t\t*\n");
  ASSERT_EQ(relation->add_file(dir.file("in").c_str(), dir.file("out").c_str()), 0);
  relation->set_debug_file(dir.file("debug").c_str());
  ASSERT_EQ(relation->add_diff(dir.file("dif").c_str(), &rep), 0);
  ASSERT_EQ(relation->update(&rep), 0);
  relation->close_debug_file();
  std::string want_out, want_debug;
  // The two expectations walk different lists on purpose: the output keeps the order of the input
  // file, while the debug lines follow the base's records.
  for (const Row& x : t.relations)
    if (x[0] != r[0]) want_out += join(x) + "\n";
  for (const Row& x : t.base_relations)
    if (x[0] == r[0]) want_debug += join(x) + "\n";
  EXPECT_EQ(read_text(dir.file("out")), want_out);
  EXPECT_EQ(read_text(dir.file("debug")), want_debug);
  // The last holder deletes it (a leak or a second delete shows under the sanitizers).
  relation.reset();
}

}  // namespace
