#pragma once

#include <utility>

#include "service/hub/win32/win32_api.h"

namespace hub::win32 {

// Owns one kernel handle and closes it through the api it came from. The api must outlive it.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  UniqueHandle(Win32Api& api, HANDLE handle) : api_(&api), handle_(handle) {}
  UniqueHandle(UniqueHandle&& other) noexcept : api_(other.api_), handle_(std::exchange(other.handle_, nullptr)) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) {
      reset();
      api_ = other.api_;
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  ~UniqueHandle() { reset(); }

  HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }

  void reset() {
    if (*this) api_->CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  Win32Api* api_ = nullptr;
  HANDLE handle_ = nullptr;
};

}  // namespace hub::win32
