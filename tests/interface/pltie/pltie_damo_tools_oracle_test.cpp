// The data-maintenance commands against the kernel: seeded master, relation and slave tables
// with seeded difference files (inserts, replaces, deletions, wildcard deletions, lines of the
// wrong width) go through the three difference appliers once by the commands and once straight
// on the kernel, and every output, deletion, cascading and debug file is byte-equal; the plain
// case also equals a plain restatement of the rules of difference files. Generated XML and
// JSON documents give through the structure commands the lists that a plain restatement of the
// list forms builds from the kernel's own structure; every JSON key selects its node as a
// record path. The table completer run by the commands writes the completed tables and the
// deletion sets of the direct runs.

#include <gtest/gtest.h>
#include <tcl.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "interface/pltie/tie_damo.h"
#include "kernel/ace/ace_dyn.h"
#include "kernel/damo/cascade/damo_relation_diff.h"
#include "kernel/damo/damo_diff.h"
#include "kernel/damo/damo_dimension_diff.h"
#include "kernel/damo/damo_json_structure.h"
#include "kernel/damo/damo_table_completer.h"
#include "kernel/damo/damo_xml.h"
#include "kernel/dast/build/dast_main_base.h"
#include "kernel/dast/field/dast_base.h"
#include "pltie_fixture.h"
#include "support/tie/tie_registry.h"
#include "testing/built_base.h"
#include "testing/capture_reporter.h"
#include "testing/read_text.h"
#include "testing/temp_dir.h"

namespace {

using Row = std::vector<std::string>;
using Strings = std::vector<std::string>;

std::string join(const Row& r, const char* sep = "\t") {
  // Empty fields are kept: {"a", "", "b"} gives two separators in a row, and an empty row gives an
  // empty string.
  std::string s;
  for (size_t i = 0; i < r.size(); ++i) s += (i ? sep : "") + r[i];
  return s;
}
std::string lines(const std::vector<Row>& rows) {
  std::string s;
  for (const Row& r : rows) s += join(r) + "\n";
  return s;
}
void write(const std::string& path, const std::string& text) {
  // The temporary stream closes with this statement, so commands that run next see the whole file.
  std::ofstream(path, std::ios::binary) << text;
}
// A file's bytes, "(none)" when it is not there.
std::string bytes(const std::string& path) {
  // A missing file and an empty one must not compare equal, because some outputs are written only
  // when there is something to put in them.
  return std::filesystem::exists(path) ? read_text(path) : "(none)";
}

class PltieDamoToolsOracle : public PltieFixture {
 protected:
  void SetUp() override { require(interp); }

  // The command's result, which must succeed.
  std::string ok(const std::vector<std::string>& words) {
    // A failure is recorded but the test goes on, so the caller still gets whatever text `run`
    // returned.
    bool fine = false;
    const std::string r = run(words, &fine);
    EXPECT_TRUE(fine) << join(words, " ") << ": " << Tcl_GetStringResult(interp);
    return r;
  }
  // The elements of the result list.
  Strings elements() {
    // Copies the list out of the interpreter's result. The next command replaces that result, so
    // this has to be called right after the command in question.
    int n = 0;
    Tcl_Obj** items = nullptr;
    Tcl_ListObjGetElements(nullptr, Tcl_GetObjResult(interp), &n, &items);
    Strings out;
    for (int i = 0; i < n; ++i) out.push_back(Tcl_GetString(items[i]));
    return out;
  }
  // A kernel object lent to the script by handle.
  template <class T>
  static std::string lend(T* object) {
    // The script gets a name for the object and not its ownership. The tests call `tie_erase`
    // before the object goes away, so no handle is left pointing to it.
    tie_declare(tie_type_name<T*>(), object);
    return std::to_string(tie_handle_of(object));
  }
};

// The fields of a main base of the join: NAME MID ROLE SID CITY.
std::vector<built_base::FieldSpec> join_specs() {
  std::vector<built_base::FieldSpec> specs;
  // The order is that of the joined columns: two from the master, then ROLE and SID from the
  // relation, then CITY from the slave.
  for (const char* n : {"NAME", "MID", "ROLE", "SID", "CITY"}) {
    built_base::FieldSpec spec;
    spec.name = n;
    specs.push_back(spec);
  }
  return specs;
}

// ---- difference files

// Master (NAME MID), relation (MID ROLE SID), slave (SID CITY); the main base holds
// NAME MID ROLE SID CITY. Difference lines of every kind, some of the wrong width.
struct Tables {
  std::vector<Row> masters, relations, slaves;
  std::string master_dif, relation_dif, slave_dif;
};

Tables generate(std::mt19937& rng) {
  Tables t;
  // One of four letters and a number below 40, "b17" for example, so values repeat now and then
  // across 160 possibilities.
  auto word = [&] {
    return std::string(1, static_cast<char>('a' + rng() % 4)) + std::to_string(rng() % 40);
  };
  // Slaves are s0 to s7, with the key in the first column, while the masters below have theirs in
  // the second.
  for (int s = 0; s < 8; ++s) t.slaves.push_back({"s" + std::to_string(s), word()});
  for (int m = 0; m < 16; ++m) {
    const std::string id = "m" + std::to_string(m);
    t.masters.push_back({word(), id});
    // Each master gets one to three relations. The step of 3 modulo 8 gives one master different
    // slaves: m7 can have s7, s2 and s5, so no pair of ids occurs twice in the table.
    for (int k = 0, n = 1 + static_cast<int>(rng() % 3); k < n; ++k)
      t.relations.push_back({id, word(), "s" + std::to_string((m + k * 3) % 8)});
  }
  // The numbers reach 18 while the masters end at 15, so some lines name a key the table does not
  // have. The slave ids go to 9 against a last slave of 7 in the same way.
  auto master_id = [&] { return "m" + std::to_string(rng() % 19); };
  auto slave_id = [&] { return "s" + std::to_string(rng() % 10); };
  for (int i = 0; i < 10; ++i) {
    switch (rng() % 5) {
      case 0:
        t.master_dif += "<del>\t" + word() + "\t" + master_id() + "\n";
        break;
      case 1:
        // The width is right but the value is empty, as in "\tm3". Such a line deletes its key
        // although it has no mark.
        t.master_dif += "\t" + master_id() + "\n";
        break;
      case 2:
        t.master_dif += word() + "\n";
        break;  // the wrong width
      default:
        t.master_dif += word() + "\t" + master_id() + "\n";
        break;
    }
  }
  for (int i = 0; i < 6; ++i) {
    switch (rng() % 4) {
      case 0:
        t.slave_dif += "<del>\t" + slave_id() + "\t" + word() + "\n";
        break;
      case 1:
        // The same unmarked deletion with the key in front: "s4\t" is an id with an empty value.
        t.slave_dif += slave_id() + "\t\n";
        break;
      default:
        t.slave_dif += slave_id() + "\t" + word() + "\n";
        break;
    }
  }
  for (int i = 0; i < 30; ++i) {
    // Half the lines start from a row that is in the table, so replacements and deletions find
    // something. The other half may name ids that do not exist.
    Row r =
        rng() % 2 ? t.relations[rng() % t.relations.size()] : Row{master_id(), word(), slave_id()};
    switch (rng() % 7) {
      case 0:
        t.relation_dif += "<del>\t" + join(r) + "\n";
        break;
      case 1:
        // Both ids with an empty ROLE, which is a deletion of that pair without a mark.
        t.relation_dif += r[0] + "\t\t" + r[2] + "\n";
        break;
      case 2:
        // "*" in the place of the master id: all relations of this slave. The next case is the
        // reverse, all relations of one master.
        t.relation_dif += "*\t\t" + r[2] + "\n";
        break;  // wildcard deletions
      case 3:
        t.relation_dif += r[0] + "\t\t*\n";
        break;
      case 4:
        // Two fields of the three, so this is a line of the wrong width.
        t.relation_dif += r[0] + "\t" + r[1] + "\n";
        break;
      default:
        // The ids stay and the role changes, so for a row of the table this is a replacement and
        // otherwise an insertion.
        r[1] = word();
        t.relation_dif += join(r) + "\n";
        break;
    }
  }
  return t;
}

struct Outputs {
  // `data` is the two output parts run together. A file that was not written is held as "(none)",
  // not as an empty string.
  std::string data, del, explicit_del, cascade, debug;
  bool operator==(const Outputs&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Outputs& o) {
  return os << "data:\n"
            << o.data << "del:\n"
            << o.del << "explicit:\n"
            << o.explicit_del << "cascade:\n"
            << o.cascade << "debug:\n"
            << o.debug;
}

// One applier's run: the data file split in two parts, the difference files, the outputs.
struct DiffRun {
  // Part of every file name of the run, behind "f_" or "k_", so the runs of one test and their two
  // sides do not overwrite each other.
  std::string name;
  std::string data;
  // Paths in the order of reading, which matters because a later line for a key can override an
  // earlier one.
  Strings difs;
};

std::vector<std::string> halves(const TempDir& dir, const std::string& name,
                                const std::string& data) {
  // The search starts in the middle and the cut falls after a whole line: "aa\nbb\ncc\n" has 9
  // bytes, the newline from position 4 on is at 5, and the parts are "aa\nbb\n" and "cc\n".
  const size_t mid = data.find('\n', data.size() / 2);
  // With no newline from the middle on, all the text goes to the first part and the second file is
  // empty.
  const std::string a = mid == std::string::npos ? data : data.substr(0, mid + 1);
  const std::string b = mid == std::string::npos ? "" : data.substr(mid + 1);
  write(dir.file(name + ".0"), a);
  write(dir.file(name + ".1"), b);
  return {dir.file(name + ".0"), dir.file(name + ".1")};
}

// The kernel side: configured as the commands configure it, then the same steps.
Outputs kernel_run(DamoDiff* d, const TempDir& dir, const DiffRun& r, CaptureReporter* rep) {
  const Strings in = halves(dir, "k_" + r.name, r.data);
  // The parts and their outputs are paired by number, so the added lines can be compared part by
  // part as well.
  for (size_t i = 0; i < in.size(); ++i)
    d->add_file(in[i].c_str(), dir.file("k_" + r.name + ".out" + std::to_string(i)).c_str());
  d->set_del_file(dir.file("k_" + r.name + ".del").c_str());
  d->set_explicit_del_file(dir.file("k_" + r.name + ".edel").c_str());
  for (const std::string& dif : r.difs) d->add_diff(dif.c_str(), rep);
  // This comes after the differences are read, since the cascading lines are made from them, and
  // before the update, as on the command side.
  if (auto* dim = dynamic_cast<DamoDimensionDiff*>(d))
    EXPECT_GE(dim->add_cascading_deletions(dir.file("k_" + r.name + ".casc").c_str()), 0);
  d->update(rep);
  // The debug file is closed before it is read below.
  if (auto* rel = dynamic_cast<DamoRelationDiff*>(d)) rel->close_debug_file();
  const std::string p = dir.file("k_" + r.name);
  // An applier of another kind writes no cascading or debug file, so those members become "(none)"
  // on both sides.
  return {bytes(p + ".out0") + bytes(p + ".out1"), bytes(p + ".del"), bytes(p + ".edel"),
          bytes(p + ".casc"), bytes(p + ".dbg")};
}

class PltieDiffOracle : public PltieDamoToolsOracle {
 protected:
  // The face side: `made` is the applier's handle, configured already.
  Outputs face_run(const std::string& made, const TempDir& dir, const DiffRun& r) {
    const Strings in = halves(dir, "f_" + r.name, r.data);
    for (size_t i = 0; i < in.size(); ++i)
      EXPECT_EQ(ok({"DamoDiff::add_file", made, in[i],
                    dir.file("f_" + r.name + ".out" + std::to_string(i))}),
                "0");
    ok({"DamoDiff::set_del_file", made, dir.file("f_" + r.name + ".del")});
    ok({"DamoDiff::set_explicit_del_file", made, dir.file("f_" + r.name + ".edel")});
    const std::string rep = ok({"AceReporter", "-handler", "list", "-event_handler", "list"});
    for (const std::string& dif : r.difs) ok({"DamoDiff::add_diff", made, dif, "-rep", rep});
    bool dimension = false;
    // Through `run`, since the command may fail here: the handle does not tell the kind of the
    // applier, and `kernel_run` makes this call for dimension appliers alone. The closing of the
    // debug file below is treated alike.
    run({"DamoDiff::add_cascading_deletions", made, dir.file("f_" + r.name + ".casc")}, &dimension);
    ok({"DamoDiff::update", made, "-rep", rep});
    run({"DamoDiff::close_debug_file", made});
    // Destroyed before its files are read, and before the reporter that its calls were given.
    ok({"~DamoDiff", made});
    ok({"~AceReporter", rep});
    const std::string p = dir.file("f_" + r.name);
    return {bytes(p + ".out0") + bytes(p + ".out1"), bytes(p + ".del"), bytes(p + ".edel"),
            bytes(p + ".casc"), bytes(p + ".dbg")};
  }
};

// The rules of difference files restated over whole keys (one key field, the last field here):
// a key named by the differences loses its records; with implicit deletion the last line of
// the key stands for it, else every line after its last deletion is added. Added lines go to
// the parts in turn, from the second; deleted keys are listed once each in key order.
Outputs plain_reference(const std::string& data, const std::string& difs, int num_fields, int key,
                        int implicit) {
  // Keeps empty fields at both ends: "\tm3" gives "" and "m3", and "s4\t" gives "s4" and "". At
  // the last field `tab` is npos, and `substr` cuts the length down to the rest of the line.
  auto split = [](const std::string& line) {
    Row f;
    size_t start = 0;
    for (;;) {
      const size_t tab = line.find('\t', start);
      f.push_back(line.substr(start, tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    return f;
  };
  // The ordered map later gives the deleted keys in byte order, and each vector keeps the lines of
  // its key in the order they were read, over all difference files.
  std::map<std::string, std::vector<std::string>> by_key;  // "" stands for a deletion
  // Every line must end in a newline, as the generated ones do, because the next start is taken
  // from the position of that newline.
  for (size_t at = 0; at < difs.size();) {
    const size_t nl = difs.find('\n', at);
    Row f = split(difs.substr(at, nl - at));
    const std::string line = difs.substr(at, nl - at);
    at = nl + 1;
    const bool marked = !f.empty() && f[0] == "<del>";
    // The mark is taken off before the width is checked, so "<del>\ta1\tm3" counts as a line of
    // two fields.
    if (marked) f.erase(f.begin());
    if (static_cast<int>(f.size()) != num_fields) continue;
    // Stays true when every field but the key is empty; the line is then stored as a deletion, as
    // if it were marked.
    bool empty_values = true;
    for (int i = 0; i < num_fields; ++i)
      if (i != key && !f[static_cast<size_t>(i)].empty()) empty_values = false;
    by_key[f[static_cast<size_t>(key)]].push_back(marked || empty_values ? "" : line);
  }
  Outputs out;
  std::set<std::string> drops;
  std::vector<std::string> added;
  for (const auto& [k, seq] : by_key) {
    // With a deletion followed by "b7\tm3", the key m3 is listed in `del` and replaced by the new
    // line, but is not in `explicit_del`. Were the deletion last, m3 would be in both and nothing
    // would be added.
    if (implicit) {
      drops.insert(k);
      out.del += k + "\n";
      if (seq.back().empty())
        out.explicit_del += k + "\n";
      else
        added.push_back(seq.back());
      continue;
    }
    // `from` ends just behind the last deletion. For the lines "a1\tm3", deletion, "b2\tm3" it is
    // 2, so only the last is added. At 0 the key was never deleted: its old records stay and all
    // its lines are added.
    size_t from = 0;
    for (size_t i = 0; i < seq.size(); ++i)
      if (seq[i].empty()) from = i + 1;
    if (from > 0) {
      drops.insert(k);
      out.del += k + "\n";
      out.explicit_del += k + "\n";
    }
    for (size_t i = from; i < seq.size(); ++i) added.push_back(seq[i]);
  }
  // The same cut as in `halves`, because the kept lines have to stay in the part they came from.
  const size_t mid = data.find('\n', data.size() / 2);
  std::string parts[2] = {data.substr(0, mid + 1), data.substr(mid + 1)};
  std::string kept[2];
  for (int p = 0; p < 2; ++p)
    for (size_t at = 0; at < parts[p].size();) {
      const size_t nl = parts[p].find('\n', at);
      const std::string line = parts[p].substr(at, nl - at);
      at = nl + 1;
      // A dropped key loses all its records, also when several lines of the table share it.
      if (!drops.count(split(line)[static_cast<size_t>(key)])) kept[p] += line + "\n";
    }
  size_t turn = 0;
  for (const std::string& line : added) kept[++turn % 2] += line + "\n";
  out.data = kept[0] + kept[1];
  // A plain applier writes neither of these files, so this is what `bytes` gives for them.
  out.cascade = out.debug = "(none)";
  return out;
}

// The cascading lines of a dimension table's differences (two fields, the key at `key`): one
// relation line per deletion read (marked, or with an empty value field), the deleted id at the
// relation's master position (first) or slave position (last), "*" at the other id position,
// newest first. No deletion: no file.
std::string cascade_reference(const std::string& difs, int key, bool slave) {
  // Repeats are kept: an id deleted by two lines gives two cascading lines.
  std::vector<std::string> out;
  for (size_t at = 0; at < difs.size();) {
    const size_t nl = difs.find('\n', at);
    Row f;
    const std::string line = difs.substr(at, nl - at);
    at = nl + 1;
    for (size_t from = 0;;) {
      const size_t tab = line.find('\t', from);
      f.push_back(line.substr(from, tab - from));
      if (tab == std::string::npos) break;
      from = tab + 1;
    }
    // A marked line has one field more than the table. Once the mark is off it is measured against
    // the width of two like any other.
    const bool marked = f.size() == 3 && f[0] == "<del>";
    if (marked) f.erase(f.begin());
    // With two fields, `1 - key` is the position of the value, so `key` must be 0 or 1.
    if (f.size() != 2 || !(marked || f[1 - static_cast<size_t>(key)].empty())) continue;
    const std::string& id = f[static_cast<size_t>(key)];
    // For a slave table "s4\t" becomes "*\t\ts4"; for a master table "<del>\ta1\tm3" becomes
    // "m3\t\t*". The empty field in the middle is the role, which makes each line a deletion for
    // the relation applier.
    out.push_back(slave ? "*\t\t" + id : id + "\t\t*");
  }
  if (out.empty()) return "(none)";
  std::string text;
  for (auto it = out.rbegin(); it != out.rend(); ++it) text += *it + "\n";
  return text;
}

TEST_F(PltieDiffOracle, PlainAppliersWriteTheKernelsFilesAndTheRules) {
  for (unsigned seed : {1u, 2u, 3u}) {
    for (int implicit : {1, 0}) {
      std::mt19937 rng(seed);
      Tables t = generate(rng);
      TempDir dir;
      write(dir.file("master.dif"), t.master_dif);
      // The engine goes on from the first call, so these are other differences over the same range
      // of ids. The tables drawn along with them are dropped.
      write(dir.file("master2.dif"), generate(rng).master_dif);
      const DiffRun r{"plain", lines(t.masters), {dir.file("master.dif"), dir.file("master2.dif")}};
      // Key column 1, two fields and 0, the same values that the constructor of the twin gets.
      const std::string made =
          ok({"DamoDiff", "1", "2", "0", "-implicit_delete", std::to_string(implicit)});
      const Outputs face = face_run(made, dir, r);
      const int32_t key[] = {1};
      DamoDiff twin(key, 1, 2, 0, implicit);
      CaptureReporter rep;
      const Outputs kernel = kernel_run(&twin, dir, r, &rep);
      ASSERT_EQ(face, kernel) << "seed " << seed << " implicit " << implicit;
      // The two difference files are joined in the order they were added, so a deletion in one and
      // a new line in the other meet under the same key.
      ASSERT_EQ(face, plain_reference(r.data, t.master_dif + bytes(dir.file("master2.dif")), 2, 1,
                                      implicit))
          << "seed " << seed << " implicit " << implicit << "\n"
          << t.master_dif;
    }
  }
}

TEST_F(PltieDiffOracle, DimensionAndRelationAppliersWriteTheKernelsFiles) {
  for (unsigned seed : {4u, 5u}) {
    std::mt19937 rng(seed);
    Tables t = generate(rng);
    TempDir dir;
    write(dir.file("base_master.txt"), lines(t.masters));
    write(dir.file("base_relation.txt"), lines(t.relations));
    write(dir.file("base_slave.txt"), lines(t.slaves));
    CaptureReporter build_rep;
    // The relation applier works against a main base, so one is built here from the tables as they
    // are before any difference.
    built_base::Built base;
    base.dir = dir.path().string();
    base.built = built_base::configure(base.dir, join_specs(), &build_rep);
    ASSERT_TRUE(base.built);
    ASSERT_EQ(base.built->make_multi_table("MID", 2, dir.file("base_relation.txt").c_str(), 3,
                                           "SID", dir.file("base_slave.txt").c_str(), 3,
                                           dir.file("base_master.txt").c_str(), "NONE",
                                           dir.file("base").c_str(), nullptr, &build_rep),
              0)
        << build_rep.all();
    built_base::Options options;
    options.reporter = &build_rep;
    ASSERT_EQ(built_base::complete(&base, options), 0) << build_rep.all();
    // The base stays owned by `base`; the script gets a handle for it that is taken back at the
    // end of the loop.
    const std::string base_handle = lend(base.loaded.get());

    write(dir.file("master.dif"), t.master_dif);
    write(dir.file("slave.dif"), t.slave_dif);
    write(dir.file("relation.dif"), t.relation_dif);
    // The master has its id in column 1 and the slave in column 0; the relation holds both, in
    // columns 0 and 2.
    const int32_t master_key[] = {1}, slave_key[] = {0}, relation_ids[] = {0, 2};
    CaptureReporter rep;

    const DiffRun master{"master", lines(t.masters), {dir.file("master.dif")}};
    std::string made = ok({"create_damo_dimension_diff", "1", "2", "0"});
    ASSERT_EQ(ok({"DamoDiff::init_dimension_diff", made, "master", "3", "0 2"}), "0");
    const Outputs face_master = face_run(made, dir, master);
    // The command has no word for the last argument, so the twin spells out the 1 it is compared
    // with.
    DamoDimensionDiff twin_master(master_key, 1, 2, 0, 1);
    ASSERT_EQ(twin_master.init("master", 3, relation_ids, 2), 0);
    const Outputs kernel_master = kernel_run(&twin_master, dir, master, &rep);
    ASSERT_EQ(face_master, kernel_master) << "seed " << seed;
    // The relation run below reads this file, so its content is checked against the plain rules as
    // well as against the kernel.
    EXPECT_EQ(face_master.cascade, cascade_reference(t.master_dif, 1, false)) << t.master_dif;

    const DiffRun slave{"slave", lines(t.slaves), {dir.file("slave.dif")}};
    made = ok({"create_damo_dimension_diff", "0", "2", "0"});
    ASSERT_EQ(ok({"DamoDiff::init_dimension_diff", made, "Slave", "3", "0 2"}), "0");
    const Outputs face_slave = face_run(made, dir, slave);
    DamoDimensionDiff twin_slave(slave_key, 1, 2, 0, 1);
    ASSERT_EQ(twin_slave.init("Slave", 3, relation_ids, 2), 0);
    ASSERT_EQ(face_slave, kernel_run(&twin_slave, dir, slave, &rep)) << "seed " << seed;
    EXPECT_EQ(face_slave.cascade, cascade_reference(t.slave_dif, 0, true)) << t.slave_dif;

    // The relation run reads the cascading lines of both dimension runs.
    const DiffRun relation{
        "relation",
        lines(t.relations),
        {dir.file("relation.dif"), dir.file("f_master.casc"), dir.file("f_slave.casc")}};
    // Both sides are given the command's cascading files. They were just found equal to the
    // kernel's, so neither side has an advantage.
    made = ok({"create_damo_relation_diff", "0 2", "3", "0"});
    // The command takes the pair 2 and 3 before 1 and 0, while the kernel's `init` below takes 1
    // and 0 first.
    ASSERT_EQ(ok({"DamoDiff::init_relation_diff", made, base_handle, "2", "3", "1", "0"}), "0");
    // The name has to be the one `face_run` reads back: "f_", the name of the run and ".dbg".
    ok({"DamoDiff::set_debug_file", made, dir.file("f_relation.dbg")});
    const Outputs face_relation = face_run(made, dir, relation);
    DamoRelationDiff twin_relation(relation_ids, 2, 3, 0, 1);
    ASSERT_EQ(twin_relation.init(base.loaded.get(), 1, 0, 2, 3), 0);
    twin_relation.set_debug_file(dir.file("k_relation.dbg").c_str());
    const Outputs kernel_relation = kernel_run(&twin_relation, dir, relation, &rep);
    ASSERT_EQ(face_relation, kernel_relation) << "seed " << seed;
    // Takes the handle back while the base is still there, since `base` is destroyed at the end of
    // this iteration.
    tie_erase(base.loaded.get());
  }
}

// ---- structure discovery

// The schema list form restated: each key in byte order, then its members in byte order
// joined by single blanks.
Strings xml_reference(const DamoXmlMap& map) {
  // Ordered containers sort the keys and members and merge repeats, so the result does not depend
  // on the order in which the kernel's map is walked.
  std::map<std::string, std::set<std::string>> plain;
  map.for_each([&plain](const char* key, DamoXmlSet* set) {
    // The entry is made before the set is looked at, so a key without a set is still listed, with
    // an empty string for its members.
    auto& members = plain[key];
    if (set)
      set->for_each([&members](const char* member, int) {
        members.insert(member);
        return 0;
      });
    return 0;
  });
  Strings out;
  // The list is flat and alternates: a key, then its members in one string. It therefore has twice
  // as many elements as there are keys.
  for (const auto& [key, members] : plain) {
    out.push_back(key);
    std::string joined;
    bool first = true;
    for (const std::string& m : members) {
      joined += (first ? "" : " ") + m;
      first = false;
    }
    out.push_back(joined);
  }
  return out;
}

// Documents of nesting, attributes, repeated elements with other children, a default and a
// prefixed namespace, and more elements than the sample takes.
std::string xml_document(std::mt19937& rng, int elements) {
  const char* names[] = {"item", "name", "p:code", "note", "p:extra"};
  // Elements without a prefix belong to the default namespace `urn:d`; the attribute `v` gives the
  // root a member that is not an element.
  std::string text = "<?xml version=\"1.0\"?>\n<root xmlns=\"urn:d\" xmlns:p=\"urn:p\" v=\"" +
                     std::to_string(rng() % 9) + "\">\n";
  for (int i = 0; i < elements; ++i) {
    text += "<item id=\"" + std::to_string(rng() % 100) + "\">";
    // Starts at 1, since the first name is that of the enclosing element. Each of the other four
    // is present about half the time, so one item alone does not show all members.
    for (int c = 1; c < 5; ++c)
      if (rng() % 2) {
        const std::string n = names[c];
        // About one child in three has a prefixed attribute, so the same element appears both with
        // and without it.
        text += "<" + n + (rng() % 3 == 0 ? " p:kind=\"k" + std::to_string(rng() % 5) + "\"" : "") +
                ">t" + std::to_string(rng() % 50) + "</" + n + ">";
      }
    // One item in four has a deeper branch, which puts a key into the schema that many items lack.
    if (rng() % 4 == 0) text += "<sub><leaf>x</leaf></sub>";
    text += "</item>\n";
  }
  return text + "</root>\n";
}

TEST_F(PltieDamoToolsOracle, XmlSchemaIsTheKernelsStructureInTheListForm) {
  TempDir dir;
  std::mt19937 rng(31);
  for (int doc = 0; doc < 6; ++doc) {
    const std::string path = dir.file("d" + std::to_string(doc) + ".xml");
    // The first document has 5 items, the others 35, 50, 65, 80 and 95.
    write(path, xml_document(rng, doc == 0 ? 5 : 20 + doc * 15));
    const std::string x = ok({"DamoXml", path});
    // No names at all, a name for the prefixed namespace alone, and names for both. "d" is not in
    // the document: there `urn:d` is the default and has no prefix.
    for (const Strings& ns :
         {Strings{}, Strings{"p", "urn:p"}, Strings{"d", "urn:d", "p", "urn:p"}}) {
      ok({"DamoXml::get_schema", x, join(ns, " ")});
      const Strings face = elements();
      // The twin is opened anew for each list while the command's object serves all three, so
      // names left over from an earlier call would show as a difference.
      DamoXml twin(path.c_str());
      // The pointers go into the strings of `ns`, which must stay unchanged until the structure is
      // built.
      std::vector<const char*> words;
      for (const std::string& w : ns) words.push_back(w.c_str());
      std::unique_ptr<DamoXmlMap> map =
          twin.get_structure(words.data(), static_cast<int>(words.size()));
      ASSERT_EQ(face, xml_reference(*map)) << path << " namespaces " << join(ns, " ");
      // The list is made of pairs, so more than 6 elements means at least four keys.
      ASSERT_GT(face.size(), 6u);
    }
    ok({"DamoXml::get_namespaces", x});
    // The default namespace is listed under an empty prefix.
    EXPECT_EQ(elements(), (Strings{"", "urn:d", "p", "urn:p"}));
    ok({"~DamoXml", x});
  }
}

// Objects, arrays of scalars and arrays of objects, member names with blanks and quotes. A
// member name has one kind of value at each depth, as the records of one source have.
std::string json_object(std::mt19937& rng, int depth) {
  // The fourth name contains an escaped quote in the JSON text, so the name itself is `q"uote`.
  const char* keys[] = {"a", "b_c", "with blank", "q\\\"uote", "n1"};
  std::string o = "{";
  bool first = true;
  for (int k = 0; k < 5; ++k) {
    if (rng() % 2) continue;
    o += std::string(first ? "" : ", ") + "\"" + keys[k] + "\": ";
    first = false;
    // The position of the name picks the kind of value. From depth 3 on it is taken modulo 2,
    // which leaves strings and numbers and so ends the recursion: "with blank" is an array at
    // depth 1 and a string at depth 3.
    switch (depth > 2 ? k % 2 : k) {
      case 0:
        o += "\"v" + std::to_string(rng() % 20) + "\"";
        break;
      case 1:
        o += std::to_string(rng() % 100);
        break;
      case 2:
        o += "[" + std::to_string(rng() % 9) + ", " + std::to_string(rng() % 9) + "]";
        break;
      case 3:
        o += json_object(rng, depth + 1);
        break;
      default: {
        o += "[";
        // The number of objects is drawn once, before the loop, and lies between 1 and 3, so the
        // array is never empty.
        for (int i = 0, n = 1 + static_cast<int>(rng() % 3); i < n; ++i)
          o += std::string(i ? ", " : "") + json_object(rng, depth + 1);
        o += "]";
        break;
      }
    }
  }
  // When every member was left out, one is put in, so no object is empty.
  if (first) o += "\"a\": \"v\"";
  return o + "}";
}

// The JSON list form restated over the kernel's records.
Strings json_reference(DamoJsonBase* reader) {
  Strings out;
  // Builds the structure first; the records asked for below come from it. A negative result is
  // returned as a single word that no real list equals.
  if (reader->get_structure() < 0) return {"error"};
  JsonOutput* lines = nullptr;
  const int n = reader->get_output(&lines);
  for (int i = 0; i < n; ++i) {
    // Each record becomes a Tcl list of depth, key and value, so Tcl itself does the quoting of
    // blanks and quotes in names. Null keys and values become empty strings.
    Tcl_Obj* line[3] = {Tcl_NewIntObj(lines[i].depth),
                        Tcl_NewStringObj(lines[i].key ? lines[i].key : "", -1),
                        Tcl_NewStringObj(lines[i].value ? lines[i].value : "", -1)};
    Tcl_Obj* l = Tcl_NewListObj(3, line);
    // A new object has no references. Taking one and giving it back after the text is copied frees
    // the list together with its three elements.
    Tcl_IncrRefCount(l);
    out.push_back(Tcl_GetString(l));
    Tcl_DecrRefCount(l);
  }
  return out;
}

TEST_F(PltieDamoToolsOracle, JsonSchemaIsTheKernelsStructureAndEveryKeySelects) {
  TempDir dir;
  std::mt19937 rng(41);
  int selected = 0;
  for (int doc = 0; doc < 8; ++doc) {
    const std::string path = dir.file("d" + std::to_string(doc) + ".json");
    std::string text = "{\"top\": " + json_object(rng, 1) + ", \"rows\": [";
    for (int i = 0; i < 4; ++i) text += std::string(i ? ", " : "") + json_object(rng, 1);
    write(path, text + "]}\n");
    const std::string j = ok({"DamoJson"});
    ASSERT_EQ(ok({"DamoJson::init", j, path}), "0");
    ok({"DamoJson::get_schema", j});
    // Copied out here, because the commands further down replace the interpreter's result.
    const Strings face = elements();
    ok({"~DamoJson", j});
    DamoJson twin;
    ASSERT_EQ(twin.init(path.c_str()), 0);
    ASSERT_EQ(face, json_reference(&twin)) << text;

    // Each key joined along its path (below the root) selects its node.
    Strings stack;
    // Record 0 is the root, which has no path of its own, so the walk starts behind it.
    for (size_t i = 1; i < face.size(); ++i) {
      ok({"lindex", face[i], "0"});
      const size_t depth = static_cast<size_t>(std::stoi(Tcl_GetStringResult(interp)));
      const std::string key = ok({"lindex", face[i], "1"});
      // The records come parent first, so cutting the stack to the depth above leaves the
      // ancestors: with "top" and "a" on it, a record "n1" of depth 2 cuts it to "top" and gives
      // "top", "n1". The depth is at least 1 here.
      stack.resize(depth - 1);
      stack.push_back(key);
      // An array step follows its holder without a dot.
      std::string record_path;
      // The steps "top" and "n1" give `top.n1`, while a step that begins with "[" is attached
      // directly. The first step never gets a dot.
      for (const std::string& step : stack)
        record_path += (record_path.empty() || step[0] == '[' ? "" : ".") + step;
      // The path in a list expression: the one record is the node, which is never null.
      const std::string in = ok({"DamoJsonInput", path, "[" + record_path + "]", "@"});
      ok({"DamoInput::read_record", in});
      const Strings record = elements();
      EXPECT_TRUE(record.size() == 1 && !record[0].empty() && record[0] != "null")
          << record_path << " in " << text;
      ok({"~DamoInput", in});
      ++selected;
    }
  }
  // Keeps the test from passing on documents that gave hardly any keys.
  EXPECT_GT(selected, 40);
}

TEST_F(PltieDamoToolsOracle, JsonLinesSchemaIsTheKernelsStructure) {
  TempDir dir;
  std::mt19937 rng(43);
  const std::string path = dir.file("l.jsonl");
  std::string text;
  for (int i = 0; i < 12; ++i) text += json_object(rng, 1) + "\n";
  write(path, text);
  // Below, at and above the twelve lines of the file, so a limit beyond the end is covered as
  // well.
  for (int limit : {1, 3, 12, 50}) {
    // A new object for each limit, so nothing gathered under a smaller limit is carried into the
    // next.
    const std::string l = ok({"DamoJsonLines"});
    ASSERT_EQ(ok({"DamoJsonLines::init", l, path, std::to_string(limit)}), "0");
    ok({"DamoJsonLines::get_schema", l});
    const Strings face = elements();
    ok({"~DamoJsonLines", l});
    DamoJsonLines twin;
    ASSERT_EQ(twin.init(path.c_str(), limit), 0);
    ASSERT_EQ(face, json_reference(&twin)) << "limit " << limit;
  }
}

// ---- the table completer

struct CompleterTables {
  std::vector<Row> masters, relations, slaves;
  std::string master_del, relation_del, slave_del;
};

CompleterTables completer_tables(std::mt19937& rng) {
  CompleterTables t;
  auto word = [&] { return "w" + std::to_string(rng() % 30); };
  for (int s = 0; s < 10; ++s) t.slaves.push_back({"s" + std::to_string(s), word()});
  for (int m = 0; m < 24; ++m) t.masters.push_back({word(), "m" + std::to_string(m)});
  // The ids go past the tables on purpose: m24 to m27 and s10 to s11 have no row. With 30 random
  // relations some masters may have none, so the four joins have unmatched rows to treat
  // differently.
  for (int r = 0; r < 30; ++r)
    t.relations.push_back(
        {"m" + std::to_string(rng() % 28), word(), "s" + std::to_string(rng() % 12)});
  // Deletions name ids that exist, but the same one may be drawn twice.
  for (int i = 0; i < 3; ++i) t.master_del += "m" + std::to_string(rng() % 24) + "\n";
  for (int i = 0; i < 2; ++i) t.slave_del += "s" + std::to_string(rng() % 10) + "\n";
  for (int i = 0; i < 3; ++i) {
    const Row& r = t.relations[rng() % t.relations.size()];
    // A relation is deleted by its two ids, without the role in the middle.
    t.relation_del += r[0] + "\t" + r[2] + "\n";
  }
  return t;
}

// The tables written under `prefix` in `dir`; the three paths.
Strings write_tables(const TempDir& dir, const std::string& prefix, const CompleterTables& t) {
  // The order master, relation, slave is what the tests index by 0, 1 and 2.
  Strings p = {dir.file(prefix + "master.txt"), dir.file(prefix + "relation.txt"),
               dir.file(prefix + "slave.txt")};
  write(p[0], lines(t.masters));
  write(p[1], lines(t.relations));
  write(p[2], lines(t.slaves));
  return p;
}

TEST_F(PltieDamoToolsOracle, CompleterWritesTheDirectRunsTablesForEveryJoin) {
  std::mt19937 rng(51);
  const CompleterTables t = completer_tables(rng);
  for (const char* join_type : {"inner", "left_outer", "right_outer", "full_outer"}) {
    for (bool slave : {true, false}) {
      TempDir dir;
      // The completed tables are written beside the inputs with ".comp" added, so each side needs
      // its own copy of the same tables.
      const Strings f = write_tables(dir, "f_", t);
      const Strings k = write_tables(dir, "k_", t);
      Strings words = {"DamoTableCompleter",
                       "-master_input",
                       f[0],
                       "-relation_input",
                       f[1],
                       "-master_master_idx",
                       "1",
                       "-master_relation_idx",
                       "0",
                       "-slave_relation_idx",
                       "2",
                       "-num_master",
                       "2",
                       "-num_relation",
                       "3",
                       "-join_type",
                       join_type};
      // Without these words the completer works on two tables. The twin then gets a null path for
      // the slave, though its other numbers stay the same.
      if (slave) words.insert(words.end(), {"-slave_input", f[2], "-num_slave", "2"});
      const std::string c = ok(words);
      const std::string rep = ok({"AceReporter", "-handler", "list", "-event_handler", "list"});
      ASSERT_EQ(ok({"DamoTableCompleter::run", c, "-rep", rep}), "0");
      ok({"~DamoTableCompleter", c});
      ok({"~AceReporter", rep});
      DamoTableCompleter twin(k[0].c_str(), k[1].c_str(), slave ? k[2].c_str() : nullptr, 1, 0, 2,
                              0, 2, 3, 2, join_type, nullptr, 0, nullptr, 0);
      CaptureReporter quiet;
      ASSERT_EQ(twin.run(&quiet), 0);
      // Without a slave there are two completed tables to compare.
      for (int i = 0; i < (slave ? 3 : 2); ++i) {
        ASSERT_EQ(bytes(f[i] + ".comp"), bytes(k[i] + ".comp")) << join_type << " table " << i;
        // Two missing files would compare equal as "(none)", so the output must also be there.
        ASSERT_NE(bytes(f[i] + ".comp"), "(none)");
      }
    }
  }
}

TEST_F(PltieDamoToolsOracle, CompleterDeletionSetIsTheDirectCallsAgainstABase) {
  std::mt19937 rng(53);
  const CompleterTables t = completer_tables(rng);
  TempDir dir;
  // The main base of the completed tables of a first run.
  const Strings first = write_tables(dir, "b_", t);
  {
    // The completer lives in a block of its own, so it is gone before the base is built from the
    // tables it wrote. The inner join leaves rows that have their partners in the other tables.
    DamoTableCompleter tc(first[0].c_str(), first[1].c_str(), first[2].c_str(), 1, 0, 2, 0, 2, 3, 2,
                          "inner", nullptr, 0, nullptr, 0);
    CaptureReporter quiet;
    ASSERT_EQ(tc.run(&quiet), 0);
  }
  CaptureReporter build_rep;
  built_base::Built base;
  base.dir = dir.path().string();
  base.built = built_base::configure(base.dir, join_specs(), &build_rep);
  ASSERT_TRUE(base.built);
  ASSERT_EQ(
      base.built->make_multi_table("MID", 2, (first[1] + ".comp").c_str(), 3, "SID",
                                   (first[2] + ".comp").c_str(), 3, (first[0] + ".comp").c_str(),
                                   "NONE", dir.file("base").c_str(), nullptr, &build_rep),
      0)
      << build_rep.all();
  built_base::Options options;
  options.reporter = &build_rep;
  ASSERT_EQ(built_base::complete(&base, options), 0) << build_rep.all();
  DastBase* loaded = base.loaded.get();
  const std::string base_handle = lend(loaded);
  write(dir.file("m.del"), t.master_del);
  write(dir.file("r.del"), t.relation_del);
  write(dir.file("s.del"), t.slave_del);

  // Taken before the command side holds the base, to be compared while it does and after it lets
  // go.
  const int refs = loaded->ref_count();
  const Strings f = write_tables(dir, "f_", t);
  // The words for the relation's master column and for the join type are left out, so this also
  // checks the defaults against the 0 and the null that the twin is given.
  const std::string c = ok({"DamoTableCompleter", "-master_input", f[0], "-relation_input", f[1],
                            "-slave_input", f[2], "-master_master_idx", "1", "-slave_relation_idx",
                            "2", "-num_master", "2", "-num_relation", "3", "-num_slave", "2"});
  const std::string rep = ok({"AceReporter", "-handler", "list", "-event_handler", "list"});
  ASSERT_EQ(ok({"DamoTableCompleter::set_main_base", c, base_handle}), "0");
  // The completer takes one reference on the base and must give it back when it is destroyed,
  // which is checked below.
  EXPECT_EQ(loaded->ref_count(), refs + 1);
  // The order is fixed: the base has to be set before entries are looked up in it, and the
  // deletion set is dumped before the run, on both sides alike.
  ASSERT_EQ(ok({"DamoTableCompleter::delete_entries", c, "-rep", rep, "-master_del_file",
                dir.file("m.del"), "-relation_del_file", dir.file("r.del"), "-slave_del_file",
                dir.file("s.del")}),
            "0");
  const std::string face_count =
      ok({"DamoTableCompleter::dump_delset", c, dir.file("f.delset"), "-rep", rep});
  ASSERT_EQ(ok({"DamoTableCompleter::run", c, "-rep", rep}), "0");
  ok({"~DamoTableCompleter", c});
  ok({"~AceReporter", rep});
  EXPECT_EQ(loaded->ref_count(), refs);

  const Strings k = write_tables(dir, "k_", t);
  DamoTableCompleter twin(k[0].c_str(), k[1].c_str(), k[2].c_str(), 1, 0, 2, 0, 2, 3, 2, nullptr,
                          nullptr, 0, nullptr, 0);
  auto* main = new DastMainBase(loaded);
  twin.set_main_base(main);
  // The test gives up its own hold on the wrapper once it is handed over; from here on the twin is
  // what keeps it.
  main->release();
  CaptureReporter quiet;
  ASSERT_EQ(twin.delete_entries(dir.file("m.del").c_str(), dir.file("r.del").c_str(),
                                dir.file("s.del").c_str(), &quiet),
            0);
  const int kernel_count = twin.dump_delset(dir.file("k.delset").c_str(), &quiet);
  ASSERT_EQ(twin.run(&quiet), 0);
  EXPECT_EQ(face_count, std::to_string(kernel_count));
  // Two empty deletion sets would be equal too, so the seeded deletions must have found something.
  EXPECT_GT(kernel_count, 0);
  EXPECT_EQ(bytes(dir.file("f.delset")), bytes(dir.file("k.delset")));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(bytes(f[i] + ".comp"), bytes(k[i] + ".comp")) << i;
  // The handle is withdrawn while `base` still owns the object.
  tie_erase(loaded);
}

}  // namespace
