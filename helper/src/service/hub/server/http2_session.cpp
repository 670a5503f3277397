#include "service/hub/server/http2_session.h"

#include <nghttp2/nghttp2.h>

#include <boost/asio/buffer.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "service/hub/limits.h"
#include "service/hub/server/body_budget.h"
#include "service/hub/server/eviction.h"
#include "service/hub/server/http_date.h"
#include "service/hub/server/linger.h"
#include "service/hub/server/stall_timer.h"

namespace hub::server {
namespace {

namespace beast = boost::beast;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

struct NghttpSessionDeleter {
  void operator()(nghttp2_session* session) const { nghttp2_session_del(session); }
};
struct NghttpCallbacksDeleter {
  void operator()(nghttp2_session_callbacks* callbacks) const { nghttp2_session_callbacks_del(callbacks); }
};

std::string_view view(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

nghttp2_nv header(std::string_view name, std::string_view value) {
  return {reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
          reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
          NGHTTP2_NV_FLAG_NONE};
}

class Http2Session : public std::enable_shared_from_this<Http2Session> {
 public:
  Http2Session(Socket&& socket, beast::flat_buffer&& buffer, const Services& services, ConnectionSlot&& slot)
      : socket_(std::move(socket)),
        buffer_(std::move(buffer)),
        dispatcher_(services.dispatcher),
        bodies_(services.bodies),
        slot_(std::move(slot)) {}

  auto get_executor() { return socket_.get_executor(); }

  void run() {
    evict_by_rule(slot_, weak_from_this());
    if (!open_session()) return;
    // The preface and whatever followed it in the same reads.
    const bool ok = receive(static_cast<const std::uint8_t*>(buffer_.data().data()), buffer_.size());
    buffer_.consume(buffer_.size());
    flush();
    if (ok) read();
  }

  // What the eviction rule (eviction.h) looks at and does.
  bool write_blocked() const { return write_blocked_; }
  bool idle() const { return idle_; }

  // Ends a connection whose client is not taking what it was sent, at once, with a reset.
  void abandon() {
    if (end()) server::abandon(socket_);
  }

  // Ends an idle connection in order: GOAWAY, then the close once it is written.
  void close_idle() {
    if (closed_ || failed_) return;
    nghttp2_session_terminate_session(session_.get(), NGHTTP2_NO_ERROR);
    flush();
  }

 private:
  // One request and its reply; created when its headers begin, freed when the stream closes.
  struct Stream {
    Stream(std::int32_t stream_id, BodyBudget& bodies) : id(stream_id), body(bodies) {}
    std::int32_t id = 0;
    std::string method;
    std::string path;
    std::optional<std::string> content_type;
    bool has_origin = false;
    std::vector<std::string> sec_fetch_site;
    std::vector<std::string> hosts;  // :authority and Host
    std::size_t header_bytes = 0;
    bool headers_too_large = false;        // answered 431 without routing; the fields kept are dropped
    bool request_ended = false;            // END_STREAM received
    std::optional<ReadStartBody> pending;  // set while the start body is being received
    BudgetedBody body;
    std::string reply;
    std::size_t reply_sent = 0;
    bool replying = false;  // the reply is submitted and not yet all sent
    // When the stream last made progress: its headers, body bytes in, reply bytes out.
    Clock::time_point progressed = Clock::now();
  };

  // A stream owes body or is owed a reply: it must make progress within the stall time.
  static bool awaited(const Stream& stream) { return !stream.request_ended || stream.replying; }

  static Http2Session& self_of(void* user_data) { return *static_cast<Http2Session*>(user_data); }

  bool open_session() {
    nghttp2_session_callbacks* raw = nullptr;
    if (nghttp2_session_callbacks_new(&raw) != 0) return false;
    std::unique_ptr<nghttp2_session_callbacks, NghttpCallbacksDeleter> callbacks(raw);
    nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks.get(), &on_begin_headers);
    nghttp2_session_callbacks_set_on_header_callback(callbacks.get(), &on_header);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks.get(), &on_frame_recv);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks.get(), &on_data_chunk_recv);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks.get(), &on_stream_close);
    nghttp2_session_callbacks_set_on_frame_send_callback(callbacks.get(), &on_frame_send);
    nghttp2_session* session = nullptr;
    if (nghttp2_session_server_new(&session, callbacks.get(), this) != 0) return false;
    session_.reset(session);
    const nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, kMaxConcurrentStreams}};
    return nghttp2_submit_settings(session_.get(), NGHTTP2_FLAG_NONE, settings, std::size(settings)) == 0;
  }

  Stream* find(std::int32_t id) {
    auto it = streams_.find(id);
    return it == streams_.end() ? nullptr : it->second.get();
  }

  // ---- nghttp2 callbacks, all called from receive() or flush() on this connection's worker thread.

  static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    Http2Session& self = self_of(user_data);
    auto stream = std::make_unique<Stream>(frame->hd.stream_id, self.bodies_);
    self.streams_[stream->id] = std::move(stream);
    self.time_streams();
    return 0;
  }

  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t name_size,
                       const std::uint8_t* value, std::size_t value_size, std::uint8_t, void* user_data) {
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    Stream* stream = self_of(user_data).find(frame->hd.stream_id);
    if (stream == nullptr || stream->headers_too_large) return 0;
    stream->header_bytes += name_size + value_size + 32;
    if (stream->header_bytes > kHeaderLimit) {
      stream->headers_too_large = true;
      std::vector<std::string>().swap(stream->hosts);
      std::vector<std::string>().swap(stream->sec_fetch_site);
      return 0;
    }
    // Field names arrive in lower case: nghttp2 refuses any other.
    const std::string_view field = view(name, name_size);
    std::string text(view(value, value_size));
    if (field == ":method") {
      stream->method = std::move(text);
    } else if (field == ":path") {
      stream->path = std::move(text);
    } else if (field == ":authority" || field == "host") {
      stream->hosts.push_back(std::move(text));
    } else if (field == "content-type") {
      if (!stream->content_type) stream->content_type = std::move(text);
    } else if (field == "origin") {
      stream->has_origin = true;
    } else if (field == "sec-fetch-site") {
      stream->sec_fetch_site.push_back(std::move(text));
    }
    return 0;
  }

  static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    Http2Session& self = self_of(user_data);
    if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
    Stream* stream = self.find(frame->hd.stream_id);
    if (stream == nullptr) return 0;
    if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) self.on_request_head(*stream);
    if ((frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0) self.on_request_end(*stream);
    return 0;
  }

  static int on_data_chunk_recv(nghttp2_session*, std::uint8_t, std::int32_t stream_id, const std::uint8_t* data,
                                std::size_t size, void* user_data) {
    Http2Session& self = self_of(user_data);
    Stream* stream = self.find(stream_id);
    if (stream == nullptr) return 0;
    if (size != 0) stream->progressed = Clock::now();  // body bytes (padding is not handed over)
    if (!stream->pending) return 0;                    // a body no route reads is dropped
    switch (stream->body.append(view(data, size), kMaxStartBody)) {
      case BodyAppend::added:
        break;
      case BodyAppend::too_large:
        self.fail_body(*stream, body_too_large_cause());
        break;
      case BodyAppend::no_room:
        self.refuse_for_busy();
        break;
    }
    return 0;
  }

  // Once every stream refused for want of body budget has its reply out, the connection ends.
  static int on_frame_send(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    Http2Session& self = self_of(user_data);
    if ((frame->hd.type == NGHTTP2_DATA || frame->hd.type == NGHTTP2_HEADERS) &&
        (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0 && self.busy_replies_.erase(frame->hd.stream_id) != 0 &&
        self.busy_replies_.empty()) {
      nghttp2_session_terminate_session(self.session_.get(), NGHTTP2_NO_ERROR);
    }
    return 0;
  }

  static int on_stream_close(nghttp2_session* session, std::int32_t stream_id, std::uint32_t, void* user_data) {
    Http2Session& self = self_of(user_data);
    self.streams_.erase(stream_id);
    // A refused stream the client reset before its reply went out.
    if (self.busy_replies_.erase(stream_id) != 0 && self.busy_replies_.empty()) {
      nghttp2_session_terminate_session(session, NGHTTP2_NO_ERROR);
    }
    return 0;
  }

  static ssize_t read_reply(nghttp2_session*, std::int32_t, std::uint8_t* out, std::size_t length,
                            std::uint32_t* data_flags, nghttp2_data_source* source, void*) {
    Stream& stream = *static_cast<Stream*>(source->ptr);
    const std::size_t n = std::min(length, stream.reply.size() - stream.reply_sent);
    std::memcpy(out, stream.reply.data() + stream.reply_sent, n);
    stream.reply_sent += n;
    // Asked for only as the client's flow-control window lets the reply go.
    stream.progressed = Clock::now();
    if (stream.reply_sent == stream.reply.size()) {
      *data_flags |= NGHTTP2_DATA_FLAG_EOF;
      stream.replying = false;
    }
    return static_cast<ssize_t>(n);
  }

  // ---- requests

  void on_request_head(Stream& stream) {
    if (stream.headers_too_large) {
      run(stream, Reply{431, std::string()});
      return;
    }
    RequestHead head;
    head.method = stream.method;
    head.target = stream.path;
    if (stream.content_type) head.content_type = *stream.content_type;
    head.has_origin = stream.has_origin;
    head.sec_fetch_site.assign(stream.sec_fetch_site.begin(), stream.sec_fetch_site.end());
    head.hosts.assign(stream.hosts.begin(), stream.hosts.end());
    HeadDecision decision = route_head(head, dispatcher_.expected_sha256());
    if (auto* pending = std::get_if<ReadStartBody>(&decision)) {
      stream.pending = std::move(*pending);
      // A body the budget takes back is refused, with every other body of this connection.
      stream.body = BudgetedBody(bodies_, evict_on_own_thread(weak_from_this(), [](Http2Session& self) {
                                   if (!self.closed_) self.refuse_for_busy();
                                 }));
    } else {
      run(stream, std::move(std::get<Action>(decision)));
    }
  }

  void on_request_end(Stream& stream) {
    stream.request_ended = true;
    if (!stream.pending) return;
    ReadStartBody pending = std::move(*stream.pending);
    stream.pending.reset();
    Action action = route_start_body(pending, std::string_view(stream.body.text()), dispatcher_.expected_sha256());
    stream.body.release();
    run(stream, std::move(action));
  }

  void fail_body(Stream& stream, std::string cause) {
    ReadStartBody pending = std::move(*stream.pending);
    stream.pending.reset();
    stream.body.release();
    run(stream, route_start_body(pending, BodyReadError{std::move(cause)}, dispatcher_.expected_sha256()));
  }

  // The service holds as much body as it may: every body this connection is sending is refused
  // as a read error, giving its share of the budget back at once, and once those replies are out
  // the connection ends with a GOAWAY (not before: clients may take a GOAWAY as the end of
  // everything that follows).
  void refuse_for_busy() {
    for (auto& [id, stream] : streams_) {
      if (!stream->pending) continue;
      busy_replies_.insert(id);
      fail_body(*stream, service_busy_cause());
    }
  }

  void run(Stream& stream, Action action) {
    dispatcher_.run(std::move(action), socket_.get_executor(),
                    [self = shared_from_this(), id = stream.id](Reply reply) { self->respond(id, std::move(reply)); });
  }

  void respond(std::int32_t id, Reply reply) {
    Stream* stream = closed_ ? nullptr : find(id);
    if (stream == nullptr) return;  // the client gave up on it
    stream->reply = std::move(reply.body);
    const std::string status = std::to_string(reply.status);
    const std::string length = std::to_string(stream->reply.size());
    const std::string& date = http_date_now();
    const nghttp2_nv headers[] = {
        header(":status", status),
        header("content-type", kReplyContentType),
        header("content-length", length),
        header("date", date),
    };
    nghttp2_data_provider body{};
    body.source.ptr = stream;
    body.read_callback = &read_reply;
    const bool head_only = stream->method == "HEAD";
    stream->replying = !head_only;
    stream->progressed = Clock::now();
    time_streams();
    nghttp2_submit_response(session_.get(), id, headers, std::size(headers), head_only ? nullptr : &body);
    if (!receiving_) flush();
  }

  // ---- transport

  bool receive(const std::uint8_t* data, std::size_t size) {
    receiving_ = true;
    const auto consumed = nghttp2_session_mem_recv(session_.get(), data, size);
    receiving_ = false;
    if (consumed < 0) failed_ = true;  // what nghttp2 queued (a GOAWAY) still goes out
    return consumed >= 0;
  }

  // Reads only while nothing is being written: a client that sends requests but does not take
  // its replies would otherwise have us queue replies and refusals for it without end.
  void read() {
    if (reading_ || writing_ || failed_ || closed_ || nghttp2_session_want_read(session_.get()) == 0) return;
    reading_ = true;
    // Streams are timed each on its own (time_streams()): frames that carry nothing a stream
    // awaits (PING, SETTINGS, WINDOW_UPDATE) do not keep it open. With no stream the connection
    // is idle, kept without a time limit and among the first closed when connections run short.
    idle_ = streams_.empty();
    slot_.set_idle(idle_);
    socket_.async_read_some(net::buffer(input_), [self = shared_from_this()](boost::system::error_code ec,
                                                                             std::size_t n) { self->on_read(ec, n); });
  }

  void on_read(boost::system::error_code ec, std::size_t n) {
    reading_ = false;
    idle_ = false;
    slot_.set_idle(false);
    if (ec || closed_) {
      close();
      return;
    }
    receive(input_.data(), n);
    flush();
    read();  // not after a failed receive: failed_ is set
  }

  void flush() {
    if (writing_ || closed_) return;
    output_.clear();
    while (output_.size() < kHttp2OutputChunk) {
      const std::uint8_t* data = nullptr;
      const auto n = nghttp2_session_mem_send(session_.get(), &data);
      if (n < 0) {
        close();
        return;
      }
      if (n == 0) break;
      output_.insert(output_.end(), data, data + n);
    }
    if (output_.empty()) {
      if (failed_ ||
          (nghttp2_session_want_read(session_.get()) == 0 && nghttp2_session_want_write(session_.get()) == 0)) {
        close();
      }
      return;
    }
    writing_ = true;
    // Most output fits the socket's buffer at once; what does not waits for the client to take
    // it, timed from the last bytes it took, and meanwhile the connection is among those closed
    // first when connections run short.
    boost::system::error_code ec;
    const std::size_t sent = socket_.write_some(net::buffer(output_), ec);
    if (ec && ec != net::error::would_block) {
      writing_ = false;
      close();
      return;
    }
    if (sent == output_.size()) {
      writing_ = false;
      flush();
      read();
      return;
    }
    write_blocked_ = true;
    slot_.set_idle(true);
    write_progressed_ = Clock::now();
    time_streams();
    write_rest(sent);
  }

  void write_rest(std::size_t sent) {
    socket_.async_write_some(net::buffer(output_.data() + sent, output_.size() - sent),
                             [self = shared_from_this(), sent](boost::system::error_code ec, std::size_t n) {
                               if (ec) {
                                 self->writing_ = false;
                                 self->close();
                                 return;
                               }
                               self->write_progressed_ = Clock::now();
                               if (sent + n < self->output_.size()) {
                                 self->write_rest(sent + n);
                                 return;
                               }
                               self->writing_ = false;
                               self->write_blocked_ = false;
                               self->slot_.set_idle(self->reading_ && self->idle_);
                               self->flush();
                               self->read();
                             });
  }

  // Resets every stream that has awaited progress for the stall time; the connection's other
  // streams go on. Output the client has taken nothing of for as long ends the connection. One
  // timer for all, due when what progressed longest ago is; made when first needed.
  void time_streams() {
    if (closed_ || timing_) return;
    Clock::time_point due = write_blocked_ ? write_progressed_ + kStallTimeout : Clock::time_point::max();
    for (const auto& [id, stream] : streams_) {
      if (awaited(*stream)) due = std::min(due, stream->progressed + kStallTimeout);
    }
    if (due == Clock::time_point::max()) return;
    if (!stall_) stall_ = std::make_unique<Timer>(socket_.get_executor());
    timing_ = true;
    stall_->expires_at(due);
    stall_->async_wait([self = shared_from_this()](boost::system::error_code ec) {
      self->timing_ = false;
      if (ec || self->closed_) return;
      self->reset_stalled();
    });
  }

  void reset_stalled() {
    const Clock::time_point now = Clock::now();
    if (write_blocked_ && write_progressed_ + kStallTimeout <= now) {
      abandon();
      return;
    }
    bool reset = false;
    for (auto& [id, stream] : streams_) {
      if (!awaited(*stream) || stream->progressed + kStallTimeout > now) continue;
      stream->pending.reset();
      stream->body.release();
      stream->request_ended = true;  // not awaited any more; the stream closes as the reset goes out
      stream->replying = false;
      nghttp2_submit_rst_stream(session_.get(), NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
      reset = true;
    }
    if (reset) flush();
    time_streams();
  }

  // The first of close() and abandon() ends the session: nothing more is timed, and nothing more
  // is read into a body (the budget's shares go back now, not after a linger). False if ended.
  bool end() {
    if (closed_) return false;
    closed_ = true;
    if (stall_) stall_->cancel();
    for (auto& [id, stream] : streams_) stream->body.release();
    return true;
  }

  // Our side ends first; what the client still sends is then read and dropped for a while, so
  // that the close does not reset away the last frames (the refusals and GOAWAY of a busy
  // connection) before the client has read them. With a read of ours still pending, at once.
  void close() {
    if (!end()) return;
    if (reading_) {
      boost::system::error_code ec;
      socket_.shutdown(tcp::socket::shutdown_both, ec);
      socket_.close(ec);
      return;
    }
    linger_then_close(std::move(socket_), std::move(slot_));
  }

  Socket socket_;
  beast::flat_buffer buffer_;
  Dispatcher& dispatcher_;
  BodyBudget& bodies_;
  ConnectionSlot slot_;
  std::map<std::int32_t, std::unique_ptr<Stream>> streams_;
  std::set<std::int32_t> busy_replies_;  // streams refused for want of body budget, reply not yet out
  // Declared after the streams it points into, so it goes first.
  std::unique_ptr<nghttp2_session, NghttpSessionDeleter> session_;
  std::array<std::uint8_t, kHttp2ReadSize> input_{};
  std::vector<std::uint8_t> output_;
  bool receiving_ = false;
  bool reading_ = false;
  bool writing_ = false;
  bool failed_ = false;
  bool closed_ = false;
  bool idle_ = false;                     // no stream open, waiting for the client
  bool write_blocked_ = false;            // output waits for the client to take it
  Clock::time_point write_progressed_{};  // when the client last took some of it
  // Streams awaiting progress, and output the client is slow to take, must advance within the
  // stall time; a connection with neither holds no timer.
  std::unique_ptr<Timer> stall_;
  bool timing_ = false;  // stall_ waits for what is due next
};

}  // namespace

void serve_http2(Socket socket, beast::flat_buffer buffer, const Services& services, ConnectionSlot slot) {
  std::make_shared<Http2Session>(std::move(socket), std::move(buffer), services, std::move(slot))->run();
}

}  // namespace hub::server
