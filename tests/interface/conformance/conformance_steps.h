#pragma once
// What the C++ drivers of the conformance dialogues share: the steps of a file and their
// fields, the rounds the benchmark asks for, and the line each answer goes out as (with the
// command's time for the benchmark). The standard library alone, so that the driver of the
// public classes sees no more of the library than its headers.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace conformance {

// The TAB-separated fields of a step, empty ones kept.
inline std::vector<std::string> fields_of(const std::string& line) {
  std::vector<std::string> out;
  std::stringstream in(line);
  for (std::string f; std::getline(in, f, '\t');) out.push_back(f);
  if (!line.empty() && line.back() == '\t') out.emplace_back();
  return out;
}

// The steps of `path`, comments and blank lines left out; false when it cannot be read.
inline bool read_steps(const char* path, std::vector<std::string>* lines) {
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path);
    return false;
  }
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') lines->push_back(line);
  return true;
}

// The data directory ($CONFORMANCE_DATA) and the steps of a session driver's command line
// "<program> <steps file>"; false after the usage line or the read error.
inline bool session_args(int argc, char** argv, const char* program, const char** data,
                         std::vector<std::string>* lines) {
  *data = std::getenv("CONFORMANCE_DATA");
  if (argc != 2 || !*data) {
    std::fprintf(stderr, "usage: CONFORMANCE_DATA=<dir> %s <steps file>\n", program);
    return false;
  }
  return read_steps(argv[1], lines);
}

// The benchmark runs a dialogue again on the same objects (its set-up step once) and times the
// last round, when every path has run before: CONFORMANCE_ROUNDS, at least 1.
inline int rounds() {
  const char* text = std::getenv("CONFORMANCE_ROUNDS");
  return std::max(1, text ? std::atoi(text) : 1);
}

// Numbers the answers and prints each as "@@<n>\t<kind>\t<answer>" (the mark lets a library
// line left without its line end not hide it); with CONFORMANCE_TIMES, the time from `start`
// to the answer goes to standard error as "T\t<n>\t<kind>\t<ns>" in the last round.
class Answers {
 public:
  void start() { start_ = std::chrono::steady_clock::now(); }
  // The command ran: its time is taken before its result is read.
  void ran() { ns_ = elapsed(); }
  void put(const std::string& kind, const std::string& answer, bool last_round) {
    std::printf("@@%d\t%s\t%s\n", ++n_, kind.c_str(), answer.c_str());
    if (timed_ && last_round) std::fprintf(stderr, "T\t%d\t%s\t%lld\n", n_, kind.c_str(), ns_);
  }
  // The last answer again, as read by another path of the face ("@@<n>~<path>\t...").
  void put_path(const std::string& path, const std::string& kind, const std::string& answer) {
    std::printf("@@%d~%s\t%s\t%s\n", n_, path.c_str(), kind.c_str(), answer.c_str());
  }
  // The number of the last answer.
  int last() const { return n_; }

 private:
  long long elapsed() const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                                start_)
        .count();
  }

  std::chrono::steady_clock::time_point start_;
  long long ns_ = 0;
  int n_ = 0;
  const bool timed_ = std::getenv("CONFORMANCE_TIMES") != nullptr;
};

}  // namespace conformance
