#pragma once

// One budget for the request bodies the whole service holds in memory at a time, shared by every
// HTTP/1 and HTTP/2 connection (the service's is kBodyBudgetBytes, in limits.h). A body takes its
// share as its bytes arrive (not as its declared length says), so well-behaved clients sending
// small bodies side by side are never refused for what others merely announced, while the sum
// held stays below the budget whatever clients do.
//
// Nor can bodies that hold the budget keep a new one out: when a body finds the budget full, the
// bodies that have held a share longer than it are reclaimed, longest first, until it fits. Each
// is refused (its connection told through its reclaim hook) and its share counts as free at once,
// before its owner has let it go; what is promised back that way is bounded, so memory stays
// below the budget plus that bound.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "service/hub/limits.h"

namespace hub::server {

class BodyBudget {
 public:
  // Called, on the thread of the body that needs room, when a body is reclaimed: the body's
  // connection refuses it on its own thread and gives its share back.
  using Reclaim = std::function<void()>;

  // A body's share, from its first byte until it is given back; linked in the order the shares
  // were first taken, which is the order they are reclaimed in.
  struct Share {
    Share* prev = nullptr;
    Share* next = nullptr;
    std::size_t held = 0;
    bool reclaimed = false;
    Reclaim reclaim;
  };

  explicit BodyBudget(std::size_t capacity, std::size_t reclaimable = kBodyReclaimBytes)
      : capacity_(capacity), reclaimable_(reclaimable) {}
  BodyBudget(const BodyBudget&) = delete;
  BodyBudget& operator=(const BodyBudget&) = delete;

  // Adds `bytes` to `share` (linked on its first bytes) if they fit, reclaiming older shares
  // that have a reclaim hook when the budget is full. All or nothing; a reclaimed share gets
  // nothing more.
  bool take(Share& share, std::size_t bytes);
  // Gives the whole share back and unlinks it.
  void give_back(Share& share);

  std::size_t capacity() const { return capacity_; }
  // What bodies hold, reclaimed ones included.
  std::size_t in_use() const;

 private:
  const std::size_t capacity_;
  const std::size_t reclaimable_;
  mutable std::mutex mutex_;
  std::size_t used_ = 0;
  std::size_t reclaiming_ = 0;  // held by reclaimed shares not yet given back
  Share* first_ = nullptr;
  Share* last_ = nullptr;
};

// What appending to a budgeted body came to.
enum class BodyAppend {
  added,
  too_large,  // the text would pass the body's own limit
  no_room,    // the budget (or a body without one) has no room for it, or the body was reclaimed
};

// A request body being received: its text and the share of a budget its memory holds. What the
// text's storage takes (its capacity, not only its length) is what counts; destruction or
// release() gives it all back.
class BudgetedBody {
 public:
  BudgetedBody() = default;
  // `reclaim` (empty: never) is how the budget asks for the body back when it is full.
  explicit BudgetedBody(BodyBudget& budget, BodyBudget::Reclaim reclaim = {})
      : budget_(&budget), reclaim_(std::move(reclaim)) {}
  BudgetedBody(BudgetedBody&& other) noexcept = default;
  BudgetedBody& operator=(BudgetedBody&& other) noexcept;
  ~BudgetedBody() { release(); }

  // Appends `data` when `limit` is not passed and the budget has room for it; anything but
  // `added` leaves the text as it was.
  BodyAppend append(std::string_view data, std::size_t limit);
  // Drops the text and gives its share back.
  void release();

  const std::string& text() const { return text_; }
  std::size_t held() const { return share_ ? share_->held : 0; }

 private:
  BodyBudget* budget_ = nullptr;
  BodyBudget::Reclaim reclaim_;
  std::string text_;
  std::unique_ptr<BodyBudget::Share> share_;  // from the first bytes on
};

// The cause after "Request body read error: " of a body the budget has no room for.
std::string service_busy_cause();

}  // namespace hub::server
