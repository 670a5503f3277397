#include "service/hub/launch.h"

#include <utility>

namespace hub {

// The handlers are noexcept: a failed allocation or lock ends the process at once, so the
// slot is never left half changed behind a held mutex.

ChildSlot& process_child_slot() {
  static ChildSlot slot;
  return slot;
}

void stop_child(ChildSlot::Lock& slot) noexcept {
  std::unique_ptr<ChildProcess> child = std::move(slot.record());
  if (!child) return;
  child->terminate_and_wait();
  // Releasing the record closes its handles; the mutex stays held until the caller's Lock ends.
}

std::optional<std::string> spawn_child(ChildSlot::Lock& slot, ProcessSystem& system, const std::string& path,
                                       const std::string& arg) noexcept {
  SpawnResult result = system.spawn_child_process(path, arg);
  if (auto* failure = std::get_if<SpawnFailure>(&result)) return std::move(failure->text);
  // Callers stop the old child under the same lock first; should one still be recorded, end
  // it rather than let a running child drop out of the slot.
  stop_child(slot);
  slot.record() = std::move(std::get<std::unique_ptr<ChildProcess>>(result));
  return std::nullopt;
}

std::string refusal_message(std::string_view digest, std::string_view expected_sha256) {
  std::string text = "The SHA256 hash of the program requesting execution is: ";
  text += digest;
  text += ". The helper program only allows execution of applications with the SHA256 hash: ";
  text += expected_sha256;
  text += '.';
  return text;
}

std::string handle_start(const StartParams& params, ProcessSystem& system, ChildSlot& slot,
                         std::string_view expected_sha256) noexcept {
  // The file stays open (others may only read it) from the first byte hashed until the
  // process has been created, so the program started is the one whose digest was checked.
  FileDigest digest = system.file_sha256(params.path);
  const bool match = digest.hex.size() == 64 && digest.hex == expected_sha256;
  if (!match) return refusal_message(digest.hex, expected_sha256);

  std::optional<std::string> failure;
  {
    // One hold of the mutex from the stop to the recording: an overlapping start cannot
    // slip its child in between and leave one of the two running unrecorded.
    ChildSlot::Lock lock = slot.lock();
    stop_child(lock);
    failure = spawn_child(lock, system, params.path, params.arg);
  }
  digest.file.reset();
  return failure.value_or(std::string());
}

std::string handle_stop(ChildSlot& slot) noexcept {
  ChildSlot::Lock lock = slot.lock();
  stop_child(lock);
  return std::string();
}

}  // namespace hub
