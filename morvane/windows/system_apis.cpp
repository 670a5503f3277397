/*
 * Passes each call unchanged to the Windows function of the same name, returning its result as is.
 */
#include "system_apis.h"

namespace proxy {

SystemApis::~SystemApis() = default;

SystemApisImpl::~SystemApisImpl() = default;

// The leading :: is essential: without it the method would call itself forever.
BOOL SystemApisImpl::InternetSetOptionW(HINTERNET internet, DWORD option, LPVOID buffer, DWORD buffer_length) {
  return ::InternetSetOptionW(internet, option, buffer, buffer_length);
}

DWORD SystemApisImpl::RasEnumEntriesW(LPCWSTR reserved, LPCWSTR phonebook, LPRASENTRYNAMEW entries, LPDWORD byte_count,
                                      LPDWORD entry_count) {
  return ::RasEnumEntriesW(reserved, phonebook, entries, byte_count, entry_count);
}

}  // namespace proxy
