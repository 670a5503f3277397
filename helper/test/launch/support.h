#pragma once

// Shared pieces of the launcher's process tests: temporary folders and files, the probe
// child's records, and a watch on a child process by id.

#ifdef _WIN32
#include <windows.h>
#include <tlhelp32.h>
#else
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace launch_test {

namespace fs = std::filesystem;

// A fresh folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::random_device seed;
    path_ = fs::temp_directory_path() / ("launch-test-" + std::to_string(seed()) + std::to_string(seed()));
    fs::create_directories(path_);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

inline void write_file(const std::string& path, const std::string& contents) {
  std::ofstream out(fs::u8path(path), std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Windows programs under wine get Linux paths from ctest; hand the system its own form.
inline std::string native_path(std::string path) {
#ifdef _WIN32
  if (!path.empty() && path[0] == '/') {
    for (char& c : path) c = c == '/' ? '\\' : c;
    path = "Z:" + path;
  }
#endif
  return path;
}

// The probe program's path, from LAUNCH_PROBE (set by the test registration); empty if unset.
inline std::string probe_program() {
  const char* path = std::getenv("LAUNCH_PROBE");
  return path == nullptr ? std::string() : native_path(path);
}

inline void set_env(const char* name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

inline void unset_env(const char* name) {
#ifdef _WIN32
  _putenv_s(name, "");
#else
  unsetenv(name);
#endif
}

// Children started from now on record themselves into dir and keep running.
inline void send_probe_records_to(const fs::path& dir) {
  set_env("LAUNCH_PROBE_DIR", dir.string());
  unset_env("LAUNCH_PROBE_EXIT");
}

// What a probe child recorded about itself.
struct ProbeRecord {
  std::uint32_t pid = 0;
  std::string streams;       // "out=1 err=1" when both go to the null device
  std::string command_line;  // Windows only
  std::vector<std::string> argv;
};

inline ProbeRecord parse_record(const fs::path& file) {
  ProbeRecord record;
  record.pid = static_cast<std::uint32_t>(std::stoul(file.stem().string()));
  const std::string data = read_file(file);
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (std::size_t end; (end = data.find('\0', start)) != std::string::npos; start = end + 1) {
    fields.push_back(data.substr(start, end - start));
  }
  if (fields.size() >= 2) {
    record.streams = fields[0];
    record.command_line = fields[1];
    record.argv.assign(fields.begin() + 2, fields.end());
  }
  return record;
}

inline std::vector<ProbeRecord> probe_records(const fs::path& dir) {
  std::vector<ProbeRecord> records;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() != ".rec") continue;
    // A record is complete once renamed, but under wine a read straight after the rename can
    // come back empty; such a record is taken on a later look.
    ProbeRecord record = parse_record(entry.path());
    if (!record.streams.empty()) records.push_back(std::move(record));
  }
  return records;
}

// A started probe writes its record shortly after creation; waits for `count` of them.
// The bound only keeps a broken run from hanging.
inline std::vector<ProbeRecord> wait_for_records(const fs::path& dir, std::size_t count) {
  for (int round = 0; round < 6000; ++round) {
    auto records = probe_records(dir);
    if (records.size() >= count) return records;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ADD_FAILURE() << "no record from the probe in " << dir;
  return probe_records(dir);
}

// Processes whose parent is this one; natively unreaped ones count too.
inline std::vector<std::uint32_t> own_children() {
  std::vector<std::uint32_t> children;
#ifdef _WIN32
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ParentProcessID == GetCurrentProcessId()) children.push_back(entry.th32ProcessID);
  }
  CloseHandle(snapshot);
#else
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat;
    try {
      stat = read_file(entry.path() / "stat");
    } catch (const std::exception&) {
      continue;  // the process ended between the listing and the read
    }
    const auto paren = stat.rfind(')');
    if (paren == std::string::npos) continue;
    // After ") " come the state and the parent's id.
    const std::string rest = stat.substr(paren + 2);
    const auto space = rest.find(' ');
    if (space != std::string::npos && std::stol(rest.substr(space + 1)) == getpid()) {
      children.push_back(static_cast<std::uint32_t>(std::stoul(name)));
    }
  }
#endif
  return children;
}

inline void end_process(std::uint32_t pid) {
#ifdef _WIN32
  if (const HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid)) {
    TerminateProcess(process, 9);
    WaitForSingleObject(process, INFINITE);
    CloseHandle(process);
  }
#else
  kill(static_cast<pid_t>(pid), SIGKILL);
  waitpid(static_cast<pid_t>(pid), nullptr, 0);
#endif
}

// A watch on a process by id, opened while it is known to run.
class Watched {
 public:
  explicit Watched(std::uint32_t pid) : pid_(pid) {
#ifdef _WIN32
    handle_ = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
#endif
  }
  Watched(const Watched&) = delete;
  Watched& operator=(const Watched&) = delete;
  ~Watched() {
#ifdef _WIN32
    if (handle_ != nullptr) CloseHandle(handle_);
#endif
  }

  bool running() const {
#ifdef _WIN32
    return handle_ != nullptr && WaitForSingleObject(handle_, 0) == WAIT_TIMEOUT;
#else
    // Our own child: gone once reaped, a zombie ('Z') once ended.
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto paren = text.rfind(')');
    return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] != 'Z';
#endif
  }

#ifdef _WIN32
  // Blocks until the process has ended; its exit code.
  DWORD exit_code() const {
    WaitForSingleObject(handle_, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(handle_, &code);
    return code;
  }
#endif

 private:
  std::uint32_t pid_;
#ifdef _WIN32
  HANDLE handle_ = nullptr;
#endif
};

}  // namespace launch_test
