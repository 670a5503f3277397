#include "service/hub/win32/win32_process.h"

#include <initializer_list>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/os_error.h"
#include "platform/win32/process_creation_lock.h"
#include "platform/win32/utf16.h"
#include "service/hub/ascii.h"
#include "service/hub/command_line.h"
#include "service/hub/file_path.h"
#include "service/hub/win32/unique_handle.h"

namespace hub::win32 {
namespace {

using platform::os_error_text;
using platform::to_utf16;

bool starts_with(const std::wstring& text, const wchar_t* prefix) { return text.rfind(prefix, 0) == 0; }

// Held against writers, deleters and renamers until destroyed.
class Win32HeldFile final : public HeldFile {
 public:
  Win32HeldFile(std::shared_ptr<Win32Api> api, HANDLE handle) : api_(std::move(api)), handle_(*api_, handle) {}
  HANDLE get() const { return handle_.get(); }

 private:
  std::shared_ptr<Win32Api> api_;
  UniqueHandle handle_;
};

class Win32ChildProcess final : public ChildProcess {
 public:
  Win32ChildProcess(std::shared_ptr<Win32Api> api, HANDLE process, HANDLE thread)
      : api_(std::move(api)), process_(*api_, process), thread_(*api_, thread) {}

  ~Win32ChildProcess() override {
    process_.reset();
    thread_.reset();
  }

  void terminate_and_wait() override {
    const HANDLE process = process_.get();
    DWORD exit_code = 0;
    // Failures are swallowed, so each branch only decides which calls follow.
    if (!api_->TerminateProcess(process, 1) && api_->GetLastError() == ERROR_ACCESS_DENIED) {
      // Windows refuses to terminate a process that has already ended: the probe tells an
      // ended child (its exit code readable) from a real refusal.
      if (api_->WaitForSingleObject(process, 0) == WAIT_OBJECT_0) {
        api_->GetExitCodeProcess(process, &exit_code);
      }
    }
    if (api_->WaitForSingleObject(process, INFINITE) == WAIT_OBJECT_0) {
      api_->GetExitCodeProcess(process, &exit_code);
    }
  }

 private:
  std::shared_ptr<Win32Api> api_;
  UniqueHandle process_;
  UniqueHandle thread_;
};

class AlgorithmProvider {
 public:
  AlgorithmProvider(Win32Api& api, BCRYPT_ALG_HANDLE handle) : api_(api), handle_(handle) {}
  AlgorithmProvider(const AlgorithmProvider&) = delete;
  AlgorithmProvider& operator=(const AlgorithmProvider&) = delete;
  ~AlgorithmProvider() { api_.BCryptCloseAlgorithmProvider(handle_, 0); }

 private:
  Win32Api& api_;
  BCRYPT_ALG_HANDLE handle_;
};

class HashObject {
 public:
  HashObject(Win32Api& api, BCRYPT_HASH_HANDLE handle) : api_(api), handle_(handle) {}
  HashObject(const HashObject&) = delete;
  HashObject& operator=(const HashObject&) = delete;
  ~HashObject() { api_.BCryptDestroyHash(handle_); }
  BCRYPT_HASH_HANDLE get() const { return handle_; }

 private:
  Win32Api& api_;
  BCRYPT_HASH_HANDLE handle_;
};

// SHA-256 of the file read front to back in 4096-byte pieces; empty on a read error.
std::string sha256_of(Win32Api& api, HANDLE file) {
  BCRYPT_ALG_HANDLE algorithm_handle = nullptr;
  if (!BCRYPT_SUCCESS(api.BCryptOpenAlgorithmProvider(&algorithm_handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
    return {};
  }
  AlgorithmProvider algorithm(api, algorithm_handle);
  BCRYPT_HASH_HANDLE hash_handle = nullptr;
  if (!BCRYPT_SUCCESS(api.BCryptCreateHash(algorithm_handle, &hash_handle, nullptr, 0, nullptr, 0, 0))) {
    return {};
  }
  HashObject hash(api, hash_handle);

  UCHAR buffer[4096];
  for (;;) {
    DWORD got = 0;
    if (!api.ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
      const DWORD error = api.GetLastError();
      // A pipe whose writer has gone, or one with nothing more, has simply ended.
      if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA) break;
      return {};
    }
    if (got == 0) break;
    if (!BCRYPT_SUCCESS(api.BCryptHashData(hash.get(), buffer, got, 0))) return {};
  }
  UCHAR digest[32];
  if (!BCRYPT_SUCCESS(api.BCryptFinishHash(hash.get(), digest, sizeof digest, 0))) return {};
  return lower_hex(digest, sizeof digest);
}

// The full path name the system makes of `path` (no file is touched), or empty.
std::wstring full_path_name(Win32Api& api, const std::wstring& path) {
  const DWORD size = api.GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return {};
  std::wstring full(size, L'\0');
  const DWORD length = api.GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) return {};
  full.resize(length);
  return full;
}

// Whether the start handler may open `path` at all: a file on a local drive, both as given and
// as the system resolves it (DOS device names such as CON become \\.\ names there, and a
// relative path takes on the current directory). Nothing that reaches a device, a pipe or
// another host is opened; a drive letter mapped to a network share counts as another host.
bool may_open(Win32Api& api, const std::wstring& path) {
  if (classify_windows_path(path) != PathKind::local) return false;
  const std::wstring full = full_path_name(api, path);
  if (full.empty() || classify_windows_path(full) != PathKind::local) return false;
  const wchar_t drive = windows_drive_letter(full);
  if (drive == 0) return false;
  const wchar_t root[] = {drive, L':', L'\\', L'\0'};
  return api.GetDriveTypeW(root) != DRIVE_REMOTE;
}

}  // namespace

std::wstring to_system_path(Win32Api& api, const std::wstring& path) {
  // Below CreateDirectoryW's limit (MAX_PATH less room for an 8.3 name) every call copes.
  constexpr std::size_t short_enough = MAX_PATH - 12;
  if (path.size() < short_enough) return path;
  if (starts_with(path, L"\\\\?\\") || starts_with(path, L"\\\\.\\") || starts_with(path, L"\\??\\")) {
    return path;
  }
  // \\?\ names are taken literally, so first let the system resolve what it would resolve
  // itself: the current directory, '/', '.' and '..'.
  const std::wstring full = full_path_name(api, path);
  if (full.empty()) return path;
  if (starts_with(full, L"\\\\?\\") || starts_with(full, L"\\\\.\\")) return full;
  if (starts_with(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') return L"\\\\?\\" + full;
  return path;
}

Win32ProcessSystem::Win32ProcessSystem() : api_(std::make_shared<Win32ApiImpl>()) {}

Win32ProcessSystem::Win32ProcessSystem(std::shared_ptr<Win32Api> api) : api_(std::move(api)) {}

FileDigest Win32ProcessSystem::file_sha256(const std::string& path) {
  if (path.find('\0') != std::string::npos) return {};
  const std::wstring given = to_utf16(path);
  const std::wstring name = to_system_path(*api_, given);
  if (!may_open(*api_, given) || !may_open(*api_, name)) return {};
  // Others may read and run the file, but not write, delete or rename it while we hold it.
  // Identification-level quality of service: should the name still lead to a pipe, its server
  // can learn who we are but never act as us.
  const HANDLE handle = api_->CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                          SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {};
  auto file = std::make_unique<Win32HeldFile>(api_, handle);
  // Only a file on a disk is read: a pipe, console or character device could hold the read
  // (and this thread) for as long as its other end likes.
  if (api_->GetFileType(file->get()) != FILE_TYPE_DISK) return {};
  std::string hex = sha256_of(*api_, file->get());
  if (hex.empty()) return {};
  return {std::move(hex), std::move(file)};
}

SpawnResult Win32ProcessSystem::spawn_child_process(const std::string& path, const std::string& arg) {
  const std::optional<std::string> line = encode_command_line(path, arg);
  if (!line) return SpawnFailure{std::string(NUL_BYTE_TEXT)};
  const std::wstring application = to_system_path(*api_, to_utf16(path));
  std::wstring command = to_utf16(*line);  // CreateProcessW may write into it

  PROCESS_INFORMATION info{};
  DWORD error = ERROR_SUCCESS;
  {
    std::lock_guard<std::mutex> creating(platform::process_creation_lock());
    Win32Api& api = *api_;
    UniqueHandle input;
    UniqueHandle output;
    UniqueHandle error_output;

    // A service has no standard input; anything else passes its own on.
    const HANDLE own_input = api.GetStdHandle(STD_INPUT_HANDLE);
    if (own_input != nullptr && own_input != INVALID_HANDLE_VALUE) {
      HANDLE duplicate = nullptr;
      if (!api.DuplicateHandle(api.GetCurrentProcess(), own_input, api.GetCurrentProcess(), &duplicate, 0, TRUE,
                               DUPLICATE_SAME_ACCESS)) {
        error = api.GetLastError();
      } else {
        input = UniqueHandle(api, duplicate);
      }
    }
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    for (UniqueHandle* target : {&output, &error_output}) {
      if (error != ERROR_SUCCESS) break;
      const HANDLE null_device =
          api.CreateFileW(L"\\\\.\\NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          &inheritable, OPEN_EXISTING, 0, nullptr);
      if (null_device == INVALID_HANDLE_VALUE) {
        error = api.GetLastError();
      } else {
        *target = UniqueHandle(api, null_device);
      }
    }
    if (error == ERROR_SUCCESS) {
      STARTUPINFOW startup{};
      startup.cb = sizeof startup;
      startup.dwFlags = STARTF_USESTDHANDLES;
      startup.hStdInput = input.get();
      startup.hStdOutput = output.get();
      startup.hStdError = error_output.get();
      if (!api.CreateProcessW(application.c_str(), command.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                              nullptr, nullptr, &startup, &info)) {
        error = api.GetLastError();
      }
    }
    // Our copies of the three handles are closed now, whatever happened.
    input.reset();
    output.reset();
    error_output.reset();
  }
  if (error != ERROR_SUCCESS) return SpawnFailure{os_error_text(error)};
  return std::make_unique<Win32ChildProcess>(api_, info.hProcess, info.hThread);
}

}  // namespace hub::win32

namespace hub {

std::unique_ptr<ProcessSystem> make_os_process_system() { return std::make_unique<win32::Win32ProcessSystem>(); }

}  // namespace hub
