// A child for the launcher's tests. It records what it was started with into
// <LAUNCH_PROBE_DIR>/<pid>.rec as NUL-terminated UTF-8 fields:
//   "out=<0|1> err=<0|1>"  whether standard output / error are the null device
//   the raw command line (Windows; empty elsewhere)
//   each element of the parsed argument vector
// then runs until it is stopped (or exits with 7 when LAUNCH_PROBE_EXIT is set).
#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

#ifdef _WIN32
std::string utf8(const wchar_t* text) {
  const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), length, nullptr, nullptr);
  out.pop_back();
  return out;
}

bool is_null_device(DWORD which) {
  // \\.\NUL is a character device; a pipe or file from the test runner is not.
  const HANDLE handle = GetStdHandle(which);
  DWORD written = 0;
  return GetFileType(handle) == FILE_TYPE_CHAR && WriteFile(handle, "x", 1, &written, nullptr) && written == 1;
}
#else
bool is_null_device(int fd) {
  struct stat own {
  }, null_device{};
  return fstat(fd, &own) == 0 && stat("/dev/null", &null_device) == 0 && own.st_rdev == null_device.st_rdev &&
         write(fd, "x", 1) == 1;
}
#endif

}  // namespace

#ifdef _WIN32
int wmain() {
  const char* dir = std::getenv("LAUNCH_PROBE_DIR");
  if (dir == nullptr) return 3;
  std::vector<std::string> fields;
  fields.push_back(std::string("out=") + (is_null_device(STD_OUTPUT_HANDLE) ? "1" : "0") +
                   " err=" + (is_null_device(STD_ERROR_HANDLE) ? "1" : "0"));
  const wchar_t* line = GetCommandLineW();
  fields.push_back(utf8(line));
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(line, &count);
  for (int i = 0; i < count; ++i) fields.push_back(utf8(argv[i]));
  LocalFree(argv);
  const std::string base = std::string(dir) + "\\" + std::to_string(GetCurrentProcessId());
#else
int main(int argc, char** argv) {
  const char* dir = std::getenv("LAUNCH_PROBE_DIR");
  if (dir == nullptr) return 3;
  std::vector<std::string> fields;
  fields.push_back(std::string("out=") + (is_null_device(1) ? "1" : "0") + " err=" + (is_null_device(2) ? "1" : "0"));
  fields.push_back("");
  for (int i = 0; i < argc; ++i) fields.push_back(argv[i]);
  const std::string base = std::string(dir) + "/" + std::to_string(getpid());
#endif
  {
    std::ofstream out(base + ".tmp", std::ios::binary);
    for (const std::string& field : fields) out.write(field.c_str(), field.size() + 1);
  }
  // Readers only ever see a complete record.
  std::rename((base + ".tmp").c_str(), (base + ".rec").c_str());

  if (std::getenv("LAUNCH_PROBE_EXIT") != nullptr) return 7;
  for (;;) {
#ifdef _WIN32
    Sleep(INFINITE);
#else
    pause();
#endif
  }
}
