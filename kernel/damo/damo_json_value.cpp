#include "kernel/damo/internal/damo_json_value.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "kernel/ace/ace_exception.h"

namespace {

constexpr const char* kInvalidJson = "Invalid JSON";

// Builds the value as the library's own parser does, counting the open containers so a
// document deeper than the limit is refused while it is read.
class DepthLimitedSax {
 public:
  explicit DepthLimitedSax(DamoJsonValue* root) : dom_(*root, true) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(DamoJsonValue::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(DamoJsonValue::number_unsigned_t v) { return dom_.number_unsigned(v); }
  // The parser gives an integer too large for 64 bits as a double; its digits are kept.
  bool number_float(DamoJsonValue::number_float_t v, const std::string& s) {
    if (s.find_first_of(".eE") != std::string::npos) return dom_.number_float(v, s);
    DamoJsonValue::binary_t digits(std::vector<std::uint8_t>(s.begin(), s.end()),
                                   kDamoJsonBigInteger);
    return dom_.binary(digits);
  }
  bool string(std::string& v) { return dom_.string(v); }
  bool binary(DamoJsonValue::binary_t& v) { return dom_.binary(v); }
  bool start_object(std::size_t n) { return enter() && dom_.start_object(n); }
  bool key(std::string& v) { return dom_.key(v); }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return enter() && dom_.start_array(n); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  // Forwards the parser's own exception type (a parse error with its byte offset).
  template <class Exception>
  bool parse_error(std::size_t at, const std::string& token, const Exception& ex) {
    return dom_.parse_error(at, token, ex);
  }
  bool too_deep() const { return too_deep_; }

 private:
  bool enter() {
    if (++depth_ <= kDamoJsonMaxDepth) return true;
    too_deep_ = true;
    return false;  // stops the parser; nothing deeper is built
  }

  nlohmann::detail::json_sax_dom_parser<DamoJsonValue> dom_;
  int depth_ = 0;
  bool too_deep_ = false;
};

// The library's message without its "[json.exception...] " tag.
const char* untagged(const char* what) {
  if (*what != '[') return what;
  const char* end = std::strstr(what, "] ");
  return end ? end + 2 : what;
}

}  // namespace

DamoJsonValue damo_json_parse(const char* text, size_t length) {
  DamoJsonValue root;
  DepthLimitedSax sax(&root);
  try {
    const char* begin = text ? text : "";
    bool ok = DamoJsonValue::sax_parse(begin, begin + (text ? length : 0), &sax);
    if (!ok && sax.too_deep())
      throw AceException(kInvalidJson, "nesting deeper than %d levels", kDamoJsonMaxDepth);
    if (!ok) throw AceException(kInvalidJson, "the parser stopped");
  } catch (const DamoJsonValue::parse_error& e) {
    throw AceException(kInvalidJson, "at byte %zu: %s", e.byte > 0 ? e.byte - 1 : 0,
                       untagged(e.what()));
  } catch (const DamoJsonValue::exception& e) {
    // A number too large for a double: the library's other refusal while parsing.
    throw AceException(kInvalidJson, "%s", untagged(e.what()));
  }
  return root;
}

DamoJsonValue damo_json_parse_file(const char* path, long long max_string) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(path ? std::fopen(path, "rb") : nullptr, &std::fclose);
  if (!file) throw AceException("File not found", "%s", path ? path : "(null)");
  std::string text;
  char buffer[65536];
  // The string being read, followed as the bytes come: a quote outside a string opens one, an
  // unescaped quote inside closes it.
  bool in_string = false, escaped = false;
  long long length = 0, offset = 0;
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0;) {
    if (max_string >= 0) {
      for (size_t i = 0; i < n; ++i) {
        const char c = buffer[i];
        if (!in_string) {
          in_string = c == '"';
          length = 0;
          continue;
        }
        if (escaped) {
          escaped = false;
        } else if (c == '\\') {
          escaped = true;
        } else if (c == '"') {
          in_string = false;
          continue;
        }
        if (++length > max_string)
          throw AceException("String too long", "%s: a string of more than %lld bytes at byte %lld",
                             path, max_string, offset + static_cast<long long>(i));
      }
      offset += static_cast<long long>(n);
    }
    text.append(buffer, n);
  }
  if (std::ferror(file.get()))
    throw AceException("File not found", "%s: read error %d", path, errno);
  return damo_json_parse(text.data(), text.size());
}

bool damo_json_is_big_integer(const DamoJsonValue& value) {
  return value.is_binary() && value.get_binary().has_subtype() &&
         value.get_binary().subtype() == kDamoJsonBigInteger;
}

namespace {

bool holds_big_integer(const DamoJsonValue& value) {
  if (value.is_binary()) return damo_json_is_big_integer(value);
  if (!value.is_structured()) return false;
  for (const DamoJsonValue& e : value)
    if (holds_big_integer(e)) return true;
  return false;
}

void append_dump(const DamoJsonValue& value, std::string* out) {
  // Parsed strings passed the parser's UTF-8 check; replacing keeps a built value printable.
  *out += value.dump(-1, ' ', false, DamoJsonValue::error_handler_t::replace);
}

// The library's compact text, but with big integers as their digits.
void append_with_digits(const DamoJsonValue& value, std::string* out) {
  if (damo_json_is_big_integer(value)) {
    const auto& digits = value.get_binary();
    out->append(digits.begin(), digits.end());
  } else if (value.is_object()) {
    *out += '{';
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (!first) *out += ',';
      first = false;
      append_dump(DamoJsonValue(it.key()), out);
      *out += ':';
      append_with_digits(it.value(), out);
    }
    *out += '}';
  } else if (value.is_array()) {
    *out += '[';
    bool first = true;
    for (const DamoJsonValue& e : value) {
      if (!first) *out += ',';
      first = false;
      append_with_digits(e, out);
    }
    *out += ']';
  } else {
    append_dump(value, out);
  }
}

}  // namespace

void damo_json_append_text(const DamoJsonValue& value, std::string* out) {
  if (holds_big_integer(value))
    append_with_digits(value, out);
  else
    append_dump(value, out);
}

std::string damo_json_text(const DamoJsonValue& value) {
  std::string out;
  damo_json_append_text(value, &out);
  return out;
}
