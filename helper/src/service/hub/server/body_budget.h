#pragma once

// One budget for the request bodies the whole service holds in memory at a time, shared by every
// HTTP/1 and HTTP/2 connection (the service's is kBodyBudgetBytes, in limits.h). A body takes its
// share as its bytes arrive (not as its declared length says), so well-behaved clients sending
// small bodies side by side are never refused for what others merely announced, while the sum
// held stays below the budget whatever clients do.

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

namespace hub::server {

class BodyBudget {
 public:
  explicit BodyBudget(std::size_t capacity) : capacity_(capacity) {}
  BodyBudget(const BodyBudget&) = delete;
  BodyBudget& operator=(const BodyBudget&) = delete;

  // Takes `bytes` if they fit, all or nothing.
  bool try_take(std::size_t bytes);
  void give_back(std::size_t bytes);

  std::size_t capacity() const { return capacity_; }
  std::size_t in_use() const { return used_.load(std::memory_order_relaxed); }

 private:
  const std::size_t capacity_;
  std::atomic<std::size_t> used_{0};
};

// What appending to a budgeted body came to.
enum class BodyAppend {
  added,
  too_large,  // the text would pass the body's own limit
  no_room,    // the budget (or a body without one) has no room for it
};

// A request body being received: its text and the share of a budget its memory holds. What the
// text's storage takes (its capacity, not only its length) is what counts; destruction or
// release() gives it all back.
class BudgetedBody {
 public:
  BudgetedBody() = default;
  explicit BudgetedBody(BodyBudget& budget) : budget_(&budget) {}
  BudgetedBody(BudgetedBody&& other) noexcept;
  BudgetedBody& operator=(BudgetedBody&& other) noexcept;
  ~BudgetedBody() { release(); }

  // Appends `data` when `limit` is not passed and the budget has room for it; anything but
  // `added` leaves the text as it was.
  BodyAppend append(std::string_view data, std::size_t limit);
  // Drops the text and gives its share back.
  void release();

  const std::string& text() const { return text_; }
  std::size_t held() const { return held_; }

 private:
  BodyBudget* budget_ = nullptr;
  std::string text_;
  std::size_t held_ = 0;
};

// The cause after "Request body read error: " of a body the budget has no room for.
std::string service_busy_cause();

}  // namespace hub::server
