/*
 * Reads line-based text files into a list of entries and checks that bytes are well-formed UTF-8.
 * The reader builds its result aside and swaps it in at the end, so a failure leaves the caller's
 * list empty.
 */
#include "kernel/tera/street/tera_street_lines.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_reporter.h"

bool street_is_utf8(const char* text, size_t length) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* end = p + length;
  while (p < end) {
    const unsigned c = *p;
    int extra;
    uint32_t code;
    if (c < 0x80) {
      ++p;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, code = c & 0x07;
    } else {
      return false;
    }
    // A sequence needs extra + 1 bytes; one cut off by the end of the text is refused before its
    // bytes are read.
    if (end - p <= extra) return false;
    for (int k = 1; k <= extra; ++k) {
      if ((p[k] & 0xC0) != 0x80) return false;
      code = (code << 6) | (p[k] & 0x3F);
    }
    static constexpr uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    // The smallest code per length rules out overlong forms: C0 80 decodes to 0, below 0x80, and
    // fails, while E2 82 AC gives 0x20AC, above 0x800, and passes.
    if (code < kLeast[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    p += extra + 1;
  }
  return true;
}

int street_read_lines(const char* path, int max_line, std::vector<std::string>* lines,
                      AceReporter* reporter) {
  lines->clear();
  AceReporter* rep = reporter ? reporter : AceReporter::use_default();
  std::unique_ptr<FILE, int (*)(FILE*)> in(path ? std::fopen(path, "rb") : nullptr, std::fclose);
  if (!in) {
    rep->printf("Cannot open street file '%s'\n", path ? path : "");
    return ACE_ERROR("std::fopen(path)", -1, -1);
  }
  std::vector<std::string> out;
  std::string line;
  long long number = 0;
  bool more = true;
  while (more) {
    line.clear();
    int c;
    while ((c = std::fgetc(in.get())) != EOF && c != '\n') {
      line.push_back(static_cast<char>(c));
      // Stops an endless line from filling memory. The extra byte leaves room for a CR, so
      // max_line bytes plus CR still pass.
      if (static_cast<int>(line.size()) > max_line + 1) break;
    }
    // After the break c is not EOF, but the length test below ends the call.
    more = c != EOF;
    if (std::ferror(in.get())) return ACE_ERROR("std::fgetc(in)", -1, -1);
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (static_cast<int>(line.size()) > max_line) {
      rep->printf("Street file '%s', line %lld: longer than %d bytes\n", path, number, max_line);
      return ACE_ERROR("line.size() <= max_line", number, -1);
    }
    if (line.empty() || line[0] == '#') continue;
    // A zero byte is valid UTF-8 but would cut the entry short wherever it is used as a C string.
    if (line.find('\0') != std::string::npos || !street_is_utf8(line.data(), line.size())) {
      rep->printf("Street file '%s', line %lld: not UTF-8 text\n", path, number);
      return ACE_ERROR("street_is_utf8(line)", number, -1);
    }
    out.push_back(line);
  }
  lines->swap(out);
  return 0;
}
