/*
 * Runs DamoDiff over small TAB-separated files in a temporary directory and compares the files it
 * writes with expected text. `apply` does the usual round: add the data and output pairs, name the
 * two deletion files, add the difference files, update, then read everything back once the
 * DamoDiff is gone. Tests of thrown errors and of updating in place drive DamoDiff directly,
 * because `apply` expects every step to succeed and keeps inputs and outputs apart. The last test
 * sends random input through both `apply` and `model`, an in-memory restatement of the rules, and
 * expects the same text.
 */
#include "kernel/damo/damo_diff.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_exception.h"
#include "tests/testing/capture_reporter.h"
#include "tests/testing/read_text.h"
#include "tests/testing/temp_dir.h"

namespace {

// The stream is a temporary, so the file is flushed and closed when the statement ends and can be
// opened by the next call. Binary mode keeps line ends and NUL bytes as given.
void write_text(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Filled by both `apply` and `model` so that the two can be compared member by member; `model`
// leaves `report` empty.
struct Outcome {
  std::vector<std::string> outputs;
  std::string deleted;
  std::string explicit_deleted;
  std::string report;
};

// Applies `diffs` to the data files `data` (one output each) and returns every file written.
Outcome apply(const std::vector<int32_t>& ids, int num_fields, int purge, int implicit,
              const std::vector<std::string>& data, const std::vector<std::string>& diffs) {
  TempDir dir;
  CaptureReporter rep;
  Outcome run;
  {
    // The inner block destroys the DamoDiff before any output is read back, so the texts below are
    // what remains after its destructor has run.
    DamoDiff diff(ids.data(), static_cast<int32_t>(ids.size()), num_fields, purge, implicit);
    for (size_t i = 0; i < data.size(); ++i) {
      write_text(dir.file("in" + std::to_string(i)), data[i]);
      EXPECT_EQ(diff.add_file(dir.file("in" + std::to_string(i)).c_str(),
                              dir.file("out" + std::to_string(i)).c_str()),
                0);
    }
    EXPECT_EQ(diff.set_del_file(dir.file("del").c_str()), 0);
    EXPECT_EQ(diff.set_explicit_del_file(dir.file("edel").c_str()), 0);
    // A second deletion file is refused with 1 and the first one stays in use; the check after the
    // block confirms that the refused name was never created.
    EXPECT_EQ(diff.set_del_file(dir.file("other").c_str()), 1);
    for (size_t i = 0; i < diffs.size(); ++i) {
      write_text(dir.file("diff" + std::to_string(i)), diffs[i]);
      EXPECT_EQ(diff.add_diff(dir.file("diff" + std::to_string(i)).c_str(), &rep), 0);
    }
    EXPECT_EQ(diff.update(&rep), 0);
  }
  for (size_t i = 0; i < data.size(); ++i)
    run.outputs.push_back(read_text(dir.file("out" + std::to_string(i))));
  // `read_text` gives an empty string for a missing file too, so an empty `deleted` does not prove
  // that the file exists.
  run.deleted = read_text(dir.file("del"));
  run.explicit_deleted = read_text(dir.file("edel"));
  EXPECT_FALSE(std::filesystem::exists(dir.file("other")));
  run.report = rep.all();
  return run;
}

// The message of the AceException that `f` throws, with its condition first, or "<none>".
std::string failure(const std::function<void()>& f) {
  try {
    f();
  } catch (const AceException& e) {
    std::string s = e.cond ? e.cond : "";
    if (e.dyn_cond) s += std::string("/") + e.dyn_cond;
    return s;
  }
  return "<none>";
}

}  // namespace

// Every row uses field 0 as the key of 3-field records. With `implicit` 1 a difference line
// replaces all data records of its key, and only the last line for that key counts; with 0 it is
// added beside them, and only a deletion removes what came before.
TEST(DamoDiff, AppliesEachKindOfLine) {
  struct Case {
    const char* name;
    int implicit;
    const char* data;
    const char* diff;
    const char* output;
    const char* deleted;
    const char* explicit_deleted;
  };
  // Kept data records come first and new lines follow, so replacing k1 in "k0, k1" writes k0 and
  // then the new k1. A replaced key is listed in `deleted` only; a key whose records end up
  // deleted by request is in `explicit_deleted` as well. In the last row the data record
  // "k2\tonly" has 2 fields instead of 3 and is missing from the output.
  const Case cases[] = {
      {"replace", 1, "k0\tp\tq\nk1\ta\tb\n", "k1\tx\ty\n", "k0\tp\tq\nk1\tx\ty\n", "k1\n", ""},
      {"empty fields delete", 1, "k2\ta\tb\nk9\tc\td\n", "k2\t\t\n", "k9\tc\td\n", "k2\n", "k2\n"},
      {"explicit delete", 1, "k3\ta\tb\nk9\tc\td\n", "<del>\tk3\ta\tb\n", "k9\tc\td\n", "k3\n",
       "k3\n"},
      {"two lines for a new key", 0, "k0\tp\tq\n", "k4\ta\tb\nk4\tc\td\n",
       "k0\tp\tq\nk4\ta\tb\nk4\tc\td\n", "", ""},
      {"line added to a key", 0, "k5\ta\tb\n", "k5\tc\td\n", "k5\ta\tb\nk5\tc\td\n", "", ""},
      {"delete then record", 0, "k6\ta\tb\nk7\tc\td\n", "k6\t\t\nk6\tx\ty\n",
       "k7\tc\td\nk6\tx\ty\n", "k6\n", "k6\n"},
      {"record then delete", 0, "k6\ta\tb\n", "k6\tx\ty\n<del>\tk6\t\t\n", "", "k6\n", "k6\n"},
      {"last line wins", 1, "k1\ta\tb\n", "k1\t\t\nk1\tx\ty\nk1\tz\tz\n", "k1\tz\tz\n", "k1\n", ""},
      {"later file acts after earlier", 1, "k1\ta\tb\n", "k1\tx\ty\n", "k1\tx\ty\n", "k1\n", ""},
      {"wrong field counts have no effect", 1, "k1\ta\tb\nk2\tonly\n", "k1\tx\nk1\ta\tb\tc\td\n",
       "k1\ta\tb\n", "", ""},
  };
  for (const auto& c : cases) {
    Outcome r = apply({0}, 3, 0, c.implicit, {c.data}, {c.diff});
    EXPECT_EQ(r.outputs[0], c.output) << c.name;
    EXPECT_EQ(r.deleted, c.deleted) << c.name;
    EXPECT_EQ(r.explicit_deleted, c.explicit_deleted) << c.name;
    // Purging writes the same outputs and no deletion line.
    Outcome p = apply({0}, 3, 1, c.implicit, {c.data}, {c.diff});
    EXPECT_EQ(p.outputs, r.outputs) << c.name;
    // Joining the two texts lets one comparison show that both are empty.
    EXPECT_EQ(p.deleted + p.explicit_deleted, "") << c.name;
  }
}

// Both inputs hold one line of 2 fields. The added count of 2 includes the skipped difference
// line, while only the k0 line is left to be processed at the end. The bad data line is the second
// one and is reported as record 1, so records are numbered from 0.
TEST(DamoDiff, ReportsSkippedLines) {
  Outcome r = apply({0}, 3, 0, 1, {"k1\ta\tb\nk2\tonly\n"}, {"k0\tx\ty\nk1\tx\n"});
  EXPECT_NE(r.report.find("dif file"), std::string::npos) << r.report;
  EXPECT_NE(r.report.find(": 2 fields instead of 3 expected\n"), std::string::npos) << r.report;
  EXPECT_NE(r.report.find("Wrong number of fields found in record 1 when applying diffs (found "
                          "2, expected 3)"),
            std::string::npos)
      << r.report;
  EXPECT_NE(r.report.find("Added 2 difference lines from file"), std::string::npos);
  EXPECT_NE(r.report.find("Processed 1 remaining difference lines\n"), std::string::npos);
}

TEST(DamoDiff, SpreadsNewLinesRoundRobinFromTheSecondPair) {
  // New lines are taken in key order, not file order: n1 goes to output 1, n2 to output 0 and n3
  // to output 1 again.
  Outcome r = apply({0}, 2, 0, 1, {"a\t1\n", "b\t2\n"}, {"n3\tz\nn1\tx\nn2\ty\n"});
  EXPECT_EQ(r.outputs[0], "a\t1\nn2\ty\n");
  EXPECT_EQ(r.outputs[1], "b\t2\nn1\tx\nn3\tz\n");
  // The running read count goes over both data files and counts each end-of-file read.
  EXPECT_NE(r.report.find("Updated 1 lines from input"), std::string::npos) << r.report;
  EXPECT_NE(r.report.find("Updated 3 lines from input"), std::string::npos) << r.report;
}

TEST(DamoDiff, CompositeKeysCompareFieldByField) {
  // The key (field 2, field 0): "a\tb" and "ab\t" must stay two keys.
  Outcome r = apply({2, 0}, 3, 0, 1, {"b\tv\ta\nx\tv\tab\n"}, {"b\tw\ta\n", "\tw\tab\n"});
  EXPECT_EQ(r.outputs[0], "x\tv\tab\nb\tw\ta\n\tw\tab\n");
  EXPECT_EQ(r.deleted, "a\tb\nab\t\n");
}

TEST(DamoDiff, WideRecordsKeepKeyAndValueFieldsApart) {
  // Field 64 is a value field: filled, it makes a record even when every other value is empty.
  const int n = 70;
  // Builds a record of `n` fields with "v" in field `filled` and the other values empty. Passing 0
  // fills none, since the loop starts at 1, and that makes the line a deletion.
  auto line = [&](const std::string& key, int filled) {
    std::string s = key;
    for (int i = 1; i < n; ++i) s += i == filled ? "\tv" : "\t";
    return s + "\n";
  };
  // Implicit deletion is off, so a line taken as a record is added beside the old one, while a
  // line wrongly taken as a deletion would remove it and show up in `deleted`.
  Outcome r = apply({0}, n, 0, 0, {line("k", 3)}, {line("k", 64)});
  EXPECT_EQ(r.outputs[0], line("k", 3) + line("k", 64));
  EXPECT_EQ(r.deleted, "");
  Outcome d = apply({0}, n, 0, 0, {line("k", 3)}, {line("k", 0)});
  EXPECT_EQ(d.outputs[0], "");
  EXPECT_EQ(d.deleted, "k\n");
}

TEST(DamoDiff, KeptDataLinesLoseNothing) {
  // The leading blank line has too few fields and is dropped, but it must not end the reading: the
  // record after it is still written.
  Outcome r = apply({0}, 2, 0, 1, {"\na\t1\nb\t2\n"}, {"b\t3\n"});
  EXPECT_EQ(r.outputs[0], "a\t1\nb\t3\n");
  // A NUL byte inside a kept value is copied, not taken for the line's end.
  Outcome nul = apply({0}, 2, 0, 1, {std::string("a\tx\0y\n", 6)}, {"b\t3\n"});
  // The length is given because a string built from a plain literal would stop at the NUL: 6 bytes
  // for the kept line and 4 for the new one.
  EXPECT_EQ(nul.outputs[0], std::string("a\tx\0y\nb\t3\n", 10));
}

TEST(DamoDiff, Failures) {
  TempDir dir;
  write_text(dir.file("in"), "k\ta\n");
  const int32_t key[] = {0};
  // With 2 fields the valid key indexes are 0 and 1, so 2 is the first one out of range.
  const int32_t bad_key[] = {2};
  struct Case {
    const char* name;
    std::function<void()> call;
    // In the form `failure` builds: the condition, then a slash and the dynamic part if there is
    // one.
    std::string message;
  };
  const Case cases[] = {
      {"33rd pair",
       [&] {
         DamoDiff d(key, 1, 2, 0, 1);
         // Pairs 0 to 31 fill the limit of 32 and the pair with i = 32 is refused. Each pair has
         // its own output name, so the count is the only thing that can fail.
         for (int i = 0; i < 33; ++i)
           d.add_file(dir.file("in").c_str(), dir.file("o" + std::to_string(i)).c_str());
       },
       "Maximum number of file parts exceeded in FileIO::insert/Maximum=32"},
      {"no pair",
       [&] {
         DamoDiff d(key, 1, 2, 0, 1);
         d.update(nullptr);
       },
       "No input/output files configured in DamoDiff::update"},
      {"null difference file",
       [&] {
         DamoDiff d(key, 1, 2, 0, 1);
         d.add_diff(nullptr, nullptr);
       },
       "Diff name is null in add_diff\n"},
      {"output not openable",
       [&] {
         DamoDiff d(key, 1, 2, 0, 1);
         d.add_file(dir.file("in").c_str(), dir.file("none/out").c_str());
       },
       ("Couldn't open output file in FileIO constructor/File name: '" + dir.file("none/out") +
        "'")},
      {"deletion file not openable",
       [&] {
         DamoDiff d(key, 1, 2, 0, 1);
         d.set_del_file(dir.file("none/del").c_str());
       },
       ("Couldn't open delete output file in FileIO constructor/File name: '" +
        dir.file("none/del") + "'")},
      {"key outside the record", [&] { DamoDiff d(bad_key, 1, 2, 0, 1); },
       "Invalid key field index/Index 2 for 2 fields"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(c.call), c.message) << c.name;
}

TEST(DamoDiff, FailedRunLeavesNoOutput) {
  TempDir dir;
  write_text(dir.file("in"), "k\ta\n");
  // An output of an earlier run, which must not survive and pass for the result of the failed one.
  write_text(dir.file("out"), "k\told\n");
  std::filesystem::create_directory(dir.file("diffdir"));
  const int32_t key[] = {0};
  {
    DamoDiff d(key, 1, 2, 0, 1);
    d.add_file(dir.file("in").c_str(), dir.file("out").c_str());
    d.set_del_file(dir.file("del").c_str());
    // A directory cannot be read as a difference file, so `add_diff` throws and `update` is never
    // reached; cleaning up is left to the destructor.
    EXPECT_NE(failure([&] { d.add_diff(dir.file("diffdir").c_str(), nullptr); }), "<none>");
  }
  // Neither the earlier output nor a partial one is left.
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    std::string name = e.path().filename().string();
    EXPECT_TRUE(name == "in" || name == "diffdir") << name;
  }
}

TEST(DamoDiff, UpdatesInPlace) {
  TempDir dir;
  write_text(dir.file("data"), "k1\ta\nk2\tb\n");
  write_text(dir.file("diff"), "k1\tz\n");
  const int32_t key[] = {0};
  {
    DamoDiff d(key, 1, 2, 1, 1);
    // Input and output are the same path, so the old records must still be readable while the new
    // file is being written. The untouched k2 record in the result shows that they were.
    d.add_file(dir.file("data").c_str(), dir.file("data").c_str());
    d.add_diff(dir.file("diff").c_str(), nullptr);
    d.update(nullptr);
  }
  EXPECT_EQ(read_text(dir.file("data")), "k2\tb\nk1\tz\n");
}

namespace {

using Key = std::vector<std::string>;

// The rules of difference files restated over whole keys: per key, the operations in order.
Outcome model(const std::vector<int32_t>& ids, int num_fields, int implicit,
              const std::vector<std::string>& data,
              const std::vector<std::vector<std::string>>& ops) {
  // ops: one entry per valid difference line: empty string for a deletion, else the line.
  (void)num_fields;
  // The map sorts keys field by field, and that order decides both the deletion lists and the
  // order in which new lines are handed out.
  std::map<Key, std::vector<std::string>> by_key;
  auto split = [](const std::string& line) {
    std::vector<std::string> f;
    size_t start = 0;
    for (;;) {
      size_t tab = line.find('\t', start);
      // Without a further TAB the count is larger than the rest of the line and `substr` stops at
      // its end. Empty fields are kept: "a\t\tb" gives a, empty, b.
      f.push_back(line.substr(start, tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    return f;
  };
  auto key_of = [&](const std::string& line) {
    std::vector<std::string> f = split(line);
    Key k;
    for (int id : ids) k.push_back(f[id]);
    return k;
  };
  // An entry holds the key fields in key order followed by the operation: {"a", "b", ""} deletes
  // the key (a, b).
  for (const auto& entry : ops) by_key[Key(entry.begin(), entry.end() - 1)].push_back(entry.back());
  Outcome run;
  std::map<Key, bool> drops;
  std::vector<std::string> added;
  for (const auto& [key, seq] : by_key) {
    std::string key_line;
    for (size_t i = 0; i < key.size(); ++i) key_line += (i ? "\t" : "") + key[i];
    // The key is dropped and listed whatever its lines say; the last line alone decides whether a
    // record takes its place.
    if (implicit) {
      drops[key] = true;
      run.deleted += key_line + "\n";
      if (seq.back().empty()) {
        run.explicit_deleted += key_line + "\n";
      } else {
        added.push_back(seq.back());
      }
      continue;
    }
    // `from` ends up just after the last deletion. For record, deletion, record, record it is 2,
    // so the first record is lost and the last two are added. Without a deletion it stays 0 and
    // the data records are kept.
    size_t from = 0;
    bool had_delete = false;
    for (size_t i = 0; i < seq.size(); ++i)
      if (seq[i].empty()) {
        had_delete = true;
        from = i + 1;
      }
    if (had_delete) {
      drops[key] = true;
      run.deleted += key_line + "\n";
      run.explicit_deleted += key_line + "\n";
    }
    for (size_t i = from; i < seq.size(); ++i) added.push_back(seq[i]);
  }
  for (const auto& text : data) {
    std::string out;
    size_t start = 0;
    while (start < text.size()) {
      size_t nl = text.find('\n', start);
      std::string line = text.substr(start, nl - start);
      // Relies on every data line ending with a line end, as the callers' data does; `npos` + 1
      // would wrap to 0 and start the text again.
      start = nl + 1;
      if (!drops.count(key_of(line))) out += line + "\n";
    }
    run.outputs.push_back(out);
  }
  size_t at = 0;
  for (const auto& line : added) {
    // Advances before use, so the first new line goes to the second output, or to the only one
    // when there is a single file.
    at = (at + 1) % data.size();
    run.outputs[at] += line + "\n";
  }
  return run;
}

}  // namespace

TEST(DamoDiff, MatchesPlainModelOnRandomDifferences) {
  // The fixed seed makes a failing round come back on the next run.
  std::mt19937 rng(55);
  const std::vector<int32_t> ids = {2, 0};
  const int num_fields = 4;
  auto pick = [&](int n) { return static_cast<int>(rng() % n); };
  auto value = [&](bool may_be_empty) {
    // Short values that overlap when joined, such as "a" + "ba" and "ab" + "a", expose keys
    // compared as one string, and the bytes above 0x7f expose a signed comparison. The empty value
    // is last so that picking among 5 leaves it out.
    const char* v[] = {"a", "b", "ab", "ba", "\xc3\xa9", ""};
    return std::string(v[pick(may_be_empty ? 6 : 5)]);
  };
  for (int round = 0; round < 60; ++round) {
    for (int implicit = 0; implicit <= 1; ++implicit) {
      int files = 1 + pick(3);
      std::vector<std::string> data(files);
      for (int i = 0, n = pick(40); i < n; ++i) {
        std::string line =
            value(true) + "\t" + value(false) + "\t" + value(true) + "\t" + std::to_string(i);
        data[pick(files)] += line + "\n";
      }
      std::vector<std::string> diffs(1 + pick(2));
      // Shared by all difference files of the round, in the order they are added, so operations of
      // a later file follow those of an earlier one.
      std::vector<std::vector<std::string>> ops;
      for (auto& diff : diffs) {
        for (int i = 0, n = pick(30); i < n; ++i) {
          std::string k0 = value(true), k2 = value(true);
          int kind = pick(5);
          if (kind == 0) {  // deletion by empty value fields
            diff += k0 + "\t\t" + k2 + "\t\n";
            ops.push_back({k2, k0, ""});
          } else if (kind == 1) {  // explicit deletion
            // The value fields are random here because the mark alone makes the line a deletion.
            diff += "<del>\t" + k0 + "\t" + value(true) + "\t" + k2 + "\t" + value(true) + "\n";
            ops.push_back({k2, k0, ""});
          } else if (kind == 2) {  // ignored: wrong field count
            // Two fields instead of four: nothing goes into `ops`, so the model expects no effect.
            diff += k0 + "\t" + value(true) + "\n";
          } else {
            // Fields 1 and 3 are never empty, so this line cannot be taken for a deletion.
            std::string line = k0 + "\t" + value(false) + "\t" + k2 + "\tn" + std::to_string(i);
            diff += line + "\n";
            ops.push_back({k2, k0, line});
          }
        }
      }
      Outcome got = apply(ids, num_fields, 0, implicit, data, diffs);
      Outcome want = model(ids, num_fields, implicit, data, ops);
      ASSERT_EQ(got.outputs, want.outputs) << "round " << round << " implicit " << implicit;
      ASSERT_EQ(got.deleted, want.deleted) << "round " << round << " implicit " << implicit;
      ASSERT_EQ(got.explicit_deleted, want.explicit_deleted) << "round " << round;
    }
  }
}
