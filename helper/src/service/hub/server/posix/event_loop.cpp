#include "service/hub/server/posix/event_loop.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "service/hub/server/first_bytes.h"
#include "service/hub/server/http1_exchange.h"
#include "service/hub/server/http2_session.h"
#include "service/hub/server/listener.h"

namespace hub::server {

namespace {

namespace net = boost::asio;
using Clock = std::chrono::steady_clock;
using Next = Http1Exchange::Next;

boost::system::error_code last_error() { return {errno, boost::system::system_category()}; }

// Owns a descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

constexpr int kEventsPerWait = 128;
// After a burst of at least this many connections on one loop has mostly ended, the memory
// their sessions used is given back to the system (see Loop::closed()).
constexpr std::size_t kTrimAfterPeak = 256;

// A deadline in a list of deadlines of one duration, kept in order by appending each new one.
struct DeadlineLink {
  DeadlineLink* prev = nullptr;
  DeadlineLink* next = nullptr;
  Clock::time_point due{};
  bool armed = false;
};

class DeadlineList {
 public:
  explicit DeadlineList(Clock::duration after) : after_(after) {}

  void arm(DeadlineLink& link, Clock::time_point now) {
    disarm(link);
    link.due = now + after_;
    link.armed = true;
    link.prev = last_;
    link.next = nullptr;
    (last_ ? last_->next : first_) = &link;
    last_ = &link;
  }

  void disarm(DeadlineLink& link) {
    if (!link.armed) return;
    (link.prev ? link.prev->next : first_) = link.next;
    (link.next ? link.next->prev : last_) = link.prev;
    link.prev = link.next = nullptr;
    link.armed = false;
  }

  DeadlineLink* first() const { return first_; }

 private:
  Clock::duration after_;
  DeadlineLink* first_ = nullptr;
  DeadlineLink* last_ = nullptr;
};

enum class Phase : std::uint8_t {
  Sniffing,   // until the first bytes tell HTTP/1 from the HTTP/2 preface
  Http1,      // the exchange drives it
  Lingering,  // our side has ended; what the client still sends is dropped
};

// Its deadline (the stall time while a request is read, the linger time after) is its base, so
// that an expired deadline leads back to its connection.
struct Connection : DeadlineLink {
  Connection(int descriptor, std::uint32_t tag) : fd(descriptor), serial(tag) {}

  const int fd;
  const std::uint32_t serial;  // tells this connection from an earlier one on the same descriptor
  Phase phase = Phase::Sniffing;
  Next waiting = Next::Read;  // what an HTTP/1 connection waits for: Read, Write, or Run (a route)
  bool readable = false;      // the system said bytes are there, and no read has found it empty since
  bool ended = false;         // the client has ended its side: reads go on until they return the end
  bool watching_output = false;
  bool marked_idle = false;
  std::uint32_t sent = 0;  // of the exchange's output
  std::uint32_t linger_left = 0;
  ConnectionSlot slot;
  std::unique_ptr<std::string> first_bytes;  // a piece of the HTTP/2 preface, while undecided
  std::optional<Http1Exchange> exchange;
};

// Which connection holds each descriptor, for all loops: a descriptor number is the process's
// own, so each entry is written by the loop that owns the descriptor. Events and posted tasks
// name a connection by descriptor and serial; a serial that no longer matches is a connection
// that has ended (a descriptor a child inherited for a moment can still report events of a
// connection closed meanwhile). Sized to the open-file limit.
class DescriptorTable {
 public:
  DescriptorTable() {
    rlimit limit{};
    std::size_t size = 1 << 16;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
      size = std::max<std::size_t>(size, static_cast<std::size_t>(limit.rlim_cur));
    }
    // calloc: fresh zero pages, which take memory only once a descriptor that high is used.
    entries_.reset(static_cast<Entry*>(std::calloc(size, sizeof(Entry))));
    size_ = entries_ ? size : 0;
  }

  bool fits(int fd) const { return fd >= 0 && static_cast<std::size_t>(fd) < size_; }

  void set(Connection& connection) {
    Entry& entry = entries_[connection.fd];
    entry.connection = &connection;
    std::atomic_ref(entry.serial).store(connection.serial, std::memory_order_release);
  }

  void clear(const Connection& connection) {
    Entry& entry = entries_[connection.fd];
    std::atomic_ref(entry.serial).store(0, std::memory_order_release);
    entry.connection = nullptr;
  }

  // Only the loop that issued `serial` may call this with it.
  Connection* find(int fd, std::uint32_t serial) const {
    if (serial == 0 || !fits(fd)) return nullptr;
    Entry& entry = entries_[fd];
    return std::atomic_ref(entry.serial).load(std::memory_order_acquire) == serial ? entry.connection : nullptr;
  }

 private:
  struct Entry {
    alignas(std::atomic_ref<std::uint32_t>::required_alignment) std::uint32_t serial;  // 0: none
    Connection* connection;
  };
  struct Free {
    void operator()(Entry* entries) const { std::free(entries); }
  };
  std::size_t size_ = 0;
  std::unique_ptr<Entry[], Free> entries_;
};

DescriptorTable& descriptor_table() {
  static DescriptorTable table;
  return table;
}

std::uint32_t next_serial() {
  static std::atomic<std::uint32_t> last{0};
  std::uint32_t serial = 0;
  while (serial == 0) serial = last.fetch_add(1, std::memory_order_relaxed) + 1;
  return serial;
}

std::uint64_t tag(int fd, std::uint32_t serial) {
  return static_cast<std::uint32_t>(fd) | (static_cast<std::uint64_t>(serial) << 32);
}

bool is_out_of_room(int error) { return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM; }

// Failures of one connection attempt that say nothing about the listener.
bool is_connection_error(int error) {
  return error == ECONNABORTED || error == ECONNREFUSED || error == ECONNRESET || error == EPROTO ||
         error == EPERM || error == EINTR || error == EAGAIN || error == EWOULDBLOCK;
}

sockaddr_in listen_address() {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(kListenPort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

bool set_flag(int fd, int level, int option) {
  const int on = 1;
  return ::setsockopt(fd, level, option, &on, sizeof on) == 0;
}

// The listening socket on 127.0.0.1:47890, with TCP_NODELAY for the accepted sockets to inherit.
std::variant<Fd, boost::system::error_code> open_listener() {
  Fd socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket) return last_error();
  // As every POSIX server does, so that connections of an earlier run still in TIME_WAIT do
  // not keep the port; a live listener still makes bind fail.
  if (!set_flag(socket.get(), SOL_SOCKET, SO_REUSEADDR)) return last_error();
  if (!set_flag(socket.get(), IPPROTO_TCP, TCP_NODELAY)) return last_error();
  const sockaddr_in address = listen_address();
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return last_error();
  if (::listen(socket.get(), kListenBacklog) != 0) return last_error();
  return socket;
}

}  // namespace

// What the loops share to keep their connections even: a new connection wakes the first loop
// that is waiting, in a fixed order, so a loop quick to get back to waiting would otherwise take
// nearly every connection of a burst, and serve their requests alone later. So a loop with
// clearly more than its share stops watching the listener and hands the watch to the loop with
// the fewest connections; a loop back near its share watches again. Each switch is a system
// call, and the margins keep them rare.
struct LoopBalance {
  std::mutex mutex;  // switches the watches
  std::vector<EventLoop*> loops;
  std::atomic<std::size_t> connections{0};  // of all loops

  std::size_t share() const { return connections.load(std::memory_order_relaxed) / loops.size(); }
  static std::size_t too_many(std::size_t share) { return share + 2 + share / 4; }
  static std::size_t near(std::size_t share) { return share + 1 + share / 8; }
};

class EventLoop {
 public:
  EventLoop(int listener, std::size_t index, LoopBalance& balance, Dispatcher& dispatcher, ConnectionTracker& tracker,
            WorkerPool& http2)
      : listener_(listener), index_(index), balance_(balance), dispatcher_(dispatcher), tracker_(tracker), http2_(http2) {}
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  boost::system::error_code init() {
    epoll_ = Fd(::epoll_create1(EPOLL_CLOEXEC));
    if (!epoll_) return last_error();
    wake_ = Fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!wake_) return last_error();
    if (!watch_listener()) return last_error();
    accepting_.store(true, std::memory_order_relaxed);
    if (!watch(wake_.get(), EPOLLIN, tag(wake_.get(), 0))) return last_error();
    return {};
  }

  void start() {
    thread_ = std::thread([this] { run(); });
  }

  // Runs `task` on this loop's thread; from any thread.
  void post(std::function<void()> task) {
    bool first = false;
    {
      std::lock_guard<std::mutex> lock(posted_mutex_);
      first = posted_.empty();
      posted_.push_back(std::move(task));
    }
    if (first) {
      const std::uint64_t one = 1;
      [[maybe_unused]] const auto written = ::write(wake_.get(), &one, sizeof one);
    }
  }

 private:
  [[noreturn]] void run() {
    epoll_event events[kEventsPerWait];
    for (;;) {
      const int count = ::epoll_wait(epoll_.get(), events, kEventsPerWait, wait_time());
      if (count < 0 && errno != EINTR) std::abort();  // only a broken epoll descriptor fails here
      for (int i = 0; i < count; ++i) on_event(events[i]);
      if (stalls_.first() || lingers_.first() || accept_resumes_) expire(Clock::now());
    }
  }

  // Every loop waits on the one listener; a new connection wakes one loop that is waiting, as
  // EPOLLEXCLUSIVE asks, so connections go to loops that have time for them.
  bool watch_listener() { return watch(listener_, EPOLLIN | EPOLLEXCLUSIVE, tag(listener_, 0)); }

  bool watch(int fd, std::uint32_t events, std::uint64_t data, int operation = EPOLL_CTL_ADD) {
    epoll_event event{};
    event.events = events;
    event.data.u64 = data;
    return ::epoll_ctl(epoll_.get(), operation, fd, &event) == 0;
  }

  void on_event(const epoll_event& event) {
    const int fd = static_cast<int>(event.data.u64 & 0xffffffffu);
    const auto serial = static_cast<std::uint32_t>(event.data.u64 >> 32);
    if (serial == 0) {
      if (fd == listener_) {
        accept();
      } else {
        run_posted();
      }
      return;
    }
    Connection* connection = descriptor_table().find(fd, serial);
    if (!connection) return;
    Connection& c = *connection;
    if (event.events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) c.readable = true;
    // Reported once, with the last bytes: a read that takes those bytes must not wait for more.
    if (event.events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) c.ended = true;
    const bool writable = event.events & (EPOLLOUT | EPOLLHUP | EPOLLERR);
    switch (c.phase) {
      case Phase::Sniffing:
        if (c.readable) sniff(c);
        return;
      case Phase::Lingering:
        if (c.readable) linger(c);
        return;
      case Phase::Http1:
        if (c.waiting == Next::Read && c.readable) {
          step(c, Next::Read);
        } else if (c.waiting == Next::Write && writable) {
          step(c, Next::Write);
        }
        return;
    }
  }

  // One connection per readiness report: the listener stays ready while more wait, and each new
  // connection wakes a loop of its own.
  void accept() {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      const int error = errno;
      if (is_connection_error(error)) return;
      // Out of descriptors or the like: the tracker closes the connection idle longest (posted
      // to the loop that owns it), and accepting resumes once that has had a moment to run.
      const bool evicted = is_out_of_room(error) && tracker_.evict_idle_longest();
      pause_accepting(accept_retry_delay(evicted));
      return;
    }
    if (!descriptor_table().fits(fd)) {
      ::close(fd);
      return;
    }
    auto* c = new Connection(fd, next_serial());
    if (!watch(fd, EPOLLIN | EPOLLRDHUP | EPOLLET, tag(fd, c->serial))) {
      ::close(fd);
      delete c;
      return;
    }
    descriptor_table().set(*c);
    // Only a connection waiting for its next request (or its first) is closed for another.
    c->slot = tracker_.admit([this, fd, serial = c->serial] {
      post([this, fd, serial] {
        Connection* evicted = descriptor_table().find(fd, serial);
        if (evicted && is_idle(*evicted)) close(*evicted);
      });
    });
    // Until its first bytes, a new connection is as idle as a kept-alive one.
    mark_idle(*c, true);
    const std::size_t live = live_.load(std::memory_order_relaxed) + 1;
    live_.store(live, std::memory_order_relaxed);
    peak_ = std::max(peak_, live);
    balance_.connections.fetch_add(1, std::memory_order_relaxed);
    if (live > LoopBalance::too_many(balance_.share())) hand_over_accepting();
  }

  void pause_accepting(std::chrono::milliseconds delay) {
    std::lock_guard<std::mutex> lock(balance_.mutex);
    paused_ = true;
    set_accepting(false);
    accept_resumes_ = Clock::now() + delay;
  }

  void resume_after_pause() {
    std::lock_guard<std::mutex> lock(balance_.mutex);
    paused_ = false;
    set_accepting(true);
  }

  // Under the balance's mutex. An exclusive watch cannot be modified, only removed and added.
  void set_accepting(bool on) {
    if (accepting_.load(std::memory_order_relaxed) == on) return;
    if (on ? watch_listener() : ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, listener_, nullptr) == 0) {
      accepting_.store(on, std::memory_order_relaxed);
    }
  }

  // This loop has clearly more than its share: the loop with the fewest connections watches
  // the listener instead (if it is near its share, or else no loop would), and this one stops.
  void hand_over_accepting() {
    std::lock_guard<std::mutex> lock(balance_.mutex);
    if (!accepting_.load(std::memory_order_relaxed)) return;
    EventLoop* fewest = nullptr;
    std::size_t watching = 0;
    for (EventLoop* loop : balance_.loops) {
      if (loop->accepting_.load(std::memory_order_relaxed)) {
        ++watching;
      } else if (!loop->paused_ && (!fewest || loop->live() < fewest->live())) {
        fewest = loop;
      }
    }
    if (fewest && (fewest->live() <= LoopBalance::near(balance_.share()) || watching == 1)) {
      fewest->set_accepting(true);
      ++watching;
    }
    if (watching > 1) set_accepting(false);
  }

  // A loop back near its share watches the listener again.
  void rejoin_accepting() {
    if (accepting_.load(std::memory_order_relaxed) || live() > LoopBalance::near(balance_.share())) return;
    std::lock_guard<std::mutex> lock(balance_.mutex);
    if (!paused_) set_accepting(true);
  }

  std::size_t live() const { return live_.load(std::memory_order_relaxed); }

  static bool is_idle(const Connection& c) {
    switch (c.phase) {
      case Phase::Sniffing:
        return !c.first_bytes;
      case Phase::Http1:
        return c.exchange->idle();
      case Phase::Lingering:
        return false;
    }
    return false;
  }

  void mark_idle(Connection& c, bool idle) {
    if (c.marked_idle == idle) return;
    c.marked_idle = idle;
    c.slot.set_idle(idle);
  }

  // The first bytes: HTTP/1 goes to an exchange here, HTTP/2 to the runtime.
  void sniff(Connection& c) {
    for (;;) {
      const ssize_t n = ::recv(c.fd, scratch_, kFirstReadSize, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        c.readable = false;
        return;
      }
      if (n <= 0) {
        close(c);  // closed before saying anything useful
        return;
      }
      const bool drained = static_cast<std::size_t>(n) < kFirstReadSize;
      c.readable = !drained || c.ended;
      mark_idle(c, false);
      std::string_view seen(scratch_, static_cast<std::size_t>(n));
      if (c.first_bytes) seen = c.first_bytes->append(seen);
      switch (classify_first_bytes(seen)) {
        case FirstBytes::Http1: {
          boost::beast::flat_buffer buffer = buffered(seen);
          c.first_bytes.reset();
          stalls_.disarm(c);
          c.phase = Phase::Http1;
          c.exchange.emplace(dispatcher_.expected_sha256(), std::move(buffer), drained);
          step(c, c.exchange->start());
          return;
        }
        case FirstBytes::Http2:
          hand_over(c, buffered(seen));
          return;
        case FirstBytes::Undecided:
          if (!c.first_bytes) c.first_bytes = std::make_unique<std::string>(seen);
          // Once some bytes are in, the rest of the preface or request head must follow.
          if (!c.armed) stalls_.arm(c, Clock::now());
          if (!c.readable) return;
          break;
      }
    }
  }

  static boost::beast::flat_buffer buffered(std::string_view bytes) {
    boost::beast::flat_buffer buffer;
    const auto space = buffer.prepare(bytes.size());
    std::memcpy(space.data(), bytes.data(), bytes.size());
    buffer.commit(bytes.size());
    return buffer;
  }

  // HTTP/2 is served by the runtime's workers, on the same socket. There are more workers than
  // loops: each loop hands its connections in turn to its own share of them.
  void hand_over(Connection& c, boost::beast::flat_buffer buffer) {
    const int fd = c.fd;
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
    ConnectionSlot slot = std::move(c.slot);
    forget(c);
    const std::size_t worker = index_ + balance_.loops.size() * http2_turn_++;
    if (worker + balance_.loops.size() >= http2_.size()) http2_turn_ = 0;
    net::io_context& context = http2_.context(worker % http2_.size());
    net::ip::tcp::socket socket(context);
    boost::system::error_code ec;
    socket.assign(net::ip::tcp::v4(), fd, ec);
    if (ec) {
      ::close(fd);
      return;
    }
    net::post(context, [socket = std::move(socket), buffer = std::move(buffer), slot = std::move(slot),
                        &dispatcher = dispatcher_]() mutable {
      serve_http2(boost::beast::tcp_stream(std::move(socket)), std::move(buffer), dispatcher, std::move(slot));
    });
  }

  // Does what the exchange asks until it has to wait for the client or for a route.
  void step(Connection& c, Next next) {
    Http1Exchange& exchange = *c.exchange;
    for (;;) {
      if (next != Next::Read) stalls_.disarm(c);
      c.waiting = next;
      switch (next) {
        case Next::Read: {
          switch (exchange.deadline()) {
            case Http1Exchange::Deadline::None:
              stalls_.disarm(c);
              break;
            case Http1Exchange::Deadline::Begun:
              if (!c.armed) stalls_.arm(c, Clock::now());
              break;
            case Http1Exchange::Deadline::Progress:
              stalls_.arm(c, Clock::now());
              break;
          }
          if (exchange.idle()) mark_idle(c, true);
          // Not read again until the system says bytes are there: a read that would find
          // nothing is a system call for nothing.
          if (!c.readable) return;
          const auto space = exchange.read_space();
          const ssize_t n = ::recv(c.fd, space.data(), space.size(), 0);
          if (n > 0) {
            c.readable = static_cast<std::size_t>(n) == space.size() || c.ended;
            mark_idle(c, false);
            next = exchange.received(static_cast<std::size_t>(n));
            continue;
          }
          if (n == 0) {
            mark_idle(c, false);
            next = exchange.received_end();
            continue;
          }
          if (errno == EINTR) continue;
          if (errno == EAGAIN || errno == EWOULDBLOCK) {
            c.readable = false;
            return;
          }
          close(c);  // reset
          return;
        }
        case Next::Run: {
          Action action = exchange.take_action();
          if (auto* reply = std::get_if<Reply>(&action)) {
            next = exchange.replied(std::move(*reply));
            continue;
          }
          // Blocking work runs off this thread; its reply comes back through post().
          dispatcher_.run(
              std::move(action), [this](std::function<void()> task) { post(std::move(task)); },
              [this, fd = c.fd, serial = c.serial](Reply reply) {
                if (Connection* back = descriptor_table().find(fd, serial)) {
                  step(*back, back->exchange->replied(std::move(reply)));
                }
              });
          return;
        }
        case Next::Write: {
          const std::string_view out = exchange.output();
          while (c.sent < out.size()) {
            const ssize_t n = ::send(c.fd, out.data() + c.sent, out.size() - c.sent, MSG_NOSIGNAL);
            if (n >= 0) {
              c.sent += static_cast<std::uint32_t>(n);
            } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
              watch_output(c);
              return;
            } else if (errno != EINTR) {
              close(c);
              return;
            }
          }
          c.sent = 0;
          next = exchange.written();
          continue;
        }
        case Next::Close:
          close(c);
          return;
        case Next::Linger:
          start_linger(c);
          return;
      }
    }
  }

  // A reply that did not fit the send buffer goes on when the system says there is room.
  void watch_output(Connection& c) {
    if (c.watching_output) return;
    c.watching_output = true;
    watch(c.fd, EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET, tag(c.fd, c.serial), EPOLL_CTL_MOD);
  }

  void start_linger(Connection& c) {
    if (::shutdown(c.fd, SHUT_WR) != 0) {
      close(c);
      return;
    }
    c.phase = Phase::Lingering;
    c.exchange.reset();
    c.linger_left = static_cast<std::uint32_t>(kLingerBytes);
    lingers_.arm(c, Clock::now());
    linger(c);
  }

  void linger(Connection& c) {
    while (c.readable) {
      const ssize_t n = ::recv(c.fd, scratch_, kLingerReadSize, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        c.readable = false;
        return;
      }
      if (n <= 0 || static_cast<std::uint32_t>(n) >= c.linger_left) {
        close(c);
        return;
      }
      c.linger_left -= static_cast<std::uint32_t>(n);
      c.readable = static_cast<std::size_t>(n) == kLingerReadSize || c.ended;
    }
  }

  // Ends the connection: its descriptor leaves the epoll set as it closes.
  void close(Connection& c) {
    const int fd = c.fd;
    forget(c);
    ::close(fd);
  }

  void forget(Connection& c) {
    (c.phase == Phase::Lingering ? lingers_ : stalls_).disarm(c);
    descriptor_table().clear(c);
    delete &c;
    live_.store(live() - 1, std::memory_order_relaxed);
    balance_.connections.fetch_sub(1, std::memory_order_relaxed);
    rejoin_accepting();
    give_back_memory();
  }

  // Once a burst of connections has mostly ended, the allocator is asked to return its free
  // pages: it keeps what a burst freed for reuse otherwise, and a flood of connections would
  // leave the service tens of MB larger for good.
  void give_back_memory() {
    if (peak_ < kTrimAfterPeak || live() > peak_ / 8) return;
    peak_ = live();
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
  }

  void run_posted() {
    std::uint64_t count = 0;
    [[maybe_unused]] const auto got = ::read(wake_.get(), &count, sizeof count);
    std::vector<std::function<void()>> tasks;
    {
      std::lock_guard<std::mutex> lock(posted_mutex_);
      tasks.swap(posted_);
    }
    for (auto& task : tasks) task();
  }

  // How long epoll may wait: until the first deadline, or for ever.
  int wait_time() const {
    std::optional<Clock::time_point> first;
    auto consider = [&first](Clock::time_point due) {
      if (!first || due < *first) first = due;
    };
    if (const DeadlineLink* link = stalls_.first()) consider(link->due);
    if (const DeadlineLink* link = lingers_.first()) consider(link->due);
    if (accept_resumes_) consider(*accept_resumes_);
    if (!first) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*first - Clock::now()).count();
    return static_cast<int>(std::clamp<decltype(left)>(left, 0, 60 * 60 * 1000));
  }

  // A request that stopped advancing, or a lingering connection whose time is up, is closed.
  void expire(Clock::time_point now) {
    for (DeadlineList* list : {&stalls_, &lingers_}) {
      while (DeadlineLink* link = list->first()) {
        if (link->due > now) break;
        close(static_cast<Connection&>(*link));
      }
    }
    if (accept_resumes_ && *accept_resumes_ <= now) {
      accept_resumes_.reset();
      resume_after_pause();
    }
  }

  const int listener_;
  const std::size_t index_;
  LoopBalance& balance_;
  std::atomic<bool> accepting_{false};  // watching the listener; switched under the balance's mutex
  bool paused_ = false;                 // out of descriptors: under the balance's mutex
  Dispatcher& dispatcher_;
  ConnectionTracker& tracker_;
  WorkerPool& http2_;
  Fd epoll_;
  Fd wake_;
  std::thread thread_;
  std::mutex posted_mutex_;
  std::vector<std::function<void()>> posted_;
  DeadlineList stalls_{kStallTimeout};
  DeadlineList lingers_{kLingerTime};
  std::optional<Clock::time_point> accept_resumes_;
  // This loop's connections: written by this loop only, read by the others to balance.
  std::atomic<std::size_t> live_{0};
  std::size_t peak_ = 0;
  std::size_t http2_turn_ = 0;
  char scratch_[std::max(kFirstReadSize, kLingerReadSize)];
};

std::variant<std::unique_ptr<EventLoops>, boost::system::error_code> EventLoops::open(unsigned loops,
                                                                                     Dispatcher& dispatcher,
                                                                                     ConnectionTracker& tracker,
                                                                                     WorkerPool& http2) {
  auto listener = open_listener();
  if (auto* failed = std::get_if<boost::system::error_code>(&listener)) return *failed;
  std::unique_ptr<EventLoops> server(new EventLoops);
  server->balance_ = std::make_unique<LoopBalance>();
  server->listener_ = std::get<Fd>(listener).release();
  for (unsigned i = 0; i < loops; ++i) {
    auto& loop = server->loops_.emplace_back(
        std::make_unique<EventLoop>(server->listener_, i, *server->balance_, dispatcher, tracker, http2));
    if (auto ec = loop->init()) return ec;
    server->balance_->loops.push_back(loop.get());
  }
  descriptor_table();
  return server;
}

EventLoops::~EventLoops() {
  loops_.clear();
  if (listener_ >= 0) ::close(listener_);
}

void EventLoops::run() {
  for (auto& loop : loops_) loop->start();
  for (;;) ::pause();
}

}  // namespace hub::server
