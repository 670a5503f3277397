#ifndef MORVANE_TEST_FAKE_SYSTEM_APIS_H_
#define MORVANE_TEST_FAKE_SYSTEM_APIS_H_

#include <raserror.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "system_apis.h"

namespace proxy::test {

// One per-connection option as it was when handed to InternetSetOptionW.
struct WrittenOption {
  DWORD option = 0;
  DWORD value = 0;                   // the flags option
  std::optional<std::wstring> text;  // string options; nullopt: NULL pointer
  const wchar_t* text_pointer = nullptr;
};

// One call through the seam, with copies of what its buffers held at the time
// of the call (not after the operation returned).
struct SystemCall {
  enum class Kind { kSetOption, kEnumEntries };
  Kind kind = Kind::kSetOption;

  // InternetSetOptionW
  bool internet_null = false;
  DWORD option = 0;
  const void* buffer = nullptr;
  DWORD buffer_length = 0;
  // ...and its option list, for INTERNET_OPTION_PER_CONNECTION_OPTION.
  DWORD list_size = 0;
  std::optional<std::wstring> connection;  // nullopt: the LAN connection
  const wchar_t* connection_pointer = nullptr;
  // Whether the name ended within an entry name's room; the fake reads no
  // further, so a name that does not is not followed past its record.
  bool connection_terminated = true;
  DWORD option_count = 0;
  const void* options_pointer = nullptr;
  std::vector<WrittenOption> options;

  // RasEnumEntriesW
  bool reserved_null = false;
  bool phonebook_null = false;
  const RASENTRYNAMEW* entries = nullptr;
  DWORD byte_count = 0;    // *lpcb on entry
  DWORD first_size = 0;    // entries[0].dwSize on entry
  bool rest_zero = false;  // all other bytes of the byte_count are zero
};

// A scripted answer of RasEnumEntriesW.
struct EnumAnswer {
  DWORD result = 0;
  DWORD byte_count = 0;
  DWORD entry_count = 0;
  std::vector<std::wstring> names;  // written into the buffer on success
  // Set first in every byte of the byte count handed over, as a system may use
  // all the room it was told of, names or not.
  std::optional<unsigned char> fill;
};

// Records every call and answers the enumeration from a script, or, once the
// script is used up, like Windows would for |phonebook|.
class FakeSystemApis : public SystemApis {
 public:
  std::vector<SystemCall> calls;
  std::deque<EnumAnswer> script;
  std::vector<std::wstring> phonebook;
  BOOL set_option_result = TRUE;

  BOOL InternetSetOptionW(HINTERNET internet, DWORD option, LPVOID buffer, DWORD buffer_length) override {
    SystemCall call;
    call.kind = SystemCall::Kind::kSetOption;
    call.internet_null = internet == nullptr;
    call.option = option;
    call.buffer = buffer;
    call.buffer_length = buffer_length;
    if (option == INTERNET_OPTION_PER_CONNECTION_OPTION && buffer != nullptr) {
      const auto* list = static_cast<INTERNET_PER_CONN_OPTION_LISTW*>(buffer);
      call.list_size = list->dwSize;
      call.connection_pointer = list->pszConnection;
      if (list->pszConnection != nullptr) {
        const size_t room = RAS_MaxEntryName + 1;
        const wchar_t* end = std::wmemchr(list->pszConnection, L'\0', room);
        call.connection_terminated = end != nullptr;
        call.connection.emplace(list->pszConnection, end ? end - list->pszConnection : room);
      }
      call.option_count = list->dwOptionCount;
      call.options_pointer = list->pOptions;
      for (DWORD i = 0; i < list->dwOptionCount; ++i) {
        const INTERNET_PER_CONN_OPTIONW& source = list->pOptions[i];
        WrittenOption written;
        written.option = source.dwOption;
        if (source.dwOption == INTERNET_PER_CONN_FLAGS) {
          written.value = source.Value.dwValue;
        } else {
          written.text_pointer = source.Value.pszValue;
          if (source.Value.pszValue != nullptr) {
            written.text = source.Value.pszValue;
          }
        }
        call.options.push_back(written);
      }
    }
    calls.push_back(call);
    return set_option_result;
  }

  DWORD RasEnumEntriesW(LPCWSTR reserved, LPCWSTR phonebook_path, LPRASENTRYNAMEW entries, LPDWORD byte_count,
                        LPDWORD entry_count) override {
    SystemCall call;
    call.kind = SystemCall::Kind::kEnumEntries;
    call.reserved_null = reserved == nullptr;
    call.phonebook_null = phonebook_path == nullptr;
    call.entries = entries;
    call.byte_count = *byte_count;
    call.first_size = entries->dwSize;
    const auto* bytes = reinterpret_cast<const unsigned char*>(entries);
    call.rest_zero = true;
    for (DWORD i = sizeof(DWORD); i < *byte_count; ++i) {
      if (bytes[i] != 0) call.rest_zero = false;
    }
    calls.push_back(call);

    if (!script.empty()) {
      EnumAnswer answer = script.front();
      script.pop_front();
      if (answer.fill) std::memset(entries, *answer.fill, *byte_count);
      *byte_count = answer.byte_count;
      *entry_count = answer.entry_count;
      if (answer.result == 0) WriteNames(entries, answer.names);
      return answer.result;
    }
    const DWORD needed = static_cast<DWORD>(phonebook.size() * sizeof(RASENTRYNAMEW));
    const DWORD given = *byte_count;
    *byte_count = needed;
    *entry_count = static_cast<DWORD>(phonebook.size());
    if (given < needed) return ERROR_BUFFER_TOO_SMALL;
    WriteNames(entries, phonebook);
    return 0;
  }

 private:
  static void WriteNames(RASENTRYNAMEW* entries, const std::vector<std::wstring>& names) {
    for (size_t i = 0; i < names.size(); ++i) {
      entries[i].dwSize = sizeof(RASENTRYNAMEW);
      std::memset(entries[i].szEntryName, 0, sizeof(entries[i].szEntryName));
      names[i].copy(entries[i].szEntryName, RAS_MaxEntryName);
    }
  }
};

// A call in one line, for comparing whole sequences:
//   InternetSetOptionW(NULL, 75, LAN {32, 1: 1=1}, 32)
//   InternetSetOptionW(NULL, 75, "VPN" {32, 3: 1=3 2="127.0.0.1:80" 3=""}, 32)
//   InternetSetOptionW(NULL, 39, NULL, 0)
//   RasEnumEntriesW(NULL, NULL, cb 1048, dwSize 1048)
inline std::string Narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t unit : text) {
    if (unit >= 0x20 && unit < 0x7F) {
      out.push_back(static_cast<char>(unit));
    } else {
      char escaped[16];
      std::snprintf(escaped, sizeof(escaped), "\\u%04X", static_cast<unsigned>(unit));
      out += escaped;
    }
  }
  return out;
}

inline std::string Describe(const SystemCall& call) {
  std::string out;
  if (call.kind == SystemCall::Kind::kEnumEntries) {
    out = "RasEnumEntriesW(";
    out += call.reserved_null ? "NULL, " : "?, ";
    out += call.phonebook_null ? "NULL, " : "?, ";
    out += "cb " + std::to_string(call.byte_count) + ", dwSize " + std::to_string(call.first_size) + ")";
    return out;
  }
  out = "InternetSetOptionW(";
  out += call.internet_null ? "NULL, " : "?, ";
  out += std::to_string(call.option) + ", ";
  if (call.buffer == nullptr) {
    out += "NULL";
  } else if (call.option == INTERNET_OPTION_PER_CONNECTION_OPTION) {
    if (!call.connection) {
      out += "LAN";
    } else if (!call.connection_terminated) {
      out += "unterminated name";
    } else {
      out += "\"" + Narrow(*call.connection) + "\"";
    }
    out += " {" + std::to_string(call.list_size) + ", " + std::to_string(call.option_count) + ":";
    for (const WrittenOption& option : call.options) {
      out += " " + std::to_string(option.option) + "=";
      if (option.option == INTERNET_PER_CONN_FLAGS) {
        out += std::to_string(option.value);
      } else {
        out += option.text ? "\"" + Narrow(*option.text) + "\"" : "NULL";
      }
    }
    out += "}";
  } else {
    out += "buffer";
  }
  out += ", " + std::to_string(call.buffer_length) + ")";
  return out;
}

inline std::vector<std::string> Describe(const std::vector<SystemCall>& calls) {
  std::vector<std::string> out;
  for (const SystemCall& call : calls) out.push_back(Describe(call));
  return out;
}

}  // namespace proxy::test

#endif  // MORVANE_TEST_FAKE_SYSTEM_APIS_H_
