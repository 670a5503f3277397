#pragma once

// The product's ProcessSystem: files hashed and held with CreateFileW and BCrypt, children
// created with CreateProcessW and ended with TerminateProcess.

#include <memory>
#include <string>

#include "service/hub/os_process.h"
#include "service/hub/win32/win32_api.h"

namespace hub::win32 {

class Win32ProcessSystem final : public ProcessSystem {
 public:
  Win32ProcessSystem();
  // For tests: a replacement for the system calls.
  explicit Win32ProcessSystem(std::shared_ptr<Win32Api> api);

  FileDigest file_sha256(const std::string& path) override;
  SpawnResult spawn_child_process(const std::string& path, const std::string& arg) override;

 private:
  std::shared_ptr<Win32Api> api_;
};

// The name to hand CreateFileW/CreateProcessW for path: unchanged when short, else the
// full path in \\?\ form so the 260-character limit does not apply.
std::wstring to_system_path(Win32Api& api, const std::wstring& path);

}  // namespace hub::win32
