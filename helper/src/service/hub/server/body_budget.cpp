#include "service/hub/server/body_budget.h"

#include <algorithm>
#include <utility>

namespace hub::server {

bool BodyBudget::try_take(std::size_t bytes) {
  std::size_t used = used_.load(std::memory_order_relaxed);
  do {
    if (bytes > capacity_ - used) return false;
  } while (!used_.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
  return true;
}

void BodyBudget::give_back(std::size_t bytes) { used_.fetch_sub(bytes, std::memory_order_relaxed); }

BudgetedBody::BudgetedBody(BudgetedBody&& other) noexcept
    : budget_(other.budget_), text_(std::move(other.text_)), held_(std::exchange(other.held_, 0)) {
  other.text_.clear();
}

BudgetedBody& BudgetedBody::operator=(BudgetedBody&& other) noexcept {
  if (this != &other) {
    release();
    budget_ = other.budget_;
    text_ = std::move(other.text_);
    other.text_.clear();
    held_ = std::exchange(other.held_, 0);
  }
  return *this;
}

BodyAppend BudgetedBody::append(std::string_view data, std::size_t limit) {
  const std::size_t size = text_.size() + data.size();
  if (size > limit) return BodyAppend::too_large;
  if (size > held_) {
    // Grow geometrically, as a string would, but never past the limit; the budget is charged
    // for the storage before it is allocated.
    const std::size_t wanted = std::min(limit, std::max(size, 2 * held_));
    if (budget_ == nullptr || !budget_->try_take(wanted - held_)) return BodyAppend::no_room;
    text_.reserve(wanted);
    held_ = wanted;
  }
  text_.append(data);
  return BodyAppend::added;
}

void BudgetedBody::release() {
  std::string().swap(text_);
  if (budget_ != nullptr && held_ != 0) budget_->give_back(held_);
  held_ = 0;
}

std::string service_busy_cause() { return "the service is busy receiving other request bodies"; }

}  // namespace hub::server
