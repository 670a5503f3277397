#include "connection_harness.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "check.h"
#include "service/hub/launch.h"
#include "service/hub/limits.h"
#include "service/hub/os_process.h"
#include "service/hub/routes.h"
#include "service/hub/server/connection.h"
#include "service/hub/server/dispatcher.h"

namespace fuzz {
namespace {

namespace net = boost::asio;

class FakeFile : public hub::HeldFile {};

class FakeChild : public hub::ChildProcess {
 public:
  void terminate_and_wait() override {}
};

class FakeSystem : public hub::ProcessSystem {
 public:
  hub::FileDigest file_sha256(const std::string& path) override {
    if (path == "unreadable") return {};
    return {std::string(path == "right" ? kExpectedDigest : kOtherDigest), std::make_unique<FakeFile>()};
  }
  hub::SpawnResult spawn_child_process(const std::string&, const std::string& arg) override {
    if (arg == "fail") return hub::SpawnFailure{std::string(kSpawnFailureText)};
    return std::make_unique<FakeChild>();
  }
};

// Everything lives for the whole run: one context whose thread (the fuzzer's) also runs the
// blocking handlers, so every input is served the same way each time.
struct Server {
  net::io_context io{1};
  FakeSystem system;
  hub::ChildSlot slot;
  hub::server::Dispatcher dispatcher{system, slot, kExpectedDigest, io.get_executor()};
  hub::server::BodyBudget bodies{hub::kBodyBudgetBytes};
  hub::server::Services services{dispatcher, bodies};
};

Server& server() {
  static Server* instance = new Server;  // never destroyed: no order problems at exit
  return *instance;
}

// Runs what is ready until nothing is: the server then waits for the client (or for a timer,
// which only a lingering close sets and nothing here waits for).
void settle(net::io_context& io) {
  for (;;) {
    io.restart();
    if (io.poll() == 0) return;
  }
}

class Client {
 public:
  Client(net::io_context& io, int fd) : socket_(io) { socket_.assign(net::local::stream_protocol(), fd); }

  void start(std::string_view input) {
    read();
    net::async_write(socket_, net::buffer(input.data(), input.size()),
                     [this](const boost::system::error_code&, std::size_t) { write_done_ = true; });
  }
  void finish_sending() {
    boost::system::error_code ignored;
    socket_.shutdown(net::socket_base::shutdown_send, ignored);
  }
  void close() {
    boost::system::error_code ignored;
    socket_.close(ignored);
  }

  bool write_done() const { return write_done_; }
  bool saw_end() const { return saw_end_; }
  std::string& received() { return received_; }

 private:
  void read() {
    socket_.async_read_some(net::buffer(buffer_), [this](const boost::system::error_code& ec, std::size_t n) {
      received_.append(buffer_.data(), n);
      if (ec) {
        saw_end_ = true;
        return;
      }
      read();
    });
  }

  net::local::stream_protocol::socket socket_;
  std::array<char, 16 * 1024> buffer_{};
  std::string received_;
  bool write_done_ = false;
  bool saw_end_ = false;
};

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// "<text> at line L column C" with decimal L and C.
bool has_position_suffix(std::string_view message) {
  const std::size_t at = message.rfind(" at line ");
  if (at == std::string_view::npos || at == 0) return false;
  const std::string_view where = message.substr(at + 9);
  const std::size_t column = where.find(" column ");
  auto number = [](std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
  };
  return column != std::string_view::npos && number(where.substr(0, column)) && number(where.substr(column + 8));
}

}  // namespace

std::string exchange(std::string_view input) {
  Server& s = server();
  int fds[2];
  FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0, "socketpair");
  // The server code takes a TCP socket; over a socket pair it only reads, writes, shuts down
  // and closes, which work alike.
  hub::server::Socket server_socket(s.io);
  server_socket.assign(net::ip::tcp::v4(), fds[0]);
  const int server_fd = fds[0];
  Client client(s.io, fds[1]);

  hub::server::serve_connection(std::move(server_socket), s.services);
  client.start(input);
  settle(s.io);
  client.finish_sending();
  settle(s.io);
  // Whatever it was doing, a server whose client has finished sending answers what it still
  // owes and then ends the connection on its side.
  FUZZ_CHECK(client.saw_end(), "the server still holds the connection after the client finished sending");
  client.close();
  settle(s.io);
  FUZZ_CHECK(::fcntl(server_fd, F_GETFD) == -1, "the server's socket is still open after both sides finished");
  FUZZ_CHECK(s.bodies.in_use() == 0, "request bodies are still charged to the budget after the connection ended");
  // FUZZ_SHOW=1 prints what the server answered, for looking into an input by hand.
  if (static const bool show = std::getenv("FUZZ_SHOW") != nullptr; show) {
    std::fprintf(stderr, "---- server wrote %zu bytes:\n", client.received().size());
    std::fwrite(client.received().data(), 1, client.received().size(), stderr);
    std::fprintf(stderr, "\n----\n");
  }
  return std::move(client.received());
}

void check_reply(unsigned status, std::string_view body, std::string_view context) {
  std::string detail =
      "status " + std::to_string(status) + ", body \"" + std::string(body) + "\"; " + std::string(context);
  switch (status) {
    case 200:
      FUZZ_CHECK(body == kExpectedDigest || body.empty() || body == kSpawnFailureText ||
                     body == hub::refusal_message(kOtherDigest, kExpectedDigest) ||
                     body == hub::refusal_message("", kExpectedDigest),
                 detail);
      return;
    case 400:
      if (body.empty()) return;  // a request that could not be parsed
      if (body == hub::kTransferCodingText || body == hub::kMissingHostText) return;  // HTTP/1 framing, Host
      if (starts_with(body, hub::kBodyReadErrorPrefix)) {
        FUZZ_CHECK(body.size() > hub::kBodyReadErrorPrefix.size(), detail);
        return;
      }
      FUZZ_CHECK(starts_with(body, hub::kBodyDecodeErrorPrefix) &&
                     has_position_suffix(body.substr(hub::kBodyDecodeErrorPrefix.size())),
                 detail);
      return;
    case 403:
      FUZZ_CHECK(body == hub::kCrossOriginText || body == hub::kForeignHostText, detail);
      return;
    case 405:
      FUZZ_CHECK(body == hub::kMethodNotAllowedText, detail);
      return;
    case 415:
      FUZZ_CHECK(body == hub::kUnsupportedMediaTypeText, detail);
      return;
    case 431:
      FUZZ_CHECK(body.empty(), detail);
      return;
    default:
      FUZZ_CHECK(false, detail);
  }
}

bool is_head_reply_length(unsigned status, std::size_t length) {
  if (status == 405) return length == hub::kMethodNotAllowedText.size();
  if (status == 403) return length == hub::kCrossOriginText.size() || length == hub::kForeignHostText.size();
  if (status == 400) return length == hub::kTransferCodingText.size() || length == hub::kMissingHostText.size();
  return false;
}

}  // namespace fuzz
