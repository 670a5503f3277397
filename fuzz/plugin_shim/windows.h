// The few Windows declarations the plugin's sources use, so that its argument handling and
// proxy-settings logic build natively for fuzzing. Only the proxy_call fuzz target sees this
// folder; the Windows calls themselves are the target's fakes. Layouts follow the 64-bit Windows
// SDK where the code depends on them (RASENTRYNAMEW is 1048 bytes, with a shortened phonebook
// field since wchar_t is 4 bytes here).
#pragma once

#include <cstdint>

typedef int BOOL;
typedef std::uint32_t DWORD;
typedef DWORD* LPDWORD;
typedef void* LPVOID;
typedef wchar_t WCHAR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef struct HWND__* HWND;
typedef unsigned int UINT;
typedef std::uint64_t WPARAM;
typedef std::int64_t LPARAM;
typedef std::int64_t LRESULT;

typedef struct _FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
} FILETIME;

#define TRUE 1
#define FALSE 0
#define ERROR_SUCCESS 0L
