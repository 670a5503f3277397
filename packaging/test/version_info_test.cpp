// The version resources of the shipped binaries, read back the way a file's properties dialog
// reads them: the fixed version numbers, the translation, then each text under it.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs each test once per binary in a table. The fixture loads the binary's whole version resource
// into one buffer before the test body, and the tests then query that buffer for the fixed numbers
// or for named texts. Expected values come from the table and the PROJECT_VERSION macros, so both
// must agree with what was built into the binaries.
struct Binary {
  const char* name;
  const char* linux_path;
  DWORD file_type;
  const char* description;
};

const Binary kBinaries[] = {
    {"helper", HELPER_EXE, VFT_APP, "Quillmar Helper Service"},
    {"morvane", PLUGIN_DLL, VFT_DLL, "Quillmar proxy settings plugin for Flutter"},
};

// Each byte becomes one wide character, so this is right for ASCII only.
std::wstring widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

std::string narrow(const wchar_t* w) {
  // With length -1 the count includes the terminator, hence n - 1 below; the second call's NUL
  // lands on the string's own terminator.
  const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string s(n > 0 ? n - 1 : 0, '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  return s;
}

// The build tree's Linux path as wine shows it.
std::wstring windows_path(std::string path) {
  // "/out/a.exe" becomes "Z:\out\a.exe"; the path must be absolute, since "Z:" without a backslash
  // is relative to that drive's current directory.
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return widen("Z:" + path);
}

class VersionInfo : public testing::TestWithParam<Binary> {
 protected:
  // A failed ASSERT here keeps the test body from running, so the tests never query an empty
  // buffer.
  void SetUp() override {
    const std::wstring path = windows_path(GetParam().linux_path);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    ASSERT_NE(size, 0u) << GetParam().linux_path << " has no version resource (error " << GetLastError() << ")";
    data_.resize(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, data_.data()));
  }

  // The text of NAME in the resource's first translation; empty with a failure when absent.
  std::string Text(const char* name) {
    struct Translation {
      WORD language;
      WORD code_page;
    };
    Translation* translation = nullptr;
    UINT length = 0;
    // The length is in bytes here, and one whole pair is enough because only the first is used.
    if (!VerQueryValueW(data_.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length) ||
        length < sizeof(Translation)) {
      ADD_FAILURE() << "no translation";
      return {};
    }
    wchar_t block[64];
    // Language 0x0409 with code page 1200 gives "\StringFileInfo\040904b0\"; the four-digit
    // padding is part of the key.
    swprintf(block, 64, L"\\StringFileInfo\\%04x%04x\\", translation->language, translation->code_page);
    wchar_t* value = nullptr;
    if (!VerQueryValueW(data_.data(), (block + widen(name)).c_str(), reinterpret_cast<void**>(&value), &length)) {
      ADD_FAILURE() << "no " << name;
      return {};
    }
    return narrow(value);
  }

  // VerQueryValueW returns pointers into this buffer, so it must stay unchanged while they are in
  // use.
  std::vector<unsigned char> data_;
};

TEST_P(VersionInfo, FixedVersionIsTheProjectVersion) {
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(data_.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  // MAKELONG takes the low word first: 1.2.3 gives 0x00010002 here and 0x00030000 below, the
  // fourth number being 0.
  const DWORD ms = MAKELONG(PROJECT_VERSION_MINOR, PROJECT_VERSION_MAJOR);
  const DWORD ls = MAKELONG(0, PROJECT_VERSION_PATCH);
  EXPECT_EQ(fixed->dwFileVersionMS, ms);
  EXPECT_EQ(fixed->dwFileVersionLS, ls);
  EXPECT_EQ(fixed->dwProductVersionMS, ms);
  EXPECT_EQ(fixed->dwProductVersionLS, ls);
  EXPECT_EQ(fixed->dwFileType, GetParam().file_type);
}

TEST_P(VersionInfo, TextsNameTheProductAndTheFile) {
  const std::string file = std::string(GetParam().name) + (GetParam().file_type == VFT_APP ? ".exe" : ".dll");
  const struct {
    const char* name;
    std::string expected;
  } fields[] = {
      {"ProductName", "Quillmar companions"},
      {"FileDescription", GetParam().description},
      {"FileVersion", PROJECT_VERSION_TEXT},
      {"ProductVersion", PROJECT_VERSION_TEXT},
      {"LegalCopyright", "Copyright (c) 2026 Quillmar companions developers"},
      {"OriginalFilename", file},
      {"InternalName", GetParam().name},
  };
  // A missing text is reported and compared as empty, so the remaining fields are still checked.
  for (const auto& field : fields) {
    EXPECT_EQ(Text(field.name), field.expected) << field.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Shipped, VersionInfo, testing::ValuesIn(kBinaries),
                         [](const testing::TestParamInfo<Binary>& param_info) {
                           // The name becomes the test's suffix, so it must be unique and use only
                           // letters, digits and underscores.
                           return std::string(param_info.param.name);
                         });

}  // namespace
