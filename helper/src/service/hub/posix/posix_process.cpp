// ProcessSystem of the Linux development build. A file opened read-only cannot be held
// against writers here; everything else behaves like the Windows product.

#include <fcntl.h>
#include <openssl/evp.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "platform/os_error.h"
#include "service/hub/ascii.h"
#include "service/hub/command_line.h"
#include "service/hub/os_process.h"

extern char** environ;

namespace hub {
namespace {

class PosixHeldFile final : public HeldFile {
 public:
  explicit PosixHeldFile(int fd) : fd_(fd) {}
  PosixHeldFile(const PosixHeldFile&) = delete;
  PosixHeldFile& operator=(const PosixHeldFile&) = delete;
  ~PosixHeldFile() override { ::close(fd_); }
  int fd() const { return fd_; }

 private:
  int fd_;
};

struct DigestContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// The digest of everything readable from fd, or empty on a read error.
std::string sha256_of(int fd) {
  std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return {};
  unsigned char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return {};  // EISDIR for a directory lands here too
    }
    if (EVP_DigestUpdate(context.get(), buffer, static_cast<size_t>(got)) != 1) return {};
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &size) != 1) return {};
  return lower_hex(digest, size);
}

class PosixChildProcess final : public ChildProcess {
 public:
  explicit PosixChildProcess(pid_t pid) : pid_(pid) {}

  // SIGKILL stands in for TerminateProcess; the status is reaped and dropped.
  void terminate_and_wait() override {
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }

 private:
  pid_t pid_;
};

class SpawnFileActions {
 public:
  SpawnFileActions() { posix_spawn_file_actions_init(&actions_); }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;
  ~SpawnFileActions() { posix_spawn_file_actions_destroy(&actions_); }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class PosixProcessSystem final : public ProcessSystem {
 public:
  FileDigest file_sha256(const std::string& path) override {
    if (path.find('\0') != std::string::npos) return {};
    // Non-blocking, so that opening a FIFO does not wait for a writer; nothing but a regular
    // file is read (a FIFO, socket or device could hold the read for as long as it likes).
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return {};
    auto file = std::make_unique<PosixHeldFile>(fd);
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return {};
    std::string hex = sha256_of(file->fd());
    if (hex.empty()) return {};
    return {std::move(hex), std::move(file)};
  }

  SpawnResult spawn_child_process(const std::string& path, const std::string& arg) override {
    // Same refusal as the Windows build, though argv itself would need no quoting.
    if (!encode_command_line(path, arg)) return SpawnFailure{std::string(NUL_BYTE_TEXT)};

    SpawnFileActions actions;
    int rc = posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (rc == 0) {
      rc = posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    // The server's own descriptors are close-on-exec; closing every other one as well keeps
    // the child from holding any that a library opened without the flag (a listener or a
    // connection kept open would outlive the server).
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);
    if (rc != 0) return SpawnFailure{platform::os_error_text(rc)};

    std::string program = path;
    std::string argument = arg;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    // posix_spawn, not posix_spawnp: the path is used as given, never searched for.
    rc = ::posix_spawn(&pid, program.c_str(), actions.get(), nullptr, argv, environ);
    if (rc != 0) return SpawnFailure{platform::os_error_text(rc)};
    return std::make_unique<PosixChildProcess>(pid);
  }
};

}  // namespace

std::unique_ptr<ProcessSystem> make_os_process_system() { return std::make_unique<PosixProcessSystem>(); }

}  // namespace hub
