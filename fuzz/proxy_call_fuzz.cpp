// The plugin's channel handler natively: the fuzzer's bytes are a few answers for the fake
// Remote Access enumeration, then a method-call message in the standard codec. A decoded call
// goes to proxy::Morvane::HandleMethodCall over fake Windows calls. Checked: every call is
// answered once; "StopProxy" and a "StartProxy" whose arguments fit answer true, an unfitting
// one answers an error and makes no Windows call, other names are not implemented and make none;
// the LAN connection is written first with the expected options; the phonebook buffers the
// plugin hands over hold what it claims (the fake fills every byte it is told of), only entries
// that were written are used, and of those only the ones whose name ends inside its own record
// (the fake's fill can leave a name without its end); the change is announced only after a
// successful enumeration.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <flutter/encodable_value.h>
#include <flutter/method_result.h>
#include <flutter/standard_method_codec.h>

#include "check.h"
#include "morvane.h"
#include "system_apis.h"

#include <raserror.h>

// The plugin's own forwarding implementation is built too; the target never reaches it.
BOOL InternetSetOptionW(HINTERNET, DWORD, LPVOID, DWORD) { std::abort(); }
DWORD RasEnumEntriesW(LPCWSTR, LPCWSTR, LPRASENTRYNAMEW, LPDWORD, LPDWORD) { std::abort(); }

// Registration is not driven here: the registrar's out-of-line members that morvane.cpp refers
// to stand in for the wrapper's plugin_registrar.cpp, which needs the engine.
void flutter::PluginRegistrar::AddPlugin(std::unique_ptr<Plugin>) { std::abort(); }
flutter::PluginRegistrar::~PluginRegistrar() { std::abort(); }

namespace {

using flutter::EncodableValue;

constexpr DWORD kEntrySize = sizeof(RASENTRYNAMEW);

struct OptionsCall {
  std::optional<std::wstring> connection;  // nothing for the LAN connection
  std::vector<std::pair<DWORD, std::wstring>> texts;
  std::vector<std::pair<DWORD, DWORD>> numbers;
};

// One enumeration answer: the result, and the counts reported back.
struct RasAnswer {
  DWORD result = 0;
  DWORD entries = 0;
  DWORD bytes = 0;
};

struct Record {
  std::vector<OptionsCall> option_calls;
  std::vector<DWORD> other_options;  // option numbers of calls without a list, in order
  int enumerations = 0;
  std::size_t calls = 0;
  DWORD named_entries = 0;  // entries the last enumeration wrote a name into
  // For each record of the plugin's last buffer: whether its name ends inside the record.
  std::vector<bool> terminated;
};

// Where a phonebook name ends, looking no further than its own record's name field.
const WCHAR* name_end(const WCHAR* name) { return std::wmemchr(name, L'\0', RAS_MaxEntryName + 1); }

class FakeApis : public proxy::SystemApis {
 public:
  FakeApis(Record& record, std::vector<RasAnswer> answers) : record_(record), answers_(std::move(answers)) {}

  BOOL InternetSetOptionW(HINTERNET internet, DWORD option, LPVOID buffer, DWORD length) override {
    ++record_.calls;
    FUZZ_CHECK(internet == nullptr, "a handle was passed");
    if (option != INTERNET_OPTION_PER_CONNECTION_OPTION) {
      FUZZ_CHECK(buffer == nullptr && length == 0, "an announcement with a buffer");
      record_.other_options.push_back(option);
      return TRUE;
    }
    FUZZ_CHECK(buffer != nullptr && length == sizeof(INTERNET_PER_CONN_OPTION_LISTW), "the option list's size");
    const auto& list = *static_cast<const INTERNET_PER_CONN_OPTION_LISTW*>(buffer);
    FUZZ_CHECK(list.dwSize == sizeof(INTERNET_PER_CONN_OPTION_LISTW) && list.dwOptionCount > 0, "the option list");
    OptionsCall call;
    if (list.pszConnection != nullptr) {
      // WinINet reads the name up to its NUL: it must come before the record's name field ends.
      const WCHAR* end = name_end(list.pszConnection);
      FUZZ_CHECK(end != nullptr, "a phonebook name that does not end inside its own record");
      call.connection = std::wstring(list.pszConnection, static_cast<std::size_t>(end - list.pszConnection));
    }
    for (DWORD i = 0; i < list.dwOptionCount; ++i) {
      const INTERNET_PER_CONN_OPTIONW& option_entry = list.pOptions[i];
      if (option_entry.dwOption == INTERNET_PER_CONN_FLAGS) {
        call.numbers.emplace_back(option_entry.dwOption, option_entry.Value.dwValue);
      } else {
        FUZZ_CHECK(option_entry.Value.pszValue != nullptr, "a text option without its text");
        call.texts.emplace_back(option_entry.dwOption, std::wstring(option_entry.Value.pszValue));
      }
    }
    record_.option_calls.push_back(std::move(call));
    return TRUE;
  }

  DWORD RasEnumEntriesW(LPCWSTR reserved, LPCWSTR phonebook, LPRASENTRYNAMEW entries, LPDWORD byte_count,
                        LPDWORD entry_count) override {
    ++record_.calls;
    FUZZ_CHECK(reserved == nullptr && phonebook == nullptr && entries != nullptr && byte_count != nullptr &&
                   entry_count != nullptr,
               "enumeration arguments");
    FUZZ_CHECK(entries[0].dwSize == kEntrySize, "the first entry's dwSize");
    const RasAnswer answer =
        record_.enumerations < static_cast<int>(answers_.size()) ? answers_[record_.enumerations] : RasAnswer{};
    ++record_.enumerations;
    // The system may use every byte it was told of: so does the fake (AddressSanitizer sees a
    // claim larger than the buffer).
    const DWORD capacity = *byte_count / kEntrySize;
    std::memset(static_cast<void*>(entries), 0x41, *byte_count);
    record_.named_entries = capacity;
    for (DWORD i = 0; i < capacity; ++i) {
      entries[i].dwSize = kEntrySize;
      const std::wstring name = L"entry " + std::to_wstring(i);
      std::wmemcpy(entries[i].szEntryName, name.c_str(), name.size() + 1);
    }
    // The records the plugin's buffer holds: its single one, then as many as first reported.
    const DWORD records = record_.enumerations == 1 ? 1 : answers_[0].entries;
    record_.terminated.clear();
    for (DWORD i = 0; i < records; ++i) record_.terminated.push_back(name_end(entries[i].szEntryName) != nullptr);
    *entry_count = answer.entries;
    *byte_count = answer.bytes;
    return answer.result;
  }

 private:
  Record& record_;
  std::vector<RasAnswer> answers_;
};

struct Answer {
  enum class Kind { none, success, error, not_implemented } kind = Kind::none;
  int count = 0;
  std::optional<EncodableValue> value;
  std::string code;
};

class RecordingResult : public flutter::MethodResult<EncodableValue> {
 public:
  explicit RecordingResult(Answer& answer) : answer_(answer) {}

 protected:
  void SuccessInternal(const EncodableValue* result) override {
    ++answer_.count;
    answer_.kind = Answer::Kind::success;
    if (result) answer_.value = *result;
  }
  void ErrorInternal(const std::string& code, const std::string&, const EncodableValue*) override {
    ++answer_.count;
    answer_.kind = Answer::Kind::error;
    answer_.code = code;
  }
  void NotImplementedInternal() override {
    ++answer_.count;
    answer_.kind = Answer::Kind::not_implemented;
  }

 private:
  Answer& answer_;
};

// The arguments of a StartProxy call when they fit: port and domains.
std::optional<std::pair<std::int32_t, std::vector<std::string>>> fitting_start(const EncodableValue* arguments) {
  const auto* map = arguments ? std::get_if<flutter::EncodableMap>(arguments) : nullptr;
  if (!map) return std::nullopt;
  const auto port = map->find(EncodableValue("port"));
  const auto bypass = map->find(EncodableValue("bypassDomain"));
  if (port == map->end() || bypass == map->end()) return std::nullopt;
  const auto* number = std::get_if<std::int32_t>(&port->second);
  const auto* list = std::get_if<flutter::EncodableList>(&bypass->second);
  if (!number || !list) return std::nullopt;
  std::vector<std::string> domains;
  for (const auto& element : *list) {
    const auto* text = std::get_if<std::string>(&element);
    if (!text) return std::nullopt;
    domains.push_back(*text);
  }
  return std::make_pair(*number, domains);
}

bool is_ascii(const std::string& s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// The bypass list for ASCII domains: ";" only after a non-empty text, cut at the first NUL.
std::wstring ascii_bypass(const std::vector<std::string>& domains) {
  std::wstring text;
  for (const std::string& domain : domains) {
    if (!text.empty()) text += L';';
    for (char c : domain) text += static_cast<wchar_t>(c);
  }
  return text.substr(0, text.find(L'\0'));
}

// UTF-16 code units (one per wchar_t here) paired correctly.
bool well_formed_utf16(const std::wstring& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto unit = static_cast<std::uint32_t>(text[i]);
    if (unit > 0xFFFF) return false;
    if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 >= text.size()) return false;
      const auto low = static_cast<std::uint32_t>(text[++i]);
      if (low < 0xDC00 || low > 0xDFFF) return false;
    }
  }
  return true;
}

void check_sweep(const Record& record, const std::vector<OptionsCall>& expected_lan, std::size_t connection_calls,
                 bool announced, const std::string& context) {
  FUZZ_CHECK(!record.option_calls.empty() && !record.option_calls.front().connection, "the LAN first; " + context);
  const OptionsCall& lan = record.option_calls.front();
  FUZZ_CHECK(lan.numbers == expected_lan.front().numbers && lan.texts == expected_lan.front().texts,
             "the LAN options; " + context);
  FUZZ_CHECK(record.option_calls.size() == 1 + connection_calls,
             "phonebook entries written: " + std::to_string(record.option_calls.size() - 1) + ", expected " +
                 std::to_string(connection_calls) + "; " + context);
  for (std::size_t i = 1; i < record.option_calls.size(); ++i) {
    const OptionsCall& call = record.option_calls[i];
    FUZZ_CHECK(call.connection.has_value(), "a phonebook entry without its name; " + context);
    if (i - 1 < record.named_entries) {
      FUZZ_CHECK(*call.connection == L"entry " + std::to_wstring(i - 1), "an entry name; " + context);
    }
    FUZZ_CHECK(call.numbers == lan.numbers && call.texts == lan.texts, "entry options differ; " + context);
  }
  const std::vector<DWORD> announcement{INTERNET_OPTION_SETTINGS_CHANGED, INTERNET_OPTION_REFRESH};
  FUZZ_CHECK(record.other_options == (announced ? announcement : std::vector<DWORD>{}), "the announcement; " + context);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Two enumeration answers of five bytes each: result (0 success, 1 buffer too small, else a
  // failure), entry count, then the byte count as whole entries plus a signed remainder.
  constexpr std::size_t kAnswerBytes = 10;
  if (size < kAnswerBytes) return 0;
  std::vector<RasAnswer> answers;
  for (std::size_t k = 0; k < 2; ++k) {
    const std::uint8_t* a = data + 5 * k;
    RasAnswer answer;
    answer.result = a[0] == 0 ? ERROR_SUCCESS : a[0] == 1 ? ERROR_BUFFER_TOO_SMALL : 600u + a[0];
    answer.entries = a[1] % 8;
    const std::int64_t bytes = std::int64_t{a[2] % 9} * kEntrySize + static_cast<std::int16_t>(a[3] | (a[4] << 8));
    answer.bytes = static_cast<DWORD>(bytes < 0 ? 0 : bytes);
    answers.push_back(answer);
  }
  const std::vector<std::uint8_t> message(data + kAnswerBytes, data + size);
  const auto call = flutter::StandardMethodCodec::GetInstance().DecodeMethodCall(message);
  if (!call) return 0;

  Record record;
  Answer answer;
  {
    proxy::Morvane plugin(std::make_unique<FakeApis>(record, answers));
    plugin.HandleMethodCall(*call, std::make_unique<RecordingResult>(answer));
  }
  const std::string& method = call->method_name();
  const std::string context = "method " + method;
  FUZZ_CHECK(answer.count == 1, "answered " + std::to_string(answer.count) + " times; " + context);

  std::vector<OptionsCall> expected_lan(1);
  if (method == "StopProxy") {
    expected_lan[0].numbers = {{INTERNET_PER_CONN_FLAGS, PROXY_TYPE_DIRECT}};
  } else if (method == "StartProxy") {
    const auto start = fitting_start(call->arguments());
    if (!start) {
      FUZZ_CHECK(answer.kind == Answer::Kind::error && answer.code == "bad_arguments" && record.calls == 0,
                 "unfitting arguments must be refused untouched; " + context);
      return 0;
    }
    expected_lan[0].numbers = {{INTERNET_PER_CONN_FLAGS, PROXY_TYPE_DIRECT | PROXY_TYPE_PROXY}};
    bool ascii = true;
    for (const auto& domain : start->second) ascii = ascii && is_ascii(domain);
    // The bypass text is taken from the plugin's own call where it is not plain ASCII; it must
    // still be well-formed UTF-16 without a NUL inside.
    std::wstring bypass = ascii ? ascii_bypass(start->second) : std::wstring();
    if (!ascii && !record.option_calls.empty() && record.option_calls[0].texts.size() == 2) {
      bypass = record.option_calls[0].texts[1].second;
      FUZZ_CHECK(well_formed_utf16(bypass), "the bypass list is not well-formed UTF-16; " + context);
    }
    expected_lan[0].texts = {{INTERNET_PER_CONN_PROXY_SERVER, L"127.0.0.1:" + std::to_wstring(start->first)},
                             {INTERNET_PER_CONN_PROXY_BYPASS, bypass}};
  } else {
    FUZZ_CHECK(answer.kind == Answer::Kind::not_implemented && record.calls == 0, context);
    return 0;
  }
  FUZZ_CHECK(answer.kind == Answer::Kind::success && answer.value && *answer.value == EncodableValue(true),
             "answer true; " + context);

  // What the enumeration answers allow: one entry of room first; a "too small" answer with a
  // consistent count gets a second buffer of exactly that many entries. Of the reported entries
  // in the buffer, those whose name ends inside the record are written.
  const RasAnswer& first = answers[0];
  std::size_t reported = 0;
  bool announced = false;
  if (first.result == ERROR_SUCCESS) {
    reported = first.entries < 1 ? first.entries : 1;
    announced = true;
  } else if (first.result == ERROR_BUFFER_TOO_SMALL && first.entries > 0 &&
             first.bytes <= std::uint64_t{first.entries} * kEntrySize && answers[1].result == ERROR_SUCCESS) {
    reported = answers[1].entries < first.entries ? answers[1].entries : first.entries;
    announced = true;
  }
  std::size_t connections = 0;
  for (std::size_t i = 0; i < reported && i < record.terminated.size(); ++i) connections += record.terminated[i];
  check_sweep(record, expected_lan, connections, announced, context);
  return 0;
}
