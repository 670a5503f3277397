// The platform module against the real system: error texts, standard error, UTF-16.
#ifdef _WIN32
#include <windows.h>
#else
#include <string.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/os_error.h"
#ifdef _WIN32
#include "platform/win32/utf16.h"
#endif

namespace platform {
namespace {

// What write_stderr writes while standard error is a file.
std::string stderr_while_redirected(std::string_view text) {
#ifdef _WIN32
  const unsigned long pid = GetCurrentProcessId();
#else
  const long pid = getpid();
#endif
  // The process id keeps test processes that run at the same time from sharing a file.
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("platform_test_stderr_" + std::to_string(pid));
#ifdef _WIN32
  const HANDLE handle =
      CreateFileW(file.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
  EXPECT_NE(handle, INVALID_HANDLE_VALUE);
  const HANDLE saved = GetStdHandle(STD_ERROR_HANDLE);
  // This changes what GetStdHandle returns, not the C runtime's own stderr.
  SetStdHandle(STD_ERROR_HANDLE, handle);
  write_stderr(text);
  SetStdHandle(STD_ERROR_HANDLE, saved);
  CloseHandle(handle);
#else
  // Flushes first, so that text already buffered does not end up in the file.
  std::fflush(stderr);
  // The copy keeps the original descriptor open while 2 points at the file, and is closed once
  // restored.
  const int saved = dup(2);
  std::FILE* out = std::fopen(file.c_str(), "wb");
  EXPECT_NE(out, nullptr);
  dup2(fileno(out), 2);
  write_stderr(text);
  dup2(saved, 2);
  close(saved);
  std::fclose(out);
#endif
  std::ifstream in(file, std::ios::binary);
  std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Windows refuses to remove a file that this stream still holds open.
  in.close();
  std::filesystem::remove(file);
  return written;
}

TEST(WriteStderr, WritesTheBytesUnchanged) {
  // Two-, three- and four-byte characters and a newline would reveal any conversion.
  const std::string text = "error binding to 127.0.0.1:47890: žluťoučký 日本 😀\n";
  EXPECT_EQ(stderr_while_redirected(text), text);
}

#ifdef _WIN32

TEST(SystemMessage, IsTheSystemTextWithoutTrailingWhiteSpace) {
  wchar_t buffer[2048];
  // Inserts are ignored because no arguments are supplied for placeholders in the text.
  const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                      ERROR_FILE_NOT_FOUND, 0, buffer, 2048, nullptr);
  ASSERT_GT(length, 0u);
  const std::string text = system_message(ERROR_FILE_NOT_FOUND);
  ASSERT_FALSE(text.empty());
  // Searching backwards from position 0 can only match at the start.
  EXPECT_EQ(to_utf8(std::wstring(buffer, length)).rfind(text, 0), 0u);  // a prefix of the raw text
  EXPECT_FALSE(std::isspace(static_cast<unsigned char>(text.back())));
  EXPECT_EQ(os_error_text(ERROR_FILE_NOT_FOUND), text + " (os error 2)");
}

TEST(SystemMessage, CodeWithoutTextNamesFormatMessagesOwnError) {
  const DWORD code = 0x2000ABCD;  // customer bit set: no system text
  wchar_t buffer[16];
  ASSERT_EQ(
      FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buffer, 16, nullptr),
      0u);
  // Has to be read before system_message makes calls that may replace it.
  const DWORD own = GetLastError();
  // 536914893 is 0x2000ABCD in decimal.
  EXPECT_EQ(system_message(code), "OS Error 536914893 (FormatMessageW() returned error " + std::to_string(own) + ")");
}

TEST(Utf16, RoundTripsNonAsciiAndKeepsNul) {
  // The length counts UTF-8 bytes: 2 for "a" and the NUL, 13 for the Czech word, 6 for the
  // Japanese, 4 for the emoji and 2 spaces make 27.
  const std::string text("a\0žluťoučký 日本 😀", 27);
  EXPECT_EQ(to_utf8(to_utf16(text)), text);
  // U+1F600 lies beyond 16 bits: less 0x10000 it is 0xF600, whose upper ten bits 0x3D give D83D
  // and lower ten 0x200 give DE00.
  EXPECT_EQ(to_utf16("😀"), std::wstring(L"\xD83D\xDE00"));
}

#else

TEST(SystemMessage, IsStrerrorsText) {
  for (const int code : {ENOENT, ENOEXEC, EACCES}) {
    // The string is compared at once, as a later strerror call may overwrite its buffer.
    EXPECT_EQ(system_message(code), strerror(code));
    EXPECT_EQ(os_error_text(code), std::string(strerror(code)) + " (os error " + std::to_string(code) + ")");
  }
}

#endif

}  // namespace
}  // namespace platform
