#pragma once

// What launching needs from the operating system: hashing a file while holding it against
// change, and creating, ending and releasing a child process. win32/ implements it for the
// product, posix/ for the Linux development build.

#include <memory>
#include <string>
#include <variant>

namespace hub {

// An open file that others may only read; closing happens on destruction.
class HeldFile {
 public:
  virtual ~HeldFile() = default;
};

struct FileDigest {
  std::string hex;                 // 64 lowercase hex characters, or empty when unreadable
  std::unique_ptr<HeldFile> file;  // still open when hex is not empty
};

// A started child. Destruction closes the handles (process first, then thread) and never
// ends the process.
class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  // Terminates with exit code 1 and waits without a time limit; failures are swallowed.
  virtual void terminate_and_wait() = 0;
};

struct SpawnFailure {
  std::string text;  // the reply body: system text " (os error N)", or the NUL-byte text
};

using SpawnResult = std::variant<std::unique_ptr<ChildProcess>, SpawnFailure>;

class ProcessSystem {
 public:
  virtual ~ProcessSystem() = default;
  virtual FileDigest file_sha256(const std::string& path) = 0;
  // path is the application name exactly as given; arg the one argument.
  virtual SpawnResult spawn_child_process(const std::string& path, const std::string& arg) = 0;
};

// The build's own implementation (Win32 on Windows, POSIX elsewhere).
std::unique_ptr<ProcessSystem> make_os_process_system();

}  // namespace hub
