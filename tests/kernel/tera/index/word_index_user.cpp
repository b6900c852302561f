// A program that uses the word index and nothing else. It is built with the repository root as
// its one include directory and linked against the kernel alone: a module's third-party headers
// (Tcl, the JVM, libxml2, nlohmann-json) must not leak into the headers it includes.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/ace/ace_reporter.h"
#include "kernel/tera/index/tera_auto.h"
#include "kernel/tera/index/tera_edit.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/score/tera_eval.h"
#include "kernel/tera/store/tera_reader.h"
#include "kernel/tera/text/tera_map.h"

#if defined(NLOHMANN_JSON_VERSION_MAJOR) || defined(TCL_MAJOR_VERSION) || \
    defined(JNI_VERSION_1_6) || defined(LIBXML_VERSION)
#error "a word-index header pulls in a third-party header"
#endif

namespace {

class Words : public TeraReader {
 public:
  explicit Words(std::vector<std::string> words) : words_(std::move(words)) {}
  int get_line(const char** s, uint32_t* id, long long* pos) override {
    if (next_ >= words_.size()) return 0;
    *s = words_[next_].c_str();
    *id = static_cast<uint32_t>(1000 + next_);
    *pos = static_cast<long long>(next_++);
    return 1;
  }
  int rewind() override {
    next_ = 0;
    return 0;
  }

 private:
  std::vector<std::string> words_;
  size_t next_ = 0;
};

}  // namespace

int main() {
  TeraMap map(TeraMap::get_nospace_map());
  TeraEdit index;
  Words words({"accommodation", "definitely", "necessary", "separate"});
  if (index.make(&words, &map, 0, 0, 0, 0, AceReporter::null(), nullptr) < 0) return 1;
  TeraResult result("definately", 150, 5, 255, nullptr);
  if (index.recall(&result, TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM, 0, 0, TeraEval::TRANSPOSE,
                   100, nullptr) < 0)
    return 1;
  result.high_first();
  const TeraCand* best = result.groups ? result.groups->cands : nullptr;
  if (!best || !best->string || std::strcmp(best->string, "definitely") != 0) return 1;
  std::printf("definately -> %s\n", best->string);
  return 0;
}
