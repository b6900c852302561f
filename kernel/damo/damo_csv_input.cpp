// The CSV input: values separated by a separator, optionally quoted (a quoted value may hold
// separators and line ends), with an optional escape character. Every value is copied into a
// buffer of its own slot, so quotes and escapes can be removed while the line is scanned.
// Lines end at LF, CR LF or a lone CR; a quoted value that spans lines keeps the line ends it
// spans exactly as written (empty lines included). A value longer than the buffers hold
// (999,999 bytes) is never delivered cut: its record counts as malformed, as one with text
// after a closing quote. Lines are read a window at a time: a line of any length costs no
// more memory than its values.

#include <cstring>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/damo/damo_input.h"
#include "kernel/damo/damo_raw_lines.h"

namespace {

class _DamoCsvInput : public DamoFileInput {
 public:
  static constexpr int kInitialSize = 1024;
  static constexpr int kMaxSize = 1000000;
  static constexpr long long kWindow = 65536;

  _DamoCsvInput(const char* path, char sep, char quote, char escape, AceReporter* reporter)
      : DamoFileInput(path, reporter, 0, true),
        field_sep(sep),
        text_quote(quote),
        escape_char(escape) {
    fields = attach.alloc_array<char*>(kMaxFields);
    for (int i = 0; i < kMaxFields; ++i) {
      fields[i] = static_cast<char*>(attach.calloc(kInitialSize));
      buffer_sizes[i] = kInitialSize;
    }
  }

  int set_field(int index, const char* value) override {
    size_t length = std::strlen(value);
    // The source may be this slot's own buffer: move, never copy over itself.
    if (static_cast<long long>(length) >= buffer_sizes[index]) {
      char* bigger = static_cast<char*>(attach.alloc(length + 1));
      std::memcpy(bigger, value, length + 1);
      fields[index] = bigger;
      buffer_sizes[index] = static_cast<int>(length + 1);
    } else {
      std::memmove(fields[index], value, length + 1);
    }
    return 0;
  }

  // Growth step of value buffer `index` holding `length` bytes: 0 when it is at its limit,
  // else 1 (after growing it when it is nearly full).
  int adapt_field_size(int index, long long line_nr, long long length) {
    int size = buffer_sizes[index];
    if (size >= kMaxSize) return 0;
    if (length < size - 2) return 1;
    int grown = 2LL * size > kMaxSize - 1 ? kMaxSize : 2 * size;
    AceReporter* r = reporter;
    if (grown == kMaxSize && r)
      r->ev_wprintf("Maximum field size of %d reached for field %d on line %lld\n", grown, index,
                    line_nr);
    char* bigger = static_cast<char*>(attach.alloc(grown));
    std::memcpy(bigger, fields[index], length);
    fields[index] = bigger;
    buffer_sizes[index] = grown;
    if (r)
      r->printf("Increasing line buffer for field %d to %d bytes on line %lld\n", index, grown,
                line_nr);
    return 1;
  }

  long long read_line(long long* out_nr, int raw) override {
    if (closed_before_read(out_nr)) return -1;
    for (;;) {
      long long rc = read_record(raw);
      if (rc <= 0) return rc;
      int count = take_deletion(count_);
      if (num_fields <= 0) {
        check_width(count);
        num_fields = count;
      }
      // Text after a closing quote, or a value over the limit, makes a malformed record:
      // never filled, only dropped or cut by the correction, else reported to the caller.
      int verdict = accept(count, stray_ || cut_);
      if (verdict == -2) return -2;
      if (verdict == 1) {
        if (out_nr) *out_nr = record_nr;
        return rc;
      }
    }
  }

 private:
  // Reads and parses one record into the buffers: its bytes, 0 for an empty line, -1 at the
  // end. Sets count_, stray_ and cut_. The line is seen a window at a time, so a value past
  // its limit is refused without the line ever being held whole.
  long long read_record(int raw) {
    DamoRawLines* in = raw_input.get();
    char* line = nullptr;
    bool whole = false;
    long long length = in->peek_line(&line, kWindow, &whole);
    if (length < 0) {
      eof_reached = true;
      return -1;
    }
    long long line_nr = in->lines_read();
    if (length == 0 && whole) {
      in->end_line();
      return 0;
    }
    const char* p = line;
    const char* end = line + length;
    long long bytes = 0;
    // True when `k` more bytes of the line are in view, sliding the window on when needed.
    auto have = [&](long long k) {
      if (end - p >= k || whole) return end - p >= k;
      in->advance(p - line);
      bytes += p - line;
      length = in->peek_line(&line, k > kWindow ? k : kWindow, &whole);
      if (length < 0) length = 0;
      p = line;
      end = line + length;
      return end - p >= k;
    };
    // Past the rest of the line and its line end.
    auto finish_line = [&] {
      for (;;) {
        in->advance(end - line);
        bytes += end - line;
        if (whole) break;
        length = in->peek_line(&line, kWindow, &whole);
        if (length < 0) break;
        end = line + length;
      }
      in->end_line();
    };
    stray_ = false;
    cut_ = false;
    int index = 0;
    for (;;) {
      char* buf = fields[index];
      int size = buffer_sizes[index];
      long long len = 0;
      auto put = [&](char c) {
        if (len >= size - 2) {
          adapt_field_size(index, line_nr, len);
          buf = fields[index];
          size = buffer_sizes[index];
          if (len >= size - 1) {
            // At the limit: the value cannot be held whole, so the record is refused.
            if (!cut_ && reporter)
              reporter->ev_wprintf("Field %d on line %lld is longer than %d bytes\n", index,
                                   line_nr, size - 1);
            cut_ = true;
            return;
          }
        }
        buf[len++] = c;
      };
      bool quoted = text_quote && have(1) && *p == text_quote;
      if (quoted) {
        if (raw) put(*p);
        ++p;
        for (;;) {
          if (!have(1)) {
            finish_line();
            for (const char* e = in->eol(); *e; ++e) put(*e);
            length = in->peek_line(&line, kWindow, &whole);
            if (length < 0)
              throw AceException(
                  "Unterminated string found (delimiter missing) when processing line in "
                  "extraction");
            line_nr = in->lines_read();
            p = line;
            end = line + length;
            continue;
          }
          char c = *p;
          if (escape_char && c == escape_char && c != text_quote) {
            if (raw) put(c);
            if (have(2) && (p[1] == text_quote || p[1] == escape_char)) {
              put(p[1]);
              p += 2;
            } else {
              if (!raw) put(c);
              ++p;
            }
            continue;
          }
          if (c == text_quote) {
            if (raw) put(c);
            if (have(2) && p[1] == text_quote) {
              put(c);
              p += 2;
              continue;
            }
            ++p;
            break;
          }
          put(c);
          ++p;
        }
        if (have(1) && *p != field_sep) {
          // Text between the closing quote and the separator stays in the value.
          stray_ = true;
          while (have(1) && *p != field_sep) put(*p++);
        }
      } else {
        while (have(1) && *p != field_sep) {
          if (escape_char && *p == escape_char) {
            while (have(1) && *p == escape_char) {
              if (raw) put(*p);
              ++p;
            }
            if (!have(1)) break;
          }
          put(*p++);
        }
      }
      buf[len] = '\0';
      if (!have(1)) break;
      // At a separator.
      if (index == kMaxFields - 1) {
        finish_line();
        count_ = kMaxFields + 1;
        ++record_nr;
        return bytes;
      }
      ++p;
      ++index;
    }
    finish_line();
    count_ = index + 1;
    ++record_nr;
    return bytes;
  }

  char field_sep;
  char text_quote;
  char escape_char;
  int buffer_sizes[kMaxFields];
  int count_ = 0;
  bool stray_ = false;
  bool cut_ = false;
};

}  // namespace

DamoInput* DamoCsvInput(const char* path, char field_sep, char text_quote, char escape_char,
                        AceReporter* reporter) {
  return new _DamoCsvInput(path, field_sep, text_quote, escape_char, reporter);
}
