#pragma once
// The body of the detector extra-file fuzz target, shared with the tests that run its seeds and
// a random sweep: the input is an extra file read by the build reader of a detector over the
// fields "A" and "B". Every delivered info must lie in the extra range of its item, a rewind
// must deliver the same, and for inputs without CR or NUL bytes the strings must equal what a
// plain parser of the line rules reads (lines up to the first malformed one, lines of other
// fields and empty lines skipped). Any difference aborts.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "kernel/dast/frame/dast_detector.h"
#include "testing/quiet_reporter.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"

namespace detector_extra_fuzz {

using Pairs = std::vector<std::pair<std::string, uint32_t>>;

[[noreturn]] inline void fault(const char* what, const std::string& text) {
  std::fprintf(stderr, "detector extra file: %s: %s\n", what, text.c_str());
  std::abort();
}

// The line rules, written plainly: exactly three TAB-separated parts, the penalty one to three
// digits of value 0..255. `*bad` on a malformed line.
inline Pairs reference(const std::string& text, bool* bad) {
  Pairs out;
  *bad = false;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    if (line.empty()) continue;  // line ends run together: no empty lines
    std::vector<std::string> parts(1);
    for (char c : line) {
      if (c == '\t')
        parts.emplace_back();
      else
        parts.back() += c;
    }
    const std::string& p = parts.size() == 3 ? parts[1] : std::string();
    if (parts.size() != 3 || p.empty() || p.size() > 3 ||
        p.find_first_not_of("0123456789") != std::string::npos || std::atoi(p.c_str()) > 255) {
      *bad = true;
      break;
    }
    const int k = parts[0] == "A" ? 0 : parts[0] == "B" ? 1 : -1;
    if (k >= 0) out.emplace_back(parts[2], (k + 1) * 256 + std::atoi(p.c_str()));
  }
  return out;
}

inline Pairs drain(TeraReader* reader, bool* failed) {
  Pairs out;
  const char* text;
  uint32_t id;
  long long position;
  *failed = false;
  for (int rc; (rc = reader->get_line(&text, &id, &position)) != 0;) {
    if (rc < 0) {
      if (*failed) fault("reading", "a second failure");
      *failed = true;
      continue;
    }
    if (*failed) fault("reading", "a line after the failure");
    out.emplace_back(text, id);
  }
  return out;
}

// Runs one input; returns the number of strings delivered.
inline int run(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  TempDir dir;
  const std::string path = dir.file("extra");
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  QuietReporter quiet;
  DastDetector det("fuzz", 2, 0, path.c_str(), false);
  EXPECT_SETUP(det.assign_field(0, 0, "A", nullptr, nullptr, nullptr, false));
  EXPECT_SETUP(det.assign_field(1, 1, "B", nullptr, nullptr, nullptr, false));
  DetectorReader reader(const_cast<DastDetectorItem*>(&det.item(0)), 2, path.c_str(), nullptr);
  bool failed = false;
  const Pairs got = drain(&reader, &failed);
  for (const auto& [entry, info] : got) {
    if (info < 256 || info >= 3 * 256) fault("info outside the extra range", entry);
    if (entry.find('\t') != std::string::npos) fault("entry with a TAB", entry);
  }
  if (reader.rewind() != 0) fault("rewind", "refused");
  bool again_failed = false;
  if (drain(&reader, &again_failed) != got || again_failed != failed)
    fault("rewind", "another sequence");
  if (text.find('\r') == std::string::npos && text.find('\0') == std::string::npos) {
    bool bad = false;
    if (reference(text, &bad) != got || bad != failed) {
      std::string shown;
      for (char c : text) shown += c == '\n' ? "\\n" : c == '\t' ? "\\t" : std::string(1, c);
      fault("plain parser", shown);
    }
  }
  return static_cast<int>(got.size());
}

}  // namespace detector_extra_fuzz
