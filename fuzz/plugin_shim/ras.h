/*
 * Declares the phonebook record and its enumeration call; the record adds up as 4 + 257 * 4 + 4 +
 * 3 * 4 = 1048 bytes.
 */
#pragma once

#include "windows.h"

#define RAS_MaxEntryName 256

typedef struct tagRASENTRYNAMEW {
  DWORD dwSize;
  WCHAR szEntryName[RAS_MaxEntryName + 1];
  DWORD dwFlags;
  WCHAR szPhonebookPath[3];
} RASENTRYNAMEW, *LPRASENTRYNAMEW;

DWORD RasEnumEntriesW(LPCWSTR reserved, LPCWSTR phonebook, LPRASENTRYNAMEW entries, LPDWORD byte_count,
                      LPDWORD entry_count);
