#pragma once
// The documents of the full-text benchmarks: a seeded generator of documents of 50 to 500
// words (log-uniform draws from the installed word lists, frequency about 1 / rank), written
// once per process into eight document files with WriteFileCache. PL_FT_DOCS sets the number
// of documents (100000).

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/installed_words.h"
#include "kernel/dime/fulltext/dime_fulltext_docs.h"

namespace fulltext_corpus {

inline int num_docs() {
  const char* v = std::getenv("PL_FT_DOCS");
  return v ? std::atoi(v) : 100000;
}

// Document d's text, the same every time it is made.
inline std::string document(int d) {
  const auto& words = installed_words();
  std::mt19937 rng(static_cast<unsigned>(d) * 2654435761u + 7);
  int n = 50 + static_cast<int>(rng() % 451);
  std::string text;
  std::uniform_real_distribution<double> u(0.0, 1.0);
  double v = static_cast<double>(words.size());
  for (int k = 0; k < n; ++k) {
    size_t rank = static_cast<size_t>(std::pow(v, u(rng))) - 1;
    if (rank >= words.size()) rank = words.size() - 1;
    text += words[rank];
    text += ' ';
  }
  return text;
}

struct Corpus {
  std::filesystem::path dir;
  std::vector<std::string> refs;  // document ids, document d at d
  long long occurrences = 0;
  long long bytes = 0;

  Corpus() {
    dir = std::filesystem::temp_directory_path() / ("pl-ftbench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    WriteFileCache writer;
    int n = num_docs();
    for (int d = 0; d < n; ++d) {
      std::string text = document(d);
      std::string file = (dir / ("docs" + std::to_string(d % 8) + ".bin")).string();
      refs.push_back("docs" + std::to_string(d % 8) + ".bin#" +
                     writer.put_string(file.c_str(), text.c_str(), 0));
      bytes += static_cast<long long>(text.size());
      for (char c : text) occurrences += c == ' ';
    }
    writer.close();
  }
  ~Corpus() { std::filesystem::remove_all(dir); }
};

inline const Corpus& corpus() {
  static Corpus c;
  return c;
}

}  // namespace fulltext_corpus
