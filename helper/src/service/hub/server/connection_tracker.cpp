#include "service/hub/server/connection_tracker.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace hub::server {

ConnectionSlot::ConnectionSlot(ConnectionTracker& tracker, std::unique_ptr<Entry> entry)
    : tracker_(&tracker), entry_(std::move(entry)) {}

ConnectionSlot::ConnectionSlot(ConnectionSlot&& other) noexcept
    : tracker_(std::exchange(other.tracker_, nullptr)), entry_(std::move(other.entry_)) {}

ConnectionSlot& ConnectionSlot::operator=(ConnectionSlot&& other) noexcept {
  if (this != &other) {
    leave();
    tracker_ = std::exchange(other.tracker_, nullptr);
    entry_ = std::move(other.entry_);
  }
  return *this;
}

ConnectionSlot::~ConnectionSlot() { leave(); }

void ConnectionSlot::leave() {
  if (tracker_ == nullptr) return;
  ConnectionTracker& tracker = *std::exchange(tracker_, nullptr);
  bool burst_ended = false;
  {
    std::lock_guard<std::mutex> lock(tracker.mutex_);
    tracker.unlink(entry_.get());
    --tracker.count_;
    if (tracker.peak_ >= kBurstConnections && tracker.count_ <= tracker.peak_ / 8) {
      tracker.peak_ = tracker.count_;
      burst_ended = true;
    }
  }
  entry_.reset();
  if (burst_ended && tracker.after_burst_) tracker.after_burst_();
}

namespace {

// When a connection became idle: the monotonic clock, strictly increasing on each thread. (A
// counter shared by all workers would be written by every one of them twice per request.)
std::uint64_t idle_moment() {
  thread_local std::uint64_t last = 0;
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  last = std::max<std::uint64_t>(last + 1, std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
  return last;
}

}  // namespace

void ConnectionSlot::set_idle(bool idle) {
  if (tracker_ == nullptr) return;
  entry_->idle_since.store(idle ? idle_moment() : 0, std::memory_order_relaxed);
}

void ConnectionSlot::on_evict(Evict evict) {
  if (tracker_ == nullptr) return;
  std::lock_guard<std::mutex> lock(tracker_->mutex_);
  entry_->evict = std::move(evict);
}

ConnectionSlot ConnectionTracker::admit(ConnectionSlot::Evict evict) {
  bool over = false;
  auto entry = std::make_unique<ConnectionSlot::Entry>();
  entry->evict = std::move(evict);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    link(entry.get());
    over = ++count_ > limit_;
    peak_ = std::max(peak_, count_);
  }
  if (over) evict_idle_longest();
  return ConnectionSlot(*this, std::move(entry));
}

bool ConnectionTracker::evict_idle_longest() {
  ConnectionSlot::Evict evict;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (;;) {
      ConnectionSlot::Entry* longest = nullptr;
      std::uint64_t since = 0;
      for (ConnectionSlot::Entry* entry = first_; entry != nullptr; entry = entry->next) {
        const std::uint64_t candidate = entry->idle_since.load(std::memory_order_relaxed);
        if (candidate != 0 && (longest == nullptr || candidate < since)) {
          longest = entry;
          since = candidate;
        }
      }
      if (longest == nullptr) return false;
      // Marked busy, so it is not chosen twice; should it get busy before it closes, it stays
      // and is a candidate again once idle again. Had it got busy meanwhile, look again.
      if (!longest->idle_since.compare_exchange_strong(since, 0, std::memory_order_relaxed)) continue;
      evict = longest->evict;
      break;
    }
  }
  if (evict) evict();
  return true;
}

void ConnectionTracker::link(ConnectionSlot::Entry* entry) {
  entry->prev = nullptr;
  entry->next = first_;
  if (first_ != nullptr) first_->prev = entry;
  first_ = entry;
}

void ConnectionTracker::unlink(ConnectionSlot::Entry* entry) {
  (entry->prev != nullptr ? entry->prev->next : first_) = entry->next;
  if (entry->next != nullptr) entry->next->prev = entry->prev;
  entry->prev = entry->next = nullptr;
}

std::size_t ConnectionTracker::count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return count_;
}

}  // namespace hub::server
