// Writes the seed corpus of the format fuzz target: one file per sample of every saved format,
// named "<key>-<sample>", its first byte the format's key. Usage: write_corpus <directory>.

#include <cstdio>
#include <string>

#include "testing/saved_formats.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <directory>\n", argv[0]);
    return 2;
  }
  int files = 0;
  for (const saved_formats::Format& format : saved_formats::formats()) {
    for (const saved_formats::Sample& sample : format.samples()) {
      saved_formats::Bytes bytes = sample.bytes;
      bytes.insert(bytes.begin(), static_cast<uint8_t>(format.key));
      std::string path = std::string(argv[1]) + "/" + format.key + "-" + sample.name;
      if (!saved_formats::write_file(path.c_str(), bytes.data(), bytes.size())) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
      }
      ++files;
    }
  }
  std::printf("%d seed files in %s\n", files, argv[1]);
  return 0;
}
