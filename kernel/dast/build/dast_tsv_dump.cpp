/*
 * Writes the field names and then the records through one large stdio buffer, reusing two arrays
 * and one arena for each line.
 */
#include "kernel/dast/build/dast_tsv_dump.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "kernel/ace/ace_attach.h"
#include "kernel/dast/field/dast_base.h"

int dast_tsv_dump(const DastBase* b, const char* path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(path, "wb"), std::fclose);
  if (!out) return -1;
  static constexpr size_t kBuffer = 1 << 16;
  // `setvbuf` has to come before the first output on the stream.
  std::setvbuf(out.get(), nullptr, _IOFBF, kBuffer);
  const int n = b->get_num_fields();
  for (int i = 0; i < n; ++i) {
    if (i) std::fputc('\t', out.get());
    const char* field = b->get_field_name(i);
    std::fputs(field ? field : "", out.get());
  }
  std::fputc('\n', out.get());
  std::unique_ptr<int[]> lengths(new int[n > 0 ? n : 1]);
  std::unique_ptr<const char*[]> contents(new const char*[n > 0 ? n : 1]);
  // One line's strings at a time.
  AceAttach line;
  const uint32_t records = b->get_num_records();
  // Ids start at 1 and `records` is exclusive: a value of 4 writes records 1 to 3.
  for (uint32_t r = 1; r < records; ++r) {
    for (int i = 0; i < n; ++i) contents[i] = nullptr;
    if (b->get_line(r, lengths.get(), contents.get(), &line) < 0) return -1;
    for (int i = 0; i < n; ++i) {
      if (i) std::fputc('\t', out.get());
      if (contents[i]) std::fwrite(contents[i], 1, std::strlen(contents[i]), out.get());
    }
    std::fputc('\n', out.get());
    line.release();
  }
  // `release` keeps the deleter from closing the file again, and the result of `fclose` reports a
  // failed final flush.
  return std::fclose(out.release()) == 0 ? 0 : -1;
}
