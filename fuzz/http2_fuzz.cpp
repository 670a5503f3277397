// The HTTP/2 path: the client preface, then raw bytes from the fuzzer as the client's frames,
// into the real connection code (sniffing, the nghttp2 session, the routes and the handlers over
// a fake process system). The server's output must be a sequence of whole frames a server may
// send, opening with its SETTINGS; every response header block must decode (HPACK) and carry a
// :status, the plain-text content type, a Date and a Content-Length that its DATA matches; every
// body must be one the control API can give; and the connection must end once the client has.
#include <nghttp2/nghttp2.h>

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "check.h"
#include "connection_harness.h"
#include "service/hub/routes.h"

namespace {

// Prepended to the fuzzer's bytes so that protocol sniffing takes the HTTP/2 path; the HTTP/1
// target skips inputs that open with it.
constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

// The frame type byte as sent on the wire. Unscoped, so the raw byte read in check() compares with
// these directly.
enum FrameType : std::uint8_t {
  kData = 0,
  kHeaders = 1,
  kPriority = 2,
  kRstStream = 3,
  kSettings = 4,
  kPushPromise = 5,
  kPing = 6,
  kGoaway = 7,
  kWindowUpdate = 8,
  kContinuation = 9,
};
// Flag bits mean different things per frame type: 0x1 is END_STREAM on DATA and HEADERS but ACK on
// SETTINGS and PING.
constexpr std::uint8_t kEndStream = 0x1, kAck = 0x1, kEndHeaders = 0x4, kPadded = 0x8, kPriorityFlag = 0x20;

struct InflaterDeleter {
  void operator()(nghttp2_hd_inflater* inflater) const { nghttp2_hd_inflate_del(inflater); }
};

// What a stream's headers announced and the DATA gathered so far. Entries stay in the map after
// the stream ends, so later DATA or a second HEADERS on it is caught.
struct StreamReply {
  unsigned status = 0;
  std::size_t length = 0;
  std::string body;
  bool ended = false;
};

// Shows at most the first 600 bytes, two digits each: 0x4f becomes "4f". The unsigned char keeps
// bytes from 0x80 up from giving a negative index.
std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes.substr(0, 600)) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// Checks one connection's whole output. HPACK state carries over from one header block to the
// next, so every block must go through the same inflater, in the order sent.
class ReplyChecker {
 public:
  explicit ReplyChecker(std::string context) : context_(std::move(context)) {
    nghttp2_hd_inflater* raw = nullptr;
    FUZZ_CHECK(nghttp2_hd_inflate_new(&raw) == 0, "nghttp2_hd_inflate_new");
    inflater_.reset(raw);
  }

  void check(std::string_view out) {
    std::size_t pos = 0;
    bool first = true;
    // While this is set, the only frame accepted is a CONTINUATION on the same stream.
    std::optional<std::int32_t> block_stream;  // a header block waiting for CONTINUATION
    std::string block;
    bool block_ends_stream = false;
    while (pos < out.size()) {
      FUZZ_CHECK(out.size() - pos >= 9, "a cut-off frame header; " + context_);
      const auto* h = reinterpret_cast<const std::uint8_t*>(out.data() + pos);
      // The length is 24 bits, high byte first: 00 01 02 gives 258. It counts the payload only,
      // not the 9-byte header.
      const std::size_t length = (std::size_t{h[0]} << 16) | (std::size_t{h[1]} << 8) | h[2];
      const std::uint8_t type = h[3];
      const std::uint8_t flags = h[4];
      const std::uint32_t raw_id =
          (std::uint32_t{h[5]} << 24) | (std::uint32_t{h[6]} << 16) | (std::uint32_t{h[7]} << 8) | h[8];
      // Checked before the cast, so the signed id cannot be negative.
      FUZZ_CHECK((raw_id & 0x80000000u) == 0, "reserved bit set; " + context_);
      const auto id = static_cast<std::int32_t>(raw_id);
      FUZZ_CHECK(out.size() - pos - 9 >= length, "a cut-off frame payload; " + context_);
      const std::string_view payload = out.substr(pos + 9, length);
      pos += 9 + length;
      const std::string frame = "frame type " + std::to_string(type) + " flags " + std::to_string(flags) + " stream " +
                                std::to_string(id) + " payload " + hex(payload) + "; " + context_;

      if (first) {
        FUZZ_CHECK(type == kSettings && (flags & kAck) == 0 && id == 0, "the server must open with SETTINGS: " + frame);
        first = false;
      }
      if (block_stream) {
        FUZZ_CHECK(type == kContinuation && id == *block_stream, "a header block interrupted: " + frame);
      }
      switch (type) {
        case kData: {
          // Streams opened by a client have odd ids. Refusing padding means the whole payload is
          // body bytes.
          FUZZ_CHECK(id > 0 && id % 2 == 1 && (flags & kPadded) == 0, frame);
          auto it = replies_.find(id);
          FUZZ_CHECK(it != replies_.end() && !it->second.ended, "DATA without response headers: " + frame);
          // Appended before end_stream(), which compares the complete body with the announced
          // length.
          it->second.body.append(payload);
          if (flags & kEndStream) end_stream(it->second, frame);
          break;
        }
        case kHeaders:
          FUZZ_CHECK(id > 0 && id % 2 == 1 && (flags & (kPadded | kPriorityFlag)) == 0, frame);
          FUZZ_CHECK(replies_.find(id) == replies_.end(), "a second header block on a stream: " + frame);
          block.assign(payload);
          // END_STREAM is on the HEADERS frame even when CONTINUATION frames follow, so it is kept
          // until the block is complete.
          block_ends_stream = (flags & kEndStream) != 0;
          block_stream = id;
          if (flags & kEndHeaders) finish_block(id, block, block_ends_stream, frame), block_stream.reset();
          break;
        case kContinuation:
          FUZZ_CHECK(block_stream.has_value(), "CONTINUATION out of place: " + frame);
          block.append(payload);
          if (flags & kEndHeaders) finish_block(id, block, block_ends_stream, frame), block_stream.reset();
          break;
        case kRstStream:
        case kWindowUpdate:
          FUZZ_CHECK(length == 4, frame);
          break;
        case kSettings:
          // An acknowledgement is empty; otherwise each setting takes six bytes, so a length of 12
          // is two settings.
          FUZZ_CHECK(id == 0 && ((flags & kAck) ? length == 0 : length % 6 == 0), frame);
          break;
        case kPing:
          FUZZ_CHECK(id == 0 && length == 8, frame);
          break;
        case kGoaway:
          // The last stream id and the error code take eight bytes; debug data may follow.
          FUZZ_CHECK(id == 0 && length >= 8, frame);
          break;
        default:
          // PRIORITY, PUSH_PROMISE and unknown types all end up here.
          FUZZ_CHECK(false, "a frame a server does not send here: " + frame);
      }
    }
    FUZZ_CHECK(!block_stream, "output ends inside a header block; " + context_);
  }

 private:
  // Decodes a complete header block, joined from its HEADERS and CONTINUATION payloads, and stores
  // the reply only once its fields have passed, so DATA is accepted only after valid headers.
  void finish_block(std::int32_t id, const std::string& block, bool ends_stream, const std::string& frame) {
    StreamReply reply;
    std::optional<std::string> status, content_type, content_length, date;
    bool first_field = true;
    const auto* in = reinterpret_cast<const std::uint8_t*>(block.data());
    std::size_t left = block.size();
    for (;;) {
      nghttp2_nv nv;
      int inflate_flags = 0;
      // The final 1 says that the input is the whole block. A call emits at most one field, hence
      // the loop.
      const auto used = nghttp2_hd_inflate_hd2(inflater_.get(), &nv, &inflate_flags, in, left, 1);
      FUZZ_CHECK(used >= 0, "the server's header block does not decode: " + frame);
      in += used;
      left -= static_cast<std::size_t>(used);
      if (inflate_flags & NGHTTP2_HD_INFLATE_EMIT) {
        // Copied because the inflater's name and value are not kept for later calls.
        const std::string name(reinterpret_cast<const char*>(nv.name), nv.namelen);
        std::string value(reinterpret_cast<const char*>(nv.value), nv.valuelen);
        FUZZ_CHECK(!first_field || name == ":status", "the first field is not :status: " + frame);
        first_field = false;
        // Only these four fields are allowed; another name leaves a null slot and fails below.
        std::optional<std::string>* slot = name == ":status"          ? &status
                                           : name == "content-type"   ? &content_type
                                           : name == "content-length" ? &content_length
                                           : name == "date"           ? &date
                                                                      : nullptr;
        FUZZ_CHECK(slot != nullptr, "an unexpected response field " + name + ": " + frame);
        FUZZ_CHECK(!slot->has_value(), "a repeated response field " + name + ": " + frame);
        *slot = std::move(value);
      }
      if (inflate_flags & NGHTTP2_HD_INFLATE_FINAL) {
        // Readies the inflater for the next block while keeping its dynamic table.
        nghttp2_hd_inflate_end_headers(inflater_.get());
        break;
      }
      // No bytes used and nothing emitted means no progress: leave instead of looping forever.
      // Leftover bytes then fail the check below.
      if (used == 0 && !(inflate_flags & NGHTTP2_HD_INFLATE_EMIT)) break;
    }
    FUZZ_CHECK(left == 0, frame);
    FUZZ_CHECK(status && content_type && content_length && date, "a response without its fields: " + frame);
    FUZZ_CHECK(*content_type == hub::kReplyContentType, frame);
    reply.status = number(*status, frame);
    reply.length = number(*content_length, frame);
    if (ends_stream) {
      // No DATA: the answer to HEAD announces its body without sending it; any other has none.
      FUZZ_CHECK(reply.length == 0 || fuzz::is_head_reply_length(reply.status, reply.length),
                 "a bodiless response: " + frame);
      // A HEAD reply with a non-zero length has no body to compare, so only an empty reply is
      // checked here.
      if (reply.length == 0) fuzz::check_reply(reply.status, "", context_);
      reply.ended = true;
    }
    replies_[id] = std::move(reply);
  }

  // Runs when DATA carries END_STREAM, after that frame's payload has been added.
  void end_stream(StreamReply& reply, const std::string& frame) {
    reply.ended = true;
    // With FUZZ_SHOW set, replies are printed before the checks, so a failing one is shown too.
    if (std::getenv("FUZZ_SHOW") != nullptr) {
      std::fprintf(stderr, "reply %u: %s\n", reply.status, reply.body.c_str());
    }
    FUZZ_CHECK(reply.body.size() == reply.length, "DATA does not match Content-Length: " + frame);
    fuzz::check_reply(reply.status, reply.body, context_);
  }

  // Accepts decimal digits only, to the very end: "12x", "+5", an empty text and a value too large
  // for size_t all fail.
  static std::size_t number(const std::string& text, const std::string& frame) {
    std::size_t value = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    FUZZ_CHECK(!text.empty() && r.ec == std::errc() && r.ptr == text.data() + text.size(), frame);
    return value;
  }

  std::string context_;
  std::unique_ptr<nghttp2_hd_inflater, InflaterDeleter> inflater_;
  // Keyed by stream id, since frames of different streams may be interleaved between header
  // blocks.
  std::map<std::int32_t, StreamReply> replies_;
};

}  // namespace

// An empty input still sends the preface alone. The exchange finishes before checking starts, and
// failure messages show the client's frames without the preface.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string input(kPreface);
  if (size > 0) input.append(reinterpret_cast<const char*>(data), size);
  const std::string out = fuzz::exchange(input);
  ReplyChecker("client frames: " + hex(input.substr(kPreface.size()))).check(out);
  return 0;
}
