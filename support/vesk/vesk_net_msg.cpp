/*
 * Builds and parses messages made of a fixed hexadecimal header and a text body. Blocking callers
 * use marsh_send and marsh_receive; a reactor calls receive, which phase_ routes to the header or
 * the body step, with one recv per call and the counts carrying progress between calls. Both ways
 * of receiving check the header with parse_header before apply changes a field, so a refused
 * header leaves the previous values in place. They treat the body differently: marsh_receive
 * appends to it, the piecewise way replaces it.
 */
#include "support/vesk/vesk_net_msg.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_string.h"
#include "support/vesk/vesk_inet.h"
#include "support/vesk/vesk_log.h"

namespace {

// Hexadecimal digits of the header at [at, at + n), either case; false for any other character.
bool hex_field(const char* text, int at, int n, uint32_t* value) {
  uint32_t v = 0;
  for (int i = at; i < at + n; ++i) {
    char c = text[i];
    uint32_t d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return false;
    }
    // For "1F" v is 1 after the first digit, then 1 << 4 | 15 = 31. Eight digits fill the 32 bits
    // exactly.
    v = v << 4 | d;
  }
  *value = v;
  return true;
}

}  // namespace

VeskNetMsg::VeskNetMsg() : body_(std::make_unique<AceString>()) {}

VeskNetMsg::VeskNetMsg(const VeskNetMsg& other)
    : type(other.type),
      continuation(other.continuation),
      word1(other.word1),
      word2(other.word2),
      word3(other.word3),
      length(other.length),
      body_(std::make_unique<AceString>()),
      print_info_(other.print_info_),
      phase_(other.phase_),
      header_count_(other.header_count_),
      body_count_(other.body_count_) {
  if (other.body_->length > 0) {
    AceAttach arena;
    body_->append(other.body_->string(&arena), other.body_->length);
  }
  if (other.buffer_) {
    buffer_ = new char[length + 1];
    std::memcpy(buffer_, other.buffer_, length + 1);
  }
  std::memcpy(header_, other.header_, sizeof header_);
}

VeskNetMsg::~VeskNetMsg() {
  delete[] buffer_;
}

int VeskNetMsg::parse_header(const char* text, Header* out) {
  // Filled locally, so the caller's header stays untouched unless every field passes.
  Header h;
  // Fields at 0, 3, 12, 21 and 30, each followed by one blank except the last.
  if (!hex_field(text, 0, 2, &h.type_byte) || text[2] != ' ' || !hex_field(text, 3, 8, &h.length) ||
      text[11] != ' ' || !hex_field(text, 12, 8, &h.word1) || text[20] != ' ' ||
      !hex_field(text, 21, 8, &h.word2) || text[29] != ' ' || !hex_field(text, 30, 8, &h.word3))
    return -1;
  // The comparison is unsigned, so a length of FFFFFFFF is refused here instead of turning
  // negative in apply.
  if (h.length > static_cast<uint32_t>(VeskStream::kSizeLimit)) return VeskStream::kTooLong;
  *out = h;
  return 0;
}

void VeskNetMsg::apply(const Header& header) {
  // Type byte 85 (hexadecimal) gives type 5 and counts one more continuation; 05 gives type 5 and
  // sets the count back to 0.
  if (header.type_byte & 0x80) {
    type = header.type_byte & 0x7F;
    ++continuation;
  } else {
    type = header.type_byte;
    continuation = 0;
  }
  length = static_cast<int32_t>(header.length);
  word1 = header.word1;
  word2 = header.word2;
  word3 = header.word3;
}

int VeskNetMsg::marsh_send(VeskStream* stream) {
  if (!stream) return -1;
  if (type == -1) return 0;
  int n = body_->length;
  // The header size is taken off the limit rather than added to n, so the check cannot overflow.
  if (n > VeskStream::kSizeLimit - kHeaderSize) return VeskStream::kTooLong;
  // Header and body share one buffer and go out in a single write_n; the extra byte is for the
  // terminator.
  std::vector<char> frame(kHeaderSize + n + 1, '\0');
  unsigned char type_byte = static_cast<unsigned char>(type) | (continuation > 0 ? 0x80 : 0);
  // Must run before the body is copied, because the terminator written here lands on the first
  // body byte. Type 5 with continuation 1 and a 16-byte body starts "85 00000010".
  std::snprintf(frame.data(), kHeaderSize + 1, "%02hhX %08X %08X %08X %08X", type_byte,
                static_cast<unsigned>(n), word1, word2, word3);
  char* text = frame.data() + kHeaderSize;
  body_->string(text, n + 1);
  // The body is text: whatever follows its first zero byte goes out as zero bytes.
  if (char* end = static_cast<char*>(std::memchr(text, '\0', n)))
    std::memset(end, 0, text + n - end);
  int rc = stream->write_n(frame.data(), kHeaderSize + n);
  return rc < 0 ? rc : 0;
}

int VeskNetMsg::marsh_receive(VeskStream* stream, int limit_ms) {
  if (!stream) return -1;
  char text[kHeaderSize + 1];
  int arrived = 0;
  int rc = stream->read_n(text, kHeaderSize, limit_ms, &arrived);
  // A peer that closes between messages is done (-6); one that closes inside a header cut a
  // message short (-1), which a log server tells apart from an ordinary end.
  if (rc == VeskStream::kPeerClosed) return arrived == 0 ? VeskStream::kPeerClosed : kShortHeader;
  if (rc < 0) return rc;
  if (rc != kHeaderSize) return kShortHeader;
  text[kHeaderSize] = '\0';
  Header header;
  if ((rc = parse_header(text, &header)) < 0) {
    VeskLog::instance()->eprintf(rc == VeskStream::kTooLong
                                     ? "Refused message header: body length above the limit\n"
                                     : "Refused message header: malformed\n");
    return rc;
  }
  // From here on the fields describe the new message, even if receiving its body fails.
  apply(header);
  if (length == 0) return 0;
  // The body is gathered apart from body_, so one that is cut short leaves no partial text there.
  std::vector<char> data(length);
  // Any nonzero limit becomes 3000 ms for the body, however short or long the caller's own was.
  rc = stream->read_n(data.data(), length, limit_ms != 0 ? 3000 : 0);
  if (rc == VeskStream::kPeerClosed) return kShortBody;
  if (rc < 0) return rc;
  if (rc != length) return kShortBody;
  body_->append(data.data(), length);
  return 0;
}

int VeskNetMsg::receive(VeskStream* stream) {
  if (!stream) return kFailed;
  return phase_ ? header_receive(stream) : data_receive(stream);
}

// Closes the stream and passes the result through, so each failing step can do both in one return.
int VeskNetMsg::fail_piecewise(VeskStream* stream, int result) {
  stream->close();
  return result;
}

int VeskNetMsg::header_receive(VeskStream* stream) {
  // Asks for no more than the rest of the header, which leaves body bytes in the socket for
  // data_receive. With 10 characters counted, recv may store 28 more from offset 10.
  int missing = kHeaderSize - header_count_;
  ssize_t got = recv(static_cast<int>(stream->descriptor()), header_ + header_count_, missing, 0);
  // An interrupted recv took no bytes, so the counts still hold and the step can simply be
  // repeated.
  if (got < 0) return errno == EINTR ? kMore : fail_piecewise(stream, kFailed);
  if (got == 0) return fail_piecewise(stream, kClosed);
  header_count_ += static_cast<int32_t>(got);
  if (header_count_ < kHeaderSize) return kMore;
  header_[kHeaderSize] = '\0';
  // Reset now, so that the next message's header starts at offset 0 when phase_ is 1 again.
  header_count_ = 0;
  Header header;
  if (int rc = parse_header(header_, &header); rc < 0) {
    VeskLog::instance()->eprintf(rc == VeskStream::kTooLong
                                     ? "Refused message header: body length above the limit\n"
                                     : "Refused message header: malformed\n");
    return fail_piecewise(stream, kFailed);
  }
  apply(header);
  body_count_ = 0;
  // data_receive leaves its buffer allocated after a complete message; it is released here when
  // the next header arrives.
  delete[] buffer_;
  buffer_ = new char[length + 1]();
  if (length == 0) {
    // An empty body is complete at once; asking the socket for 0 bytes would look like a close.
    body_ = std::make_unique<AceString>();
    return kComplete;
  }
  // Reached for a nonempty body only: after an empty one phase_ stays 1 and the next call reads a
  // header.
  phase_ = 0;
  return kMore;
}

int VeskNetMsg::data_receive(VeskStream* stream) {
  int missing = length - body_count_;
  ssize_t got = recv(static_cast<int>(stream->descriptor()), buffer_ + body_count_, missing, 0);
  if (got < 0) return errno == EINTR ? kMore : fail_piecewise(stream, kFailed);
  if (got == 0) return fail_piecewise(stream, kClosed);
  body_count_ += static_cast<int32_t>(got);
  if (body_count_ < length) return kMore;
  buffer_[length] = '\0';
  body_ = std::make_unique<AceString>();
  // strlen ends the text at the first zero byte: the five bytes "ab", zero, "cd" give a body of 2
  // while length stays 5. marsh_receive passes all length bytes to append instead.
  body_->append(buffer_, static_cast<int>(std::strlen(buffer_)));
  phase_ = 1;
  return kComplete;
}

int VeskNetMsg::receive(VeskStream* stream, int limit_ms) {
  if (!stream) {
    VeskLog::instance()->eprintf("Null stream when receiving message\n");
    return -1;
  }
  return stream->read(body_.get(), limit_ms);
}

int VeskNetMsg::send(VeskStream* stream) {
  if (!stream) return -1;
  int n = body_->length;
  return stream->write_n(n > 0 ? body_->clean() : "", n);
}

void VeskNetMsg::insert_head(const char* text) {
  if (!text || !*text) return;
  AceString head;
  head.append(text);
  body_->prepend(&head);
}

void VeskNetMsg::insert_tail(const char* text) {
  if (text && *text) body_->append(text);
}

int VeskNetMsg::discard_head(int count) {
  return body_->consume(count);
}

// Measures the present body, unlike the length field, which holds what the last header announced
// and does not follow insert_tail or discard_head.
int VeskNetMsg::get_length() const {
  return body_->length;
}

char* VeskNetMsg::compact_string() {
  return body_->clean();
}

char* VeskNetMsg::compact_string(AceAttach* arena) const {
  return body_->string(arena);
}
