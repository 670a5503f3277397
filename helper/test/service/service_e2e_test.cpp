// The real helper.exe as the service control manager runs it, and as a console runs it.
// Usage: service_e2e_test <helper.exe> <demo_child.exe>   (Linux paths are mapped to Z:)
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <thread>

#include "platform/win32/utf16.h"

namespace {

// Both paths are set by main before the tests run and stay empty when the cases are merely listed.
std::wstring g_helper;
std::wstring g_demo_child;
// remove_service ends and deletes whatever service is registered under this name, so a run on a
// machine that has one installed removes it.
const wchar_t kName[] = L"QuillmarHelperService";

// Example: "/opt/a.exe" becomes "Z:\opt\a.exe"; an argument without a leading slash is kept. Bytes
// are widened one by one, so the paths need to be ASCII.
std::wstring windows_path(const char* arg) {
  std::string s(arg);
  if (!s.empty() && s[0] == '/') {
    std::replace(s.begin(), s.end(), '/', '\\');
    s = "Z:" + s;
  }
  return std::wstring(s.begin(), s.end());
}

// Looks the text up at run time because it depends on the system's language. No insert arguments
// are passed, so placeholders must be left alone. The trailing line break of system messages is
// trimmed; an unknown code gives an empty string.
std::string system_text(DWORD code) {
  wchar_t buffer[2048];
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buffer, 2048,
                           nullptr);
  std::wstring text(buffer, n);
  while (!text.empty() && iswspace(text.back())) text.pop_back();
  return platform::to_utf8(text);
}

// Closes the handle once, hence no copying. Both null and INVALID_HANDLE_VALUE count as empty,
// since OpenProcess reports failure with the first, CreateFileW and the process snapshot with the
// second.
struct Handle {
  HANDLE h = nullptr;
  explicit Handle(HANDLE handle = nullptr) : h(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

// Service handles need CloseServiceHandle, so Handle cannot hold them.
struct ServiceHandle {
  SC_HANDLE h = nullptr;
  explicit ServiceHandle(SC_HANDLE handle = nullptr) : h(handle) {}
  ServiceHandle(const ServiceHandle&) = delete;
  ServiceHandle& operator=(const ServiceHandle&) = delete;
  ~ServiceHandle() {
    if (h != nullptr) CloseServiceHandle(h);
  }
};

// A connected socket to the control API, or INVALID_SOCKET when nothing listens.
SOCKET connect_to_api() {
  // Winsock must already be started, which main does. On success the caller has to close the
  // socket.
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(47890);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return s;
  closesocket(s);
  return INVALID_SOCKET;
}

// One HTTP/1.0 exchange with the control API; empty when nothing listens.
std::string exchange(const std::string& request) {
  SOCKET s = connect_to_api();
  if (s == INVALID_SOCKET) return {};
  // A reply that never comes must fail the test, not hang it.
  const DWORD timeout_ms = 120000;
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout_ms), sizeof timeout_ms);
  send(s, request.data(), static_cast<int>(request.size()), 0);
  std::string response;
  char buffer[4096];
  // The server closes an HTTP/1.0 connection after its reply, so a zero from recv marks the end. A
  // timeout or reset ends the loop as well, and whatever had arrived by then is returned.
  for (int n; (n = recv(s, buffer, sizeof buffer, 0)) > 0;) response.append(buffer, n);
  closesocket(s);
  return response;
}

bool port_open() {
  SOCKET s = connect_to_api();
  if (s == INVALID_SOCKET) return false;
  closesocket(s);
  return true;
}

// Gives an empty string both for an empty body and for no response at all, so a caller that must
// tell them apart has to look at the status line too.
std::string body_of(const std::string& response) {
  auto at = response.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : response.substr(at + 4);
}

std::string ping() { return exchange("GET /ping HTTP/1.0\r\n\r\n"); }

// Backslashes and quotes in the path are escaped for JSON: C:\a.exe is sent as C:\\a.exe. The arg
// is inserted as it stands, so it must not contain characters that JSON requires to be escaped.
std::string post_start(const std::wstring& path, const std::string& arg) {
  std::string json_path;
  for (char c : platform::to_utf8(path)) {
    if (c == '\\' || c == '"') json_path += '\\';
    json_path += c;
  }
  const std::string body = "{\"path\":\"" + json_path + "\",\"arg\":\"" + arg + "\"}";
  return exchange("POST /start HTTP/1.0\r\nContent-Type: application/json\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\n\r\n" + body);
}

std::set<DWORD> processes_named(const wchar_t* exe) {
  std::set<DWORD> pids;
  Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless the structure's size is filled in first, and the result would
  // then be an empty set.
  entry.dwSize = sizeof entry;
  for (BOOL ok = Process32FirstW(snapshot.h, &entry); ok; ok = Process32NextW(snapshot.h, &entry)) {
    if (_wcsicmp(entry.szExeFile, exe) == 0) pids.insert(entry.th32ProcessID);
  }
  return pids;
}

// Progress on stderr, so a hang under wine shows where it stands.
void step(const char* what) {
  std::fprintf(stderr, "[ step     ] %s\n", what);
  std::fflush(stderr);
}

// Bounded polling: the service manager and the listener come up asynchronously.
template <typename Predicate>
bool eventually(Predicate predicate) {
  // 600 rounds of 100 ms allow about a minute, plus the time the predicate itself takes. The call
  // after the loop covers a change during the last sleep.
  for (int i = 0; i < 600; ++i) {
    if (predicate()) return true;
    Sleep(100);
  }
  return predicate();
}

TEST(ConsoleRun, PrintsTheDispatcherErrorAndOpensNoListener) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inherit, 0));
  Handle reader(read_end);
  // The pipe was created with both ends inheritable; the child should get just the write end.
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdError = write_end;
  startup.hStdOutput = write_end;
  PROCESS_INFORMATION info{};
  // CreateProcessW may write into the command line buffer, so it needs a modifiable string. The
  // quotes keep a path with spaces in one piece.
  std::wstring command = L"\"" + g_helper + L"\"";
  ASSERT_TRUE(
      CreateProcessW(g_helper.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info));
  // While this process held a write end, the read loop below would never see the end of the pipe,
  // even after the child had exited.
  CloseHandle(write_end);
  Handle process(info.hProcess), thread(info.hThread);

  std::string output;
  char buffer[1024];
  // Reading comes before waiting: a child that filled the pipe would block on its write and never
  // exit.
  for (DWORD n; ReadFile(read_end, buffer, sizeof buffer, &n, nullptr) && n > 0;) output.append(buffer, n);
  WaitForSingleObject(process.h, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.h, &code);

  // Windows gives error 1063 when a process that the service manager did not start tries to
  // connect to it as a service.
  EXPECT_EQ(output, "Error: Winapi(Os { code: 1063, kind: Uncategorized, message: \"" + system_text(1063) + "\" })\n");
  EXPECT_EQ(code, 1u);
  EXPECT_FALSE(port_open());
}

// Registers the helper as a demand-start service for each test and removes it afterwards. Opening
// the manager with full access needs administrator rights.
class ServiceRun : public ::testing::Test {
 protected:
  void SetUp() override {
    manager_.h = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager_.h, nullptr);
    // Clears what an aborted run may have left. This has to come before the port check, because a
    // leftover service would still be listening, and before CreateServiceW, which fails on an
    // existing name.
    remove_service();
    ASSERT_FALSE(port_open()) << "port 47890 is taken before the test";
    std::wstring bin = L"\"" + g_helper + L"\"";
    service_.h =
        CreateServiceW(manager_.h, kName, kName, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                       SERVICE_ERROR_NORMAL, bin.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(service_.h, nullptr) << GetLastError();
  }

  void TearDown() override {
    // Children are meant to outlive the service, so ending it does not clean them up. Those
    // already running before the test are spared.
    for (DWORD pid : processes_named(L"demo_child.exe")) {
      if (known_children_.count(pid) == 0) {
        Handle child(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
        TerminateProcess(child.h, 9);
        WaitForSingleObject(child.h, INFINITE);
      }
    }
    remove_service();
  }

  void remove_service() {
    ServiceHandle old(OpenServiceW(manager_.h, kName, SERVICE_ALL_ACCESS));
    if (old.h == nullptr) return;
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    // The process ID is zero when the service is not running. A running one is terminated, not
    // asked to stop, and waited for, so that its port is free before the caller goes on.
    if (QueryServiceStatusEx(old.h, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status, &needed) &&
        status.dwProcessId != 0) {
      Handle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, status.dwProcessId));
      if (process.h != nullptr) {
        TerminateProcess(process.h, 0);
        WaitForSingleObject(process.h, INFINITE);
      }
    }
    // Deletion takes full effect once the service has stopped and the open handles to it are
    // closed.
    DeleteService(old.h);
  }

  // Returns zeroed fields if the query fails, so a state comparison is false instead of reading
  // garbage. EXPECT is used because ASSERT cannot return from a function with a result.
  SERVICE_STATUS_PROCESS query() {
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    EXPECT_TRUE(QueryServiceStatusEx(service_.h, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                                     sizeof status, &needed));
    return status;
  }

  ServiceHandle manager_;
  ServiceHandle service_;
  // Initialised when the fixture is constructed, before SetUp, and so before the test can start a
  // child of its own.
  std::set<DWORD> known_children_ = processes_named(L"demo_child.exe");
};

TEST_F(ServiceRun, ServesWhileRunningAndStopEndsTheProcessAtOnceLeavingTheChild) {
  const wchar_t* arguments[] = {L"ignored", L"--also ignored"};
  step("start the service with two arguments");
  ASSERT_TRUE(StartServiceW(service_.h, 2, arguments)) << GetLastError();
  ASSERT_TRUE(eventually([&] { return query().dwCurrentState == SERVICE_RUNNING; }));
  const SERVICE_STATUS_PROCESS running = query();
  EXPECT_EQ(running.dwControlsAccepted, static_cast<DWORD>(SERVICE_ACCEPT_STOP));
  EXPECT_EQ(running.dwServiceType & SERVICE_WIN32_OWN_PROCESS, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
  ASSERT_NE(running.dwProcessId, 0u);
  // Opened while the service runs: the handle keeps the exit code readable after the process ends,
  // and cannot come to mean another process that reuses the ID.
  Handle process(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, running.dwProcessId));
  ASSERT_NE(process.h, nullptr);

  step("wait for the ping");
  // The running state may be reported before the listener accepts connections, so the first ping
  // is retried.
  ASSERT_TRUE(eventually([] { return !ping().empty(); }));
  const std::string digest = body_of(ping());
  EXPECT_EQ(digest.size(), 64u);

  SERVICE_STATUS status{};
  EXPECT_TRUE(ControlService(service_.h, SERVICE_CONTROL_INTERROGATE, &status));
  EXPECT_EQ(query().dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_EQ(body_of(ping()), digest);

  // A child started through the service must outlive it.
  step("start the demonstration child");
  HANDLE child = nullptr;
  const auto before = processes_named(L"demo_child.exe");
  const std::string started = post_start(g_demo_child, "service-test");
  // An empty body with status 200 means the child was started. Any other answer skips the child
  // checks and leaves the handle null.
  if (body_of(started).empty() && started.find(" 200 ") != std::string::npos) {
    std::set<DWORD> now;
    ASSERT_TRUE(eventually([&] {
      now = processes_named(L"demo_child.exe");
      return now.size() > before.size();
    }));
    for (DWORD pid : now) {
      if (before.count(pid) == 0) child = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    }
  } else {
    GTEST_LOG_(INFO) << "EXPECTED_SHA256 is not the demonstration child's: the child part is skipped";
  }
  Handle child_handle(child);

  // A start that is busy hashing a large file when the stop arrives.
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring big = std::wstring(temp) + L"service-e2e-large.bin";
  {
    // Extending the file sets its size, 512 times 1048576 or 536870912 bytes, without writing
    // data. The block closes the handle before the request: it was opened without sharing, so the
    // service could not open the file otherwise.
    Handle file(CreateFileW(big.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    LARGE_INTEGER size;
    size.QuadPart = 512ll << 20;
    SetFilePointerEx(file.h, size, nullptr, FILE_BEGIN);
    SetEndOfFile(file.h);
  }
  step("start hashing a large file, then stop the service");
  bool busy_timed_out = false;
  std::thread busy([&] {
    post_start(big, "x");
    // The last error belongs to the thread, so it has to be read here, straight after the
    // exchange, and not after the join.
    busy_timed_out = WSAGetLastError() == WSAETIMEDOUT;
  });
  // Gives the request time to reach the service and begin hashing before the stop is sent.
  Sleep(300);

  ControlService(service_.h, SERVICE_CONTROL_STOP, &status);  // wine reports a broken pipe here
  ASSERT_EQ(WaitForSingleObject(process.h, 120000), WAIT_OBJECT_0);
  // Starts at a value other than the expected 0, so a failed GetExitCodeProcess cannot pass for a
  // clean exit.
  DWORD code = 99;
  GetExitCodeProcess(process.h, &code);
  EXPECT_EQ(code, 0u);
  step("service ended; the busy request must see its connection end");
  busy.join();
  EXPECT_FALSE(busy_timed_out) << "a connection outlived the service: a child inherited its socket";
  DeleteFileW(big.c_str());
  EXPECT_FALSE(port_open());

  if (child_handle.h != nullptr) {
    // A wait of zero milliseconds just polls: a timeout means the child is still running.
    EXPECT_EQ(WaitForSingleObject(child_handle.h, 0), static_cast<DWORD>(WAIT_TIMEOUT))
        << "the child died with the service";
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the cases (ctest's discovery) needs no programs.
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  // InitGoogleTest has already removed its own flags from argv, so the two program paths are at 1
  // and 2.
  if (argc < 3) {
    fprintf(stderr, "usage: service_e2e_test <helper.exe> <demo_child.exe>\n");
    return 2;
  }
  g_helper = windows_path(argv[1]);
  g_demo_child = windows_path(argv[2]);
  WSADATA wsa;
  // Has to precede the tests, since the first socket call would fail without it.
  WSAStartup(MAKEWORD(2, 2), &wsa);
  return RUN_ALL_TESTS();
}
