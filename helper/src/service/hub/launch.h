#pragma once

// Launch authorisation and the one recorded child: the start and stop handlers of the
// control API. Everything here is pure over ProcessSystem and blocks the calling thread
// (the digest read, the wait for an ended child), so callers run it off their I/O threads.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "service/hub/os_process.h"
#include "service/hub/start_params.h"

namespace hub {

// The one place where the running child is recorded: empty or one ChildProcess, behind a
// mutex. Every read or change of the record goes through a Lock.
class ChildSlot {
 public:
  class Lock {
   public:
    explicit Lock(ChildSlot& slot) : record_(&slot.child_), guard_(slot.mutex_) {}
    // The record; only reachable while the mutex is held.
    std::unique_ptr<ChildProcess>& record() { return *record_; }
    bool occupied() const { return *record_ != nullptr; }

   private:
    std::unique_ptr<ChildProcess>* record_;
    std::unique_lock<std::mutex> guard_;
  };

  ChildSlot() = default;
  ChildSlot(const ChildSlot&) = delete;
  ChildSlot& operator=(const ChildSlot&) = delete;

  Lock lock() { return Lock(*this); }

 private:
  std::mutex mutex_;
  std::unique_ptr<ChildProcess> child_;
};

// The service's own slot, created empty on first use and kept until the process ends.
ChildSlot& process_child_slot();

// Ends the recorded child (exit code 1, waited for without a time limit) and empties the
// slot. Every failure is swallowed; an empty slot returns at once.
void stop_child(ChildSlot::Lock& slot) noexcept;

// Creates the child and records it. Empty on success, else the reply text; the slot is
// unchanged on failure.
std::optional<std::string> spawn_child(ChildSlot::Lock& slot, ProcessSystem& system, const std::string& path,
                                       const std::string& arg) noexcept;

// The reply to a start whose file does not have the expected digest (digest empty when the
// file could not be read).
std::string refusal_message(std::string_view digest, std::string_view expected_sha256);

// POST start: digest check, then stop the old child and create the new one while the file
// is still held. Returns the reply body: empty, a creation failure text, or the refusal.
std::string handle_start(const StartParams& params, ProcessSystem& system, ChildSlot& slot,
                         std::string_view expected_sha256) noexcept;

// POST stop: always the empty text.
std::string handle_stop(ChildSlot& slot) noexcept;

}  // namespace hub
