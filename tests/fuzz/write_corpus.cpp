// Writes the seed corpora of the fuzz targets. Usage: write_corpus <formats dir> <memories dir>.
// Formats: one file per sample of every saved format, named "<key>-<sample>", its first byte the
// format's key, and one per damaged sample ("<key>-<name>"). Memories: one packed shared
// memory per sample, named by the sample.

#include <cstdio>
#include <string>

#include "testing/file_map_sample.h"
#include "testing/saved_formats.h"

namespace {

bool put(const std::string& path, const saved_formats::Bytes& bytes) {
  if (saved_formats::write_file(path.c_str(), bytes.data(), bytes.size())) return true;
  std::fprintf(stderr, "cannot write %s\n", path.c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <formats directory> <memories directory>\n", argv[0]);
    return 2;
  }
  int files = 0;
  for (const saved_formats::Format& format : saved_formats::formats()) {
    for (const saved_formats::Sample& sample : format.samples()) {
      saved_formats::Bytes bytes = sample.bytes;
      bytes.insert(bytes.begin(), static_cast<uint8_t>(format.key));
      if (!put(std::string(argv[1]) + "/" + format.key + "-" + sample.name, bytes)) return 1;
      ++files;
    }
  }
  for (const saved_formats::Damaged& d : saved_formats::damaged_samples()) {
    saved_formats::Bytes bytes = saved_formats::damaged_bytes(d);
    if (bytes.empty()) {
      std::fprintf(stderr, "damaged sample %c-%s no longer matches its sample\n", d.key, d.name);
      return 1;
    }
    bytes.insert(bytes.begin(), static_cast<uint8_t>(d.key));
    if (!put(std::string(argv[1]) + "/" + d.key + "-" + d.name, bytes)) return 1;
    ++files;
  }
  std::printf("%d seed files in %s\n", files, argv[1]);
  files = 0;
  for (const file_map_sample::Sample& sample : file_map_sample::samples()) {
    if (!put(std::string(argv[2]) + "/" + sample.name, sample.bytes)) return 1;
    ++files;
  }
  std::printf("%d seed files in %s\n", files, argv[2]);
  return 0;
}
