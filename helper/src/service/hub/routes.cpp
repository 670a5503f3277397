#include "service/hub/routes.h"

#include <algorithm>
#include <string>
#include <utility>

#include "service/hub/ascii.h"
#include "service/hub/endpoint.h"

namespace hub {
namespace {

consteval bool one_start_route() {
  return std::count_if(kRouteTable.begin(), kRouteTable.end(),
                       [](const Route& route) { return route.handler == RouteHandler::start; }) == 1;
}
// route_start_body() goes on with the routes after the start route; none of them may want the body again.
static_assert(one_start_route());

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_tchar(char c) {
  return is_alpha(c) || is_digit(c) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_ows(char c) { return c == ' ' || c == '\t'; }

// token = 1*tchar; advances `at` past it.
bool take_token(std::string_view s, std::size_t& at) {
  const std::size_t start = at;
  while (at < s.size() && is_tchar(s[at])) ++at;
  return at > start;
}

// quoted-string = DQUOTE *( qdtext / quoted-pair ) DQUOTE, over the visible ASCII already checked.
bool take_quoted_string(std::string_view s, std::size_t& at) {
  if (at >= s.size() || s[at] != '"') return false;
  for (++at; at < s.size(); ++at) {
    if (s[at] == '"') {
      ++at;
      return true;
    }
    if (s[at] == '\\' && ++at >= s.size()) return false;
  }
  return false;
}

void skip_ows(std::string_view s, std::size_t& at) {
  while (at < s.size() && is_ows(s[at])) ++at;
}

unsigned status_of(RejectionKind kind) {
  switch (kind) {
    case RejectionKind::not_found:
      return 404;
    case RejectionKind::method_not_allowed:
      return 405;
    case RejectionKind::unsupported_media_type:
      return 415;
    case RejectionKind::body_read_error:
    case RejectionKind::body_decode_error:
      return 400;
  }
  return 500;
}

Reply reply_of(const Rejection& rejection) {
  switch (rejection.kind) {
    case RejectionKind::method_not_allowed:
      return {405, std::string(kMethodNotAllowedText)};
    case RejectionKind::unsupported_media_type:
      return {415, std::string(kUnsupportedMediaTypeText)};
    case RejectionKind::body_read_error:
      return {400, std::string(kBodyReadErrorPrefix) + rejection.detail};
    case RejectionKind::body_decode_error:
      return {400, std::string(kBodyDecodeErrorPrefix) + rejection.detail};
    case RejectionKind::not_found:
      break;
  }
  return {404, ""};
}

// Of an earlier and a later rejection, the one that decides the reply.
const Rejection& prevailing(const Rejection& earlier, const Rejection& later) {
  if (earlier.kind == RejectionKind::not_found) return later;
  if (later.kind == RejectionKind::not_found) return earlier;
  const bool earlier_405 = earlier.kind == RejectionKind::method_not_allowed;
  const bool later_405 = later.kind == RejectionKind::method_not_allowed;
  if (earlier_405 != later_405) return earlier_405 ? later : earlier;
  return status_of(later.kind) >= status_of(earlier.kind) ? later : earlier;
}

struct RouteInput {
  std::string_view method;
  std::string_view segment;
  std::optional<std::string_view> content_type;
};

// Tries the routes from `index` on.
HeadDecision route_from(const RouteInput& in, std::size_t index, std::vector<Rejection> rejections,
                        std::string_view expected_sha256) {
  for (; index < kRouteTable.size(); ++index) {
    const Route& route = kRouteTable[index];
    if (in.method != route.method) {
      rejections.push_back({RejectionKind::method_not_allowed, {}});
      continue;
    }
    if (in.segment != route.word) {
      rejections.push_back({RejectionKind::not_found, {}});
      continue;
    }
    switch (route.handler) {
      case RouteHandler::ping:
        return Action{Reply{200, std::string(expected_sha256)}};
      case RouteHandler::stop:
        return Action{StopWork{}};
      case RouteHandler::start:
        if (in.content_type && !is_json_content_type(*in.content_type)) {
          rejections.push_back({RejectionKind::unsupported_media_type, {}});
          continue;
        }
        return ReadStartBody{index, std::move(rejections)};
    }
  }
  return Action{combine_rejections(rejections)};
}

std::string_view strip_query(std::string_view target) { return target.substr(0, target.find('?')); }

}  // namespace

std::string body_too_large_cause() {
  return "the body is larger than the limit of " + std::to_string(kMaxStartBody) + " bytes";
}

Reply combine_rejections(const std::vector<Rejection>& rejections) {
  if (rejections.empty()) return {404, ""};
  const Rejection* best = &rejections.front();
  for (std::size_t i = 1; i < rejections.size(); ++i) best = &prevailing(*best, rejections[i]);
  return reply_of(*best);
}

std::optional<std::string_view> target_authority(std::string_view target) {
  // absolute-form: scheme "://" authority [path-abempty] [ "?" query ]
  if (target.empty() || !is_alpha(target.front())) return std::nullopt;
  std::size_t at = 1;
  while (at < target.size() && (is_alpha(target[at]) || is_digit(target[at]) || target[at] == '+' ||
                                target[at] == '-' || target[at] == '.')) {
    ++at;
  }
  if (target.substr(at, 3) != "://") return std::nullopt;
  at += 3;
  const std::size_t end = std::min(target.find_first_of("/?#", at), target.size());
  return target.substr(at, end - at);
}

std::string_view first_path_segment(std::string_view target) {
  std::string_view path = target;
  if (auto authority = target_authority(target)) {
    path = target.substr(static_cast<std::size_t>(authority->data() + authority->size() - target.data()));
  }
  path = strip_query(path);
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return path.substr(0, path.find('/'));
}

bool is_json_content_type(std::string_view value) {
  // Only visible ASCII, spaces and tabs make a header value that can be read as text.
  for (char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (!(c == '\t' || (u >= 0x20 && u <= 0x7e))) return false;
  }
  std::size_t at = 0;
  skip_ows(value, at);
  // media-type = type "/" subtype *( OWS ";" OWS [ parameter ] )
  const std::size_t type_start = at;
  if (!take_token(value, at)) return false;
  const std::string_view type = value.substr(type_start, at - type_start);
  if (at >= value.size() || value[at] != '/') return false;
  const std::size_t subtype_start = ++at;
  if (!take_token(value, at)) return false;
  const std::string_view subtype = value.substr(subtype_start, at - subtype_start);
  for (;;) {
    skip_ows(value, at);
    if (at == value.size()) break;
    if (value[at] != ';') return false;
    ++at;
    skip_ows(value, at);
    if (at == value.size() || value[at] == ';') continue;
    // parameter = token "=" ( token / quoted-string )
    if (!take_token(value, at)) return false;
    if (at >= value.size() || value[at] != '=') return false;
    ++at;
    if (at < value.size() && value[at] == '"') {
      if (!take_quoted_string(value, at)) return false;
    } else if (!take_token(value, at)) {
      return false;
    }
  }
  return iequals(type, "application") && iequals(subtype, "json");
}

std::optional<Reply> refuse_http1_framing(unsigned version, const std::vector<std::string_view>& transfer_encodings,
                                          std::size_t host_fields) {
  // RFC 9112 6.1: only a final "chunked" lets the body's end be found, and no other coding is
  // understood here; in HTTP/1.0 the field itself makes the framing faulty.
  std::size_t codings = 0;
  bool only_chunked = true;
  for (std::string_view value : transfer_encodings) {
    std::size_t at = 0;
    while (at <= value.size()) {
      const std::size_t comma = std::min(value.find(',', at), value.size());
      std::string_view element = value.substr(at, comma - at);
      while (!element.empty() && is_ows(element.front())) element.remove_prefix(1);
      while (!element.empty() && is_ows(element.back())) element.remove_suffix(1);
      if (!element.empty()) {
        ++codings;
        if (!iequals(element, "chunked")) only_chunked = false;
      }
      at = comma + 1;
    }
  }
  if (!transfer_encodings.empty() && (version < 11 || codings != 1 || !only_chunked)) {
    return Reply{400, std::string(kTransferCodingText)};
  }
  // RFC 9112 3.2: an HTTP/1.1 request must name the host; HTTP/1.0 predates the field.
  if (version >= 11 && host_fields == 0) return Reply{400, std::string(kMissingHostText)};
  return std::nullopt;
}

bool is_accepted_host(std::string_view host) {
  static const std::string port = ":" + std::to_string(kListenPort);
  for (std::string_view name : {kListenHost, kLocalHostName}) {
    if (!iequals(host.substr(0, name.size()), name)) continue;
    const std::string_view rest = host.substr(name.size());
    if (rest.empty() || rest == port) return true;
  }
  return false;
}

std::optional<Reply> refuse_foreign_request(const RequestHead& head) {
  // A browser marks every request a page makes: Origin on cross-origin and unsafe ones,
  // Sec-Fetch-Site on all of them ("none" only for what the user typed in).
  const bool from_page = head.has_origin || std::any_of(head.sec_fetch_site.begin(), head.sec_fetch_site.end(),
                                                        [](std::string_view v) { return v != "none"; });
  if (from_page) return Reply{403, std::string(kCrossOriginText)};
  // A page reaching us through a rebound DNS name still names that name.
  bool foreign =
      std::any_of(head.hosts.begin(), head.hosts.end(), [](std::string_view host) { return !is_accepted_host(host); });
  if (auto authority = target_authority(head.target); authority && !is_accepted_host(*authority)) foreign = true;
  if (foreign) return Reply{403, std::string(kForeignHostText)};
  return std::nullopt;
}

HeadDecision route_head(const RequestHead& head, std::string_view expected_sha256) {
  if (auto refused = refuse_foreign_request(head)) return Action{std::move(*refused)};
  const RouteInput in{head.method, first_path_segment(head.target), head.content_type};
  return route_from(in, 0, {}, expected_sha256);
}

Action route_start_body(const ReadStartBody& pending, const BodyOutcome& body, std::string_view expected_sha256) {
  std::vector<Rejection> rejections = pending.earlier;
  if (const auto* failed = std::get_if<BodyReadError>(&body)) {
    rejections.push_back({RejectionKind::body_read_error, failed->cause});
  } else {
    DecodeResult decoded = decode_start_params(std::get<std::string_view>(body));
    if (auto* params = std::get_if<StartParams>(&decoded)) return StartWork{std::move(*params)};
    rejections.push_back({RejectionKind::body_decode_error, std::get<DecodeError>(decoded).message});
  }
  // The start route has rejected: the later routes still get their say. Their method and segment
  // are those that led to the start route.
  const Route& start = kRouteTable[pending.route_index];
  const RouteInput in{start.method, start.word, std::nullopt};
  return std::get<Action>(route_from(in, pending.route_index + 1, std::move(rejections), expected_sha256));
}

}  // namespace hub
