// The data-profiling wizard: its statistics and frequency lists byte for byte on small files,
// clipping and bad lines, the correlation pass's limits, entropies and mutual information
// against a plain long double computation on random data, the lowest-frequency path and
// spilling against the in-memory path, and a correlation pass in a later session.

#include "kernel/dast/build/dast_base_wizard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "testing/built_base.h"
#include "testing/capture_reporter.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"

namespace {

using built_base::read_file;
using built_base::write_file;

// A wizard over `data` (written into the directory) with one name and flag per field.
struct Session {
  // Members are initialised in this order: both paths are built from dir, so dir must stay above
  // them.
  TempDir dir;
  CaptureReporter rep;
  std::string data_path = dir.file("data.txt");
  std::string stats_path = dir.file("stats.txt");
  // Declared last so that it is destroyed first, while the reporter and the directory it was given
  // still exist.
  std::unique_ptr<DastBaseWizard> wizard;

  // An empty stats argument selects the default stats_path. To hand the wizard an empty statistics
  // path, a test has to call open() itself.
  Session(const std::string& data, const std::vector<std::string>& names,
          const std::vector<int>& flags, bool utf8 = true, bool header = false,
          const std::string& stats = "") {
    write_file(data_path, data);
    open(names, flags, utf8, header, stats.empty() ? stats_path : stats);
  }
  // Can be called again to get a fresh wizard over the same data file, directory and reporter,
  // which is how a later session is imitated. The new wizard is fully constructed before the
  // assignment destroys the previous one, so the two exist side by side for a moment.
  void open(const std::vector<std::string>& names, const std::vector<int>& flags, bool utf8,
            bool header, const std::string& stats) {
    // The pointers refer to the strings in names, and the array itself lives only until open()
    // returns.
    std::vector<const char*> n;
    for (const auto& s : names) n.push_back(s.c_str());
    wizard = std::make_unique<DastBaseWizard>(
        data_path.c_str(), header, utf8, '\t', static_cast<int>(names.size()), n.data(),
        flags.data(), stats.c_str(), dir.path().string().c_str(), &rep);
  }
  std::string list(const std::string& name) const {
    return read_file(dir.file(name + ".freq.txt"));
  }
  // Reads the default path even after open() was given another one; a test that redirects the
  // statistics has to read that file itself.
  std::string stats() const { return read_file(stats_path); }
  // Substring search over the captured text. The reporter is shared by successive open() calls, so
  // a match does not tell which wizard spoke.
  bool said(const std::string& text) const { return rep.all().find(text) != std::string::npos; }
};

// Each row gets a newline, the last one included, so the data files built with this end in a
// complete line.
std::string lines(const std::vector<std::string>& rows) {
  std::string s;
  for (const auto& r : rows) s += r + "\n";
  return s;
}

// The value of `key` in a statistics text ("" when missing).
std::string stat(const std::string& text, const std::string& key) {
  std::istringstream in(text);
  // The key must start the line and be followed by a tab, so "A.ENTROPY" does not match the line
  // of "A.CORREL.B.ENTROPY". The first match wins.
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + "\t", 0) == 0) return line.substr(key.size() + 1);
  return "";
}

// Entropy in bits as (n log2 n - sum of f log2 f) / n. The counts must be positive and add up to
// n. For counts 3, 2, 1 and n = 6 this is (15.510 - 4.755 - 2) / 6 = 1.459.
long double plain_entropy(const std::map<std::string, long long>& counts, long long n) {
  long double s = 0;
  for (const auto& [v, f] : counts) s += f * std::log2(static_cast<long double>(f));
  return (n * std::log2(static_cast<long double>(n)) - s) / n;
}

// Three values with frequencies 3, 2 and 1 give coverage steps that can be checked by hand: one
// value covers 3 of 6 records (50%), two cover 5 of 6 (83%), three cover all. There are no empty
// entries, so both averages are 6 / 3.
TEST(DastBaseWizard, SmallFieldByteForByte) {
  Session s(lines({"a", "b", "a", "c", "a", "b"}), {"F"}, {DastBaseWizard::kFrequency});
  EXPECT_EQ(s.wizard->collect_frequency_stats(), 6);
  ASSERT_EQ(s.wizard->dump_frequency_stats(), 0);
  EXPECT_EQ(s.list("F"), "3\ta\n2\tb\n1\tc\n");
  char entropy[64];
  // The value with frequency 1 has no term because 1 * log2(1) is 0.
  const long double h = (6 * std::log2(6.0L) - 3 * std::log2(3.0L) - 2 * std::log2(2.0L)) / 6;
  std::snprintf(entropy, sizeof entropy, "%.12Lf", h);
  EXPECT_EQ(s.stats(),
            "\n# List of build field names with frequency statistics generated\n"
            "FIELD_NAMES_FREQUENCY_STATS\t{F}\n"
            "NUM_LINES_FREQUENCY_STATS\t6\n"
            "\n# Frequency statistics for field No. 0 (F)\n"
            "F.NUM_INTERVALS_SORTED\t3\n"
            "F.FREQUENCY_MAX_NOT_EMPTY\t3\n"
            "F.FREQUENCY_MIN_NOT_EMPTY\t1\n"
            "F.FREQUENCY_AVERAGE\t2.000\n"
            "F.FREQUENCY_AVERAGE_NOT_EMPTY\t2.000\n"
            "F.FREQUENCY_COVERAGE_PERCENT_NOT_EMPTY.50\t1\n"
            "F.FREQUENCY_COVERAGE_PERCENT.50\t1\n"
            "F.FREQUENCY_COVERAGE_PERCENT_NOT_EMPTY.83\t2\n"
            "F.FREQUENCY_COVERAGE_PERCENT.83\t2\n"
            "F.FREQUENCY_COVERAGE_PERCENT_NOT_EMPTY.100\t3\n"
            "F.FREQUENCY_COVERAGE_PERCENT.100\t3\n"
            "F.ENTROPY\t" +
                std::string(entropy) + "\n");
  EXPECT_TRUE(s.said("Base fields to analyze:\n"));
  EXPECT_TRUE(s.said("  0 F                        : +frequency\n"));
}

TEST(DastBaseWizard, EmptyEntriesAndFieldsNotAnalyzed) {
  // Field B: a, a, b and one empty entry. Field A is not analyzed, so B's name has a blank.
  Session s(lines({"x\ta", "y\ta", "z\t", "w\tb"}), {"A", "B"}, {0, DastBaseWizard::kFrequency});
  EXPECT_EQ(s.wizard->collect_frequency_stats(), 4);
  ASSERT_EQ(s.wizard->dump_frequency_stats(), 0);
  const std::string text = s.stats();
  EXPECT_NE(text.find("FIELD_NAMES_FREQUENCY_STATS\t{ B}\n"), std::string::npos);
  EXPECT_NE(text.find("\n# Frequency statistics for field No. 0 (A)\n\n# Frequency statistics "
                      "for field No. 1 (B)\nB.NUM"),
            std::string::npos);
  // The empty entry counts as an interval next to a and b, which makes three, although the
  // frequency list checked below leaves it out.
  EXPECT_EQ(stat(text, "B.NUM_INTERVALS_SORTED"), "3");
  // 4 records over 3 values including the empty one; without it, 3 records over 2 values give
  // 1.500.
  EXPECT_EQ(stat(text, "B.FREQUENCY_AVERAGE"), "1.333");
  EXPECT_EQ(stat(text, "B.FREQUENCY_AVERAGE_NOT_EMPTY"), "1.500");
  // The entropy counts the empty entries as one more value: {2, 1, 1} of 4.
  char entropy[64];
  // 4 * log2(4) is 8, the value with frequency 2 takes off 2 * log2(2) = 2, and the two single
  // ones take off nothing: 6 / 4 = 1.5 bits.
  std::snprintf(entropy, sizeof entropy, "%.12Lf", (4 * std::log2(4.0L) - 2) / 4);
  EXPECT_EQ(stat(text, "B.ENTROPY"), entropy);
  EXPECT_EQ(s.list("B"), "2\ta\n1\tb\n");
  EXPECT_TRUE(s.said("  0 A                        : (not analyzed)\n"));
}

// A value of up to 1,024 bytes is kept whole. A longer one is cut to at most 1,021 bytes and gets
// three dots, so the result again fits in 1,024.
TEST(DastBaseWizard, ClipsLongValuesAndSkipsBadLines) {
  const std::string exact(1024, 'a');
  const std::string over = std::string(1025, 'b');
  // "\xc3\xa9" straddles the cut at 1,021: the character goes whole.
  const std::string utf = std::string(1020, 'c') + "\xc3\xa9" + std::string(10, 'c');
  // The same UTF-8 value is run with both settings of the flag. With it, the cut backs off to
  // 1,020 bytes plus the dots; without it, the cut is purely by bytes and leaves the lone lead
  // byte \xc3 in the list.
  struct Case {
    bool utf8;
    std::string value, clipped;
  } cases[] = {
      {true, exact, exact},
      {true, over, std::string(1021, 'b') + "..."},
      {true, utf, std::string(1020, 'c') + "..."},
      {false, utf, std::string(1020, 'c') + "\xc3" + "..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.size());
    // The middle line has three fields where two are expected. It is reported with its index
    // counted from 0, hence "record 1", and does not count towards the two records returned.
    Session s(lines({c.value + "\tx", "one\ttoo\tmany", "v\ty"}), {"V", "W"}, {1, 0}, c.utf8);
    EXPECT_EQ(s.wizard->collect_frequency_stats(), 2);
    EXPECT_TRUE(
        s.said("Incorrect number of fields in record 1 (3 fields, expected 2):\none\ttoo\tmany\n"));
    ASSERT_EQ(s.wizard->dump_frequency_stats(), 0);
    EXPECT_EQ(s.list("V"), "1\t" + c.clipped + "\n1\tv\n");
    // Compares two booleans: the clipping message must appear for the overlong values and must be
    // absent for the one of exactly 1,024 bytes.
    EXPECT_EQ(s.said("1 overlong entries in field 0 (V) clipped\n"), c.value != exact);
  }
  // A bad line is echoed clipped like a value.
  Session s(lines({std::string(3000, 'z') + "\tq\tr"}), {"V", "W"}, {1, 0});
  EXPECT_EQ(s.wizard->collect_frequency_stats(), 0);
  EXPECT_TRUE(s.said("(3 fields, expected 2):\n" + std::string(1021, 'z') + "...\n"));
  // Guards against the full line being reported elsewhere: no run of 1,100 z may occur in the
  // captured text, while the clipped echo holds 1,021.
  EXPECT_FALSE(s.said(std::string(1100, 'z')));
  EXPECT_TRUE(s.said("No records within the data file.\n"));
}

TEST(DastBaseWizard, HeaderLineAndEmptyLinesAreSkipped) {
  // The header is on, so NAME is not counted as a value. The blank lines are not taken as empty
  // entries of the single field either, which leaves ann, ann and bob.
  Session s("NAME\n\nann\n\nann\nbob\n", {"N"}, {1}, true, true);
  EXPECT_EQ(s.wizard->collect_frequency_stats(), 3);
  // A second pass counts again from nothing.
  EXPECT_EQ(s.wizard->collect_frequency_stats(), 3);
  ASSERT_EQ(s.wizard->dump_frequency_stats(), 0);
  // Also proves the reset between the passes: counts carried over from the first would give 4 and
  // 2 here.
  EXPECT_EQ(s.list("N"), "2\tann\n1\tbob\n");
}

TEST(DastBaseWizard, CorrelationFieldLimits) {
  {
    // Flag 3 combines bits 1 and 2, so A is the only field chosen for correlation. One field makes
    // no pair: the pass returns 0, and the dump after it reports an error but still returns 0.
    Session s(lines({"a\tb", "a\tc"}), {"A", "B"}, {3, 1});
    s.wizard->collect_frequency_stats();
    ASSERT_EQ(s.wizard->dump_frequency_stats(), 0);
    EXPECT_EQ(s.wizard->collect_correlation_stats(), 0);
    EXPECT_TRUE(s.said("No correlation statistics required\n"));
    EXPECT_EQ(s.wizard->dump_correlation_stats(), 0);
    EXPECT_TRUE(s.said("ERROR No correlation statistics generated."));
  }
  // 17 correlation fields: the 17th is skipped.
  std::vector<std::string> names;
  // The fields carry the correlation flag alone, yet the frequency pass below still counts them,
  // because the correlation pass builds on its results.
  std::vector<int> flags(17, DastBaseWizard::kCorrelation);
  std::string row1, row2;
  for (int i = 0; i < 17; ++i) {
    names.push_back("F" + std::to_string(i));
    row1 += (i ? "\t" : "") + std::string("x");
    row2 += (i ? "\t" : "") + std::string("y");
  }
  Session s(lines({row1, row2, row1}), names, flags);
  EXPECT_EQ(s.wizard->collect_frequency_stats(), 3);
  ASSERT_EQ(s.wizard->dump_frequency_stats(), 0);
  EXPECT_EQ(s.wizard->collect_correlation_stats(), 3);
  EXPECT_TRUE(
      s.said("Max. number of fields for correlation statistics (max 16 fields) reached!\n"));
  EXPECT_TRUE(s.said("Skipped field F16 from correlation statistics\n"));
  EXPECT_TRUE(s.said(" 1 fields are skipped from correlation statistics!\n"));
  ASSERT_EQ(s.wizard->dump_correlation_stats(), 0);
  const std::string text = s.stats();
  // F0 with F15 is the widest pair inside the limit of 16. The two searches after it make sure
  // that F16 appears neither as the first nor as the second field of a pair.
  EXPECT_NE(text.find("F0.CORREL.F15.NUM_PAIRS"), std::string::npos);
  EXPECT_EQ(text.find("F16.CORREL"), std::string::npos);
  EXPECT_EQ(text.find(".CORREL.F16"), std::string::npos);
}

// A and B are copies of each other, while C and D are drawn independently, so the two pairs sit at
// opposite ends of the normalized scale.
TEST(DastBaseWizard, IdenticalAndIndependentFields) {
  std::mt19937 rng(11);
  std::vector<std::string> rows;
  for (int i = 0; i < 400; ++i) {
    const int a = static_cast<int>(rng() % 6);
    // One draw in six on average becomes an empty entry, so the identical pair also covers empties
    // that occur together.
    const std::string v = a == 5 ? "" : "v" + std::to_string(a);
    rows.push_back(v + "\t" + v + "\t" + std::to_string(rng() % 4) + "\t" +
                   std::to_string(rng() % 4));
  }
  Session s(lines(rows), {"A", "B", "C", "D"}, {2, 2, 2, 2});
  ASSERT_EQ(s.wizard->collect_frequency_stats(), 400);
  ASSERT_EQ(s.wizard->dump_frequency_stats(), 0);
  ASSERT_EQ(s.wizard->collect_correlation_stats(), 400);
  ASSERT_EQ(s.wizard->dump_correlation_stats(), 0);
  const std::string text = s.stats();
  // For identical fields the joint entropy equals H(A), so the mutual information is H + H - H =
  // H. The texts are compared, so the printed digits must agree exactly and not just within a
  // tolerance.
  EXPECT_EQ(stat(text, "A.CORREL.B.MUTUAL_INFORMATION"), stat(text, "A.ENTROPY"));
  EXPECT_EQ(stat(text, "A.CORREL.B.ENTROPY"), stat(text, "A.ENTROPY"));
  // The normalized figure is a distance, 1 - MI / max(H): 0 for identical fields and close to 1
  // for independent ones.
  EXPECT_EQ(stat(text, "A.CORREL.B.NORMALIZED_MUTUAL_INFORMATION"), "0.000000000000");
  // A finite sample of independent fields still shows a little mutual information by chance, so
  // the bound stays below 1.
  EXPECT_GT(std::stod(stat(text, "C.CORREL.D.NORMALIZED_MUTUAL_INFORMATION")), 0.97);
  // Pairs by second position from the last down, first position upwards.
  const size_t cd = text.find("(C - D)"), ad = text.find("(A - D)"), ac = text.find("(A - C)"),
               ab = text.find("(A - B)"), bd = text.find("(B - D)");
  // A heading that is not found yields npos, the largest size_t, so each of the first four
  // positions fails its comparison when missing. The last one, A - B, is covered by the heading
  // check below.
  EXPECT_LT(ad, bd);
  EXPECT_LT(bd, cd);
  EXPECT_LT(cd, ac);
  EXPECT_LT(ac, ab);
  EXPECT_NE(text.find("\n# Correlation statistics for fields No. 0 and 1 (A - B)\n"),
            std::string::npos);
}

// Random fields with empty entries: every entropy, MI and NMI against a plain long double
// computation.
TEST(DastBaseWizard, EntropiesMatchPlainComputation) {
  // The fixed seed makes the four rounds repeatable, with 200 to 999 records each.
  std::mt19937 rng(83);
  for (int round = 0; round < 4; ++round) {
    const int n = 200 + static_cast<int>(rng() % 800);
    // Three kinds of field: a few values (up to 6), a middling number (up to 54) and up to 400,
    // where many values can occur just once.
    const int sizes[] = {2 + static_cast<int>(rng() % 5), 5 + static_cast<int>(rng() % 50),
                         1 + static_cast<int>(rng() % 400)};
    std::vector<std::vector<std::string>> cols(3);
    std::vector<std::string> rows;
    for (int r = 0; r < n; ++r) {
      std::string row;
      for (int f = 0; f < 3; ++f) {
        // Drawn from 0 to sizes[f] inclusive; 0 stands for the empty entry.
        const int k = static_cast<int>(rng() % static_cast<unsigned>(sizes[f] + 1));
        // Field 1 leans on field 0, so MI is neither 0 nor H.
        std::string v = k == 0 ? "" : "w" + std::to_string(f == 1 && rng() % 2 ? k % 3 : k);
        cols[static_cast<size_t>(f)].push_back(v);
        row += (f ? "\t" : "") + v;
      }
      rows.push_back(row);
    }
    Session s(lines(rows), {"A", "B", "C"}, {2, 2, 2});
    ASSERT_EQ(s.wizard->collect_frequency_stats(), n);
    ASSERT_EQ(s.wizard->dump_frequency_stats(), 0);
    ASSERT_EQ(s.wizard->collect_correlation_stats(), n);
    ASSERT_EQ(s.wizard->dump_correlation_stats(), 0);
    const std::string text = s.stats();
    const char* names[] = {"A", "B", "C"};
    long double h[3];
    for (int f = 0; f < 3; ++f) {
      std::map<std::string, long long> counts;
      for (const auto& v : cols[static_cast<size_t>(f)]) ++counts[v];
      // The empty string is a key like the others here, matching the wizard's rule that empty
      // entries count as one more value in the entropy.
      h[f] = plain_entropy(counts, n);
      EXPECT_NEAR(std::stold(stat(text, std::string(names[f]) + ".ENTROPY")), h[f], 1e-9);
    }
    for (int i = 0; i < 3; ++i)
      for (int j = i + 1; j < 3; ++j) {
        // The parts are joined by a tab, which no generated value contains, so two different pairs
        // cannot produce the same key.
        std::map<std::string, long long> joint;
        for (int r = 0; r < n; ++r)
          ++joint[cols[static_cast<size_t>(i)][static_cast<size_t>(r)] + "\t" +
                  cols[static_cast<size_t>(j)][static_cast<size_t>(r)]];
        const long double hab = plain_entropy(joint, n);
        const long double mi = h[i] + h[j] - hab;
        const long double top = std::max(h[i], h[j]);
        // When both fields are constant, top is 0 and the result is defined as 0 instead of
        // dividing by it. The outer max removes tiny negative rounding results. With entropies 2
        // and 1 and a joint entropy of 2.5, mi is 0.5 and nmi is 1 - 0.5 / 2 = 0.75.
        const long double nmi = top > 0 ? std::max(0.0L, 1 - mi / top) : 0;
        const std::string key = std::string(names[i]) + ".CORREL." + names[j];
        EXPECT_NEAR(std::stold(stat(text, key + ".ENTROPY")), hab, 1e-9) << key;
        EXPECT_NEAR(std::stold(stat(text, key + ".MUTUAL_INFORMATION")), mi, 1e-9) << key;
        EXPECT_NEAR(std::stold(stat(text, key + ".NORMALIZED_MUTUAL_INFORMATION")), nmi, 1e-9)
            << key;
        // NUM_PAIRS: records with a value of frequency 1, and the distinct other joint values.
        std::map<std::string, long long> fi, fj;
        for (const auto& v : cols[static_cast<size_t>(i)]) ++fi[v];
        for (const auto& v : cols[static_cast<size_t>(j)]) ++fj[v];
        long long unique = 0;
        std::map<std::string, long long> others;
        for (int r = 0; r < n; ++r) {
          const std::string& a = cols[static_cast<size_t>(i)][static_cast<size_t>(r)];
          const std::string& b = cols[static_cast<size_t>(j)][static_cast<size_t>(r)];
          // A value that occurs once makes its whole record a unique pair, so such records are
          // simply counted. An empty entry does not qualify even if it is the only one. For (a,x),
          // (a,x), (b,x), b is single: one unique record plus one other pair gives 2.
          if ((!a.empty() && fi[a] == 1) || (!b.empty() && fj[b] == 1))
            ++unique;
          else
            ++others[a + "\t" + b];
        }
        EXPECT_EQ(std::stoll(stat(text, key + ".NUM_PAIRS")),
                  unique + static_cast<long long>(others.size()))
            << key;
      }
  }
}

// Many distinct values: the lowest frequencies are written by rescans; the list holds the
// same lines as counted directly, by descending frequency, and so does a spilling set.
TEST(DastBaseWizard, LowestFrequencyPathAndSpilling) {
  std::mt19937 rng(5);
  std::map<std::string, long long> counts;
  std::vector<std::string> rows;
  // Appends the copies to the rows and books them in counts, so the expected frequencies always
  // match the data.
  auto add = [&](const std::string& v, int times) {
    for (int k = 0; k < times; ++k) rows.push_back(v);
    counts[v] += times;
  };
  for (int i = 0; i < 30000; ++i) add("single" + std::to_string(i), 1);
  for (int i = 0; i < 2500; ++i) add("double" + std::to_string(i), 2);
  for (int i = 0; i < 300; ++i) add("triple" + std::to_string(i), 3);
  // Frequencies from 5 to 44. With 30,000 + 2,500 + 300 + 50 distinct values there are 32,850 in
  // all, of which 32,500 occur at most twice; these are the figures in the message expected below.
  for (int i = 0; i < 50; ++i) add("often" + std::to_string(i), 5 + static_cast<int>(rng() % 40));
  // Scatters the copies of a value over the file, so counting cannot rely on equal lines being
  // neighbours.
  std::shuffle(rows.begin(), rows.end(), rng);
  std::string data = lines(rows);
  std::map<std::string, std::string> lists, stats;
  for (bool spill : {false, true}) {
    SCOPED_TRACE(spill);
    Session s(data, {"V"}, {1});
    // The limit has to be set before the collecting pass, since that is where the values are
    // gathered.
    if (spill) s.wizard->set_memory_limit(0, 1);
    ASSERT_EQ(s.wizard->collect_frequency_stats(), static_cast<long long>(rows.size()));
    if (spill) {
      // Without this check the second round could pass without ever having spilled, and would then
      // only repeat the in-memory path.
      ASSERT_GT(s.wizard->field(0)->values->get_runs(), 0);
    }
    ASSERT_EQ(s.wizard->dump_frequency_stats(), 0);
    EXPECT_TRUE(
        s.said("Dumping frequencies <= 2 directly (covered 32500 unique values out of "
               "32850 total values = 98.9%)\n"));
    EXPECT_TRUE(s.said("Dumping     2500 values with f=2\n"));
    EXPECT_TRUE(s.said("Dumping    30000 values with f=1\n"));
    const std::string list = s.list("V");
    std::istringstream in(list);
    std::map<std::string, long long> got;
    long long last = INT64_MAX;
    for (std::string line; std::getline(in, line);) {
      const size_t tab = line.find('\t');
      ASSERT_NE(tab, std::string::npos);
      const long long f = std::stoll(line.substr(0, tab));
      // Equal frequencies may follow each other, but the frequency must never rise from one line
      // to the next.
      EXPECT_LE(f, last);
      last = f;
      // emplace reports false for a value already seen, so a value written twice fails here. The
      // comparison with counts below catches missing values and wrong frequencies.
      EXPECT_TRUE(got.emplace(line.substr(tab + 1), f).second);
    }
    EXPECT_EQ(got, counts);
    const std::string text = s.stats();
    EXPECT_EQ(stat(text, "V.NUM_INTERVALS_SORTED"), "32850");
    EXPECT_EQ(stat(text, "V.FREQUENCY_MIN_NOT_EMPTY"), "1");
    EXPECT_NEAR(std::stold(stat(text, "V.ENTROPY")),
                plain_entropy(counts, static_cast<long long>(rows.size())), 1e-9);
    lists[spill ? "spill" : "memory"] = list;
    stats[spill ? "spill" : "memory"] = text;
  }
  // Byte equality, so values of equal frequency must also come out in the same order on both
  // paths.
  EXPECT_EQ(lists["spill"], lists["memory"]);
  EXPECT_EQ(stats["spill"], stats["memory"]);
}

// The correlation pass of a later session, from the lists and the figures of the first.
TEST(DastBaseWizard, CorrelationFromEarlierLists) {
  std::mt19937 rng(21);
  std::vector<std::string> rows;
  for (int i = 0; i < 500; ++i) {
    const int a = static_cast<int>(rng() % 12);
    // B is derived from a plus a shift of 0 to 2, so A and B are related; a = 0 gives A an empty
    // entry. C takes up to 300 values over 500 records.
    rows.push_back((a ? "a" + std::to_string(a) : "") + "\tb" +
                   std::to_string((a + rng() % 3) % 9) + "\tc" + std::to_string(rng() % 300));
  }
  Session first(lines(rows), {"A", "B", "C"}, {2, 2, 2});
  ASSERT_EQ(first.wizard->collect_frequency_stats(), 500);
  ASSERT_EQ(first.wizard->dump_frequency_stats(), 0);
  // Saved before the correlation dump, which adds to the same file; its length is then used to cut
  // off the part that was added.
  const std::string frequency_part = first.stats();
  ASSERT_EQ(first.wizard->collect_correlation_stats(), 500);
  ASSERT_EQ(first.wizard->dump_correlation_stats(), 0);
  const std::string correlation_part = first.stats().substr(frequency_part.size());
  ASSERT_FALSE(correlation_part.empty());

  // Same directory, a new wizard writing a second statistics file.
  const std::string second_stats = first.dir.file("second.txt");
  first.open({"A", "B", "C"}, {2, 2, 2}, true, false, second_stats);
  // The lists are still on disk, but the new wizard has no figures for its fields, so the pass
  // refuses and returns 0.
  EXPECT_EQ(first.wizard->collect_correlation_stats(), 0);
  EXPECT_TRUE(first.said("missing data from frequency statistics for field A"));
  EXPECT_TRUE(
      first.said("ERROR Cannot generate correlation statistics: frequency statistics are "
                 "missing for some of the selected fields"));
  const char* names[] = {"A", "B", "C"};
  for (int f = 0; f < 3; ++f) {
    // The entropy comes back from the printed text with its 12 decimals, the way a later session
    // would get it.
    const long double h = std::stold(stat(frequency_part, std::string(names[f]) + ".ENTROPY"));
    // Only A can be empty, and then the row starts with its tab. B and C always begin with a
    // letter, so their count stays 0.
    unsigned long long empty = 0;
    for (const auto& r : rows)
      if (f == 0 && r[0] == '\t') ++empty;
    EXPECT_EQ(first.wizard->set_frequency_stats(f, 500, empty, h), 1);
  }
  EXPECT_TRUE(first.said("Setting frequency statistics values for field  0 (A)"));
  EXPECT_EQ(first.wizard->collect_correlation_stats(), 500);
  EXPECT_TRUE(first.said("Loading frequency list for field A (f >= 2d)\n"));
  ASSERT_EQ(first.wizard->dump_correlation_stats(), 0);
  // The second wizard dumped no frequency part, so its file must hold exactly what the first one
  // added after its own.
  EXPECT_EQ(read_file(second_stats), correlation_part);
}

TEST(DastBaseWizard, UnsafeNamesAndOutputsFailSoundly) {
  // The name of an analyzed field becomes part of a file name. Empty names, slashes and any ".."
  // are refused, even inside "x..y", and each later call then returns -1 as well.
  for (const char* name : {"", "a/b", "..", "x..y", "../up"}) {
    SCOPED_TRACE(name);
    Session s(lines({"v"}), {name}, {1});
    EXPECT_EQ(s.wizard->status(), -1);
    EXPECT_EQ(s.wizard->collect_frequency_stats(), -1);
    EXPECT_EQ(s.wizard->dump_frequency_stats(), -1);
    EXPECT_EQ(s.wizard->collect_correlation_stats(), -1);
  }
  // A name of a field that is not analyzed never becomes a path.
  Session quiet(lines({"v\tw"}), {"a/b", "W"}, {0, 1});
  EXPECT_EQ(quiet.wizard->status(), 0);
  // No statistics file: nothing written, success; an unopenable one: a warning and -1.
  {
    Session s(lines({"v\tw", "v\tx"}), {"V", "W"}, {2, 2}, true, false, "");
    // Needed because the constructor replaces an empty path by its default; only this second
    // open() passes the empty one on.
    s.open({"V", "W"}, {2, 2}, true, false, "");
    s.wizard->collect_frequency_stats();
    EXPECT_EQ(s.wizard->dump_frequency_stats(), 0);
    EXPECT_EQ(s.list("V"), "");
  }
  Session s(lines({"v\tw", "v\tx"}), {"V", "W"}, {2, 2});
  ASSERT_EQ(s.wizard->collect_frequency_stats(), 2);
  ASSERT_EQ(s.wizard->dump_frequency_stats(), 0);
  ASSERT_EQ(s.wizard->collect_correlation_stats(), 2);
  // The directory "missing" is not created here, so the statistics file cannot be opened, while
  // the lists go to the existing directory.
  s.open({"V", "W"}, {2, 2}, true, false, s.dir.file("missing/stats.txt"));
  s.wizard->collect_frequency_stats();
  EXPECT_EQ(s.wizard->dump_frequency_stats(), -1);
  EXPECT_TRUE(s.said("Cannot open statistics file"));
  // The lists of the first wizard stay: the correlation pass runs, its dump cannot write.
  EXPECT_SETUP(s.wizard->set_frequency_stats(0, 2, 0, 0));
  // Zero entropies are enough here, although the values w and x of W would give 1 bit: only the
  // return codes are checked.
  EXPECT_SETUP(s.wizard->set_frequency_stats(1, 2, 0, 0));
  EXPECT_EQ(s.wizard->collect_correlation_stats(), 2);
  EXPECT_EQ(s.wizard->dump_correlation_stats(), -1);
}

TEST(DastBaseWizard, BadFrequencyListLinesAreReported) {
  // Each list is paired with the number, counted from 1, of its first bad line. The cases are a
  // frequency that is no number, a missing tab, an empty frequency, zero, a number too large for
  // 64 bits, an empty value and a negative frequency.
  struct Case {
    const char* list;
    int line;
  } cases[] = {{"3\tx\nabc\ty\n", 2},
               {"3\n", 1},
               {"\tz\n", 1},
               {"0\tz\n", 1},
               {"3\tx\n99999999999999999999\tz\n", 2},
               {"3\t\n", 1},
               {"-3\tx\n", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    Session s(lines({"x\ty", "x\ty"}), {"V", "W"}, {2, 2});
    // With the figures set by hand the pass gets as far as reading the lists, instead of stopping
    // because frequency statistics are missing.
    EXPECT_SETUP(s.wizard->set_frequency_stats(0, 2, 0, 0));
    EXPECT_SETUP(s.wizard->set_frequency_stats(1, 2, 0, 0));
    write_file(s.dir.file("V.freq.txt"), c.list);
    // W gets a well-formed list that agrees with the data, so the reported line can only come from
    // the list of V.
    write_file(s.dir.file("W.freq.txt"), "2\ty\n");
    EXPECT_EQ(s.wizard->collect_correlation_stats(), 0);
    EXPECT_TRUE(s.said("Bad line " + std::to_string(c.line) + " in frequency list"));
  }
}

}  // namespace
