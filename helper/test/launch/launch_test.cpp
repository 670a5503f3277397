// The start and stop handlers over a scripted ProcessSystem: what they call, in which
// order, and what they reply. Real files and processes are in os_process_test.cpp.
#include "service/hub/launch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hub {
namespace {

// The digest the fixture expects: 64 characters, the length of a SHA-256 in hex.
const std::string kGood(64, 'a');
const std::string kOther = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Every system event in order: "open P", "close P", "spawn P|A", "terminate N", "release N".
class Log {
 public:
  void add(std::string event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(event));
  }
  // Empties the log as it reads it, so a check sees just the events since the previous take.
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(events_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> events_;
};

// The destructor writes the close event, so its place in the log shows how long the handler kept
// the file open.
class FakeFile final : public HeldFile {
 public:
  FakeFile(Log& log, std::string path) : log_(log), path_(std::move(path)) {}
  ~FakeFile() override { log_.add("close " + path_); }

 private:
  Log& log_;
  std::string path_;
};

// Ending and releasing are logged apart. Only terminate_and_wait lowers the alive count, so a
// child dropped without being ended still counts as running.
class FakeChild final : public ChildProcess {
 public:
  FakeChild(Log& log, std::atomic<int>& alive, int id) : log_(log), alive_(alive), id_(id) {}
  ~FakeChild() override { log_.add("release " + std::to_string(id_)); }
  void terminate_and_wait() override {
    log_.add("terminate " + std::to_string(id_));
    --alive_;
  }

 private:
  Log& log_;
  std::atomic<int>& alive_;
  int id_;
};

class FakeSystem final : public ProcessSystem {
 public:
  std::map<std::string, std::string> digests;  // readable files and their digests
  std::map<std::string, std::string> failing;  // program path -> creation failure text
  Log log;
  std::atomic<int> alive{0};
  std::atomic<int> most_alive{0};

  FileDigest file_sha256(const std::string& path) override {
    const auto found = digests.find(path);
    // An unknown path stands for an unreadable file: empty digest, no held file and no open event.
    if (found == digests.end()) return {};
    log.add("open " + path);
    return {found->second, std::make_unique<FakeFile>(log, path)};
  }

  SpawnResult spawn_child_process(const std::string& path, const std::string& arg) override {
    log.add("spawn " + path + "|" + arg);
    // A failed creation returns before the alive count and the id move, so the next child still
    // gets the next number.
    if (const auto f = failing.find(path); f != failing.end()) return SpawnFailure{f->second};
    const int now = ++alive;
    // Raises the maximum without a lock. A failed exchange reloads seen, so with now at 2 the loop
    // stores 2 over 1, but stops if another thread has already stored 3.
    for (int seen = most_alive; now > seen && !most_alive.compare_exchange_weak(seen, now);) {
    }
    return std::make_unique<FakeChild>(log, alive, ++next_id_);
  }

 private:
  std::atomic<int> next_id_{0};
};

// Runs the handlers with kGood as the expected digest. broken.exe carries that digest too, so it
// passes the hash check and fails only at creation.
class StartHandler : public testing::Test {
 protected:
  StartHandler() {
    system.digests["good.exe"] = kGood;
    system.digests["other.exe"] = kOther;
    system.digests["broken.exe"] = kGood;
    system.failing["broken.exe"] = "Bad EXE format (os error 193)";
  }
  std::string start(const std::string& path, const std::string& arg = "x") {
    return handle_start(StartParams{path, arg}, system, slot, kGood);
  }
  bool occupied() { return slot.lock().occupied(); }

  // Declared before slot so that it is destroyed after it: a child still recorded in the slot
  // writes to this log when released.
  FakeSystem system;
  ChildSlot slot;
};

using Events = std::vector<std::string>;

TEST_F(StartHandler, RefusalMessageIsExact) {
  EXPECT_EQ(refusal_message(kOther, kGood),
            "The SHA256 hash of the program requesting execution is: " + kOther +
                ". The helper program only allows execution of applications with the SHA256 hash: " + kGood + ".");
  EXPECT_EQ(start("missing.exe"),
            "The SHA256 hash of the program requesting execution is: . The helper program only "
            "allows execution of applications with the SHA256 hash: " +
                kGood + ".");
}

TEST_F(StartHandler, MatchStopsOldChildThenCreatesWhileFileIsHeld) {
  EXPECT_EQ(start("good.exe", "first arg"), "");
  // The close comes after the spawn, so the file that was hashed is still held while the process
  // is created from it.
  EXPECT_EQ(system.log.take(), (Events{"open good.exe", "spawn good.exe|first arg", "close good.exe"}));
  EXPECT_TRUE(occupied());

  EXPECT_EQ(start("good.exe", "second"), "");
  // The old child, number 1, ends only after the new file is opened, and before its successor is
  // created.
  EXPECT_EQ(system.log.take(),
            (Events{"open good.exe", "terminate 1", "release 1", "spawn good.exe|second", "close good.exe"}));
  EXPECT_EQ(system.alive, 1);
}

TEST_F(StartHandler, RefusedStartLeavesRunningChildAlone) {
  ASSERT_EQ(start("good.exe"), "");
  system.log.take();

  EXPECT_EQ(start("other.exe"), refusal_message(kOther, kGood));
  EXPECT_EQ(start("missing.exe"), refusal_message("", kGood));
  // missing.exe leaves no trace here because it was never opened, and neither refusal reaches the
  // running child.
  EXPECT_EQ(system.log.take(), (Events{"open other.exe", "close other.exe"}));
  EXPECT_TRUE(occupied());
  EXPECT_EQ(system.alive, 1);
}

TEST_F(StartHandler, DigestMustMatchWholeAndExactly) {
  system.digests["upper.exe"] = std::string(64, 'A');
  system.digests["short.exe"] = std::string(63, 'a');
  // Same digest in upper case: the comparison is case-sensitive, so it is refused.
  EXPECT_EQ(start("upper.exe"), refusal_message(std::string(64, 'A'), kGood));
  EXPECT_EQ(start("short.exe"), refusal_message(std::string(63, 'a'), kGood));
  // An expected digest of the wrong length admits nothing, not even its own prefix.
  EXPECT_EQ(handle_start({"short.exe", "x"}, system, slot, std::string(63, 'a')),
            refusal_message(std::string(63, 'a'), std::string(63, 'a')));
  EXPECT_FALSE(occupied());
}

TEST_F(StartHandler, FailedCreationRepliesItsTextAndLeavesSlotEmpty) {
  ASSERT_EQ(start("good.exe"), "");
  system.log.take();
  EXPECT_EQ(start("broken.exe"), "Bad EXE format (os error 193)");
  // The old child is ended before creation is tried, so a failure leaves nothing running and the
  // slot empty.
  EXPECT_EQ(system.log.take(),
            (Events{"open broken.exe", "terminate 1", "release 1", "spawn broken.exe|x", "close broken.exe"}));
  EXPECT_FALSE(occupied());
}

TEST_F(StartHandler, StopEndsRecordedChildOnceAndIgnoresEmptySlot) {
  EXPECT_EQ(handle_stop(slot), "");
  EXPECT_EQ(system.log.take(), Events{});

  ASSERT_EQ(start("good.exe"), "");
  system.log.take();
  EXPECT_EQ(handle_stop(slot), "");
  // A second stop finds the slot empty and still replies with an empty text, adding no events.
  EXPECT_EQ(handle_stop(slot), "");
  EXPECT_EQ(system.log.take(), (Events{"terminate 1", "release 1"}));
  EXPECT_FALSE(occupied());
}

TEST_F(StartHandler, SpawnIntoOccupiedSlotEndsTheRecordedChild) {
  // Calls spawn_child directly under the slot's lock, without the handler's earlier step of ending
  // the old child. Here the new child is created first and the replaced one ended afterwards, the
  // reverse of the order in handle_start.
  ChildSlot::Lock lock = slot.lock();
  ASSERT_EQ(spawn_child(lock, system, "good.exe", "a"), std::nullopt);
  ASSERT_EQ(spawn_child(lock, system, "good.exe", "b"), std::nullopt);
  EXPECT_EQ(system.log.take(), (Events{"spawn good.exe|a", "spawn good.exe|b", "terminate 1", "release 1"}));
  EXPECT_EQ(system.alive, 1);
}

// Overlapping starts and stops: a child is only ever created after the previous one has
// ended, and the one left running is the one recorded.
TEST_F(StartHandler, OverlappingStartsNeverLeaveAnUnrecordedChild) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 300; ++i) {
        // Mixes the calls differently per thread: thread 0 stops at i = 0, 5, 10 and starts
        // otherwise, with the refused other.exe at i = 7, 14, 21. At i = 35 the stop wins.
        if ((i + t) % 5 == 0) {
          handle_stop(slot);
        } else {
          start((i + t) % 7 == 0 ? "other.exe" : "good.exe");
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // A peak of 2 would mean that a child was created before the previous one had ended; a peak of
  // 0, that no start got through.
  EXPECT_EQ(system.most_alive, 1);
  // Read after the joins, when no thread can change either side; a child alive beside an empty
  // slot would be one that stop can no longer reach.
  EXPECT_EQ(system.alive, occupied() ? 1 : 0);
  handle_stop(slot);
  EXPECT_EQ(system.alive, 0);
}

}  // namespace
}  // namespace hub
