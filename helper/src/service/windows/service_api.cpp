/*
 * Turns service names into UTF-16 and service errors into one-line text, and forwards the service
 * control calls to Windows unchanged. A name passes through to_service_name before it reaches a
 * call. When a call fails, the caller wraps GetLastError in a Winapi value, and debug_form later
 * looks up the system's message for that code.
 */
#include "service/windows/service_api.h"

#include "platform/os_error.h"
#include "platform/win32/utf16.h"

namespace service {
namespace {

// Rust-style debug quoting: the message stays on one line whatever the system text holds.
std::string debug_quoted(const std::string& text) {
  std::string out = "\"";
  // Bytes are read unsigned so that those of multi-byte UTF-8 characters, 0x80 and up, do not
  // compare as negative and get escaped; they are copied as they are.
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          static const char hex[] = "0123456789abcdef";
          out += "\\u{";
          if (c >= 0x10) out += hex[c >> 4];
          out += hex[c & 0xf];
          out += "}";
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace

std::string debug_form(const ServiceError& error) {
  if (const auto* nul = std::get_if<ArgumentHasNulByte>(&error)) {
    return "ArgumentHasNulByte(" + debug_quoted(nul->what) + ")";
  }
  const DWORD code = std::get<Winapi>(error).code;
  // Every code the dispatcher reports (1063, 13, 1056) falls in this category.
  return "Winapi(Os { code: " + std::to_string(code) +
         ", kind: Uncategorized, message: " + debug_quoted(platform::system_message(code)) + " })";
}

std::variant<std::wstring, ServiceError> to_service_name(std::string_view name) {
  // Windows reads the name up to its first NUL, so an embedded one would silently shorten it.
  if (name.find('\0') != std::string_view::npos) return ArgumentHasNulByte{"service name"};
  return platform::to_utf16(name);
}

BOOL ServiceApiImpl::StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* table) {
  return ::StartServiceCtrlDispatcherW(table);
}

SERVICE_STATUS_HANDLE ServiceApiImpl::RegisterServiceCtrlHandlerExW(const wchar_t* name, LPHANDLER_FUNCTION_EX handler,
                                                                    void* context) {
  return ::RegisterServiceCtrlHandlerExW(name, handler, context);
}

BOOL ServiceApiImpl::SetServiceStatus(SERVICE_STATUS_HANDLE handle, SERVICE_STATUS* status) {
  return ::SetServiceStatus(handle, status);
}

// Call it straight after the failure, since later system calls on the thread may overwrite the
// code.
DWORD ServiceApiImpl::GetLastError() { return ::GetLastError(); }

}  // namespace service
