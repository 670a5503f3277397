// The body budget and the connection tracker, without I/O.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "service/hub/server/body_budget.h"
#include "service/hub/server/connection_tracker.h"

namespace hub::server {
namespace {

TEST(BudgetedBody, ChargesStorageAsItGrowsAndGivesItAllBack) {
  BodyBudget budget(1000);
  {
    BudgetedBody first(budget);
    ASSERT_EQ(first.append(std::string(100, 'a'), 600), BodyAppend::added);
    EXPECT_EQ(budget.in_use(), first.held());
    EXPECT_GE(first.held(), 100u);
    ASSERT_EQ(first.append(std::string(400, 'b'), 600), BodyAppend::added);
    EXPECT_EQ(first.text().size(), 500u);
    EXPECT_LE(first.held(), 600u);  // growth stops at the body's own limit
    EXPECT_EQ(first.append(std::string(101, 'c'), 600), BodyAppend::too_large);
    EXPECT_EQ(first.text().size(), 500u);

    BudgetedBody second(budget);
    // What the first holds is not free for the second, whatever the second's limit.
    EXPECT_EQ(second.append(std::string(1000 - first.held() + 1, 'd'), 1000), BodyAppend::no_room);
    EXPECT_EQ(second.held(), 0u);
    EXPECT_EQ(second.append(std::string(1000 - first.held(), 'd'), 1000), BodyAppend::added);
    EXPECT_EQ(budget.in_use(), 1000u);

    BudgetedBody moved = std::move(second);
    EXPECT_EQ(budget.in_use(), 1000u);
    moved.release();
    EXPECT_EQ(budget.in_use(), first.held());
  }
  EXPECT_EQ(budget.in_use(), 0u);
}

// A full budget takes back the bodies that have held a share longest, as far as the newcomer
// needs, and counts their shares free at once; a body without a hook is never asked.
TEST(BudgetedBody, AFullBudgetTakesBackTheLongestHeldForANewcomer) {
  BodyBudget budget(1000, 400);
  std::vector<int> asked;
  auto hook = [&asked](int who) { return [&asked, who] { asked.push_back(who); }; };
  BudgetedBody unhooked(budget);
  ASSERT_EQ(unhooked.append(std::string(100, 'u'), 100), BodyAppend::added);
  BudgetedBody oldest(budget, hook(1));
  ASSERT_EQ(oldest.append(std::string(300, 'a'), 300), BodyAppend::added);
  BudgetedBody older(budget, hook(2));
  ASSERT_EQ(older.append(std::string(300, 'b'), 300), BodyAppend::added);
  BudgetedBody newer(budget, hook(3));
  ASSERT_EQ(newer.append(std::string(300, 'c'), 300), BodyAppend::added);
  EXPECT_EQ(budget.in_use(), 1000u);

  BudgetedBody newcomer(budget, hook(4));
  ASSERT_EQ(newcomer.append(std::string(10, 'n'), 10), BodyAppend::added);
  EXPECT_EQ(asked, std::vector<int>{1});  // the oldest hooked body, enough for the newcomer
  // Asked once; it gets nothing more meanwhile, and its share is free before it lets go.
  EXPECT_EQ(oldest.append("x", 1000), BodyAppend::no_room);
  ASSERT_EQ(newcomer.append(std::string(280, 'n'), 290), BodyAppend::added);
  EXPECT_EQ(asked, std::vector<int>{1});
  EXPECT_EQ(budget.in_use(), 1290u);  // until the reclaimed body lets go

  // Past what may be promised back (400: 300 of the oldest, and the next is 300), a newcomer
  // finds no room rather than memory growing on.
  BudgetedBody late(budget, hook(5));
  EXPECT_EQ(late.append(std::string(50, 'l'), 50), BodyAppend::no_room);
  oldest.release();
  EXPECT_EQ(budget.in_use(), 990u);
  ASSERT_EQ(late.append(std::string(50, 'l'), 50), BodyAppend::added);
  EXPECT_EQ(asked, (std::vector<int>{1, 2}));

  // A body is never reclaimed for itself or for a body that came after it.
  asked.clear();
  older.release();
  EXPECT_EQ(newer.append(std::string(700, 'c'), 1000), BodyAppend::no_room);
  EXPECT_TRUE(asked.empty());
}

TEST(BudgetedBody, WithoutABudgetNothingIsHeld) {
  BudgetedBody body;
  EXPECT_EQ(body.append("x", 10), BodyAppend::no_room);
}

// A connection as the tracker sees it: its slot, and whether it was asked to close.
struct Connection {
  ConnectionSlot slot;
  bool evicted = false;
};

std::vector<Connection> admit(ConnectionTracker& tracker, int count) {
  std::vector<Connection> connections(count);
  for (Connection& c : connections) {
    c.slot = tracker.admit();
    c.slot.on_evict([&c] { c.evicted = true; });
  }
  return connections;
}

TEST(ConnectionTracker, PastTheLimitTheConnectionIdleLongestIsClosed) {
  ConnectionTracker tracker(3);
  std::vector<Connection> c = admit(tracker, 3);
  c[2].slot.set_idle(true);
  c[0].slot.set_idle(true);
  c[1].slot.set_idle(true);
  c[2].slot.set_idle(false);  // busy again: not a candidate
  EXPECT_EQ(tracker.count(), 3u);

  ConnectionSlot fourth = tracker.admit();
  EXPECT_EQ(tracker.count(), 4u);
  EXPECT_TRUE(c[0].evicted);  // idle longest
  EXPECT_FALSE(c[1].evicted);
  EXPECT_FALSE(c[2].evicted);

  // Chosen once only; the next one past the limit takes the next idle connection.
  ConnectionSlot fifth = tracker.admit();
  EXPECT_TRUE(c[1].evicted);
  EXPECT_FALSE(c[2].evicted);
  EXPECT_FALSE(tracker.evict_idle_longest());  // nothing idle is left: busy ones are kept

  c[0].slot = ConnectionSlot();
  EXPECT_EQ(tracker.count(), 4u);
}

TEST(ConnectionTracker, BelowTheLimitIdleConnectionsAreKept) {
  ConnectionTracker tracker(10);
  std::vector<Connection> c = admit(tracker, 10);
  for (Connection& one : c) one.slot.set_idle(true);
  for (const Connection& one : c) EXPECT_FALSE(one.evicted);
  // Out of descriptors below the limit: the accept loop asks for room itself.
  EXPECT_TRUE(tracker.evict_idle_longest());
  EXPECT_TRUE(c[0].evicted);
  c.clear();
  EXPECT_EQ(tracker.count(), 0u);
}

// Memory is given back once per burst, when it has mostly ended: not for a small one, not per
// close, and again for the next burst.
TEST(ConnectionTracker, AfterABurstHasMostlyEndedMemoryIsGivenBackOnce) {
  int given_back = 0;
  ConnectionTracker tracker(100000, [&given_back] { ++given_back; });
  std::vector<Connection> small = admit(tracker, static_cast<int>(kBurstConnections) - 1);
  small.clear();
  EXPECT_EQ(given_back, 0);

  for (int burst = 1; burst <= 2; ++burst) {
    std::vector<Connection> c = admit(tracker, 800);
    c.resize(101);  // more than an eighth still open
    EXPECT_EQ(given_back, burst - 1);
    c.resize(100);
    EXPECT_EQ(given_back, burst);
    c.clear();
    EXPECT_EQ(given_back, burst);
  }
}

// Workers mark their own connections idle and busy without the tracker's lock while accept
// loops on other threads evict: an eviction takes only a connection that was idle, the order
// afterwards is still that of becoming idle, and the count stays exact.
TEST(ConnectionTracker, WorkersAndEvictionsOnOtherThreadsKeepOrderAndCount) {
  constexpr int kWorkers = 4;
  constexpr int kPerWorker = 16;
  ConnectionTracker tracker(kWorkers * kPerWorker);
  std::vector<std::vector<Connection>> c;
  for (int w = 0; w < kWorkers; ++w) c.push_back(admit(tracker, kPerWorker));
  std::atomic<bool> stop{false};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      for (int round = 0; round < 2000; ++round) {
        for (Connection& one : c[w]) one.slot.set_idle(round % 2 == 0);
      }
      for (Connection& one : c[w]) one.slot.set_idle(false);
    });
  }
  std::thread evictor([&] {
    while (!stop.load()) tracker.evict_idle_longest();
  });
  for (std::thread& t : workers) t.join();
  stop = true;
  evictor.join();
  EXPECT_EQ(tracker.count(), static_cast<std::size_t>(kWorkers * kPerWorker));
  EXPECT_FALSE(tracker.evict_idle_longest());  // all busy again

  for (auto& worker : c) {
    for (Connection& one : worker) one.evicted = false;
  }
  c[3][5].slot.set_idle(true);
  c[0][0].slot.set_idle(true);
  c[2][9].slot.set_idle(true);
  for (Connection* expected : {&c[3][5], &c[0][0], &c[2][9]}) {
    EXPECT_TRUE(tracker.evict_idle_longest());
    EXPECT_TRUE(expected->evicted);
  }
  EXPECT_FALSE(tracker.evict_idle_longest());
  c.clear();
  EXPECT_EQ(tracker.count(), 0u);
}

TEST(ConnectionTracker, AnUntrackedSlotCountsNothing) {
  ConnectionSlot slot;
  slot.set_idle(true);
  slot.on_evict([] { FAIL(); });
}

}  // namespace
}  // namespace hub::server
