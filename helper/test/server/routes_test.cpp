/*
 * Exercises the hub's request decisions as plain function calls, with no socket, no running
 * service and no program launched. A request head goes into route_head, which refuses foreign
 * senders and then picks by method and first path segment; it yields a finished reply, a stop
 * action or a ReadStartBody. That last value is handed to route_start_body together with the body
 * or its read error, giving a StartWork or a 400 reply. The other tests take the building blocks
 * one at a time: rejection precedence, content type parsing, path splitting, origin and host
 * checks, and HTTP/1 framing. Expected texts are compared whole, so a changed word in a reply
 * fails here.
 */
#include "service/hub/routes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hub {
namespace {

// Sixty-four hex digits, the length of a SHA-256 digest in hex. The routes receive it as an
// argument, so the ping reply can be predicted without hashing a file.
constexpr std::string_view kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Fills in three fields and leaves the origin, Sec-Fetch-Site and host fields at their defaults.
// Those defaults pass the foreign-request check; otherwise the routing tests would see 403 instead
// of the route's own answer.
RequestHead head_of(std::string_view method, std::string_view target,
                    std::optional<std::string_view> content_type = std::nullopt) {
  RequestHead head;
  head.method = method;
  head.target = target;
  head.content_type = content_type;
  return head;
}

// What a head decision amounts to, in one comparable value.
std::string describe(const HeadDecision& decision) {
  // This alternative has to be ruled out first, because std::get<Action> throws when the decision
  // holds a ReadStartBody.
  if (std::holds_alternative<ReadStartBody>(decision)) return "read start body";
  const Action& action = std::get<Action>(decision);
  if (std::holds_alternative<StopWork>(action)) return "stop";
  if (std::holds_alternative<StartWork>(action)) return "start";
  // An action that is neither stop nor start must be a reply. Should Action gain another
  // alternative, std::get throws and the test fails instead of passing under a wrong label.
  const Reply& reply = std::get<Reply>(action);
  return std::to_string(reply.status) + " " + reply.body;
}

// An absent content type and an empty one are different cases: for POST /start, nullopt leads to
// reading the body, while "" is answered with 415.
struct HeadCase {
  std::string_view method;
  std::string_view target;
  std::optional<std::string_view> content_type;
  std::string expected;
};

// Written in the form describe() produces, status, space, body, so that replies and actions can
// share one expected column.
const std::string kPing = "200 " + std::string(kDigest);
const std::string k405 = "405 HTTP method not allowed";
const std::string k415 = "415 The request's content-type is not supported";

// An unknown path gives 405 and not 404, the same as a wrong method on a known path. Matching is
// exact: "/PING", "get" and the percent-escaped "/%70ing" all miss. What follows the first
// segment, whether more segments or a query, does not affect the choice.
TEST(RouteHead, DecidesByMethodThenFirstSegment) {
  // Method and segment are settled before the content type: PUT /start stays 405 even with JSON,
  // and POST /stop accepts text/plain. "//ping" misses because a single leading slash is skipped,
  // which leaves an empty first segment.
  const std::vector<HeadCase> cases = {
      {"GET", "/ping", {}, kPing},
      {"GET", "/ping/anything?x=1", {}, kPing},
      {"GET", "/ping?x=1", {}, kPing},
      {"GET", "/ping/", {}, kPing},
      {"GET", "ping", {}, kPing},
      {"GET", "http://127.0.0.1:47890/ping?x", {}, kPing},
      {"GET", "/ping", "text/plain", kPing},  // only the start route looks at the content type
      {"POST", "/ping", {}, k405},
      {"GET", "/PING", {}, k405},
      {"GET", "/", {}, k405},
      {"GET", "", {}, k405},
      {"GET", "*", {}, k405},
      {"GET", "/nothing", {}, k405},
      {"GET", "//ping", {}, k405},
      {"GET", "/%70ing", {}, k405},
      {"GET", "/start", {}, k405},
      {"GET", "/stop", {}, k405},
      {"get", "/ping", {}, k405},
      {"HEAD", "/ping", {}, k405},
      {"DELETE", "/stop", {}, k405},
      {"PUT", "/start", "application/json", k405},
      {"POST", "/stop", {}, "stop"},
      {"POST", "/stop/x?y", "text/plain", "stop"},
      {"POST", "/STOP", {}, k405},
      {"POST", "/starts", {}, k405},
      {"POST", "/start", {}, "read start body"},
      {"POST", "/start/extra?q", {}, "read start body"},
      {"POST", "/start", "application/json", "read start body"},
      {"POST", "/start", "Application/JSON; charset=UTF-8", "read start body"},
      {"POST", "/start", "text/plain", k415},
      {"POST", "/start", "", k415},
      {"POST", "/start?x", "application/jsonx", k415},
  };
  for (const HeadCase& c : cases) {
    EXPECT_EQ(describe(route_head(head_of(c.method, c.target, c.content_type), kDigest)), c.expected)
        << c.method << " " << c.target << " content type " << c.content_type.value_or("(none)");
  }
}

// Runs both stages as a server would, for a start request without a content type. If route_head
// stopped asking for the body, std::get would throw here and fail the calling test.
Action start_body(std::string_view body) {
  auto decision = route_head(head_of("POST", "/start"), kDigest);
  return route_start_body(std::get<ReadStartBody>(decision), BodyOutcome{body}, kDigest);
}

// The parameters may come as an object with named members or as an array in the order path, arg.
// The raw literals contain the JSON escape \\, which decodes to the single backslash in the
// expected path.
TEST(RouteStartBody, DecodedBodyBecomesStartWork) {
  for (std::string_view body : {R"({"path":"C:\\p.exe","arg":"a b"})", R"(["C:\\p.exe","a b"])"}) {
    Action action = start_body(body);
    ASSERT_TRUE(std::holds_alternative<StartWork>(action)) << body;
    EXPECT_EQ(std::get<StartWork>(action).params, (StartParams{"C:\\p.exe", "a b"}));
  }
}

// The inputs are an empty body, an object without arg, a bare number and a cut-off array. The
// expected message is taken from decode_start_params itself, so the decoder's wording can change
// freely, while the prefix and the 400 status are pinned.
TEST(RouteStartBody, DecoderMessageFollowsTheDeserializePrefix) {
  for (std::string_view body : {"", "{\"path\":\"x\"}", "5", "[1,2"}) {
    const auto decoded = decode_start_params(body);
    ASSERT_TRUE(std::holds_alternative<DecodeError>(decoded)) << body;
    const Action action = start_body(body);
    ASSERT_TRUE(std::holds_alternative<Reply>(action)) << body;
    EXPECT_EQ(std::get<Reply>(action),
              (Reply{400, "Request body deserialize error: " + std::get<DecodeError>(decoded).message}));
  }
}

// A body that could not be read arrives as BodyReadError in place of the text, and its cause is
// appended unchanged to a prefix different from the decoder's. The cause must also name the figure
// 1048576, which is 1024 times 1024.
TEST(RouteStartBody, ReadFailureCarriesItsCause) {
  auto decision = route_head(head_of("POST", "/start"), kDigest);
  const Action action =
      route_start_body(std::get<ReadStartBody>(decision), BodyReadError{body_too_large_cause()}, kDigest);
  ASSERT_TRUE(std::holds_alternative<Reply>(action));
  EXPECT_EQ(std::get<Reply>(action), (Reply{400, "Request body read error: " + body_too_large_cause()}));
  EXPECT_NE(body_too_large_cause().find("1048576"), std::string::npos);
}

// The table fixes a ranking of kinds, not a plain comparison of status numbers: 404 is weakest,
// then 405, then the two body errors with 400, and 415 is strongest. So a read error beside
// method_not_allowed gives 400 although 405 is the larger number. Between the two body errors, the
// later in the list wins.
TEST(CombineRejections, FollowsTableOrderAndPrecedence) {
  using K = RejectionKind;
  struct Case {
    std::vector<Rejection> rejections;
    Reply expected;
  };
  const std::vector<Case> cases = {
      {{{K::not_found, ""}, {K::method_not_allowed, ""}}, {405, "HTTP method not allowed"}},
      {{{K::method_not_allowed, ""}, {K::not_found, ""}}, {405, "HTTP method not allowed"}},
      {{{K::method_not_allowed, ""}, {K::unsupported_media_type, ""}, {K::not_found, ""}},
       {415, "The request's content-type is not supported"}},
      {{{K::body_read_error, "r"}, {K::method_not_allowed, ""}}, {400, "Request body read error: r"}},
      // higher status wins, whatever the order
      {{{K::body_read_error, "r"}, {K::unsupported_media_type, ""}},
       {415, "The request's content-type is not supported"}},
      {{{K::unsupported_media_type, ""}, {K::body_decode_error, "d"}},
       {415, "The request's content-type is not supported"}},
      // equal status: the later route's
      {{{K::body_read_error, "r"}, {K::body_decode_error, "d"}}, {400, "Request body deserialize error: d"}},
      {{{K::body_decode_error, "d"}, {K::body_read_error, "r"}}, {400, "Request body read error: r"}},
      {{{K::not_found, ""}}, {404, ""}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(combine_rejections(cases[i].rejections), cases[i].expected) << "case " << i;
  }
}

// Case and surrounding blanks or tabs don't matter, and empty parameters between semicolons are
// tolerated. In the quoted example the escaped quote does not end the string, so the semicolon
// after it belongs to the value and starts no new parameter.
TEST(JsonContentType, AcceptsApplicationJsonWithParameters) {
  for (std::string_view value : {
           "application/json",
           "Application/JSON; charset=UTF-8",
           "APPLICATION/Json",
           "application/json;charset=\"utf-8\"",
           "application/json ; a=b ;c=d",
           "application/json;",
           "application/json; ; a=b",
           "\tapplication/json\t",
           "application/json; q=\"a\\\"b; c\"",
           "application/json; x=!#$%&'*+-.^_`|~09",
       }) {
    EXPECT_TRUE(is_json_content_type(value)) << value;
  }
}

// The whole value has to parse, not just the type: a parameter without a value, an unclosed quote
// or a stray word after a parameter refuses it even though the type is application/json.
TEST(JsonContentType, RefusesOtherTypesAndMalformedValues) {
  using namespace std::string_view_literals;
  // The sv suffix matters for the entry ending in \0: it keeps the NUL in the length. Converted
  // from a plain literal, the view would end before the NUL and become the accepted
  // "application/json".
  for (std::string_view value : {
           ""sv,
           "text/plain"sv,
           "text/json"sv,
           "application/jsonx"sv,
           "application/ld+json"sv,
           "application/x-json"sv,
           "application"sv,
           "application/"sv,
           "/json"sv,
           "application /json"sv,
           "application/ json"sv,
           "application/json/x"sv,
           "application/json, text/plain"sv,
           "application/json; charset"sv,
           "application/json; charset="sv,
           "application/json; =utf-8"sv,
           "application/json; a=\"unterminated"sv,
           "application/json; a=b c"sv,
           "application/json\x01"sv,
           "application/json\0"sv,
           "application/json; x=\xc3\xa9"sv,
           "application/json\r\n"sv,
       }) {
    EXPECT_FALSE(is_json_content_type(value)) << value;
  }
}

TEST(FirstPathSegment, SkipsOneSlashAndTheQuery) {
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"/ping", "ping"},
      {"/ping/x/y", "ping"},
      {"/ping?a/b", "ping"},
      {"//ping", ""},
      {"/", ""},
      {"", ""},
      {"ping/x", "ping"},
      {"/?x", ""},
      {"http://h:1/ping/x?q", "ping"},
      {"http://h:1", ""},
      {"http://h?q/x", ""},
      {"*", "*"},
  };
  for (auto [target, segment] : cases) EXPECT_EQ(first_path_segment(target), segment) << target;
}

// The header values are vectors because a field may occur more than once in a request. An empty
// refusal means the request is let through.
struct SourceCase {
  bool has_origin;
  std::vector<std::string_view> sec_fetch_site;
  std::vector<std::string_view> hosts;
  std::string_view target;
  std::optional<std::string_view> refusal;
};

// Any Origin field refuses, and so does a Sec-Fetch-Site value other than exactly "none"; one bad
// value among several is enough.
TEST(RefuseForeignRequest, RefusesWhatAPageCouldSend) {
  const std::optional<std::string_view> ok;
  const std::optional<std::string_view> cross = kCrossOriginText;
  const std::optional<std::string_view> host = kForeignHostText;
  const std::vector<SourceCase> cases = {
      {false, {}, {}, "/ping", ok},
      {false, {"none"}, {"127.0.0.1:47890"}, "/ping", ok},
      {false, {}, {"127.0.0.1"}, "/ping", ok},
      {false, {}, {"localhost"}, "/ping", ok},
      {false, {}, {"LOCALHOST"}, "/ping", ok},
      {false, {}, {"LocalHost:47890"}, "/ping", ok},
      {false, {}, {"localhost:47890", "127.0.0.1"}, "/ping", ok},
      {false, {}, {}, "http://localhost:47890/ping", ok},
      {true, {}, {}, "/ping", cross},
      {true, {"none"}, {"127.0.0.1:47890"}, "/stop", cross},
      {false, {"cross-site"}, {}, "/start", cross},
      {false, {"same-origin"}, {}, "/start", cross},
      {false, {"same-site"}, {}, "/start", cross},
      {false, {"None"}, {}, "/start", cross},
      {false, {""}, {}, "/start", cross},
      {false, {"none", "cross-site"}, {}, "/start", cross},
      {true, {}, {"attacker.example"}, "/ping", cross},  // the first refusal decides
      {false, {}, {"attacker.example:47890"}, "/ping", host},
      {false, {}, {"127.0.0.1:80"}, "/ping", host},
      {false, {}, {"127.0.0.2"}, "/ping", host},
      {false, {}, {"localhost."}, "/ping", host},
      {false, {}, {"localhost:047890"}, "/ping", host},
      {false, {}, {"[::1]:47890"}, "/ping", host},
      {false, {}, {""}, "/ping", host},
      {false, {}, {"127.0.0.1", "attacker.example"}, "/ping", host},
      {false, {}, {"127.0.0.1"}, "http://attacker.example:47890/ping", host},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const SourceCase& c = cases[i];
    RequestHead head = head_of("POST", c.target);
    head.has_origin = c.has_origin;
    head.sec_fetch_site = c.sec_fetch_site;
    head.hosts = c.hosts;
    const auto refusal = refuse_foreign_request(head);
    // Accepted rows end here, without a look at route_head: the head is a POST, and POST /ping
    // would be answered with 405 for reasons this table is not about.
    if (!c.refusal) {
      EXPECT_FALSE(refusal) << "case " << i;
      continue;
    }
    ASSERT_TRUE(refusal) << "case " << i;
    EXPECT_EQ(*refusal, (Reply{403, std::string(*c.refusal)})) << "case " << i;
    // Refused before routing: a start is neither read nor run.
    EXPECT_EQ(describe(route_head(head, kDigest)), "403 " + std::string(*c.refusal)) << "case " << i;
  }
}

// The version is ten times the major number plus the minor, so 11 is HTTP/1.1. Each
// transfer_encodings entry is one header field, which may itself hold a comma-separated list.
struct FramingCase {
  unsigned version;
  std::vector<std::string_view> transfer_encodings;
  std::size_t host_fields;
  std::string expected;  // empty: served
};

// Codings are counted over all fields together: ", chunked ," and the pair "chunked", "" both come
// down to one chunked and are served, while a lone "" names no coding and is refused. HTTP/1.0 may
// not use Transfer-Encoding at all.
TEST(RefuseHttp1Framing, OnlyAFinalChunkedAloneAndAHostInHttp11) {
  const std::string te = "400 " + std::string(kTransferCodingText);
  const std::string host = "400 " + std::string(kMissingHostText);
  const FramingCase cases[] = {
      {11, {}, 1, ""},
      {11, {"chunked"}, 1, ""},
      {11, {"Chunked"}, 1, ""},
      {11, {" chunked\t"}, 1, ""},
      {11, {", chunked ,"}, 1, ""},  // empty list elements count for nothing
      {10, {}, 0, ""},               // HTTP/1.0 predates Host
      {11, {}, 2, ""},               // several Host fields are the host check's business
      // Smuggling shapes: the body's end cannot be found, or not as a proxy would find it.
      {11, {"xchunked"}, 1, te},
      {11, {"chunked, identity"}, 1, te},
      {11, {"identity"}, 1, te},
      {11, {"gzip, chunked"}, 1, te},
      {11, {"chunked", "chunked"}, 1, te},
      {11, {"chunked, chunked"}, 1, te},
      {11, {"chunked;q=1"}, 1, te},
      {11, {""}, 1, te},
      {11, {"chunked", ""}, 1, ""},
      {10, {"chunked"}, 0, te},
      {11, {}, 0, host},
      {11, {"chunked"}, 0, host},
      {11, {"identity"}, 0, te},  // the framing first
  };
  for (const FramingCase& c : cases) {
    const std::optional<Reply> reply = refuse_http1_framing(c.version, c.transfer_encodings, c.host_fields);
    const std::string got = reply ? std::to_string(reply->status) + " " + reply->body : "";
    // Brackets keep the fields apart in a failure message, so the pair "chunked", "" shows as
    // [chunked][].
    std::string fields;
    for (auto v : c.transfer_encodings) fields += "[" + std::string(v) + "]";
    EXPECT_EQ(got, c.expected) << "HTTP/" << c.version / 10 << "." << c.version % 10 << " Transfer-Encoding " << fields
                               << ", " << c.host_fields << " Host fields";
  }
}

}  // namespace
}  // namespace hub
