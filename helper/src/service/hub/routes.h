#pragma once

// The control API's routing, free of I/O: a request head and, for "start", its body outcome, in;
// a reply or a piece of blocking work out. Both HTTP/1 and HTTP/2 connections go through here.
//
// A request is decided in two steps because the start body is only read once its head has been
// accepted: route_head() either settles the request or asks for the start body, and
// route_start_body() settles it once the body has been read (or failed to be).

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "service/hub/limits.h"
#include "service/hub/start_params.h"

namespace hub {

// The one Content-Type of every reply.
inline constexpr std::string_view kReplyContentType = "text/plain; charset=utf-8";

inline constexpr std::string_view kMethodNotAllowedText = "HTTP method not allowed";
inline constexpr std::string_view kUnsupportedMediaTypeText = "The request's content-type is not supported";
inline constexpr std::string_view kBodyReadErrorPrefix = "Request body read error: ";
inline constexpr std::string_view kBodyDecodeErrorPrefix = "Request body deserialize error: ";
inline constexpr std::string_view kCrossOriginText = "Cross-origin requests are not accepted";
inline constexpr std::string_view kForeignHostText = "The request's host is not accepted";
inline constexpr std::string_view kTransferCodingText = "The request's transfer coding is not supported";
inline constexpr std::string_view kMissingHostText = "The request's host is missing";

struct Reply {
  unsigned status = 200;
  std::string body;

  friend bool operator==(const Reply&, const Reply&) = default;
};

// What routing needs of a request head. The views point into the connection's parser and are
// only read during the call.
struct RequestHead {
  std::string_view method;
  // The request target: origin-form "/a/b?q", absolute-form "http://h/a", "*", or HTTP/2's :path.
  std::string_view target;
  // The first Content-Type field, if any.
  std::optional<std::string_view> content_type;
  bool has_origin = false;
  std::vector<std::string_view> sec_fetch_site;  // every Sec-Fetch-Site value
  // Every name the client gave for the server: Host fields and HTTP/2's :authority. The
  // authority of an absolute-form target is taken from `target` itself.
  std::vector<std::string_view> hosts;
};

enum class RouteHandler { ping, start, stop };

struct Route {
  std::string_view method;
  std::string_view word;  // the first path segment, compared byte for byte
  RouteHandler handler;
};

// Tried in this order; built once, only read.
inline constexpr std::array<Route, 3> kRouteTable{{
    {"GET", "ping", RouteHandler::ping},
    {"POST", "start", RouteHandler::start},
    {"POST", "stop", RouteHandler::stop},
}};

consteval bool route_words_hold_no_slash() {
  for (const Route& route : kRouteTable) {
    if (route.word.find('/') != std::string_view::npos) return false;
  }
  return true;
}
static_assert(route_words_hold_no_slash(), "a route word is one path segment");

enum class RejectionKind { not_found, method_not_allowed, unsupported_media_type, body_read_error, body_decode_error };

struct Rejection {
  RejectionKind kind;
  std::string detail;  // the cause or decoder message of the two body rejections
};

// Blocking work that only the caller may run (off the connection's thread) to get the reply body.
struct StartWork {
  StartParams params;
};
struct StopWork {};

using Action = std::variant<Reply, StartWork, StopWork>;

// The start route accepted the head: the caller reads the body (sending 100 Continue if the
// client asked for it) and passes the outcome to route_start_body().
struct ReadStartBody {
  std::size_t route_index = 0;     // the route waiting for the body
  std::vector<Rejection> earlier;  // rejections of the routes before it
};

using HeadDecision = std::variant<Action, ReadStartBody>;

struct BodyReadError {
  std::string cause;
};
using BodyOutcome = std::variant<std::string_view, BodyReadError>;

// The cause of a start body that exceeds kMaxStartBody.
std::string body_too_large_cause();

// Refuses requests a web page could have made (403), then routes. `expected_sha256` is the ping
// reply.
HeadDecision route_head(const RequestHead& head, std::string_view expected_sha256);
Action route_start_body(const ReadStartBody& pending, const BodyOutcome& body, std::string_view expected_sha256);

// The 403 reply for requests a browser page could have sent, or nothing.
std::optional<Reply> refuse_foreign_request(const RequestHead& head);

// The 400 reply for an HTTP/1 request whose framing or Host cannot be trusted, or nothing:
// Transfer-Encoding (all fields' values, in order) other than exactly "chunked" in HTTP/1.1,
// any Transfer-Encoding in HTTP/1.0, and an HTTP/1.1 request without a Host field. The caller
// closes the connection after the reply. `version` is 10 or 11.
std::optional<Reply> refuse_http1_framing(unsigned version, const std::vector<std::string_view>& transfer_encodings,
                                          std::size_t host_fields);

// The service's own names: kListenHost or kLocalHostName (any case), either alone or with
// ":" and kListenPort.
bool is_accepted_host(std::string_view host);

// The authority of an absolute-form target ("http://h:1/x" gives "h:1"), or nothing.
std::optional<std::string_view> target_authority(std::string_view target);

// The first path segment of a request target: query dropped, one leading "/" skipped, up to the
// next "/". Absolute-form targets contribute their path.
std::string_view first_path_segment(std::string_view target);

// A Content-Type value that names application/json (any case, parameters allowed).
bool is_json_content_type(std::string_view value);

// The reply of the rejections of every route, combined in table order.
Reply combine_rejections(const std::vector<Rejection>& rejections);

}  // namespace hub
