// The HTTP/1 protocol of a connection without sockets: bytes in (in the pieces a client's
// writes may arrive in), replies and the connection's fate out.
#include <gtest/gtest.h>

#include <boost/beast/http.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "service/hub/routes.h"
#include "service/hub/server/http1_exchange.h"

namespace hub::server {
namespace {

namespace http = boost::beast::http;
using Next = Http1Exchange::Next;

constexpr std::string_view kDigest = "856f38d32a9d3de2a7f08a942d7b0a013f6e8b8da40ed53fb0c514ab5625c6a4";

std::string without_date(std::string text) {
  return std::regex_replace(text, std::regex("Date: [^\r]*\r\n"), "Date: *\r\n");
}

// What a connection did with its input: every byte written, and how it ended (Read when it
// waits for more).
struct Conversation {
  std::string written;
  Next end = Next::Read;
  bool idle_at_end = false;
  std::vector<Http1Exchange::Deadline> deadlines;  // at each read
  std::vector<std::uint32_t> progress;             // body_progress() at each read
  std::size_t bodies_held_at_end = 0;              // of the conversation's body budget
};

// Feeds `pieces` one read each (split further when the exchange offers less room), then the end
// of the stream if `then_end`. Starts answer "started", stops "". Start bodies are held against
// a budget of `budget` bytes.
Conversation converse(const std::vector<std::string>& pieces, bool then_end = false,
                      std::size_t budget = kBodyBudgetBytes) {
  BodyBudget bodies(budget);
  Http1Exchange exchange(kDigest, bodies, {}, true);
  Conversation result;
  Next next = exchange.start();
  std::size_t piece = 0;
  std::size_t offset = 0;
  bool ended = false;
  for (;;) {
    switch (next) {
      case Next::Read: {
        if (piece == pieces.size()) {
          if (!then_end || ended) {
            result.end = Next::Read;
            result.idle_at_end = exchange.idle();
            result.bodies_held_at_end = bodies.in_use();
            return result;
          }
          ended = true;
          next = exchange.received_end();
          break;
        }
        result.deadlines.push_back(exchange.deadline());
        result.progress.push_back(exchange.body_progress());
        const auto space = exchange.read_space();
        const std::string& bytes = pieces[piece];
        const std::size_t n = std::min(space.size(), bytes.size() - offset);
        std::memcpy(space.data(), bytes.data() + offset, n);
        offset += n;
        if (offset == bytes.size()) {
          ++piece;
          offset = 0;
        }
        next = exchange.received(n);
        break;
      }
      case Next::Run: {
        Action action = exchange.take_action();
        Reply reply;
        if (auto* ready = std::get_if<Reply>(&action)) reply = std::move(*ready);
        if (std::holds_alternative<StartWork>(action)) reply = {200, "started"};
        next = exchange.replied(std::move(reply));
        break;
      }
      case Next::Write:
        result.written += exchange.output();
        next = exchange.written();
        break;
      case Next::Close:
      case Next::Linger:
        result.end = next;
        result.bodies_held_at_end = bodies.in_use();
        return result;
    }
  }
}

std::string ping_reply(std::string_view version = "1.1", std::string_view connection = "") {
  return "HTTP/" + std::string(version) + " 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nDate: *\r\n" +
         std::string(connection) + "Content-Length: 64\r\n\r\n" + std::string(kDigest);
}

const std::string kPing = "GET /ping HTTP/1.1\r\nHost: 127.0.0.1:47890\r\n\r\n";
const std::string kStartBody = R"({"path":"/bin/true","arg":"x"})";

std::string start_head(std::string_view extra = "", std::size_t length = kStartBody.size()) {
  return "POST /start HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" + std::string(extra) +
         "Content-Length: " + std::to_string(length) + "\r\n\r\n";
}

const std::string kStartedReply =
    "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nDate: *\r\nContent-Length: 7\r\n\r\nstarted";

const std::string kBadRequest =
    "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nDate: *\r\nConnection: "
    "close\r\nContent-Length: 0\r\n\r\n";

struct Case {
  const char* name;
  std::vector<std::string> pieces;
  bool then_end;
  std::string written;  // Date normalised
  Next end;
};

class Http1ExchangeTable : public ::testing::TestWithParam<Case> {};

TEST_P(Http1ExchangeTable, AnswersAndEndsAsTheClientAsked) {
  const Case& c = GetParam();
  const Conversation result = converse(c.pieces, c.then_end);
  EXPECT_EQ(without_date(result.written), c.written);
  EXPECT_EQ(result.end, c.end);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, Http1ExchangeTable,
    ::testing::Values(
        Case{"PipelinedInOneRead",
             {kPing + kPing + kPing},
             false,
             ping_reply() + ping_reply() + ping_reply(),
             Next::Read},
        Case{"HeadInSingleBytes",
             [] {
               std::vector<std::string> bytes;
               for (char ch : kPing) bytes.emplace_back(1, ch);
               return bytes;
             }(),
             false, ping_reply(), Next::Read},
        Case{"ClientAskedToCloseAndLeftNothing",
             {"GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"},
             false,
             ping_reply("1.1", "Connection: close\r\n"),
             Next::Close},
        Case{"ClientAskedToCloseButSentMore",
             {"GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n" + kPing},
             false,
             ping_reply("1.1", "Connection: close\r\n"),
             Next::Linger},
        Case{"Http10ClosesByDefault", {"GET /ping HTTP/1.0\r\n\r\n"}, false, ping_reply("1.0"), Next::Close},
        Case{"Http10KeepAlive",
             {"GET /ping HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"},
             false,
             ping_reply("1.0", "Connection: keep-alive\r\n"),
             Next::Read},
        // The head of the reply a GET would get (its length included), without the body.
        Case{"HeadHasNoBody",
             {"HEAD /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
             false,
             "HTTP/1.1 405 Method Not Allowed\r\nContent-Type: text/plain; charset=utf-8\r\nDate: *\r\n"
             "Content-Length: 23\r\n\r\n",
             Next::Read},
        Case{"StartBodyInPieces",
             {start_head(), kStartBody.substr(0, 5), kStartBody.substr(5)},
             false,
             kStartedReply,
             Next::Read},
        Case{"ContinueBeforeTheBody",
             {start_head("Expect: 100-continue\r\n"), kStartBody},
             false,
             "HTTP/1.1 100 Continue\r\n\r\n" + kStartedReply,
             Next::Read},
        Case{"UnwantedBodyIsDroppedAndTheNextRequestServed",
             {"GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\n\r\nab", "cde" + kPing},
             false,
             ping_reply() + ping_reply(),
             Next::Read},
        Case{"CleanEndBetweenRequests", {kPing}, true, ping_reply(), Next::Close},
        Case{"UnparseableHead", {"GET /ping HTTP/1.1\r\nHost 127.0.0.1\r\n\r\n"}, false, kBadRequest, Next::Linger},
        Case{"HeadTooLarge",
             {"GET /ping HTTP/1.1\r\nX: " + std::string(70 * 1024, 'a') + "\r\n\r\n"},
             false,
             "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; charset=utf-8\r\nDate: "
             "*\r\nConnection: close\r\nContent-Length: 0\r\n\r\n",
             Next::Linger},
        Case{"CutOffHeadEndsQuietly", {"GET /ping HTTP/1.1\r\nHo"}, true, "", Next::Close},
        // RFC 9112: what reaches a route is a request that can be read for what it means.
        Case{"TargetWithoutSlash", {"GET ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"}, false, kBadRequest, Next::Linger},
        Case{"TargetWithFragment",
             {"GET /ping#f HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
             false,
             kBadRequest,
             Next::Linger},
        Case{"AbsoluteTargetWithFragment",
             {"GET http://127.0.0.1/ping#f HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
             false,
             kBadRequest,
             Next::Linger},
        Case{"TwoHosts",
             {"GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: 127.0.0.1\r\n\r\n"},
             false,
             kBadRequest,
             Next::Linger},
        Case{"TwoHostsInHttp10",
             {"GET /ping HTTP/1.0\r\nHost: 127.0.0.1\r\nHost: localhost\r\n\r\n"},
             false,
             kBadRequest,
             Next::Linger},
        Case{"AbsoluteTarget",
             {"GET http://127.0.0.1:47890/ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
             false,
             ping_reply(),
             Next::Read},
        // One empty line before a request line is skipped, also when it arrives in pieces and
        // after a body; a second one is not.
        Case{"EmptyLineBeforeTheRequest", {"\r\n" + kPing}, false, ping_reply(), Next::Read},
        Case{"EmptyLineInPieces", {"\r", "\n", kPing}, false, ping_reply(), Next::Read},
        Case{"EmptyLineAfterABody",
             {start_head() + kStartBody + "\r\n" + kPing},
             false,
             kStartedReply + ping_reply(),
             Next::Read},
        Case{"TwoEmptyLines", {"\r\n\r\n" + kPing}, false, kBadRequest, Next::Linger}),
    [](const ::testing::TestParamInfo<Case>& param_info) { return std::string(param_info.param.name); });

// Replies that end the connection for a body that cannot be taken: each quotes its cause and
// the connection lingers, as what follows on the stream cannot be trusted. Nothing of the body
// stays charged to the budget.
TEST(Http1Exchange, BodyRefusalsEndTheConnection) {
  struct Refusal {
    std::vector<std::string> pieces;
    bool then_end;
    std::string cause;
    std::size_t budget = kBodyBudgetBytes;
  };
  const Refusal refusals[] = {
      // Declared too large: refused unread, with no 100 Continue.
      {{start_head("Expect: 100-continue\r\n", kMaxStartBody + 1)}, false, body_too_large_cause()},
      {{start_head(), kStartBody.substr(0, 4)}, true, "partial message"},
      // Other connections hold all but a few bytes of the budget.
      {{start_head(), kStartBody}, false, service_busy_cause(), 8},
  };
  for (const Refusal& refusal : refusals) {
    const Conversation result = converse(refusal.pieces, refusal.then_end, refusal.budget);
    EXPECT_EQ(result.bodies_held_at_end, 0u);
    EXPECT_EQ(result.written.find("100 Continue"), std::string::npos);
    EXPECT_TRUE(result.written.starts_with("HTTP/1.1 400 Bad Request\r\n")) << result.written;
    EXPECT_NE(result.written.find("Connection: close\r\n"), std::string::npos) << result.written;
    EXPECT_TRUE(result.written.ends_with(std::string(kBodyReadErrorPrefix) + refusal.cause)) << result.written;
    EXPECT_EQ(result.end, Next::Linger);
  }
}

// Between requests a connection holds no parser and only its small read buffer, and has no
// time limit; a begun head has one from its first bytes; a body is timed read by read.
TEST(Http1Exchange, IdleBetweenRequestsAndTimedWhileARequestIsUnderWay) {
  const Conversation pinged = converse({kPing});
  EXPECT_TRUE(pinged.idle_at_end);
  EXPECT_EQ(pinged.deadlines, std::vector<Http1Exchange::Deadline>{Http1Exchange::Deadline::None});

  const Conversation split = converse({"GET /ping HTTP/1.1\r\n", "Host: 127.0.0.1\r\n\r\n"});
  EXPECT_EQ(split.deadlines,
            (std::vector<Http1Exchange::Deadline>{Http1Exchange::Deadline::None, Http1Exchange::Deadline::Begun}));

  const Conversation body = converse({start_head(), "{", "}"});
  EXPECT_EQ(body.deadlines.back(), Http1Exchange::Deadline::Progress);
  EXPECT_FALSE(body.idle_at_end);

  BodyBudget bodies(kBodyBudgetBytes);
  Http1Exchange exchange(kDigest, bodies, {}, true);
  ASSERT_EQ(exchange.start(), Next::Read);
  EXPECT_TRUE(exchange.idle());
  EXPECT_LE(exchange.read_space().size(), 256u);
}

// What restarts a body's stall time is body bytes: chunk sizes, extensions and trailer fields
// that bring none do not, for a start body or one that is dropped.
TEST(Http1Exchange, OnlyBodyBytesAreProgress) {
  const std::string chunked = "Transfer-Encoding: chunked\r\n";
  const std::string start =
      "POST /start HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" + chunked + "\r\n";
  const std::string dropped = "GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n" + chunked + "\r\n";
  for (const std::string& head : {start, dropped}) {
    const Conversation result = converse({head, "3\r\n{\"p\r\n", "10;a", "aaa", "aaaa", "\r\n", "ab", "cd"});
    EXPECT_EQ(result.progress, (std::vector<std::uint32_t>{0, 0, 3, 3, 3, 3, 3, 5})) << head;
    EXPECT_EQ(result.deadlines.back(), Http1Exchange::Deadline::Progress);
  }
}

// Our own formatting is what Beast's serializer writes for the same reply, byte for byte.
TEST(FormatHttp1Reply, MatchesBeastsSerializer) {
  for (unsigned version : {10u, 11u}) {
    for (unsigned status : {200u, 400u, 403u, 404u, 405u, 415u, 431u}) {
      for (bool keep : {false, true}) {
        for (bool head_only : {false, true}) {
          for (std::string_view body : {std::string_view(), kDigest}) {
            http::response<http::string_body> message(static_cast<http::status>(status), version);
            message.set(http::field::content_type, std::string(kReplyContentType));
            message.set(http::field::date, "Thu, 01 Jan 1970 00:00:00 GMT");
            message.keep_alive(keep);
            message.body() = std::string(body);
            message.prepare_payload();
            std::string expected;
            if (head_only) {
              std::ostringstream head;
              head << message.base();
              expected = head.str();
            } else {
              std::ostringstream whole;
              whole << message;
              expected = whole.str();
            }
            const std::string ours = format_http1_reply(version, status, body, keep, head_only);
            EXPECT_EQ(without_date(ours), without_date(expected))
                << "version " << version << " status " << status << " keep " << keep << " head " << head_only;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace hub::server
