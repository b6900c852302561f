#pragma once
// The OS layer's framed message over a `VeskStream`: a text body behind a fixed 38-character
// ASCII header "TT LLLLLLLL 11111111 22222222 33333333" (type byte, body length and three
// 32-bit words in hexadecimal, written in upper case and read in either case; bit 7 of the type
// byte marks a continuation part). Sent
// and received whole by blocking calls, or received piecewise by a reactor that calls `receive`
// whenever the socket is readable. Also the unframed text exchange of streams.
//
// A peer's header is checked before anything is allocated for its body: a header that is not
// exactly of that shape, or that announces more than `VeskStream::kSizeLimit` bytes, is refused.

#include <cstdint>
#include <memory>

class AceAttach;
class AceString;
class VeskStream;

// Nothing throws but allocation; failures come back by value (and lines of the process log).
class VeskNetMsg {
 public:
  static constexpr int kHeaderSize = 38;
  // Results of the piecewise `receive`.
  static constexpr int kFailed = 0;
  static constexpr int kClosed = 1;
  static constexpr int kComplete = 2;
  static constexpr int kMore = 3;
  // Results of `marsh_receive` besides the stream's own.
  static constexpr int kShortHeader = -1;
  static constexpr int kShortBody = -5;

  // Empty body, type unset (-1), words 1, 0, 0, waiting for a header.
  VeskNetMsg();
  // Copies the values, the body, the receive state and a partly received body.
  VeskNetMsg(const VeskNetMsg& other);
  VeskNetMsg& operator=(const VeskNetMsg&) = delete;
  ~VeskNetMsg();

  // Sends header and body (body bytes up to its first zero byte, zero bytes after that): 0; -1
  // null stream; 0 with nothing sent while the type is unset; -4 when header and body exceed
  // the stream's size limit; or the stream's negative result.
  [[nodiscard]] int marsh_send(VeskStream* stream);
  // Receives one message, waiting up to `limit_ms` (0: no limit) for the header and then up to
  // 3 s (no limit when `limit_ms` is 0) for the body, which is appended to this body. 0; -1 null
  // stream, malformed header, or a peer that closed inside the header; -4 announced length above
  // the limit (nothing read further); -5 a peer that closed inside the body; -6 a peer that
  // closed before the first byte (an ordinary end); or the stream's negative result (a time
  // limit, a stop, a receive error). A failed receive leaves the body as it was.
  [[nodiscard]] int marsh_receive(VeskStream* stream, int limit_ms);
  // One piecewise step, for a readable socket: kMore while bytes are missing, kComplete when the
  // whole message arrived (the body is then replaced by its text, up to its first zero byte);
  // kFailed (receive error, or a refused header) and kClosed (peer closed) close the stream.
  [[nodiscard]] int receive(VeskStream* stream);
  int header_receive(VeskStream* stream);
  int data_receive(VeskStream* stream);

  // Unframed: appends one text message ending in an empty line (`VeskStream::read`).
  int receive(VeskStream* stream, int limit_ms);
  // Unframed: writes the body as it is (`VeskStream::write_n`).
  int send(VeskStream* stream);

  void insert_head(const char* text);
  void insert_tail(const char* text);
  // Drops `count` bytes from the front: the new length, -1 when the body is shorter.
  [[nodiscard]] int discard_head(int count);
  int get_length() const;
  // The body as one terminated text, in the message (valid until the body changes).
  char* compact_string();
  // A copy of the body in `arena`.
  char* compact_string(AceAttach* arena) const;
  void set_print_info(int flag) { print_info_ = flag; }
  int get_print_info() const { return print_info_; }
  AceString& body() { return *body_; }

  // The header fields. The type goes out as its low byte, with bit 7 set when `continuation`
  // is above 0; receiving a continuation part counts it up, any other part sets it to 0.
  int32_t type = -1;
  int32_t continuation = 0;
  uint32_t word1 = 1;
  uint32_t word2 = 0;
  uint32_t word3 = 0;
  // Body length announced by the last header received.
  int32_t length = 0;

  struct Header {
    uint32_t type_byte, length, word1, word2, word3;
  };
  // Parses exactly 38 header characters: 0; -1 when they are not of the header's shape; -4 when
  // the length is above the size limit.
  [[nodiscard]] static int parse_header(const char* text, Header* out);

 private:
  void apply(const Header& header);
  int fail_piecewise(VeskStream* stream, int result);

  std::unique_ptr<AceString> body_;
  int32_t print_info_ = 1;
  char* buffer_ = nullptr;  // the body being received piecewise, length + 1 bytes
  uint8_t phase_ = 1;       // 1 while header bytes are due, 0 while body bytes are
  int32_t header_count_ = 0;
  int32_t body_count_ = 0;
  char header_[kHeaderSize + 1] = {};
};
