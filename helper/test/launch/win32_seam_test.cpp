// The Win32 call sequences that wine cannot show: the ERROR_ACCESS_DENIED probe of an
// ended child, failing exit-code queries, read errors that end the data, and the exact
// parameters of process creation.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "service/hub/launch.h"
#include "platform/os_error.h"
#include "service/hub/win32/win32_process.h"

namespace hub::win32 {
namespace {

using platform::os_error_text;
using testing::_;
using testing::DoAll;
using testing::InSequence;
using testing::Invoke;
using testing::NiceMock;
using testing::Return;
using testing::SetArgPointee;
using testing::StrictMock;

// Checks, through a scripted Win32Api, which system calls Win32ProcessSystem and its children
// make, with which arguments and in which order. Each test shares one mock with the system under
// test: spawn_scripted supplies a running child for the stop tests, hash_for_real supplies working
// path and hash calls for the digest tests, and the Creation fixture scripts process creation
// itself. The stop and digest tests use NiceMock, so calls they do not mention pass silently,
// while Creation uses StrictMock, where an unlisted call fails the test.
class MockWin32Api : public Win32Api {
 public:
  MOCK_METHOD(HANDLE, CreateFileW, (LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE), (override));
  MOCK_METHOD(BOOL, ReadFile, (HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED), (override));
  MOCK_METHOD(BOOL, CloseHandle, (HANDLE), (override));
  MOCK_METHOD(DWORD, GetFullPathNameW, (LPCWSTR, DWORD, LPWSTR, LPWSTR*), (override));
  MOCK_METHOD(UINT, GetDriveTypeW, (LPCWSTR), (override));
  MOCK_METHOD(DWORD, GetFileType, (HANDLE), (override));
  MOCK_METHOD(BOOL, CreateProcessW,
              (LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID, LPCWSTR,
               LPSTARTUPINFOW, LPPROCESS_INFORMATION),
              (override));
  MOCK_METHOD(BOOL, TerminateProcess, (HANDLE, UINT), (override));
  MOCK_METHOD(DWORD, WaitForSingleObject, (HANDLE, DWORD), (override));
  MOCK_METHOD(BOOL, GetExitCodeProcess, (HANDLE, LPDWORD), (override));
  MOCK_METHOD(HANDLE, GetStdHandle, (DWORD), (override));
  MOCK_METHOD(BOOL, DuplicateHandle, (HANDLE, HANDLE, HANDLE, LPHANDLE, DWORD, BOOL, DWORD), (override));
  MOCK_METHOD(HANDLE, GetCurrentProcess, (), (override));
  MOCK_METHOD(DWORD, GetLastError, (), (override));
  MOCK_METHOD(NTSTATUS, BCryptOpenAlgorithmProvider, (BCRYPT_ALG_HANDLE*, LPCWSTR, LPCWSTR, ULONG), (override));
  MOCK_METHOD(NTSTATUS, BCryptCloseAlgorithmProvider, (BCRYPT_ALG_HANDLE, ULONG), (override));
  MOCK_METHOD(NTSTATUS, BCryptCreateHash, (BCRYPT_ALG_HANDLE, BCRYPT_HASH_HANDLE*, PUCHAR, ULONG, PUCHAR, ULONG, ULONG),
              (override));
  MOCK_METHOD(NTSTATUS, BCryptHashData, (BCRYPT_HASH_HANDLE, PUCHAR, ULONG, ULONG), (override));
  MOCK_METHOD(NTSTATUS, BCryptFinishHash, (BCRYPT_HASH_HANDLE, PUCHAR, ULONG, ULONG), (override));
  MOCK_METHOD(NTSTATUS, BCryptDestroyHash, (BCRYPT_HASH_HANDLE), (override));

  // Hashing and path names stay real: only the file is scripted, on a fixed disk.
  void hash_for_real() {
    // These are defaults only: an EXPECT_CALL with its own action takes precedence, as the tests
    // of file and drive types rely on. The real GetFullPathNameW works on the text of the name, so
    // C:\p\core.exe need not exist.
    ON_CALL(*this, GetFullPathNameW).WillByDefault(Invoke(&real, &Win32ApiImpl::GetFullPathNameW));
    ON_CALL(*this, GetDriveTypeW).WillByDefault(Return(DRIVE_FIXED));
    ON_CALL(*this, GetFileType).WillByDefault(Return(FILE_TYPE_DISK));
    ON_CALL(*this, BCryptOpenAlgorithmProvider)
        .WillByDefault(Invoke(&real, &Win32ApiImpl::BCryptOpenAlgorithmProvider));
    ON_CALL(*this, BCryptCloseAlgorithmProvider)
        .WillByDefault(Invoke(&real, &Win32ApiImpl::BCryptCloseAlgorithmProvider));
    ON_CALL(*this, BCryptCreateHash).WillByDefault(Invoke(&real, &Win32ApiImpl::BCryptCreateHash));
    ON_CALL(*this, BCryptHashData).WillByDefault(Invoke(&real, &Win32ApiImpl::BCryptHashData));
    ON_CALL(*this, BCryptFinishHash).WillByDefault(Invoke(&real, &Win32ApiImpl::BCryptFinishHash));
    ON_CALL(*this, BCryptDestroyHash).WillByDefault(Invoke(&real, &Win32ApiImpl::BCryptDestroyHash));
  }

  // The defaults above keep a pointer to this object, so it has to live as long as the mock.
  Win32ApiImpl real;
};

// The values are only compared, never given to the real system, so they need not name open
// objects.
HANDLE fake_handle(std::uintptr_t value) { return reinterpret_cast<HANDLE>(value); }

const HANDLE kProcess = fake_handle(0x100);
const HANDLE kThread = fake_handle(0x104);
const HANDLE kFile = fake_handle(0x200);

// Creates a child through the mock: the handles it records are kProcess and kThread.
std::unique_ptr<ChildProcess> spawn_scripted(MockWin32Api& api, std::shared_ptr<Win32Api> shared) {
  // With no standard input there is nothing to duplicate, which keeps the scripted spawn short.
  ON_CALL(api, GetStdHandle).WillByDefault(Return(nullptr));
  ON_CALL(api, CreateFileW).WillByDefault(Return(fake_handle(0x300)));
  // Index 9 counts from zero and is the PROCESS_INFORMATION output; 11 and 12 are the process and
  // thread ids.
  ON_CALL(api, CreateProcessW)
      .WillByDefault(DoAll(SetArgPointee<9>(PROCESS_INFORMATION{kProcess, kThread, 11, 12}), Return(TRUE)));
  Win32ProcessSystem system(std::move(shared));
  SpawnResult result = system.spawn_child_process("C:\\p\\core.exe", "a");
  // The system object ends with this function while the child is used on, and std::get throws if
  // the spawn gave a SpawnFailure instead.
  return std::move(std::get<std::unique_ptr<ChildProcess>>(result));
}

// ---- stop_child's termination -----------------------------------------------------------

enum class Probe { kNone, kSignalledExitCodeOk, kSignalledExitCodeFails, kStillRunning, kWaitFailed };

// One way for TerminateProcess to turn out. The probe is the zero-timeout wait, followed by an
// exit-code query if the process is signalled, that comes after ERROR_ACCESS_DENIED.
struct StopCase {
  const char* name;
  BOOL terminated;
  DWORD error;  // GetLastError after a failed TerminateProcess
  Probe probe;
};

class StopChild : public testing::TestWithParam<StopCase> {};

// Whatever TerminateProcess and the probe report, the same tail has to follow: an endless wait,
// one exit-code query, then the two closes. For "already_ended" the whole order is
// TerminateProcess FALSE, ERROR_ACCESS_DENIED, wait(0) signalled, exit code read, wait(INFINITE),
// exit-code query, close kProcess, close kThread.
TEST_P(StopChild, TerminatesWaitsThenClosesProcessBeforeThread) {
  const StopCase& c = GetParam();
  auto shared = std::make_shared<NiceMock<MockWin32Api>>();
  MockWin32Api& api = *shared;
  std::unique_ptr<ChildProcess> child = spawn_scripted(api, shared);
  // This clears expectations but keeps the ON_CALL defaults from spawn_scripted.
  testing::Mock::VerifyAndClearExpectations(&api);

  ChildSlot slot;
  {
    // The slot takes ownership of the child, and the lock is released at the end of this block,
    // before handle_stop is given the slot.
    ChildSlot::Lock lock = slot.lock();
    lock.record() = std::move(child);
  }
  {
    // Ties every expectation made in this block into one order; the CreateProcessW ban below
    // stands outside it and so holds at any moment.
    InSequence in_order;
    EXPECT_CALL(api, TerminateProcess(kProcess, 1u)).WillOnce(Return(c.terminated));
    if (!c.terminated) {
      // The error is read before the probe, whose own calls could overwrite it.
      EXPECT_CALL(api, GetLastError()).WillOnce(Return(c.error));
      if (c.probe != Probe::kNone) {
        // Both signalled cases map to WAIT_OBJECT_0 and differ only in the exit-code query that
        // follows.
        const DWORD wait = c.probe == Probe::kStillRunning ? WAIT_TIMEOUT
                           : c.probe == Probe::kWaitFailed ? WAIT_FAILED
                                                           : WAIT_OBJECT_0;
        // A timeout of 0 only polls, and the argument is what tells this wait from the INFINITE
        // one below.
        EXPECT_CALL(api, WaitForSingleObject(kProcess, 0u)).WillOnce(Return(wait));
        if (wait == WAIT_OBJECT_0) {
          // Only the success flag is scripted; no exit code is written to the output.
          EXPECT_CALL(api, GetExitCodeProcess(kProcess, _)).WillOnce(Return(c.probe == Probe::kSignalledExitCodeOk));
        }
      }
    }
    EXPECT_CALL(api, WaitForSingleObject(kProcess, INFINITE)).WillOnce(Return(WAIT_OBJECT_0));
    // The last query fails in every case, yet the stop still has to report success and close both
    // handles.
    EXPECT_CALL(api, GetExitCodeProcess(kProcess, _)).WillOnce(Return(FALSE));
    EXPECT_CALL(api, CloseHandle(kProcess)).WillOnce(Return(TRUE));
    EXPECT_CALL(api, CloseHandle(kThread)).WillOnce(Return(TRUE));
  }
  EXPECT_CALL(api, CreateProcessW).Times(0);
  // An empty reply is expected for all the cases, even when termination was denied.
  EXPECT_EQ(handle_stop(slot), "");
  EXPECT_FALSE(slot.lock().occupied());
}

// "other_error_no_probe" pins down that an error other than ERROR_ACCESS_DENIED goes straight to
// the endless wait. The names become test name suffixes, so they must differ from each other.
INSTANTIATE_TEST_SUITE_P(
    Branches, StopChild,
    testing::Values(StopCase{"terminated", TRUE, 0, Probe::kNone},
                    StopCase{"already_ended", FALSE, ERROR_ACCESS_DENIED, Probe::kSignalledExitCodeOk},
                    StopCase{"ended_but_exit_code_unreadable", FALSE, ERROR_ACCESS_DENIED,
                             Probe::kSignalledExitCodeFails},
                    StopCase{"denied_while_running", FALSE, ERROR_ACCESS_DENIED, Probe::kStillRunning},
                    StopCase{"denied_and_probe_fails", FALSE, ERROR_ACCESS_DENIED, Probe::kWaitFailed},
                    StopCase{"other_error_no_probe", FALSE, ERROR_INVALID_HANDLE, Probe::kNone}),
    [](const testing::TestParamInfo<StopCase>& param_info) { return std::string(param_info.param.name); });

// Calls the child directly, without a slot. After WAIT_FAILED no exit code may be asked for, and a
// failing close of the process handle must not keep the thread handle from being closed.
TEST(StopChildWait, FailedWaitSkipsExitCodeAndStillCloses) {
  auto shared = std::make_shared<NiceMock<MockWin32Api>>();
  MockWin32Api& api = *shared;
  std::unique_ptr<ChildProcess> child = spawn_scripted(api, shared);
  InSequence in_order;
  EXPECT_CALL(api, TerminateProcess(kProcess, 1u)).WillOnce(Return(TRUE));
  EXPECT_CALL(api, WaitForSingleObject(kProcess, INFINITE)).WillOnce(Return(WAIT_FAILED));
  EXPECT_CALL(api, GetExitCodeProcess).Times(0);
  EXPECT_CALL(api, CloseHandle(kProcess)).WillOnce(Return(FALSE));
  EXPECT_CALL(api, CloseHandle(kThread)).WillOnce(Return(TRUE));
  child->terminate_and_wait();
  child.reset();
}

// ---- file_sha256's read loop ------------------------------------------------------------

struct ReadCase {
  const char* name;
  DWORD error;         // the failure after "abc" has been read
  const char* digest;  // empty: the file counts as unreadable
};

class ReadError : public testing::TestWithParam<ReadCase> {};

// The first read delivers three bytes and the second fails, so the error code alone decides the
// outcome: either the digest of "abc" or an empty one.
TEST_P(ReadError, EndOfDataCodesFinishTheDigestOthersGiveNone) {
  auto shared = std::make_shared<NiceMock<MockWin32Api>>();
  MockWin32Api& api = *shared;
  api.hash_for_real();
  // Sharing only reads keeps others from opening the file for writing or deletion while the handle
  // is open. The SECURITY flags limit a pipe server, should the name lead to one, to identifying
  // the caller.
  EXPECT_CALL(api,
              CreateFileW(testing::StrEq(L"C:\\p\\core.exe"), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          static_cast<DWORD>(SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION), nullptr))
      .WillOnce(Return(kFile));
  EXPECT_CALL(api, ReadFile(kFile, _, 4096u, _, nullptr))
      .WillOnce(Invoke([](HANDLE, LPVOID buffer, DWORD, LPDWORD read, LPOVERLAPPED) {
        std::memcpy(buffer, "abc", 3);
        *read = 3;
        return TRUE;
      }))
      .WillOnce(Return(FALSE));
  // Exactly one query is allowed, for the failed second read.
  EXPECT_CALL(api, GetLastError()).WillOnce(Return(GetParam().error));
  // The close may come inside file_sha256 or when the digest is released at the end of the test,
  // since the count is checked when the mock is destroyed.
  EXPECT_CALL(api, CloseHandle(kFile)).WillOnce(Return(TRUE));

  Win32ProcessSystem system(shared);
  FileDigest digest = system.file_sha256("C:\\p\\core.exe");
  EXPECT_EQ(digest.hex, GetParam().digest);
  // The file is present exactly when there is a digest, so callers can test either.
  EXPECT_EQ(digest.file != nullptr, !digest.hex.empty());
}

const char* const kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// The first three codes count as the end of the data and keep what was read; the last two are real
// failures and discard it.
INSTANTIATE_TEST_SUITE_P(Codes, ReadError,
                         testing::Values(ReadCase{"broken_pipe", ERROR_BROKEN_PIPE, kAbc},
                                         ReadCase{"no_data", ERROR_NO_DATA, kAbc},
                                         ReadCase{"handle_eof", ERROR_HANDLE_EOF, kAbc}, ReadCase{"crc", ERROR_CRC, ""},
                                         ReadCase{"access_denied", ERROR_ACCESS_DENIED, ""}),
                         [](const testing::TestParamInfo<ReadCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

// What wine cannot show: a name that passes every check of its form yet opens something other
// than a disk file, and a drive letter mapped to another host.
TEST(OnlyLocalDiskFiles, OtherFileTypesAreClosedUnread) {
  // FILE_TYPE_UNKNOWN is also what GetFileType returns when it fails, so that failure is covered
  // too.
  for (const DWORD type :
       {DWORD{FILE_TYPE_PIPE}, DWORD{FILE_TYPE_CHAR}, DWORD{FILE_TYPE_REMOTE}, DWORD{FILE_TYPE_UNKNOWN}}) {
    // A fresh mock per type makes the call counts apply to each type separately.
    auto shared = std::make_shared<NiceMock<MockWin32Api>>();
    MockWin32Api& api = *shared;
    api.hash_for_real();
    EXPECT_CALL(api, CreateFileW).WillOnce(Return(kFile));
    // The type can only be asked of an open handle, so the file is opened first, then closed
    // without a read.
    EXPECT_CALL(api, GetFileType(kFile)).WillOnce(Return(type));
    EXPECT_CALL(api, ReadFile).Times(0);
    EXPECT_CALL(api, CloseHandle(kFile)).WillOnce(Return(TRUE));
    Win32ProcessSystem system(shared);
    FileDigest digest = system.file_sha256("C:\\p\\core.exe");
    EXPECT_EQ(digest.hex, "") << "file type " << type;
    EXPECT_EQ(digest.file, nullptr);
  }
}

TEST(OnlyLocalDiskFiles, NetworkDrivesAreNeverOpened) {
  auto shared = std::make_shared<NiceMock<MockWin32Api>>();
  MockWin32Api& api = *shared;
  api.hash_for_real();
  EXPECT_CALL(api, GetDriveTypeW(testing::StrEq(L"N:\\"))).WillRepeatedly(Return(DRIVE_REMOTE));
  EXPECT_CALL(api, CreateFileW).Times(0);
  Win32ProcessSystem system(shared);
  EXPECT_EQ(system.file_sha256("N:\\p\\core.exe").hex, "");
  EXPECT_EQ(system.file_sha256("\\\\?\\N:\\p\\core.exe").hex, "");
}

// ---- process creation -------------------------------------------------------------------

class Creation : public testing::Test {
 protected:
  Creation() : shared(std::make_shared<StrictMock<MockWin32Api>>()), api(*shared) {}

  // The CreateProcessW call as the system would see it, with the standard handles expected.
  void expect_create(HANDLE input, BOOL succeeds, DWORD error) {
    // The parameters are checked inside the action because the structures they point to need only
    // live during the call. The lambda copies its captures, as it runs after expect_create has
    // returned.
    EXPECT_CALL(api, CreateProcessW)
        .WillOnce(Invoke([=](LPCWSTR application, LPWSTR command_line, LPSECURITY_ATTRIBUTES process_security,
                             LPSECURITY_ATTRIBUTES thread_security, BOOL inherit, DWORD flags, LPVOID environment,
                             LPCWSTR directory, LPSTARTUPINFOW startup, LPPROCESS_INFORMATION info) {
          // Naming the application separately means the system does not have to find the program's
          // path in the command line.
          EXPECT_STREQ(application, L"C:\\p\\core.exe");
          // Program and argument are each quoted, and quotes within the argument are escaped: say
          // "hi" becomes "say \"hi\"".
          EXPECT_STREQ(command_line, L"\"C:\\p\\core.exe\" \"say \\\"hi\\\"\"");
          EXPECT_EQ(process_security, nullptr);
          EXPECT_EQ(thread_security, nullptr);
          // Inheritance has to be on for the child to receive the three standard handles.
          EXPECT_EQ(inherit, TRUE);
          EXPECT_EQ(flags, static_cast<DWORD>(CREATE_UNICODE_ENVIRONMENT));
          // Null means that the child gets the parent's environment, and a null directory the
          // parent's current directory.
          EXPECT_EQ(environment, nullptr);
          EXPECT_EQ(directory, nullptr);
          // 104 is the size of STARTUPINFOW in a 64-bit build.
          EXPECT_EQ(startup->cb, 104u);
          EXPECT_EQ(startup->dwFlags, static_cast<DWORD>(STARTF_USESTDHANDLES));
          EXPECT_EQ(startup->wShowWindow, 0);
          EXPECT_EQ(startup->lpDesktop, nullptr);
          EXPECT_EQ(startup->hStdInput, input);
          EXPECT_EQ(startup->hStdOutput, kNulOut);
          EXPECT_EQ(startup->hStdError, kNulErr);
          if (succeeds) *info = PROCESS_INFORMATION{kProcess, kThread, 11, 12};
          return succeeds;
        }));
    // In the caller's sequence this falls before the closes, which could overwrite the error.
    if (!succeeds) EXPECT_CALL(api, GetLastError()).WillOnce(Return(error));
  }

  // Both expectations match the same call, and gmock tries the newest first. The caller's
  // InSequence is therefore what gives kNulOut to the first open and kNulErr to the second. The
  // handles must be inheritable to reach the child.
  void expect_null_devices() {
    for (HANDLE handle : {kNulOut, kNulErr}) {
      EXPECT_CALL(api, CreateFileW(testing::StrEq(L"\\\\.\\NUL"), GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   testing::Pointee(testing::Field(&SECURITY_ATTRIBUTES::bInheritHandle, TRUE)),
                                   OPEN_EXISTING, 0u, nullptr))
          .WillOnce(Return(handle))
          .RetiresOnSaturation();
    }
  }

  // The argument contains quotes so that expect_create can check the escaping; the two texts have
  // to be changed together.
  SpawnResult spawn() {
    Win32ProcessSystem system(shared);
    return system.spawn_child_process("C:\\p\\core.exe", "say \"hi\"");
  }

  static inline const HANDLE kNulOut = fake_handle(0x310);
  static inline const HANDLE kNulErr = fake_handle(0x314);
  std::shared_ptr<StrictMock<MockWin32Api>> shared;
  // Refers to the object owned by shared, so it must be declared after it.
  MockWin32Api& api;
};

TEST_F(Creation, ServiceWithoutStandardInputGivesNullAndClosesNulHandlesAfterTheCall) {
  // The sequence also takes in expectations made by the helper functions while this object lives.
  InSequence in_order;
  EXPECT_CALL(api, GetStdHandle(STD_INPUT_HANDLE)).WillOnce(Return(nullptr));
  expect_null_devices();
  expect_create(nullptr, TRUE, 0);
  // The NUL handles have to stay open until CreateProcessW has returned, as the child inherits
  // them during that call.
  EXPECT_CALL(api, CloseHandle(kNulOut)).WillOnce(Return(TRUE));
  EXPECT_CALL(api, CloseHandle(kNulErr)).WillOnce(Return(TRUE));
  SpawnResult result = spawn();
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<ChildProcess>>(result));
  // Releasing the record closes process then thread and never terminates.
  EXPECT_CALL(api, CloseHandle(kProcess)).WillOnce(Return(TRUE));
  EXPECT_CALL(api, CloseHandle(kThread)).WillOnce(Return(TRUE));
  // Assigning the other alternative destroys the child held in the result, which triggers the two
  // closes.
  result = SpawnFailure{};
}

TEST_F(Creation, OwnStandardInputIsDuplicatedInheritableAndClosedEvenOnFailure) {
  const HANDLE own_input = fake_handle(0x400);
  const HANDLE duplicate = fake_handle(0x404);
  // All bits set is the pseudo handle that the real GetCurrentProcess returns.
  const HANDLE self = fake_handle(static_cast<std::uintptr_t>(-1));
  InSequence in_order;
  EXPECT_CALL(api, GetStdHandle(STD_INPUT_HANDLE)).WillOnce(Return(own_input));
  // Asked once for the source and once for the target process of the duplication.
  EXPECT_CALL(api, GetCurrentProcess()).Times(2).WillRepeatedly(Return(self));
  // With DUPLICATE_SAME_ACCESS the access argument of 0 is ignored. Only the copy is made
  // inheritable and later closed; closing own_input would fail the test.
  EXPECT_CALL(api, DuplicateHandle(self, own_input, self, _, 0u, TRUE, static_cast<DWORD>(DUPLICATE_SAME_ACCESS)))
      .WillOnce(DoAll(SetArgPointee<3>(duplicate), Return(TRUE)));
  expect_null_devices();
  expect_create(duplicate, FALSE, ERROR_BAD_EXE_FORMAT);
  EXPECT_CALL(api, CloseHandle(duplicate)).WillOnce(Return(TRUE));
  EXPECT_CALL(api, CloseHandle(kNulOut)).WillOnce(Return(TRUE));
  EXPECT_CALL(api, CloseHandle(kNulErr)).WillOnce(Return(TRUE));
  SpawnResult result = spawn();
  ASSERT_TRUE(std::holds_alternative<SpawnFailure>(result));
  EXPECT_EQ(std::get<SpawnFailure>(result).text, os_error_text(ERROR_BAD_EXE_FORMAT));
}

// INVALID_HANDLE_VALUE has the same bits as the current process pseudo handle, so duplicating it
// could yield a process handle instead of an input. The strict mock fails on any DuplicateHandle
// call here.
TEST_F(Creation, InvalidStandardInputCountsAsNone) {
  InSequence in_order;
  EXPECT_CALL(api, GetStdHandle(STD_INPUT_HANDLE)).WillOnce(Return(INVALID_HANDLE_VALUE));
  expect_null_devices();
  expect_create(nullptr, FALSE, ERROR_FILE_NOT_FOUND);
  EXPECT_CALL(api, CloseHandle(kNulOut)).WillOnce(Return(TRUE));
  EXPECT_CALL(api, CloseHandle(kNulErr)).WillOnce(Return(TRUE));
  SpawnResult result = spawn();
  EXPECT_EQ(std::get<SpawnFailure>(result).text, os_error_text(ERROR_FILE_NOT_FOUND));
}

// The command line ends at its first NUL, so such an argument would be cut short. The strict mock
// has no expectations, so reaching the system at all fails the test.
TEST_F(Creation, NulInArgumentMakesNoSystemCall) {
  Win32ProcessSystem system(shared);
  // The explicit length 3 keeps the NUL and the "b"; without it the string would be just "a".
  SpawnResult result = system.spawn_child_process("C:\\p\\core.exe", std::string("a\0b", 3));
  EXPECT_EQ(std::get<SpawnFailure>(result).text, "nul byte found in provided data");
}

}  // namespace
}  // namespace hub::win32
