// Raw bytes from a client into the real connection code (protocol sniffing, then the Beast
// HTTP/1 session, the routes and the handlers over a fake process system). Whatever comes in,
// the server must answer with well-formed HTTP/1 responses, each carrying the plain-text
// content type, a Date, a Content-Length that frames its body and a body the control API can
// give; nothing may follow a response that closes the connection; and the connection must end
// once the client has.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "connection_harness.h"
#include "service/hub/routes.h"

namespace {

struct Field {
  std::string_view name;
  std::string_view value;
};

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::vector<std::string_view> values_of(const std::vector<Field>& fields, std::string_view name) {
  std::vector<std::string_view> values;
  for (const Field& field : fields) {
    if (iequals(field.name, name)) values.push_back(field.value);
  }
  return values;
}

void check_responses(std::string_view out, std::string_view input) {
  const std::string context = "request bytes: " + std::string(input.substr(0, 2000));
  std::size_t pos = 0;
  while (pos < out.size()) {
    const std::string remaining(out.substr(pos, 2000));
    const std::size_t head_end = out.find("\r\n\r\n", pos);
    FUZZ_CHECK(head_end != std::string_view::npos, "a response head without its end: " + remaining);
    const std::string_view head = out.substr(pos, head_end - pos);
    pos = head_end + 4;

    // Status line: the server speaks HTTP/1.0 or HTTP/1.1 only.
    const std::size_t line_end = std::min(head.find("\r\n"), head.size());
    const std::string_view status_line = head.substr(0, line_end);
    FUZZ_CHECK((status_line.starts_with("HTTP/1.1 ") || status_line.starts_with("HTTP/1.0 ")) &&
                   status_line.size() >= 13 && status_line[12] == ' ',
               "status line \"" + std::string(status_line) + "\"; " + context);
    unsigned status = 0;
    const auto parsed = std::from_chars(status_line.data() + 9, status_line.data() + 12, status);
    FUZZ_CHECK(parsed.ec == std::errc() && parsed.ptr == status_line.data() + 12 && status >= 100,
               "status line \"" + std::string(status_line) + "\"");
    const bool http10 = status_line.starts_with("HTTP/1.0 ");

    std::vector<Field> fields;
    std::size_t at = line_end;
    while (at < head.size()) {
      FUZZ_CHECK(head.substr(at, 2) == "\r\n", remaining);
      at += 2;
      const std::size_t end = std::min(head.find("\r\n", at), head.size());
      const std::string_view line = head.substr(at, end - at);
      const std::size_t colon = line.find(": ");
      FUZZ_CHECK(colon != std::string_view::npos && colon > 0, "header line \"" + std::string(line) + "\"");
      fields.push_back({line.substr(0, colon), line.substr(colon + 2)});
      at = end;
    }

    if (status == 100) {
      // The interim answer to Expect: 100-continue: a status line alone, never the last word.
      FUZZ_CHECK(fields.empty() && !http10 && pos < out.size(), remaining + "; " + context);
      continue;
    }

    const auto content_type = values_of(fields, "Content-Type");
    FUZZ_CHECK(content_type.size() == 1 && content_type[0] == hub::kReplyContentType, remaining);
    FUZZ_CHECK(values_of(fields, "Date").size() == 1, remaining);
    FUZZ_CHECK(values_of(fields, "Transfer-Encoding").empty(), remaining);
    const auto length_field = values_of(fields, "Content-Length");
    FUZZ_CHECK(length_field.size() == 1, remaining);
    std::size_t length = 0;
    const auto length_parsed =
        std::from_chars(length_field[0].data(), length_field[0].data() + length_field[0].size(), length);
    FUZZ_CHECK(length_parsed.ec == std::errc() && length_parsed.ptr == length_field[0].data() + length_field[0].size(),
               remaining);

    // A reply to HEAD announces its body without sending it; no body of ours starts like a
    // status line, so one that is missing or followed at once by the next response is that.
    const std::string_view rest = out.substr(pos);
    const bool head_only =
        length > 0 && (rest.empty() || rest.starts_with("HTTP/1.")) && fuzz::is_head_reply_length(status, length);
    if (!head_only) {
      FUZZ_CHECK(rest.size() >= length, "a body shorter than its Content-Length: " + remaining);
      fuzz::check_reply(status, rest.substr(0, length), context);
      pos += length;
    }

    const auto connection = values_of(fields, "Connection");
    const bool closes = http10 ? !(connection.size() == 1 && iequals(connection[0], "keep-alive"))
                               : (connection.size() == 1 && iequals(connection[0], "close"));
    FUZZ_CHECK(!closes || pos == out.size(), "bytes after a response that closes the connection: " +
                                                 std::string(out.substr(pos, 200)) + "; " + context);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(size == 0 ? "" : reinterpret_cast<const char*>(data), size);
  // A connection that opens with the HTTP/2 preface is the other target's.
  if (input.starts_with("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n")) return 0;
  const std::string out = fuzz::exchange(input);
  check_responses(out, input);
  return 0;
}
