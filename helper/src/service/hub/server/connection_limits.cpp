#include "service/hub/server/connection_limits.h"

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
  {
    std::lock_guard<std::mutex> lock(tracker_->mutex_);
    if (entry_->idle) tracker_->idle_.erase(entry_->position);
    --tracker_->count_;
  }
  tracker_ = nullptr;
  entry_.reset();
}

void ConnectionSlot::set_idle(bool idle) {
  if (tracker_ == nullptr) return;
  std::lock_guard<std::mutex> lock(tracker_->mutex_);
  if (entry_->idle == idle) return;
  entry_->idle = idle;
  if (idle) {
    entry_->position = tracker_->idle_.insert(tracker_->idle_.end(), entry_.get());
  } else {
    tracker_->idle_.erase(entry_->position);
  }
}

void ConnectionSlot::on_evict(Evict evict) {
  if (tracker_ == nullptr) return;
  std::lock_guard<std::mutex> lock(tracker_->mutex_);
  entry_->evict = std::move(evict);
}

ConnectionSlot ConnectionTracker::admit() {
  bool over = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    over = ++count_ > limit_;
  }
  if (over) evict_idle_longest();
  return ConnectionSlot(*this, std::make_unique<ConnectionSlot::Entry>());
}

bool ConnectionTracker::evict_idle_longest() {
  ConnectionSlot::Evict evict;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (idle_.empty()) return false;
    ConnectionSlot::Entry* entry = idle_.front();
    idle_.pop_front();
    // Off the list, so it is not chosen twice; should it get busy before it closes, it stays
    // and goes back on the list when idle again.
    entry->idle = false;
    evict = entry->evict;
  }
  if (evict) evict();
  return true;
}

std::size_t ConnectionTracker::count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return count_;
}

}  // namespace hub::server
