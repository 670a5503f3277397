#pragma once

// How many connections the service keeps (kMaxConnections in limits.h).
//
// Idle keep-alive connections are kept without a time limit, as clients expect, but they are the
// first to go: when the connection limit is reached, or the system has no descriptor left for a
// new connection, the connection that has been idle longest is closed so that the new client is
// still answered.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "service/hub/limits.h"

namespace hub::server {

class ConnectionTracker;

// One connection's place among those the tracker counts; given back when destroyed. A slot
// that no tracker issued counts nothing (what tests and fuzzers use).
class ConnectionSlot {
 public:
  // Called from the accept thread when the connection is chosen to close: the connection's
  // owner posts its own close to its own thread.
  using Evict = std::function<void()>;

  ConnectionSlot() = default;
  ConnectionSlot(ConnectionSlot&& other) noexcept;
  ConnectionSlot& operator=(ConnectionSlot&& other) noexcept;
  ~ConnectionSlot();

  // An idle connection waits for the first byte of its next request, with nothing outstanding.
  void set_idle(bool idle);
  void on_evict(Evict evict);

 private:
  friend class ConnectionTracker;
  struct Entry {
    // Links of the tracker's list of every connection, in the entry itself, so that a
    // connection costs no list node of its own.
    Entry* prev = nullptr;
    Entry* next = nullptr;
    // When the connection became idle (steady clock, nanoseconds); 0 while busy. Written by the
    // connection's own thread without the tracker's lock (it changes twice per request; a lock
    // shared by every worker would cost each request a futex under load), taken back by an
    // eviction with a compare-and-swap.
    std::atomic<std::uint64_t> idle_since{0};
    Evict evict;
  };
  ConnectionSlot(ConnectionTracker& tracker, std::unique_ptr<Entry> entry);
  void leave();

  ConnectionTracker* tracker_ = nullptr;
  std::unique_ptr<Entry> entry_;
};

class ConnectionTracker {
 public:
  // `after_burst` runs, on the thread that closed the connection, when a burst of at least
  // kBurstConnections connections has mostly ended (to a level of an eighth of its peak).
  explicit ConnectionTracker(std::size_t limit, std::function<void()> after_burst = {})
      : limit_(limit), after_burst_(std::move(after_burst)) {}
  ConnectionTracker(const ConnectionTracker&) = delete;
  ConnectionTracker& operator=(const ConnectionTracker&) = delete;

  // Counts a new connection, which `evict` (or a later on_evict()) closes when asked; past the
  // limit the connection idle longest is asked to close. An eviction looks through every
  // connection, which only happens when connections or descriptors run short.
  ConnectionSlot admit(ConnectionSlot::Evict evict = {});
  // Asks the connection idle longest to close; false when none is idle.
  bool evict_idle_longest();

  std::size_t count() const;
  std::size_t limit() const { return limit_; }

 private:
  friend class ConnectionSlot;
  const std::size_t limit_;
  const std::function<void()> after_burst_;
  mutable std::mutex mutex_;
  std::size_t count_ = 0;
  std::size_t peak_ = 0;  // since the last burst ended
  void link(ConnectionSlot::Entry* entry);
  void unlink(ConnectionSlot::Entry* entry);
  ConnectionSlot::Entry* first_ = nullptr;  // every connection counted
};

}  // namespace hub::server
