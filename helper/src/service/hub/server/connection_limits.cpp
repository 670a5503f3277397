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
    if (entry_->idle) tracker_->unlink_idle(entry_.get());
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
    tracker_->link_idle(entry_.get());
  } else {
    tracker_->unlink_idle(entry_.get());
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
    ConnectionSlot::Entry* entry = idle_first_;
    if (entry == nullptr) return false;
    unlink_idle(entry);
    // Off the list, so it is not chosen twice; should it get busy before it closes, it stays
    // and goes back on the list when idle again.
    entry->idle = false;
    evict = entry->evict;
  }
  if (evict) evict();
  return true;
}

void ConnectionTracker::link_idle(ConnectionSlot::Entry* entry) {
  entry->prev = idle_last_;
  entry->next = nullptr;
  (idle_last_ != nullptr ? idle_last_->next : idle_first_) = entry;
  idle_last_ = entry;
}

void ConnectionTracker::unlink_idle(ConnectionSlot::Entry* entry) {
  (entry->prev != nullptr ? entry->prev->next : idle_first_) = entry->next;
  (entry->next != nullptr ? entry->next->prev : idle_last_) = entry->prev;
  entry->prev = entry->next = nullptr;
}

std::size_t ConnectionTracker::count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return count_;
}

}  // namespace hub::server
