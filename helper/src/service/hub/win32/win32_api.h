/*
 * Puts an interface between the launcher and the system, with one implementation that forwards to
 * Windows. Win32ProcessSystem shares a single Win32Api with the held files and child processes it
 * hands out, so a handle is closed through the same object that opened it. The methods keep the
 * system's own conventions: most report failure by their return value and leave the reason to
 * GetLastError, while the BCrypt calls return a status instead. windows.h has to stay ahead of
 * bcrypt.h, which needs its types.
 */
#pragma once

// The Win32 calls the launcher makes, one virtual per call with the call's own name and
// arguments, so tests can replace the system where wine cannot show a branch.

#include <windows.h>
#include <bcrypt.h>

namespace hub::win32 {

class Win32Api {
 public:
  Win32Api() = default;
  // UniqueHandle and the hash wrappers keep the address of one particular object, so an
  // implementation is shared by pointer and not copied.
  Win32Api(const Win32Api&) = delete;
  Win32Api& operator=(const Win32Api&) = delete;
  virtual ~Win32Api() = default;

  // Failure is INVALID_HANDLE_VALUE, not null.
  virtual HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                             DWORD flags, HANDLE template_file) = 0;
  // In a synchronous read, success with a count of 0 marks the end of the file.
  virtual BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD to_read, LPDWORD read, LPOVERLAPPED overlapped) = 0;
  virtual BOOL CloseHandle(HANDLE handle) = 0;
  // Returns 0 on failure, the needed size with the terminator if the buffer is too small,
  // otherwise the length without it: for C:\a a call with size 0 gives 5, and one with 5 gives 4.
  virtual DWORD GetFullPathNameW(LPCWSTR name, DWORD size, LPWSTR buffer, LPWSTR* file_part) = 0;
  virtual UINT GetDriveTypeW(LPCWSTR root) = 0;
  virtual DWORD GetFileType(HANDLE file) = 0;
  // command_line must be writable memory, since the system may change it. On success process_info
  // holds two handles, process and thread, that the caller has to close.
  virtual BOOL CreateProcessW(LPCWSTR application, LPWSTR command_line, LPSECURITY_ATTRIBUTES process_security,
                              LPSECURITY_ATTRIBUTES thread_security, BOOL inherit_handles, DWORD creation_flags,
                              LPVOID environment, LPCWSTR current_directory, LPSTARTUPINFOW startup_info,
                              LPPROCESS_INFORMATION process_info) = 0;
  // Only starts the termination; the process has ended once a wait on its handle succeeds.
  virtual BOOL TerminateProcess(HANDLE process, UINT exit_code) = 0;
  virtual DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) = 0;
  // Gives STILL_ACTIVE for a running process, so wait first.
  virtual BOOL GetExitCodeProcess(HANDLE process, LPDWORD exit_code) = 0;
  // The handle remains the process's own and is not for the caller to close; it is null when there
  // is no such stream.
  virtual HANDLE GetStdHandle(DWORD which) = 0;
  virtual BOOL DuplicateHandle(HANDLE source_process, HANDLE source, HANDLE target_process, LPHANDLE target,
                               DWORD access, BOOL inherit, DWORD options) = 0;
  // A pseudo handle that needs no closing.
  virtual HANDLE GetCurrentProcess() = 0;
  virtual DWORD GetLastError() = 0;
  // The hash calls go in order: open the provider, create a hash, feed data any number of times,
  // finish once, destroy the hash, close the provider.
  virtual NTSTATUS BCryptOpenAlgorithmProvider(BCRYPT_ALG_HANDLE* algorithm, LPCWSTR id, LPCWSTR implementation,
                                               ULONG flags) = 0;
  virtual NTSTATUS BCryptCloseAlgorithmProvider(BCRYPT_ALG_HANDLE algorithm, ULONG flags) = 0;
  virtual NTSTATUS BCryptCreateHash(BCRYPT_ALG_HANDLE algorithm, BCRYPT_HASH_HANDLE* hash, PUCHAR object,
                                    ULONG object_size, PUCHAR secret, ULONG secret_size, ULONG flags) = 0;
  virtual NTSTATUS BCryptHashData(BCRYPT_HASH_HANDLE hash, PUCHAR input, ULONG size, ULONG flags) = 0;
  // size must equal the digest's length, 32 bytes for SHA-256.
  virtual NTSTATUS BCryptFinishHash(BCRYPT_HASH_HANDLE hash, PUCHAR output, ULONG size, ULONG flags) = 0;
  virtual NTSTATUS BCryptDestroyHash(BCRYPT_HASH_HANDLE hash) = 0;
};

// Forwards every call to the system.
class Win32ApiImpl final : public Win32Api {
 public:
  // override turns a signature that drifts from the interface into a compile error.
  HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                     DWORD flags, HANDLE template_file) override;
  BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD to_read, LPDWORD read, LPOVERLAPPED overlapped) override;
  BOOL CloseHandle(HANDLE handle) override;
  DWORD GetFullPathNameW(LPCWSTR name, DWORD size, LPWSTR buffer, LPWSTR* file_part) override;
  UINT GetDriveTypeW(LPCWSTR root) override;
  DWORD GetFileType(HANDLE file) override;
  BOOL CreateProcessW(LPCWSTR application, LPWSTR command_line, LPSECURITY_ATTRIBUTES process_security,
                      LPSECURITY_ATTRIBUTES thread_security, BOOL inherit_handles, DWORD creation_flags,
                      LPVOID environment, LPCWSTR current_directory, LPSTARTUPINFOW startup_info,
                      LPPROCESS_INFORMATION process_info) override;
  BOOL TerminateProcess(HANDLE process, UINT exit_code) override;
  DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) override;
  BOOL GetExitCodeProcess(HANDLE process, LPDWORD exit_code) override;
  HANDLE GetStdHandle(DWORD which) override;
  BOOL DuplicateHandle(HANDLE source_process, HANDLE source, HANDLE target_process, LPHANDLE target, DWORD access,
                       BOOL inherit, DWORD options) override;
  HANDLE GetCurrentProcess() override;
  DWORD GetLastError() override;
  NTSTATUS BCryptOpenAlgorithmProvider(BCRYPT_ALG_HANDLE* algorithm, LPCWSTR id, LPCWSTR implementation,
                                       ULONG flags) override;
  NTSTATUS BCryptCloseAlgorithmProvider(BCRYPT_ALG_HANDLE algorithm, ULONG flags) override;
  NTSTATUS BCryptCreateHash(BCRYPT_ALG_HANDLE algorithm, BCRYPT_HASH_HANDLE* hash, PUCHAR object, ULONG object_size,
                            PUCHAR secret, ULONG secret_size, ULONG flags) override;
  NTSTATUS BCryptHashData(BCRYPT_HASH_HANDLE hash, PUCHAR input, ULONG size, ULONG flags) override;
  NTSTATUS BCryptFinishHash(BCRYPT_HASH_HANDLE hash, PUCHAR output, ULONG size, ULONG flags) override;
  NTSTATUS BCryptDestroyHash(BCRYPT_HASH_HANDLE hash) override;
};

}  // namespace hub::win32
