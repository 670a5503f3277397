// The built morvane.dll, loaded the way an app loads it, beside the stand-in
// flutter_windows.dll: registered through its export, driven with standard-codec
// bytes on the "proxy" channel, and checked against wine's real WinINet.
#include <fcntl.h>
#include <flutter_plugin_registrar.h>
#include <flutter_standin_test_hooks.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "wininet_settings.h"

namespace proxy::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Bytes = std::vector<uint8_t>;

// Standard codec values, written from the published wire format rather than
// with the stand-in's own codec, so that the two cannot share a mistake.
class Message {
 public:
  // Writes the type byte, the size and then the raw bytes, with no terminator: "port" becomes 07
  // 04 70 6F 72 74. Like the other writers it returns the message itself, so a chain of calls
  // reads in wire order.
  Message& String(std::string_view text) {
    bytes_.push_back(7);
    Size(text.size());
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    return *this;
  }
  Message& Int32(int32_t value) {
    bytes_.push_back(3);
    LittleEndian(static_cast<uint32_t>(value), 4);
    return *this;
  }
  // Differs from Int32 in type byte and width even for the same number, which is how a test can
  // send 7890 as a 64-bit port.
  Message& Int64(int64_t value) {
    bytes_.push_back(4);
    LittleEndian(static_cast<uint64_t>(value), 8);
    return *this;
  }
  Message& Null() {
    bytes_.push_back(0);
    return *this;
  }
  // Writes the header only. The caller has to append exactly count values after it, or the message
  // is malformed.
  Message& List(size_t count) {
    bytes_.push_back(12);
    Size(count);
    return *this;
  }
  // Here count is the number of pairs, so twice as many values must follow, key before value.
  Message& Map(size_t count) {
    bytes_.push_back(13);
    Size(count);
    return *this;
  }
  const Bytes& bytes() const { return bytes_; }

 private:
  // A size takes one, three or five bytes: 253 is FD, 254 is FE FE 00, and 65536 is FF 00 00 01
  // 00. The values 254 and 255 are taken as markers, so they cannot stand for themselves in a
  // single byte.
  void Size(size_t size) {
    if (size < 254) {
      bytes_.push_back(static_cast<uint8_t>(size));
    } else if (size <= 0xFFFF) {
      bytes_.push_back(254);
      LittleEndian(size, 2);
    } else {
      bytes_.push_back(255);
      LittleEndian(size, 4);
    }
  }
  // Lowest byte first: 7890 is 0x1ED2, so with a count of 4 it comes out as D2 1E 00 00. Callers
  // cast negative numbers to unsigned first, which keeps their two's complement bytes.
  void LittleEndian(uint64_t value, int count) {
    for (int i = 0; i < count; ++i) {
      bytes_.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
  }
  Bytes bytes_;
};

// A method call on the wire is the name followed directly by one argument value, here a map of two
// pairs. The list's header takes its count from bypass, so header and elements cannot disagree.
Bytes StartProxy(int32_t port, const std::vector<std::string>& bypass) {
  Message call;
  call.String("StartProxy").Map(2).String("port").Int32(port);
  call.String("bypassDomain").List(bypass.size());
  for (const std::string& domain : bypass) call.String(domain);
  return call.bytes();
}

// A zero byte opens a success envelope; the 1 after it is the encoded value true.
const Bytes kSuccessTrue = {0x00, 0x01};

// The error envelope: 1, code, message (string or null), details.
struct ErrorReply {
  bool well_formed = false;
  std::string code;
  std::string message;
  bool details_null = false;
};

// Reads the parts in order and returns early at the first that does not fit, leaving well_formed
// false and keeping what was read so far. For example 01 07 01 61 07 01 62 00 gives code "a",
// message "b" and null details. A null message is not accepted here, although the format allows
// it.
ErrorReply DecodeError(const Bytes& reply) {
  ErrorReply error;
  size_t at = 0;
  auto string = [&](std::string& out) {
    // Both the type byte and the size byte must be present before either is read. Only the
    // one-byte size is understood, so strings of 254 bytes or more are refused.
    if (at + 2 > reply.size() || reply[at] != 7 || reply[at + 1] >= 254) {
      return false;
    }
    const size_t size = reply[at + 1];
    at += 2;
    if (at + size > reply.size()) return false;
    out.assign(reply.begin() + at, reply.begin() + at + size);
    at += size;
    return true;
  };
  // The empty test has to come first, since the second operand reads reply[0] and steps past it.
  if (reply.empty() || reply[at++] != 1) return error;
  if (!string(error.code) || !string(error.message)) return error;
  if (at >= reply.size()) return error;
  error.details_null = reply[at++] == 0;
  // Nothing may follow the details byte. Details with a payload therefore leave bytes over, and
  // the reply does not count as well formed.
  error.well_formed = at == reply.size();
  return error;
}

struct Response {
  // An empty reply also leaves bytes empty, so this flag is what shows that an answer came.
  bool answered = false;
  Bytes bytes;
};

void OnResponse(const uint8_t* data, size_t size, void* user_data) {
  auto* response = static_cast<Response*>(user_data);
  response->answered = true;
  response->bytes.assign(data, data + size);
}

std::wstring ExecutableDirectory() {
  wchar_t path[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring directory(path, length);
  return directory.substr(0, directory.find_last_of(L"\\/") + 1);
}

class MorvaneDll : public ::testing::Test {
 protected:
  using RegisterFunction = void (*)(FlutterDesktopPluginRegistrarRef);

  static void SetUpTestSuite() {
    // The full path picks the library beside the test program instead of leaving the choice to the
    // search order. It is loaded once and shared by the tests of this fixture.
    module_ = ::LoadLibraryW((ExecutableDirectory() + L"morvane.dll").c_str());
    ASSERT_NE(module_, nullptr) << ::GetLastError();
    register_ = reinterpret_cast<RegisterFunction>(::GetProcAddress(module_, "MorvaneCApiRegisterWithRegistrar"));
  }

  void SetUp() override {
    // Checked again for each test, so that none calls through a null pointer when loading or the
    // export lookup failed.
    ASSERT_NE(module_, nullptr);
    ASSERT_NE(register_, nullptr);
    registrar_ = FlutterStandinTestCreateRegistrar(false);
    ASSERT_NE(registrar_, nullptr);
    register_(registrar_);
  }

  void TearDown() override {
    // Tests that destroy the registrar themselves set the handle to null, so it is not destroyed
    // twice.
    if (registrar_ != nullptr) FlutterStandinTestDestroyRegistrar(registrar_);
    // Read after the registrar is gone, so that misuse during the plugin's own teardown counts
    // too.
    EXPECT_EQ(FlutterStandinTestMisuseCount(), 0);
  }

  // The response is a local, so the plugin has to answer before delivery returns. If no handler
  // takes the message, the test is marked as failed but still gets an unanswered Response back.
  Response Deliver(const Bytes& message) {
    Response response;
    EXPECT_TRUE(
        FlutterStandinTestDeliverMessage(registrar_, "proxy", message.data(), message.size(), OnResponse, &response));
    return response;
  }

  static HMODULE module_;
  static RegisterFunction register_;
  FlutterDesktopPluginRegistrarRef registrar_ = nullptr;
};

HMODULE MorvaneDll::module_ = nullptr;
MorvaneDll::RegisterFunction MorvaneDll::register_ = nullptr;

// --- The library's interface -----------------------------------------------

template <typename T>
const T* At(HMODULE module, DWORD rva) {
  // A loaded module's handle is its base address, so adding an RVA gives the place in memory. This
  // holds for the mapped image, not for the bytes of the file on disk.
  return reinterpret_cast<const T*>(reinterpret_cast<const BYTE*>(module) + rva);
}

const IMAGE_DATA_DIRECTORY& Directory(HMODULE module, int entry) {
  const auto* dos = At<IMAGE_DOS_HEADER>(module, 0);
  // The 64-bit header layout is assumed, as the data directories start at another offset in a
  // 32-bit image.
  const auto* nt = At<IMAGE_NT_HEADERS64>(module, dos->e_lfanew);
  return nt->OptionalHeader.DataDirectory[entry];
}

TEST_F(MorvaneDll, ExportsOnlyTheRegistrationFunction) {
  const IMAGE_DATA_DIRECTORY& exports = Directory(module_, IMAGE_DIRECTORY_ENTRY_EXPORT);
  ASSERT_NE(exports.VirtualAddress, 0u);
  const auto* table = At<IMAGE_EXPORT_DIRECTORY>(module_, exports.VirtualAddress);
  // Counts exports without a name as well, which the list of names below would not show.
  EXPECT_EQ(table->NumberOfFunctions, 1u);
  std::vector<std::string> names;
  const auto* name_rvas = At<DWORD>(module_, table->AddressOfNames);
  for (DWORD i = 0; i < table->NumberOfNames; ++i) {
    names.emplace_back(At<char>(module_, name_rvas[i]));
  }
  EXPECT_THAT(names, ElementsAre("MorvaneCApiRegisterWithRegistrar"));
}

TEST_F(MorvaneDll, ImportsTheEngineFromFlutterWindowsDll) {
  const IMAGE_DATA_DIRECTORY& imports = Directory(module_, IMAGE_DIRECTORY_ENTRY_IMPORT);
  ASSERT_NE(imports.VirtualAddress, 0u);
  std::set<std::string> engine_functions;
  std::set<std::string> libraries;
  // The descriptor array carries no count; an entry whose Name is zero ends it.
  for (const auto* descriptor = At<IMAGE_IMPORT_DESCRIPTOR>(module_, imports.VirtualAddress); descriptor->Name != 0;
       ++descriptor) {
    std::string library = At<char>(module_, descriptor->Name);
    // The case of a library name in the import table is up to the linker, so names are compared in
    // lower case.
    for (char& c : library) c = static_cast<char>(::tolower(c));
    libraries.insert(library);
    if (library != "flutter_windows.dll") continue;
    // OriginalFirstThunk still leads to the imported names. The loader has overwritten the
    // parallel FirstThunk table with function addresses by now.
    for (const auto* thunk = At<IMAGE_THUNK_DATA64>(module_, descriptor->OriginalFirstThunk);
         thunk->u1.AddressOfData != 0; ++thunk) {
      if (IMAGE_SNAP_BY_ORDINAL64(thunk->u1.Ordinal)) continue;
      // Not an ordinal: the entry holds the 32-bit RVA of the name.
      engine_functions.insert(At<IMAGE_IMPORT_BY_NAME>(module_, static_cast<DWORD>(thunk->u1.AddressOfData))->Name);
    }
  }
  EXPECT_TRUE(libraries.count("flutter_windows.dll"));
  EXPECT_TRUE(libraries.count("wininet.dll"));
  EXPECT_TRUE(libraries.count("rasapi32.dll"));
  for (const char* function :
       {"FlutterDesktopPluginRegistrarGetMessenger", "FlutterDesktopPluginRegistrarSetDestructionHandler",
        "FlutterDesktopMessengerSetCallback", "FlutterDesktopMessengerSendResponse"}) {
    EXPECT_TRUE(engine_functions.count(function)) << function;
  }
}

TEST_F(MorvaneDll, RegistrationInstallsTheProxyChannel) {
  EXPECT_TRUE(FlutterStandinTestHasCallback(registrar_, "proxy"));
  FlutterStandinTestDestroyRegistrar(registrar_);
  registrar_ = nullptr;

  // A fresh engine, watched from the start: the registrar wrapper is built
  // from the handle before the channel's handler goes in.
  FlutterStandinTestClearCallLog();
  registrar_ = FlutterStandinTestCreateRegistrar(true);
  register_(registrar_);
  // The first call, with no buffer, asks for the length and the second fills the string. The extra
  // 1 covers the terminator, for which std::string keeps room behind its characters.
  std::string log(FlutterStandinTestCallLog(nullptr, 0), '\0');
  FlutterStandinTestCallLog(log.data(), log.size() + 1);
  const char* in_order[] = {
      "FlutterDesktopPluginRegistrarGetMessenger\n", "FlutterDesktopRegistrarGetTextureRegistrar\n",
      "FlutterDesktopPluginRegistrarGetView\n",      "FlutterDesktopPluginRegistrarSetDestructionHandler\n",
      "FlutterDesktopMessengerSetCallback\n",
  };
  // Each search starts just past the previous hit, so other calls may lie between these but their
  // order must hold. The newline in each entry keeps a longer function name from matching.
  size_t at = 0;
  for (const char* call : in_order) {
    const size_t found = log.find(call, at);
    ASSERT_NE(found, std::string::npos) << call << " in\n" << log;
    at = found + 1;
  }
}

// --- The channel, end to end -----------------------------------------------

TEST_F(MorvaneDll, StartAndStopProxySwitchTheLanConnection) {
  Response started = Deliver(StartProxy(7890, {"localhost", "*.example"}));
  EXPECT_TRUE(started.answered);
  EXPECT_EQ(started.bytes, kSuccessTrue);
  LanSettings lan = ReadLanSettings();
  ASSERT_EQ(lan.error, 0u);
  EXPECT_EQ(lan.server, L"127.0.0.1:7890");
  EXPECT_NE(lan.flags & PROXY_TYPE_PROXY, 0u);

  Response stopped = Deliver(Message().String("StopProxy").Null().bytes());
  EXPECT_EQ(stopped.bytes, kSuccessTrue);
  EXPECT_EQ(ReadLanSettings().flags, DWORD{PROXY_TYPE_DIRECT});

  // StopProxy's arguments, whatever they are, are not read.
  Deliver(StartProxy(7891, {}));
  // The proxy has just been switched on again, so direct-only flags afterwards show that this call
  // acted too.
  stopped = Deliver(Message().String("StopProxy").Int32(5).bytes());
  EXPECT_EQ(stopped.bytes, kSuccessTrue);
  EXPECT_EQ(ReadLanSettings().flags, DWORD{PROXY_TYPE_DIRECT});
}

TEST_F(MorvaneDll, UnknownMethodGetsAnEmptyReplyAndChangesNothing) {
  Deliver(StartProxy(7890, {}));
  const LanSettings before = ReadLanSettings();
  // One name differs in case, one has a trailing space and one is a mere prefix. With a proxy set
  // beforehand, a match with StopProxy by mistake would show in the settings.
  for (const char* name : {"startproxy", "StopProxy ", "Start"}) {
    SCOPED_TRACE(name);
    Response reply = Deliver(Message().String(name).Null().bytes());
    EXPECT_TRUE(reply.answered);
    EXPECT_TRUE(reply.bytes.empty());
  }
  EXPECT_EQ(ReadLanSettings(), before);
}

TEST_F(MorvaneDll, MalformedStartProxyGetsAnErrorEnvelopeAndChangesNothing) {
  // Starts from a direct connection, so a write made before the arguments were refused would show
  // as a difference.
  Deliver(Message().String("StopProxy").Null().bytes());
  const LanSettings before = ReadLanSettings();
  const struct {
    const char* label;
    Bytes message;
    // Text the error message has to contain, so that the caller learns which argument was at
    // fault.
    const char* named;
  } cases[] = {
      {"64-bit port",
       Message().String("StartProxy").Map(2).String("port").Int64(7890).String("bypassDomain").List(0).bytes(),
       "\"port\""},
      {"number in the list",
       Message()
           .String("StartProxy")
           .Map(2)
           .String("port")
           .Int32(7890)
           .String("bypassDomain")
           .List(2)
           .String("a")
           .Int32(5)
           .bytes(),
       "\"bypassDomain\""},
      {"no arguments", Message().String("StartProxy").Null().bytes(), "map"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Response reply = Deliver(c.message);
    ASSERT_TRUE(reply.answered);
    ErrorReply error = DecodeError(reply.bytes);
    EXPECT_TRUE(error.well_formed);
    EXPECT_EQ(error.code, "bad_arguments");
    EXPECT_THAT(error.message, HasSubstr(c.named));
    EXPECT_TRUE(error.details_null);
  }
  EXPECT_EQ(ReadLanSettings(), before);
}

// Captures what the process writes to standard error while |action| runs.
template <typename Action>
std::string CaptureStandardError(Action action) {
  char path[MAX_PATH];
  char directory[MAX_PATH];
  ::GetTempPathA(MAX_PATH, directory);
  ::GetTempFileNameA(directory, "mvt", 0, path);
  // Empties the buffer while descriptor 2 still leads to the old target, or earlier output would
  // land in the captured text.
  std::fflush(stderr);
  const int saved = _dup(2);
  // Binary mode keeps a newline as one byte, so the text can be compared with a plain "\n".
  const int file = _open(path, _O_WRONLY | _O_TRUNC | _O_BINARY);
  _dup2(file, 2);
  action();
  // Must come before the descriptor is restored, or text still buffered would miss the file.
  std::fflush(stderr);
  _dup2(saved, 2);
  _close(saved);
  _close(file);
  std::string text;
  if (FILE* in = std::fopen(path, "rb")) {
    char buffer[512];
    size_t got;
    // Reads until a chunk comes back empty: 600 bytes arrive as 512, then 88, then 0.
    while ((got = std::fread(buffer, 1, sizeof(buffer), in)) > 0) {
      text.append(buffer, got);
    }
    std::fclose(in);
  }
  ::DeleteFileA(path);
  return text;
}

TEST_F(MorvaneDll, UndecodableMessageIsReportedAndAnsweredEmpty) {
  Deliver(StartProxy(7890, {}));
  const LanSettings before = ReadLanSettings();
  const Bytes broken[] = {
      {0x07, 0x20, 'S'},                  // name longer than the message
      {0xFF},                             // no such type
      Message().Int32(1).Null().bytes(),  // name not a string
  };
  for (const Bytes& message : broken) {
    Response reply;
    const std::string error = CaptureStandardError([&] { reply = Deliver(message); });
    // Equality, not a substring: the line must appear once and nothing else may be printed.
    EXPECT_EQ(error, "Unable to construct method call from message on channel proxy\n");
    EXPECT_TRUE(reply.answered);
    EXPECT_TRUE(reply.bytes.empty());
  }
  EXPECT_EQ(ReadLanSettings(), before);
}

TEST_F(MorvaneDll, DestroyingTheRegistrarLeavesTheSettings) {
  ASSERT_EQ(Deliver(StartProxy(7892, {"a"})).bytes, kSuccessTrue);
  const LanSettings started = ReadLanSettings();
  FlutterStandinTestDestroyRegistrar(registrar_);
  registrar_ = nullptr;
  EXPECT_EQ(ReadLanSettings(), started);
  // Shows that the two equal readings hold the proxy just set, not merely two untouched states.
  EXPECT_EQ(started.server, L"127.0.0.1:7892");
}

}  // namespace
}  // namespace proxy::test
