#include "service/hub/server/http1_exchange.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/system/error_code.hpp>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "service/hub/ascii.h"
#include "service/hub/limits.h"
#include "service/hub/server/body_budget.h"
#include "service/hub/server/http_date.h"

namespace hub::server {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;

// A body no route reads: none of it is kept, its bytes are counted.
struct DiscardedBody {
  std::uint64_t seen = 0;
};

beast::error_code take_piece(DiscardedBody& body, std::string_view piece) {
  body.seen += piece.size();
  return {};
}

// The start body is held against the service's body budget; one the budget has no room for
// fails with no_buffer_space.
beast::error_code take_piece(BudgetedBody& body, std::string_view piece) {
  switch (body.append(piece, kMaxStartBody)) {
    case BodyAppend::added:
      return {};
    case BodyAppend::too_large:
      return http::error::body_limit;
    case BodyAppend::no_room:
      return boost::system::errc::make_error_code(boost::system::errc::no_buffer_space);
  }
  return {};
}

// The body type Beast's parser reads into a `Value`, handing it each piece through take_piece().
template <class Value>
struct piecewise_body {
  using value_type = Value;

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type& body) : body_(body) {}
    void init(const boost::optional<std::uint64_t>&, beast::error_code& ec) { ec = {}; }
    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, beast::error_code& ec) {
      std::size_t taken = 0;
      for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers); ++it) {
        const net::const_buffer piece = *it;
        if (ec = take_piece(body_, {static_cast<const char*>(piece.data()), piece.size()}); ec) return taken;
        taken += piece.size();
      }
      return taken;
    }
    void finish(beast::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

using HeadParser = http::request_parser<piecewise_body<DiscardedBody>>;
using BodyParser = http::request_parser<piecewise_body<BudgetedBody>>;

// Beast treats an unset body limit as zero when it checks a Content-Length (Boost 1.74), so
// "no limit" is spelled as the largest one.
constexpr std::uint64_t kNoBodyLimit = std::numeric_limits<std::uint64_t>::max();

constexpr std::string_view kContinueReply = "HTTP/1.1 100 Continue\r\n\r\n";

std::string_view view(beast::string_view s) { return {s.data(), s.size()}; }

bool is_parse_error(const beast::error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_target).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

// Feeds the buffered bytes to `parser` until it is done, needs more bytes than are buffered, or
// fails; what it took leaves the buffer. need_more is not an error here.
template <class Parser>
beast::error_code feed(Parser& parser, beast::flat_buffer& buffer) {
  beast::error_code ec;
  while (!parser.is_done() && buffer.size() != 0) {
    const std::size_t used = parser.put(buffer.data(), ec);
    buffer.consume(used);
    if (ec == http::error::need_more) return {};
    if (ec) return ec;
    if (used == 0) break;
  }
  return ec;
}

// The forms of request target a server takes (RFC 9112 3.2): origin-form, a path from its
// "/"; absolute-form, a URI with its scheme; asterisk-form. None holds a fragment.
bool is_request_target(std::string_view target) {
  if (target.find('#') != std::string_view::npos) return false;
  return target.starts_with('/') || target == "*" || target_authority(target).has_value();
}

}  // namespace

// The request being read or served: its head parser until a start body is taken over, then the
// body's.
struct Http1Exchange::Parsers {
  std::optional<HeadParser> head;
  std::optional<BodyParser> body;
  Action action;  // of Next::Run
};

Http1Exchange::Http1Exchange(std::string_view expected_sha256, BodyBudget& bodies, beast::flat_buffer buffer,
                             bool drained)
    : expected_sha256_(expected_sha256), bodies_(bodies), buffer_(std::move(buffer)), drained_(drained) {}

Http1Exchange::~Http1Exchange() = default;

Http1Exchange::Next Http1Exchange::start() { return next_request(); }

std::span<char> Http1Exchange::read_space() {
  std::size_t size = kIdleReadSize;
  switch (state_) {
    case State::ReadingHead:
      size = std::max(kHeadReadSize, buffer_.size());
      break;
    case State::ReadingBody:
    case State::Draining:
      size = kBodyReadSize;
      break;
    default:
      break;
  }
  read_size_ = size;
  const auto space = buffer_.prepare(size);
  return {static_cast<char*>(space.data()), space.size()};
}

Http1Exchange::Deadline Http1Exchange::deadline() const {
  switch (state_) {
    case State::ReadingHead:
      return Deadline::Begun;
    case State::ReadingBody:
    case State::Draining:
      return Deadline::Progress;
    default:
      return Deadline::None;
  }
}

Http1Exchange::Next Http1Exchange::received(std::size_t n) {
  buffer_.commit(n);
  drained_ = n < read_size_;
  switch (state_) {
    case State::Idle:
    case State::ReadingHead:
      return parse_head();
    case State::ReadingBody: {
      const std::size_t before = parsers_->body->get().body().text().size();
      const Next next = parse_body();
      if (state_ == State::ReadingBody) {
        body_bytes_ += static_cast<std::uint32_t>(parsers_->body->get().body().text().size() - before);
      }
      return next;
    }
    case State::Draining: {
      const std::uint64_t before = parsers_->head->get().body().seen;
      const Next next = parse_drained_body();
      if (state_ == State::Draining)
        body_bytes_ += static_cast<std::uint32_t>(parsers_->head->get().body().seen - before);
      return next;
    }
    default:
      return close();
  }
}

Http1Exchange::Next Http1Exchange::received_end() {
  drained_ = true;
  beast::error_code ec;
  switch (state_) {
    case State::ReadingBody:
      // The body was cut off: the route answers that, then the connection ends.
      parsers_->body->put_eof(ec);
      return on_body_error(ec ? ec.message() : std::string("partial message"));
    default:
      // A clean close between requests, or a head or unwanted body cut off: nothing to answer.
      state_ = State::Closed;
      return Next::Close;
  }
}

Http1Exchange::Next Http1Exchange::next_request() {
  parsers_.reset();
  pending_.reset();
  continue_ = Continue::NotExpected;
  ending_ = Ending::KeepAlive;
  skipped_empty_line_ = false;
  is_head_method_ = false;
  if (buffer_.size() != 0) return parse_head();
  state_ = State::Idle;
  buffer_.shrink_to_fit();  // empty: an idle connection holds no buffer
  return Next::Read;
}

Http1Exchange::Next Http1Exchange::parse_head() {
  state_ = State::ReadingHead;
  if (!parsers_) {
    parsers_ = std::make_unique<Parsers>();
    HeadParser& head = parsers_->head.emplace();
    head.header_limit(kHeaderLimit);
    head.body_limit(kNoBodyLimit);
  }
  HeadParser& head = *parsers_->head;
  if (!head.got_some() && !skipped_empty_line_) {
    // RFC 9112 2.2: one empty line before a request line is ignored (some clients end a body
    // with an extra CRLF).
    const std::string_view seen(static_cast<const char*>(buffer_.data().data()), buffer_.size());
    if (seen == "\r") return Next::Read;
    if (seen.starts_with("\r\n")) {
      buffer_.consume(2);
      skipped_empty_line_ = true;
      if (buffer_.size() == 0) return Next::Read;
    }
  }
  beast::error_code ec;
  buffer_.consume(head.put(buffer_.data(), ec));
  if (ec == http::error::need_more) return Next::Read;
  if (ec) {
    if (is_parse_error(ec)) return reject_unparseable(ec == http::error::header_limit);
    state_ = State::Closed;
    return Next::Close;
  }
  return handle();
}

Http1Exchange::Next Http1Exchange::handle() {
  state_ = State::Handling;
  const auto& request = parsers_->head->get();
  version_ = request.version();
  // A target that is not a path, "*" or an absolute URI, a fragment, or more than one Host:
  // the request cannot be read for what it means, so it reaches no route (RFC 9112 3.2).
  if (!is_request_target(view(request.target())) || request.count(http::field::host) > 1) {
    return reject_unparseable(false);
  }
  if (!request.keep_alive()) ending_ = Ending::ClientAsked;
  is_head_method_ = request.method() == http::verb::head;
  if (version_ >= 11 && iequals(view(request[http::field::expect]), "100-continue")) continue_ = Continue::Expected;

  // A body whose framing cannot be trusted, or an HTTP/1.1 request without Host, is refused,
  // and the connection closed: what follows cannot be told apart from a next request.
  std::vector<std::string_view> codings;
  for (auto [it, end] = request.equal_range(http::field::transfer_encoding); it != end; ++it) {
    codings.push_back(view(it->value()));
  }
  if (auto refusal = refuse_http1_framing(version_, codings, request.count(http::field::host))) {
    ending_ = Ending::Required;
    return run(std::move(*refusal));
  }

  RequestHead head;
  head.method = view(request.method_string());
  head.target = view(request.target());
  if (auto it = request.find(http::field::content_type); it != request.end()) head.content_type = view(it->value());
  head.has_origin = request.find(http::field::origin) != request.end();
  for (auto [it, end] = request.equal_range("Sec-Fetch-Site"); it != end; ++it) {
    head.sec_fetch_site.push_back(view(it->value()));
  }
  for (auto [it, end] = request.equal_range(http::field::host); it != end; ++it)
    head.hosts.push_back(view(it->value()));

  HeadDecision decision = route_head(head, expected_sha256_);
  if (auto* pending = std::get_if<ReadStartBody>(&decision)) {
    pending_ = std::make_unique<ReadStartBody>(std::move(*pending));
    return read_start_body();
  }
  return run(std::move(std::get<Action>(decision)));
}

Http1Exchange::Next Http1Exchange::read_start_body() {
  HeadParser& head = *parsers_->head;
  const auto length = head.content_length();
  if (length && *length > kMaxStartBody) {
    // Refused unread: no 100 Continue, and the connection cannot be reused.
    ending_ = Ending::Required;
    return run(route_start_body(*pending_, BodyReadError{body_too_large_cause()}, expected_sha256_));
  }
  if (head.is_done()) return run(route_start_body(*pending_, std::string_view{}, expected_sha256_));

  BodyParser& body = parsers_->body.emplace(std::move(head));
  parsers_->head.reset();
  body.body_limit(kMaxStartBody);
  body.get().body() = BudgetedBody(bodies_, make_reclaim_ ? make_reclaim_(reclaim_context_) : BodyBudget::Reclaim());
  state_ = State::ReadingBody;
  if (continue_ == Continue::NotExpected) return parse_body();
  continue_ = Continue::Sent;
  state_ = State::SendingContinue;
  output_ = kContinueReply;
  return Next::Write;
}

Http1Exchange::Next Http1Exchange::parse_body() {
  state_ = State::ReadingBody;
  BodyParser& body = *parsers_->body;
  if (const beast::error_code ec = feed(body, buffer_)) {
    std::string cause = ec.message();
    if (ec == http::error::body_limit) cause = body_too_large_cause();
    if (ec == boost::system::errc::no_buffer_space) cause = service_busy_cause();
    return on_body_error(std::move(cause));
  }
  if (!body.is_done()) return Next::Read;
  Action action = route_start_body(*pending_, std::string_view(body.get().body().text()), expected_sha256_);
  body.get().body().release();  // decoded: the budget's share goes back before the work runs
  return run(std::move(action));
}

Http1Exchange::Next Http1Exchange::on_body_error(std::string cause) {
  // What is left of the body cannot be told apart from the next request.
  ending_ = Ending::Required;
  parsers_->body->get().body().release();
  return run(route_start_body(*pending_, BodyReadError{std::move(cause)}, expected_sha256_));
}

Http1Exchange::Next Http1Exchange::body_reclaimed() { return on_body_error(service_busy_cause()); }

Http1Exchange::Next Http1Exchange::parse_drained_body() {
  state_ = State::Draining;
  if (const beast::error_code ec = feed(*parsers_->head, buffer_)) {
    ending_ = Ending::Required;
    return close();
  }
  if (!parsers_->head->is_done()) return Next::Read;
  return next_request();
}

Http1Exchange::Next Http1Exchange::run(Action action) {
  state_ = State::Handling;
  parsers_->action = std::move(action);
  return Next::Run;
}

Action Http1Exchange::take_action() { return std::move(parsers_->action); }

bool Http1Exchange::body_left_unread() const { return parsers_ && parsers_->head && !parsers_->head->is_done(); }

Http1Exchange::Next Http1Exchange::replied(Reply reply) {
  state_ = State::Writing;
  // The client may or may not send a body it was not asked for: the stream is ambiguous.
  if (body_left_unread() && continue_ == Continue::Expected) ending_ = Ending::Required;
  output_ = format_http1_reply(version_, reply.status, reply.body, ending_ == Ending::KeepAlive, is_head_method_);
  return Next::Write;
}

Http1Exchange::Next Http1Exchange::written() {
  if (state_ == State::SendingContinue) {
    output_ = std::string();
    return parse_body();
  }
  output_ = std::string();  // an idle connection holds no reply
  if (ending_ != Ending::KeepAlive) return close();
  if (!body_left_unread()) return next_request();
  // Drop the body no route wanted, so that the next request starts where it should.
  return parse_drained_body();
}

Http1Exchange::Next Http1Exchange::reject_unparseable(bool header_too_large) {
  state_ = State::Writing;
  ending_ = Ending::Required;
  output_ = format_http1_reply(11, header_too_large ? 431 : 400, {}, false, false);
  return Next::Write;
}

// When the client asked for the end, sent nothing past its request and left nothing unread,
// the socket just closes. Otherwise our side ends first and the client's last bytes are read
// and dropped.
Http1Exchange::Next Http1Exchange::close() {
  const bool clean = ending_ == Ending::ClientAsked && !body_left_unread() && drained_ && buffer_.size() == 0;
  state_ = State::Closed;
  parsers_.reset();
  return clean ? Next::Close : Next::Linger;
}

std::string format_http1_reply(unsigned version, unsigned status, std::string_view body, bool keep_alive,
                               bool head_only) {
  const auto reason = http::obsolete_reason(static_cast<http::status>(status));
  const std::string& date = http_date_now();
  char numbers[24];
  std::string out;
  out.reserve(96 + reason.size() + date.size() + kReplyContentType.size() + (head_only ? 0 : body.size()));
  // The request's own version, as the parser read it (one digit each side of the dot).
  out += "HTTP/";
  out += static_cast<char>('0' + version / 10 % 10);
  out += '.';
  out += static_cast<char>('0' + version % 10);
  out += ' ';
  out.append(numbers, std::to_chars(numbers, numbers + sizeof numbers, status).ptr);
  out += ' ';
  out.append(reason.data(), reason.size());
  out += "\r\nContent-Type: ";
  out += kReplyContentType;
  out += "\r\nDate: ";
  out += date;
  out += "\r\n";
  if (version >= 11 && !keep_alive) out += "Connection: close\r\n";
  if (version < 11 && keep_alive) out += "Connection: keep-alive\r\n";
  out += "Content-Length: ";
  out.append(numbers, std::to_chars(numbers, numbers + sizeof numbers, body.size()).ptr);
  out += "\r\n\r\n";
  if (!head_only) out += body;
  return out;
}

}  // namespace hub::server
