// The reader that feeds the flag-name index from the compiled name tree, and what a FLAGS build,
// save and scan write into the time analysis and the size report.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kernel/ace/ace_bigtree.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_mem_point.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/dime/flags/dime_big_tree_reader.h"
#include "kernel/dime/flags/dime_flags_method.h"
#include "kernel/tera/result/tera_result.h"
#include "testing/capture_reporter.h"
#include "testing/method_driver.h"
#include "testing/quiet_reporter.h"
#include "testing/temp_dir.h"

namespace {

using Lines = std::vector<std::pair<std::string, uint32_t>>;

Lines read_all(TeraReader* reader) {
  Lines out;
  const char* s = nullptr;
  uint32_t id = 0;
  long long position = -1;
  long long expected_position = 0;
  while (reader->get_line(&s, &id, &position) == 1) {
    EXPECT_EQ(position, expected_position++);
    out.emplace_back(s, id);
  }
  return out;
}

// Enough names to split the tree's nodes over several levels, in random insertion order; the
// walk gives them in key order with their ids, without the tree's empty first key.
TEST(BigTreeReader, WalksEveryLeafInKeyOrder) {
  std::mt19937 rng(105);
  for (int n : {0, 1, 7, 30000}) {
    AceBigTree<long long> tree;
    std::map<std::string, long long> want;
    for (int i = 0; i < n; ++i) {
      std::string name = "label" + std::to_string(rng() % 97) + "=value" + std::to_string(rng());
      const long long id = i + 1;
      *tree.insert(name.c_str()) = id;
      want[name] = id;
    }
    BigTreeReader reader(&tree);
    Lines got = read_all(&reader);
    Lines expected(want.begin(), want.end());
    ASSERT_EQ(got, expected) << n;
    // At the end it stays at the end.
    const char* s = nullptr;
    uint32_t id = 0;
    long long position = 0;
    EXPECT_EQ(reader.get_line(&s, &id, &position), 0);
  }
}

// A name that several flags share is handed over once per flag id of its chain.
TEST(BigTreeReader, HandsOverEveryIdOfASharedName) {
  AceBigTree<long long> tree;
  // Flags 1 and 4 are both "a=x", 2, 3 and 5 all "b"; the tree holds the id given last.
  std::vector<int32_t> same_name = {0, 0, 0, 2, 1, 3};
  *tree.insert("a=x") = 4;
  *tree.insert("b") = 5;
  *tree.insert("c=y") = 6;
  BigTreeReader reader(&tree, &same_name);
  EXPECT_EQ(read_all(&reader),
            (Lines{{"a=x", 4}, {"a=x", 1}, {"b", 5}, {"b", 3}, {"b", 2}, {"c=y", 6}}));
}

// ---- the time analysis and the size report ------------------------------------------------------

struct Analysis {
  Analysis() {
    time_analysis_reset(0);
    time_analysis_set_restricted(0);
    time_analysis_switch(1, 0);
    AceMemPoint::remove(time_analysis_fetch(0));
  }
  ~Analysis() {
    time_analysis_switch(0, 0);
    time_analysis_reset(0);
  }
  // The labels recorded since the last call, in order.
  std::vector<std::string> labels() {
    std::vector<std::string> out;
    AceMemPoint* chain = time_analysis_fetch(0);
    for (AceMemPoint* p = chain; p; p = p->link(0)) out.push_back(p->label ? p->label : "");
    AceMemPoint::remove(chain);
    return out;
  }
};

struct Trace {
  Trace(const char* name, int level) : name_(name) { AceTracer::set(name, level); }
  ~Trace() { AceTracer::set(name_, 0); }
  const char* name_;
};

int count_of(const std::vector<std::string>& labels, const std::string& label) {
  int n = 0;
  for (const auto& l : labels) n += l == label;
  return n;
}

// colour in domain A, size in domain B: entries 1..3 are red, 1 and 3 are L.
method_test::Built two_domains(const TempDir& dir, const char* level = "NOT_AT_ALL") {
  const std::string domains = dir.file("domains.txt");
  std::ofstream(domains) << "colour\tA\nsize\tB\n";
  const std::string options = std::string("-optimization ") + level + " -domain_file " + domains;
  return method_test::build("flags", options.c_str(), nullptr,
                            {{"colour=red&size=L", 1},
                             {"colour=red&size=M", 2},
                             {"colour=red&size=L", 3},
                             {"colour=blue&size=M", 4}});
}

TEST(DimeFlagsTrace, ScanReportsItsDomainsAndHitLists) {
  QuietReporter quiet;
  TempDir dir;
  auto b = two_domains(dir);
  ASSERT_EQ(b.made, 0);
  Analysis analysis;
  {
    TeraScanGraphHandle graph = b.method->lookup("colour=red&size=L", DastOptions::APPROX, nullptr);
    ASSERT_NE(graph.get(), nullptr);
  }
  std::vector<std::string> labels = analysis.labels();
  std::string all;
  for (const auto& l : labels) all += l + "\n";
  // The red entries (3) in A and the L entries (2) in B: one list each.
  EXPECT_EQ(count_of(labels, "EXTRACT_FLAGS"), 1) << all;
  EXPECT_EQ(count_of(labels, "Current domain 'A'"), 1) << all;
  EXPECT_EQ(count_of(labels, "Current domain 'B'"), 1) << all;
  EXPECT_EQ(count_of(labels, "Created 2 hit iterators with a total length of 5 entries"), 1) << all;
  EXPECT_EQ(count_of(labels, "Shortest list: 2, longest list: 3"), 1) << all;
  // The lines stand inside the scan's section, the domains' inside their recall.
  size_t scan = 0, first_domain = 0, created = 0;
  for (size_t i = 0; i < labels.size(); ++i) {
    if (labels[i] == "FLAGS_SCAN" && !scan) scan = i + 1;
    if (labels[i] == "DOMAIN_RECALL" && !first_domain) first_domain = i + 1;
    if (labels[i].rfind("Created 2 hit", 0) == 0) created = i + 1;
  }
  ASSERT_GT(scan, 0u) << all;
  EXPECT_LT(scan, first_domain) << all;
  EXPECT_EQ(labels[first_domain], "Current domain 'A'") << all;
  EXPECT_LT(first_domain, created) << all;

  // A query that names no known flag extracts and stops: no domain, no lists.
  { TeraScanGraphHandle graph = b.method->lookup("colour=green", DastOptions::APPROX, nullptr); }
  labels = analysis.labels();
  EXPECT_EQ(count_of(labels, "EXTRACT_FLAGS"), 1);
  for (const auto& l : labels) EXPECT_EQ(l.rfind("Current domain", 0), std::string::npos) << l;
}

// Domains the optimiser made have no name of their own.
TEST(DimeFlagsTrace, GeneratedDomainsAreReportedAsDefault) {
  QuietReporter quiet;
  auto b = method_test::build("flags", "-optimization BALANCED", nullptr,
                              method_test::numbered({"colour=red&size=L", "colour=blue&size=M"}));
  ASSERT_EQ(b.made, 0);
  auto* m = dynamic_cast<DimeFlagsMethod*>(b.method.get());
  ASSERT_NE(m, nullptr);
  Analysis analysis;
  TeraScanGraphHandle graph = b.method->lookup("colour=red", DastOptions::APPROX, nullptr);
  const std::vector<std::string> labels = analysis.labels();
  int named = 0;
  for (int d = 0; d < m->num_domains(); ++d) named += m->domain(d)->name() != nullptr;
  ASSERT_EQ(named, 0);
  EXPECT_EQ(count_of(labels, "Current domain 'default'"), 1);
}

// Bucketing the default domain before optimising is a section of its own, only when it runs.
TEST(DimeFlagsTrace, BucketingIsASectionOfTheBuild) {
  std::string wide;
  for (int i = 0; i < 9; ++i) wide += (i ? "&l" : "l") + std::to_string(i) + "=v";
  for (int split : {0, 4}) {
    Trace pre_split("FLAGS_PRE_SPLIT", split);
    CaptureDefault rep;
    Analysis analysis;
    auto b = method_test::build("flags", "-optimization BALANCED", nullptr, {{wide, 1}}, 0, &rep);
    ASSERT_EQ(b.made, 0);
    const std::vector<std::string> labels = analysis.labels();
    EXPECT_EQ(count_of(labels, "BUCKET_LABELS"), split ? 1 : 0) << split;
    EXPECT_EQ(rep.all().find("Using 3 buckets") != std::string::npos, split != 0) << rep.all();
  }
}

// The size report of every domain block gives its matrix density: set bits over the
// matrix's bits (values x words of 64 combinations).
TEST(DimeFlagsTrace, SavedDomainsReportTheirDensity) {
  QuietReporter quiet;
  TempDir dir;
  auto b = two_domains(dir);
  ASSERT_EQ(b.made, 0);
  AceFile file;
  file.scan("flags");
  ASSERT_EQ(b.method->save(&file), 0);
  std::vector<std::string> labels;
  AceMemPoint* first = file.get_points();
  for (AceMemPoint* p = first; p; p = p->link(0)) labels.push_back(p->label ? p->label : "");
  AceMemPoint::remove(first);
  // A: red and blue, two combinations, one bit each: 2 / (2 x 1 x 64); B likewise.
  std::vector<size_t> at;
  for (size_t i = 0; i < labels.size(); ++i)
    if (labels[i] == "Density: 0.015625") at.push_back(i);
  ASSERT_EQ(at.size(), 2u);
  for (size_t i : at) {
    ASSERT_GE(i, 2u);
    EXPECT_EQ(labels[i - 2], "Number of values: 2");
    EXPECT_EQ(labels[i - 1], "Number of combinations: 2");
  }
  // Writing without a size report gives the same bytes as before: the notes write nothing.
  AceFile plain;
  plain.scan(nullptr);
  ASSERT_EQ(b.method->save(&plain), 0);
  AceFile measured;
  measured.scan("flags");
  ASSERT_EQ(b.method->save(&measured), 0);
  AceMemPoint::remove(measured.get_points());
  EXPECT_EQ(plain.get_position(), measured.get_position());
}

}  // namespace

// The candidates a scan makes are counted in their own section: one collection candidate per
// key, or one candidate per entry when all flags are shown.
TEST(DimeFlagsTrace, GeneratedCandidatesAreCountedInTheirSection) {
  QuietReporter quiet;
  TempDir dir;
  auto b = two_domains(dir);
  ASSERT_EQ(b.made, 0);
  for (const char* options : {"", "-full_cands"}) {
    SCOPED_TRACE(*options ? options : "collections");
    ASSERT_EQ(b.method->configure_recall_options(options), 0);
    Analysis analysis;
    int made = 0;
    CaptureDefault rep;
    {
      TeraScanGraphHandle graph =
          b.method->lookup("colour=red&size=L", DastOptions::APPROX, nullptr);
      ASSERT_NE(graph.get(), nullptr);
      for (int i = 0; i < graph->get_num_nodes(); ++i)
        for (TeraScanGraph::Edge* e = graph->get_node(i)->edges; e; e = e->next)
          if (e->result) made += e->result->get_num_cands();
    }
    ASSERT_GT(made, 0);
    const std::vector<std::string> labels = analysis.labels();
    std::string all;
    for (const auto& l : labels) all += l + "\n";
    const std::string line = "Created " + std::to_string(made) + " candidates";
    EXPECT_EQ(count_of(labels, line), 1) << all;
    size_t generate = 0, created = 0;
    for (size_t i = 0; i < labels.size(); ++i) {
      if (labels[i] == "GENERATE_CANDIDATES") generate = i + 1;
      if (labels[i] == line) created = i + 1;
    }
    ASSERT_GT(generate, 0u) << all;
    EXPECT_LT(generate, created) << all;
    // The time analysis only: the default reporter hears nothing of it.
    EXPECT_EQ(rep.all().find("Created"), std::string::npos) << rep.all();
  }
}
