// The build's own ProcessSystem against real files and real processes: digests, the
// probe child's view of its command line, refusals, stops and creation failures.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "launch/support.h"
#include "service/hub/command_line.h"
#include "service/hub/launch.h"
#include "service/hub/os_process.h"

#ifdef _WIN32
#include "platform/win32/utf16.h"
#else
#include <sys/stat.h>
#endif

namespace hub {
namespace {

using namespace launch_test;

// Two groups of tests share the system that make_os_process_system builds. The digest tests write
// a file, hash it and check both halves of the FileDigest: the hex text and the file object that
// comes with it. The child tests go through handle_start and handle_stop with one ChildSlot, and
// accept only programs whose digest equals a value taken from the probe. A started probe writes a
// record named after its pid into the folder in LAUNCH_PROBE_DIR, so that variable must be set
// before a start. Tests take the pid from the record and then watch the process itself.
const char* const kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// ---- digests -------------------------------------------------------------------------

struct Vector {
  // Becomes the suffix of the test's name, so it must be unique in the list and hold only letters,
  // digits and underscores.
  const char* name;
  std::string contents;
  const char* digest;
};

class FileSha256 : public testing::TestWithParam<Vector> {
 protected:
  std::unique_ptr<ProcessSystem> system = make_os_process_system();
  TempDir dir;
};

TEST_P(FileSha256, MatchesKnownDigestAndHoldsTheFile) {
  const std::string path = dir.file("input.bin");
  write_file(path, GetParam().contents);
  // Being a local, the digest lets go of the file before the fixture's folder is removed; on
  // Windows a held file could not be deleted.
  FileDigest digest = system->file_sha256(path);
  EXPECT_EQ(digest.hex, GetParam().digest);
  // Holds for the empty input too: a file of no bytes is readable and has a digest, unlike the
  // unreadable paths further down.
  EXPECT_NE(digest.file, nullptr);
}

// FIPS 180-4 example messages, and the empty input.
INSTANTIATE_TEST_SUITE_P(
    Fips180, FileSha256,
    testing::Values(Vector{"empty", "", kEmptyDigest},
                    Vector{"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
                    Vector{"bits448", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                           "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
                    Vector{"bits896",
                           "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmn"
                           "opqrsmnopqrstnopqrstu",
                           "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
                    Vector{"million_a", std::string(1000000, 'a'),
                           "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
                    Vector{"one_read", std::string(4096, 'a'),
                           "c93eee2d0db02f10acc7460d9576e122dcf8cd53c4bf8dfcae1b3e74ebcfff5a"},
                    Vector{"one_read_and_a_byte", std::string(4097, 'a'),
                           "4e369b5618643c3abddd027b650bfa54810be3b418028a7c9d82299a59d008e8"}),
    [](const testing::TestParamInfo<Vector>& param_info) { return std::string(param_info.param.name); });

TEST(FileSha256Large, HundredsOfMebibytesInOnePass) {
  TempDir dir;
  const std::string path = dir.file("large.bin");
  // Byte i is i % 251: a period that never lines up with the 4096-byte reads.
  constexpr std::uint64_t size = 320ull * 1024 * 1024 + 123;
  {
    std::string block;
    // The block is 251 * 4178 = 1048678 bytes, one period more than the largest write. A start
    // offset of up to 250 plus 1048427 bytes therefore stays inside it.
    for (int i = 0; i < 251 * 4178; ++i) block += static_cast<char>(i % 251);
    // The enclosing braces end the stream's life, which flushes it before the size is checked and
    // the file is hashed.
    std::ofstream out(path, std::ios::binary);
    for (std::uint64_t pos = 0; pos < size;) {
      // Gives 320 full writes of 1048427 bytes and a last one of 47803, which together make
      // 335544443.
      const std::uint64_t take = std::min<std::uint64_t>(251 * 4177, size - pos);
      out.write(block.data() + pos % 251, static_cast<std::streamsize>(take));
      pos += take;
    }
  }
  // A short write, say on a full disk, stops here instead of showing up as a puzzling digest
  // mismatch.
  ASSERT_EQ(fs::file_size(path), size);
  // The same bytes through sha256sum when this test was written.
  EXPECT_EQ(make_os_process_system()->file_sha256(path).hex,
            "3226f5892b037b01b29c3204cc1180ab89b6f7ca2a790ce81dff87473936e7dd");
}

TEST(FileSha256Unreadable, GivesEmptyDigestAndNoFile) {
  TempDir dir;
  auto system = make_os_process_system();
  write_file(dir.file("real.bin"), "abc");
  // A missing file, a folder, an empty path, and a path with a NUL inside. Cut at its NUL, the
  // last would name real.bin, which exists, so it must be refused whole.
  for (const std::string& path : {dir.file("missing.bin"), dir.path().string(), std::string(),
                                  dir.file("real.bin") + std::string(1, '\0') + "x"}) {
    FileDigest digest = system->file_sha256(path);
    EXPECT_EQ(digest.hex, "") << path;
    EXPECT_EQ(digest.file, nullptr) << path;
  }
}

#ifndef _WIN32
// Only regular files are read: a FIFO nobody writes to would hold the open (and the thread) for
// as long as it likes, and a device is no program.
TEST(FileSha256Unreadable, FifosAndDevicesAreNotRead) {
  TempDir dir;
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  auto system = make_os_process_system();
  // Reading /dev/zero would never reach an end, and /dev/null would pass for an empty file with a
  // valid digest.
  for (const std::string& path : {fifo, std::string("/dev/null"), std::string("/dev/zero")}) {
    FileDigest digest = system->file_sha256(path);
    EXPECT_EQ(digest.hex, "") << path;
    EXPECT_EQ(digest.file, nullptr) << path;
  }
}
#endif

// ---- starting and stopping real children ----------------------------------------------

class RealChild : public testing::Test {
 protected:
  void SetUp() override {
    probe = probe_program();
    // A fatal failure in SetUp keeps the test body from running, so no test starts an unnamed
    // program.
    ASSERT_FALSE(probe.empty()) << "LAUNCH_PROBE names the probe program";
    expected = system->file_sha256(probe).hex;
    // An unreadable probe gives an empty digest, which must not become the value that starts are
    // compared with.
    ASSERT_EQ(expected.size(), 64u);
    // Also clears LAUNCH_PROBE_EXIT, which an earlier test in this process may have set.
    send_probe_records_to(records.path());
  }
  // Runs before the members are destroyed, so a program started from the files folder has ended
  // when that folder is removed.
  void TearDown() override {
    handle_stop(slot);
    // Should a child have escaped the slot, do not leave it running.
    for (std::uint32_t pid : own_children()) end_process(pid);
  }

  std::string start(const std::string& path, const std::string& arg) {
    // Reads expected at each call, so a test can change it between two starts. An empty reply
    // means the child was started.
    return handle_start(StartParams{path, arg}, *system, slot, expected);
  }
  // Starts the probe and waits until it has recorded itself.
  ProbeRecord start_probe(const std::string& arg = "x") {
    // Records outlive their children, so the wait is for one more than were there before the
    // start.
    const std::size_t before = probe_records(records.path()).size();
    const std::string reply = start(probe, arg);
    if (!reply.empty()) {
      // ASSERT macros need a void function; this reports the failure and hands back a record with
      // pid 0.
      ADD_FAILURE() << "start refused: " << reply;
      return {};
    }
    auto all = wait_for_records(records.path(), before + 1);
    for (auto& record : all) {
      // The folder is listed in no fixed order, so the new record is known by its pid, not its
      // place. After "one" and "two" there are two records, and only the second pid is still
      // unseen.
      if (!seen_.count(record.pid)) {
        seen_.insert(record.pid);
        return record;
      }
    }
    return {};
  }
  bool occupied() { return slot.lock().occupied(); }

  std::unique_ptr<ProcessSystem> system = make_os_process_system();
  ChildSlot slot;
  TempDir records;
  TempDir files;
  std::string probe;
  std::string expected;

 private:
  std::set<std::uint32_t> seen_;
};

// Adds the parameter here so that RealChild itself remains usable with TEST_F.
class ProbeArgument : public RealChild, public testing::WithParamInterface<const char*> {};

TEST_P(ProbeArgument, ChildSeesExactlyPathAndArgument) {
  const std::string arg = GetParam();
  const ProbeRecord record = start_probe(arg);
  EXPECT_EQ(record.argv, (std::vector<std::string>{probe, arg}));
  EXPECT_EQ(record.streams, "out=1 err=1");
#ifdef _WIN32
  // Compares the raw line as well, since differently quoted lines can parse to the same arguments.
  EXPECT_EQ(record.command_line, encode_command_line(probe, arg).value());
#endif
  EXPECT_TRUE(occupied());
}

INSTANTIATE_TEST_SUITE_P(Awkward, ProbeArgument,
                         testing::Values("", " ", "plain", "a b", "a\tb", "two  spaces", "trailing space ", "a\"b",
                                         "\"", "\"\"", "say \"hi\"", "x\\\"y", "x\\\\\"y", "C:\\dir\\", "C:\\my dir\\",
                                         "a b\\\\\\", "\\\\server\\share\\", "\\\"", "--name=\"a b\" --flag",
                                         "line\nbreak", "žluťoučký kůň ü 日本語 😀"));

TEST_F(RealChild, StopEndsTheChildAndEmptiesTheSlot) {
  const ProbeRecord record = start_probe();
  Watched child(record.pid);
  ASSERT_TRUE(child.running());
  EXPECT_EQ(handle_stop(slot), "");
  // There is no wait after the stop, so handle_stop may return only once the child has ended.
  EXPECT_FALSE(child.running());
#ifdef _WIN32
  EXPECT_EQ(child.exit_code(), 1u);
#endif
  EXPECT_FALSE(occupied());
  // Stopping an empty slot counts as success; TearDown relies on this after tests that already
  // stopped their child.
  EXPECT_EQ(handle_stop(slot), "");
}

TEST_F(RealChild, StopAfterChildEndedByItself) {
  // Must come before the start, since the child reads the variable from the environment it
  // inherits.
  set_env("LAUNCH_PROBE_EXIT", "1");
  const ProbeRecord record = start_probe();
  Watched child(record.pid);
#ifdef _WIN32
  EXPECT_EQ(child.exit_code(), 7u);
#endif
  EXPECT_TRUE(occupied());  // nobody tells the slot
  EXPECT_EQ(handle_stop(slot), "");
  EXPECT_FALSE(occupied());
#ifdef _WIN32
  // Still the probe's own 7, not the 1 that a stop gives a running child.
  EXPECT_EQ(child.exit_code(), 7u);
#endif
}

TEST_F(RealChild, NewStartEndsTheOldChildFirst) {
  const ProbeRecord first = start_probe("one");
  Watched old_child(first.pid);
  const ProbeRecord second = start_probe("two");
  EXPECT_FALSE(old_child.running());
#ifdef _WIN32
  EXPECT_EQ(old_child.exit_code(), 1u);
#endif
  EXPECT_EQ(second.argv.at(1), "two");
  EXPECT_TRUE(Watched(second.pid).running());
}

TEST_F(RealChild, RefusedStartsLeaveTheRunningChildAlone) {
  const ProbeRecord record = start_probe();
  Watched child(record.pid);
  write_file(files.file("other.exe"), "abc");
  // The wording is spelled out here and in the next check, so a change to refusal_message cannot
  // slip through by altering both sides.
  EXPECT_EQ(start(files.file("other.exe"), "x"),
            "The SHA256 hash of the program requesting execution is: "
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad. The helper program "
            "only allows execution of applications with the SHA256 hash: " +
                expected + ".");
  EXPECT_EQ(start(files.file("missing.exe"), "x"),
            "The SHA256 hash of the program requesting execution is: . The helper program only "
            "allows execution of applications with the SHA256 hash: " +
                expected + ".");
  write_file(files.file("empty.exe"), "");
  // Unlike the missing file, an empty one can be read, so the refusal names a real digest.
  EXPECT_EQ(start(files.file("empty.exe"), "x"), refusal_message(kEmptyDigest, expected));
  EXPECT_EQ(start(files.path().string(), "x"), refusal_message("", expected));
  EXPECT_TRUE(child.running());
  EXPECT_TRUE(occupied());
}

TEST_F(RealChild, ProgramWithRightDigestThatCannotRunGivesSystemText) {
  const ProbeRecord record = start_probe();
  Watched old_child(record.pid);

  const std::string bogus = files.file("bogus.exe");
  write_file(bogus, "not a program\n");
#ifdef _WIN32
  // The system's own wording, asked for now: wine's differs from Windows'.
  wchar_t buffer[2048];
  DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                ERROR_BAD_EXE_FORMAT, 0, buffer, 2048, nullptr);
  ASSERT_GT(length, 0u);
  while (length > 0 && iswspace(buffer[length - 1])) --length;
  const std::string text = platform::to_utf8(std::wstring(buffer, length)) + " (os error 193)";
#else
  // Without execute permission the system would report EACCES instead of ENOEXEC.
  chmod(bogus.c_str(), 0755);
  const std::string text = std::string(std::strerror(ENOEXEC)) + " (os error " + std::to_string(ENOEXEC) + ")";
#endif
  // Lets the bogus file pass the digest check, so the failure comes from creating the process.
  expected = system->file_sha256(bogus).hex;
  EXPECT_EQ(start(bogus, "x"), text);
  EXPECT_FALSE(occupied());
  // Differs from a refusal: once the digest matches, the old child is ended before creation is
  // tried, and a failure leaves the slot empty.
  EXPECT_FALSE(old_child.running());
}

TEST_F(RealChild, NulInArgumentCreatesNothing) {
  const ProbeRecord record = start_probe();
  Watched old_child(record.pid);
  // The explicit length 3 keeps the NUL and the b; built from the literal alone, the string would
  // end after the a.
  EXPECT_EQ(start(probe, std::string("a\0b", 3)), "nul byte found in provided data");
  EXPECT_FALSE(occupied());
  EXPECT_FALSE(old_child.running());
  EXPECT_EQ(probe_records(records.path()).size(), 1u);
}

TEST_F(RealChild, OnlyContentsCountAndRelativePathsStartFromCurrentDirectory) {
  fs::copy_file(probe, files.file("renamed copy.exe"));
#ifndef _WIN32
  chmod(files.file("renamed copy.exe").c_str(), 0755);
#endif
  const fs::path previous = fs::current_path();
  fs::current_path(files.path());
  const std::string result = start("renamed copy.exe", "rel");
  // The current directory belongs to the whole process, so it is put back before an ASSERT can
  // leave the test early.
  fs::current_path(previous);
  ASSERT_EQ(result, "");
  const auto all = wait_for_records(records.path(), 1);
  ASSERT_EQ(all.size(), 1u);
  // The child gets the path as it was given, not its resolved form.
  EXPECT_EQ(all[0].argv, (std::vector<std::string>{"renamed copy.exe", "rel"}));
  EXPECT_TRUE(Watched(all[0].pid).running());
}

}  // namespace
}  // namespace hub
