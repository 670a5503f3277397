#include "service/hub/server/body_budget.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace hub::server {

bool BodyBudget::take(Share& share, std::size_t bytes) {
  std::vector<Reclaim> reclaimed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (share.reclaimed) return false;
    const bool linked = share.held != 0;
    // Older shares, longest held first, as long as what they are promised to give back stays
    // within its bound; a share without a hook cannot be asked.
    for (Share* older = first_; used_ - reclaiming_ + bytes > capacity_ && older != nullptr && older != &share;
         older = older->next) {
      if (older->reclaimed || !older->reclaim || reclaiming_ + older->held > reclaimable_) continue;
      older->reclaimed = true;
      reclaiming_ += older->held;
      reclaimed.push_back(older->reclaim);
    }
    if (used_ - reclaiming_ + bytes > capacity_) return false;
    used_ += bytes;
    share.held += bytes;
    if (!linked) {
      share.prev = last_;
      share.next = nullptr;
      (last_ != nullptr ? last_->next : first_) = &share;
      last_ = &share;
    }
  }
  // Outside the lock: a hook posts to its connection's thread, which may be this one.
  for (const Reclaim& reclaim : reclaimed) reclaim();
  return true;
}

void BodyBudget::give_back(Share& share) {
  if (share.held == 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  used_ -= share.held;
  if (share.reclaimed) reclaiming_ -= share.held;
  share.held = 0;
  (share.prev != nullptr ? share.prev->next : first_) = share.next;
  (share.next != nullptr ? share.next->prev : last_) = share.prev;
  share.prev = share.next = nullptr;
}

std::size_t BodyBudget::in_use() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return used_;
}

BudgetedBody& BudgetedBody::operator=(BudgetedBody&& other) noexcept {
  if (this != &other) {
    release();
    budget_ = other.budget_;
    reclaim_ = std::move(other.reclaim_);
    text_ = std::move(other.text_);
    other.text_.clear();
    share_ = std::move(other.share_);
  }
  return *this;
}

BodyAppend BudgetedBody::append(std::string_view data, std::size_t limit) {
  const std::size_t size = text_.size() + data.size();
  if (size > limit) return BodyAppend::too_large;
  const std::size_t held = this->held();
  if (size > held) {
    // Grow geometrically, as a string would, but never past the limit; the budget is charged
    // for the storage before it is allocated.
    const std::size_t wanted = std::min(limit, std::max(size, 2 * held));
    if (budget_ == nullptr) return BodyAppend::no_room;
    if (!share_) {
      share_ = std::make_unique<BodyBudget::Share>();
      share_->reclaim = reclaim_;
    }
    if (!budget_->take(*share_, wanted - held)) return BodyAppend::no_room;
    text_.reserve(wanted);
  }
  text_.append(data);
  return BodyAppend::added;
}

void BudgetedBody::release() {
  std::string().swap(text_);
  if (budget_ != nullptr && share_) budget_->give_back(*share_);
  share_.reset();
}

std::string service_busy_cause() { return "the service is busy receiving other request bodies"; }

}  // namespace hub::server
