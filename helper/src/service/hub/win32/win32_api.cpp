/*
 * Passes each Win32Api call straight to the system function of the same name, arguments and result
 * unchanged. Nothing is checked, retried or logged here, and no state is kept, so what a call
 * means and how it fails is what Windows defines. Keep it that way: the callers read the thread's
 * last error through a second call, and any system call added after a forwarded one could
 * overwrite it.
 */
#include "service/hub/win32/win32_api.h"

namespace hub::win32 {

HANDLE Win32ApiImpl::CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                 DWORD disposition, DWORD flags, HANDLE template_file) {
  // The leading :: is essential in every forwarder: without it the name would find this member
  // first and the call would recurse without end.
  return ::CreateFileW(name, access, share, security, disposition, flags, template_file);
}

BOOL Win32ApiImpl::ReadFile(HANDLE file, LPVOID buffer, DWORD to_read, LPDWORD read, LPOVERLAPPED overlapped) {
  return ::ReadFile(file, buffer, to_read, read, overlapped);
}

BOOL Win32ApiImpl::CloseHandle(HANDLE handle) { return ::CloseHandle(handle); }

DWORD Win32ApiImpl::GetFullPathNameW(LPCWSTR name, DWORD size, LPWSTR buffer, LPWSTR* file_part) {
  return ::GetFullPathNameW(name, size, buffer, file_part);
}

UINT Win32ApiImpl::GetDriveTypeW(LPCWSTR root) { return ::GetDriveTypeW(root); }

DWORD Win32ApiImpl::GetFileType(HANDLE file) { return ::GetFileType(file); }

BOOL Win32ApiImpl::CreateProcessW(LPCWSTR application, LPWSTR command_line, LPSECURITY_ATTRIBUTES process_security,
                                  LPSECURITY_ATTRIBUTES thread_security, BOOL inherit_handles, DWORD creation_flags,
                                  LPVOID environment, LPCWSTR current_directory, LPSTARTUPINFOW startup_info,
                                  LPPROCESS_INFORMATION process_info) {
  // The two security pointers share a type, as do several other arguments, so the compiler would
  // not notice a swap; keep the order of the declaration.
  return ::CreateProcessW(application, command_line, process_security, thread_security, inherit_handles, creation_flags,
                          environment, current_directory, startup_info, process_info);
}

BOOL Win32ApiImpl::TerminateProcess(HANDLE process, UINT exit_code) { return ::TerminateProcess(process, exit_code); }

DWORD Win32ApiImpl::WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return ::WaitForSingleObject(handle, milliseconds);
}

BOOL Win32ApiImpl::GetExitCodeProcess(HANDLE process, LPDWORD exit_code) {
  return ::GetExitCodeProcess(process, exit_code);
}

HANDLE Win32ApiImpl::GetStdHandle(DWORD which) { return ::GetStdHandle(which); }

BOOL Win32ApiImpl::DuplicateHandle(HANDLE source_process, HANDLE source, HANDLE target_process, LPHANDLE target,
                                   DWORD access, BOOL inherit, DWORD options) {
  // Three of these arguments are plain HANDLEs: source process, source handle, target process.
  // Mixing them up still compiles.
  return ::DuplicateHandle(source_process, source, target_process, target, access, inherit, options);
}

HANDLE Win32ApiImpl::GetCurrentProcess() { return ::GetCurrentProcess(); }

// Reports the calling thread's value, so it has to follow the failed call on the same thread with
// nothing in between.
DWORD Win32ApiImpl::GetLastError() { return ::GetLastError(); }

NTSTATUS Win32ApiImpl::BCryptOpenAlgorithmProvider(BCRYPT_ALG_HANDLE* algorithm, LPCWSTR id, LPCWSTR implementation,
                                                   ULONG flags) {
  return ::BCryptOpenAlgorithmProvider(algorithm, id, implementation, flags);
}

NTSTATUS Win32ApiImpl::BCryptCloseAlgorithmProvider(BCRYPT_ALG_HANDLE algorithm, ULONG flags) {
  return ::BCryptCloseAlgorithmProvider(algorithm, flags);
}

NTSTATUS Win32ApiImpl::BCryptCreateHash(BCRYPT_ALG_HANDLE algorithm, BCRYPT_HASH_HANDLE* hash, PUCHAR object,
                                        ULONG object_size, PUCHAR secret, ULONG secret_size, ULONG flags) {
  // Two buffer and size pairs stand side by side here, first the hash object's memory, then the
  // secret; sha256_of passes null and 0 for both.
  return ::BCryptCreateHash(algorithm, hash, object, object_size, secret, secret_size, flags);
}

NTSTATUS Win32ApiImpl::BCryptHashData(BCRYPT_HASH_HANDLE hash, PUCHAR input, ULONG size, ULONG flags) {
  return ::BCryptHashData(hash, input, size, flags);
}

NTSTATUS Win32ApiImpl::BCryptFinishHash(BCRYPT_HASH_HANDLE hash, PUCHAR output, ULONG size, ULONG flags) {
  return ::BCryptFinishHash(hash, output, size, flags);
}

NTSTATUS Win32ApiImpl::BCryptDestroyHash(BCRYPT_HASH_HANDLE hash) { return ::BCryptDestroyHash(hash); }

}  // namespace hub::win32
