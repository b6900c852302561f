// Writes the seed corpora of the fuzz targets.
// Usage: write_corpus <formats dir> <memories dir> <damaged dir>.
// Formats: one file per sample of every saved format, named "<key>-<sample>", its first byte the
// format's key; every damaged sample of the table ("<key>-<name>", a sample with bytes
// changed at an offset); then every damaged file "<key>-<name>.bin" of the damaged folder as
// "<key>-<name>" behind its key. Memories: one packed shared memory per sample, named by the
// sample.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <formats directory> <memories directory> <damaged directory>\n",
                 argv[0]);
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
  // The damaged samples in name order, so that runs write the same corpus.
  std::vector<std::filesystem::path> damaged;
  for (const auto& entry : std::filesystem::directory_iterator(argv[3]))
    if (entry.path().extension() == ".bin") damaged.push_back(entry.path());
  std::sort(damaged.begin(), damaged.end());
  for (const std::filesystem::path& path : damaged) {
    const std::string name = path.stem().string();
    if (!saved_formats::format_of(static_cast<uint8_t>(name[0]))) {
      std::fprintf(stderr, "%s: no format has the key '%c'\n", path.c_str(), name[0]);
      return 1;
    }
    std::ifstream in(path, std::ios::binary);
    saved_formats::Bytes bytes(std::istreambuf_iterator<char>(in), {});
    bytes.insert(bytes.begin(), static_cast<uint8_t>(name[0]));
    if (!put(std::string(argv[1]) + "/" + name, bytes)) return 1;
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
