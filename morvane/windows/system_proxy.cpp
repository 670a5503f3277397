#include "system_proxy.h"

#include <raserror.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace proxy {

namespace {

constexpr DWORD kEntrySize = sizeof(RASENTRYNAMEW);
constexpr DWORD kListSize = sizeof(INTERNET_PER_CONN_OPTION_LISTW);
static_assert(kEntrySize == 1048 && kListSize == 32, "layouts of the 64-bit Windows SDK");

constexpr wchar_t kReplacement = 0xFFFD;

// Decodes UTF-8 into UTF-16 rather than widening byte by byte, so that
// internationalised domain names reach WinINet as the characters the user
// typed. Each ill-formed sequence (maximal subpart) becomes one U+FFFD; ASCII
// comes out exactly as widening would give it.
void AppendUtf8AsUtf16(std::string_view utf8, std::wstring& out) {
  size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[i++]);
    if (lead < 0x80) {
      out.push_back(static_cast<wchar_t>(lead));
      continue;
    }
    int trail_count = 0;
    char32_t code_point = 0;
    // The first trail byte's range also rules out overlong forms,
    // surrogates and values above U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      trail_count = 1;
      code_point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      trail_count = 2;
      code_point = lead & 0x0F;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      trail_count = 3;
      code_point = lead & 0x07;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      out.push_back(kReplacement);
      continue;
    }
    bool complete = true;
    for (int k = 0; k < trail_count; ++k) {
      if (i >= utf8.size()) {
        complete = false;
        break;
      }
      const auto trail = static_cast<unsigned char>(utf8[i]);
      if (trail < low || trail > high) {
        complete = false;
        break;
      }
      code_point = (code_point << 6) | (trail & 0x3F);
      ++i;
      low = 0x80;
      high = 0xBF;
    }
    if (!complete) {
      out.push_back(kReplacement);
    } else if (code_point >= 0x10000) {
      code_point -= 0x10000;
      out.push_back(static_cast<wchar_t>(0xD800 + (code_point >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + (code_point & 0x3FF)));
    } else {
      out.push_back(static_cast<wchar_t>(code_point));
    }
  }
}

// A separator goes in only after a non-empty text, so empty elements at the
// head leave no trace. The text ends at its first NUL, as WinINet reads it.
std::optional<std::wstring> BypassText(const flutter::EncodableList& bypass_domains) {
  std::wstring text;
  for (const flutter::EncodableValue& element : bypass_domains) {
    const auto* domain = std::get_if<std::string>(&element);
    if (domain == nullptr) return std::nullopt;
    if (!text.empty()) text.push_back(L';');
    AppendUtf8AsUtf16(*domain, text);
  }
  if (const size_t nul = text.find(L'\0'); nul != std::wstring::npos) {
    text.erase(nul);
  }
  return text;
}

}  // namespace

SystemProxy::SystemProxy() : apis_(std::make_unique<SystemApisImpl>()) {}

SystemProxy::SystemProxy(std::unique_ptr<SystemApis> apis) : apis_(std::move(apis)) {}

SystemProxy::~SystemProxy() = default;

bool SystemProxy::EnableSystemProxy(int32_t port, const flutter::EncodableList& bypass_domains) noexcept {
  std::wstring server = L"127.0.0.1:" + std::to_wstring(port);
  std::optional<std::wstring> bypass = BypassText(bypass_domains);
  if (!bypass) return false;

  std::array<INTERNET_PER_CONN_OPTIONW, 3> options{};
  options[0].dwOption = INTERNET_PER_CONN_FLAGS;
  options[0].Value.dwValue = PROXY_TYPE_DIRECT | PROXY_TYPE_PROXY;
  options[1].dwOption = INTERNET_PER_CONN_PROXY_SERVER;
  options[1].Value.pszValue = server.data();
  options[2].dwOption = INTERNET_PER_CONN_PROXY_BYPASS;
  // An empty list still replaces the stored one: an empty text, never NULL.
  options[2].Value.pszValue = bypass->data();

  SweepConnections(options.data(), static_cast<DWORD>(options.size()));
  return true;
}

void SystemProxy::DisableSystemProxy() noexcept {
  std::array<INTERNET_PER_CONN_OPTIONW, 1> options{};
  options[0].dwOption = INTERNET_PER_CONN_FLAGS;
  options[0].Value.dwValue = PROXY_TYPE_DIRECT;

  SweepConnections(options.data(), static_cast<DWORD>(options.size()));
}

void SystemProxy::SetConnectionOptions(INTERNET_PER_CONN_OPTION_LISTW& list) {
  apis_->InternetSetOptionW(nullptr, INTERNET_OPTION_PER_CONNECTION_OPTION, &list, kListSize);
}

void SystemProxy::SweepConnections(INTERNET_PER_CONN_OPTIONW* options, DWORD option_count) {
  // One list for every connection; only pszConnection changes.
  INTERNET_PER_CONN_OPTION_LISTW list{};
  list.dwSize = kListSize;
  list.pszConnection = nullptr;  // the LAN connection
  list.dwOptionCount = option_count;
  list.pOptions = options;
  SetConnectionOptions(list);

  // Room for one entry first; most users have none or one.
  RASENTRYNAMEW single{};
  single.dwSize = kEntrySize;
  DWORD byte_count = kEntrySize;
  DWORD entry_count = 0;
  RASENTRYNAMEW* entries = &single;
  DWORD capacity = 1;
  std::unique_ptr<RASENTRYNAMEW[]> more;

  DWORD result = apis_->RasEnumEntriesW(nullptr, nullptr, &single, &byte_count, &entry_count);
  if (result == ERROR_BUFFER_TOO_SMALL) {
    // The second buffer holds exactly the reported entries; an answer that
    // asks for no entries, or for more bytes than they take, counts as a
    // failed enumeration rather than a write past the buffer.
    if (entry_count == 0 || byte_count > static_cast<uint64_t>(entry_count) * kEntrySize) {
      return;
    }
    more.reset(new (std::nothrow) RASENTRYNAMEW[entry_count]());
    if (!more) return;
    more[0].dwSize = kEntrySize;
    entries = more.get();
    capacity = entry_count;
    result = apis_->RasEnumEntriesW(nullptr, nullptr, entries, &byte_count, &entry_count);
  }
  if (result != ERROR_SUCCESS) return;

  // Never read past the buffer, whatever count comes back.
  const DWORD written = entry_count < capacity ? entry_count : capacity;
  for (DWORD i = 0; i < written; ++i) {
    // WinINet reads the name up to its NUL. RasEnumEntriesW ends each name
    // inside its record; a name that does not end there (a record the system
    // did not fill in) is left out rather than read past the record.
    const WCHAR* name = entries[i].szEntryName;
    const WCHAR* name_end = name + std::size(entries[i].szEntryName);
    if (std::find(name, name_end, L'\0') == name_end) continue;
    list.pszConnection = entries[i].szEntryName;
    SetConnectionOptions(list);
  }

  apis_->InternetSetOptionW(nullptr, INTERNET_OPTION_SETTINGS_CHANGED, nullptr, 0);
  apis_->InternetSetOptionW(nullptr, INTERNET_OPTION_REFRESH, nullptr, 0);
}

}  // namespace proxy
