// Calls that ask for huge sizes, under a cap on the address space: each is refused with the
// call's own error (or done within the cap), and no std::bad_alloc leaves it. The cap holds in a
// forked child only, so the rest of the program runs without it.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_timer.h"
#include "kernel/damo/damo_extract.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/tera/index/tera_auto.h"
#include "kernel/tera/index/tera_edit.h"
#include "kernel/tera/store/tera_word_list.h"
#include "pellimar/pl_ace.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"
#include "testing/tera_maps.h"
#include "testing/vector_reader.h"

#if defined(__SANITIZE_ADDRESS__)
#define PL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PL_ASAN 1
#endif
#endif

namespace {

// Room above what the process maps when the cap is set: far below what the unbounded calls
// asked for (8 GB for a length limit of 2^31-1, 1.69 GB for one entry of 1 MB), far above
// what the bounded ones take.
constexpr long long kRoom = 512LL << 20;

// The process's mapped address space in bytes; 0 when unknown.
long long mapped_bytes() {
  std::ifstream status("/proc/self/status");
  std::string key;
  long long kb = 0;
  while (status >> key) {
    if (key == "VmSize:" && status >> kb) return kb * 1024;
  }
  return 0;
}

// "" when the call answered `want` (with the failure kept for -1 answers), else what it did.
std::string answered(const char* name, long long got, long long want, const char* reason) {
  if (got != want)
    return std::string(name) + " answered " + std::to_string(got) + " for " + std::to_string(want);
  if (reason && std::string(ace_failure_message()).find(reason) == std::string::npos)
    return std::string(name) + " kept '" + ace_failure_message() + "', not '" + reason + "'";
  return "";
}

// One entry of 1 MB of letters beside a short one.
std::vector<edit_test::Line> one_long_entry() {
  std::string entry(1 << 20, 'a');
  for (size_t i = 0; i < entry.size(); ++i) entry[i] = static_cast<char>('a' + i * 7 % 26);
  return {{entry, 1}, {"beta", 2}};
}

struct Case {
  const char* name;
  std::function<std::string()> run;
};

std::vector<Case> cases(const TempDir& dir) {
  return {
      {"TeraEdit::make with a length limit of 2^31-1",
       [] {
         auto map = tera_test::letters_map();
         edit_test::VectorReader reader({{"alpha", 1}, {"beta", 2}});
         TeraEdit index;
         return answered("make", index.make(&reader, map.get(), 0, 0, 0, INT_MAX, nullptr, nullptr),
                         -1, "length limit");
       }},
      {"TeraEdit::make from one entry of 1 MB",
       [] {
         auto map = tera_test::letters_map();
         edit_test::VectorReader reader(one_long_entry());
         TeraEdit index;
         // As the faces build it: pre-filter 3, refinement 1000.
         return answered("make", index.make(&reader, map.get(), 3, 1000, 0, 0, nullptr, nullptr),
                         -1, "an entry of 1048576 tokens");
       }},
      {"TeraAuto::make from one entry of 1 MB",
       [] {
         auto map = tera_test::letters_map();
         edit_test::VectorReader reader(one_long_entry());
         TeraAuto index;
         const int rc =
             index.make(&reader, map.get(), 100, TeraAuto::BIDIRECT, nullptr, nullptr, nullptr);
         if (rc < 0 && !*ace_failure_message()) return std::string("make: -1 without a reason");
         return std::string();
       }},
      {"DastBase with 2^31-1 abstraction levels",
       [] {
         const char* names[] = {"A", "B"};
         DastBase base(2, names, nullptr, "f", "d", "utf-8", 0, 0, "", INT_MAX, 0);
         return answered("levels", base.get_num_abstractions(), 0, "abstraction levels");
       }},
      {"DamoExtract with 2^31-1 fields",
       [] {
         try {
           DamoExtract extract(INT_MAX, 0, "x", 0, 1);
         } catch (const AceException&) {
           return answered("DamoExtract", -1, -1, "fields");
         }
         return std::string("DamoExtract took 2^31-1 fields");
       }},
      {"tera_random_file of 2^31-1 lines",
       [&dir] {
         return answered("tera_random_file",
                         tera_random_file(dir.file("random").c_str(), INT_MAX, 1, 1, 3, "ab"), -1,
                         "lines");
       }},
      {"AceTimer::calibrate of 2^31-1 rounds",
       [] { return answered("calibrate", AceTimer::calibrate(INT_MAX), -1, "rounds"); }},
      {"PellimarContain::alloc of 2^31-1 bytes",
       [] {
         PellimarContain arena;
         const void* p = arena.alloc(INT_MAX);
         return answered("alloc", p ? 1 : -1, -1, "no memory for a block of 2147483647 bytes");
       }},
  };
}

TEST(PlcppMemoryCap, HugeSizesAreRefusedUnderAnAddressSpaceCap) {
#ifdef PL_ASAN
  GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space for its shadow: a cap "
                  "on it stops the program, so this runs in the trees without sanitizers";
#endif
  TempDir dir;
  const std::string report = dir.file("report");
  ChildProcess child([&](ChildProcess&) {
    std::ofstream out(report);
    const long long base = mapped_bytes();
    if (base <= 0) {
      out << "no VmSize in /proc/self/status\n";
      return 1;
    }
    const rlimit cap{static_cast<rlim_t>(base + kRoom), static_cast<rlim_t>(base + kRoom)};
    if (setrlimit(RLIMIT_AS, &cap) != 0) {
      out << "setrlimit failed\n";
      return 1;
    }
    // The refusals' lines go nowhere: the reasons are read from the thread's failure.
    AceReporter::null()->set_as_default();
    int failed = 0;
    for (const Case& c : cases(dir)) {
      std::string fault;
      ace_clear_failure();
      try {
        fault = c.run();
      } catch (const std::bad_alloc&) {
        fault = "std::bad_alloc left the call";
      } catch (const std::exception& e) {
        fault = std::string("an exception left the call: ") + e.what();
      }
      if (!fault.empty()) {
        out << c.name << ": " << fault << "\n";
        ++failed;
      }
    }
    out << "done\n";
    return failed;
  });
  ASSERT_TRUE(child.started());
  const int rc = child.wait();
  std::ifstream in(report);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(rc, 0) << text;
  EXPECT_NE(text.find("done"), std::string::npos) << text;
}

}  // namespace
