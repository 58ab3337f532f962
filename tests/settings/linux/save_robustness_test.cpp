// Saves against real processes: a writer killed at random moments never
// leaves a torn file, and writers running at once lose nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "settings/linux/reg_file_registry.h"
#include "settings/reg_key_holder.h"
#include "tests/settings/linux/hive_test_util.h"

namespace veltora::test {
namespace {

// Access mask passed to OpenKey for the read-only lookups in Query.
constexpr std::uint32_t kKeyRead = 0x20019;

// Opens a fresh RegFileRegistry on each call, so the answer comes from what is on disk at that
// moment rather than from a writer's in-memory state. Returns nullopt if the key cannot be opened
// or the query fails. The buffer is kMaxHiveBytes long, and QueryValue shrinks size to the value's
// real length before the resize.
std::optional<RegValueData> Query(const std::string& path, const Text& key, const Text& name) {
  RegFileRegistry reg(path);
  RegHandle h = 0;
  if (reg.OpenKey(key, kKeyRead, h) != kErrorSuccess) return std::nullopt;
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data(kMaxHiveBytes);
  auto size = static_cast<std::uint32_t>(data.size());
  const ErrorCode rc = reg.QueryValue(h, name, type, data.data(), size);
  if (rc != kErrorSuccess) return std::nullopt;
  data.resize(size);
  return RegValueData{type, data};
}

// A failing ASSERT here returns only from this helper, not from the calling test, which then
// carries on.
void Set(RegFileRegistry& reg, RegHandle h, const Text& name, const RegValueData& v) {
  ASSERT_EQ(reg.SetValue(h, name, v.type, v.bytes.data(), static_cast<std::uint32_t>(v.bytes.size())),
            kErrorSuccess);
}

// Splits the delay into seconds and nanoseconds; for example, 1500000 us becomes {1, 500000000}.
void SleepMicros(long us) {
  timespec ts{us / 1000000, (us % 1000000) * 1000};
  ::nanosleep(&ts, nullptr);
}

TEST(RegFileSave, WriterKilledAtAnyMomentLeavesTheOldOrTheNewFile) {
  TempDir dir;
  const std::string path = dir / "veltora.reg";
  // Large enough that a save spends real time writing.
  const RegValueData a{kRegBinary, std::vector<std::uint8_t>(16384, 0xAA)};
  const RegValueData b{kRegBinary, std::vector<std::uint8_t>(16384, 0xBB)};
  const RegValueData other{kRegSz, Utf16Bytes(u"/dev/ttyUSB0")};
  {
    RegFileRegistry reg(path);
    RegHandle h = 0;
    ASSERT_EQ(reg.CreateKey(kPortsKeyPath, kKeyReadWrite, h), kErrorSuccess);
    Set(reg, h, u"COM3", other);
    ASSERT_EQ(reg.CreateKey(kSettingsKeyPath, kKeyReadWrite, h), kErrorSuccess);
    Set(reg, h, u"Blob", a);
  }

  // Kills spread over about three saves' time, so they land before, inside
  // and after saves on a fast disk and on a slow one alike.
  const auto start = std::chrono::steady_clock::now();
  {
    RegFileRegistry reg(path);
    RegHandle h = 0;
    ASSERT_EQ(reg.OpenKey(kSettingsKeyPath, kKeyReadWrite, h), kErrorSuccess);
    // Times four saves and keeps the average; for example, 8000 us in total gives saveMicros 2000
    // and kill delays drawn from 0 to 7000 us.
    for (int i = 0; i < 4; ++i) Set(reg, h, u"Blob", a);
  }
  const auto saveMicros =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count() / 4;
  std::random_device seedSource;
  // The seed appears in every round's trace, so a failing run can be replayed.
  const unsigned seed = seedSource();
  std::mt19937 rng(seed);
  std::uniform_int_distribution<long> delay(0, 3 * static_cast<long>(saveMicros) + 1000);
  int seenA = 0;
  int seenB = 0;
  int leftTemp = 0;
  constexpr int kKills = 250;
  for (int round = 0; round < kKills; ++round) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child rewrites Blob forever, alternating b, a, b, and so on, so only SIGKILL ends it.
    // _exit skips the parent's exit handlers, which the forked copy inherits.
    if (pid == 0) {
      RegFileRegistry reg(path);
      RegHandle h = 0;
      if (reg.OpenKey(kSettingsKeyPath, kKeyReadWrite, h) != kErrorSuccess) ::_exit(3);
      for (bool flip = false;; flip = !flip) {
        const RegValueData& v = flip ? a : b;
        reg.SetValue(h, u"Blob", v.type, v.bytes.data(), static_cast<std::uint32_t>(v.bytes.size()));
      }
    }
    SleepMicros(delay(rng));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A child that exited by itself, such as the _exit(3) taken when OpenKey fails, is reported
    // here.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself, status " << status;

    SCOPED_TRACE("round " + std::to_string(round) + ", seed " + std::to_string(seed));
    RegFileContents parsed;
    // The file must parse whole, and Blob must be exactly a or b, never a mix of the two.
    ASSERT_TRUE(ParseRegFile(ReadFile(path), parsed));
    const auto blob = Query(path, kSettingsKeyPath, u"Blob");
    ASSERT_TRUE(blob.has_value());
    ASSERT_TRUE(*blob == a || *blob == b);
    (*blob == a ? seenA : seenB)++;
    ASSERT_EQ(Query(path, kPortsKeyPath, u"COM3"), other);
    // The temporary file is present only when the kill landed during a save, so this counts
    // mid-write kills.
    leftTemp += FileExists(dir / ".veltora.reg.tmp") ? 1 : 0;
  }
  RecordProperty("kills", kKills);
  RecordProperty("killed_mid_write", leftTemp);
  std::cout << "kills " << kKills << " (one save " << saveMicros << " us): old/new value " << seenA << "/"
            << seenB << ", killed with a temporary file left " << leftTemp << " times\n";

  // The next save clears what a killed one left behind.
  RegFileRegistry reg(path);
  RegHandle h = 0;
  ASSERT_EQ(reg.OpenKey(kSettingsKeyPath, kKeyReadWrite, h), kErrorSuccess);
  // One ordinary save after the kills must remove any temporary file a killed writer left behind.
  Set(reg, h, u"Blob", a);
  EXPECT_FALSE(FileExists(dir / ".veltora.reg.tmp"));
}

// Four processes save at the same time, and afterwards all 100 distinct values must be present, so
// no save may drop another writer's value.
TEST(RegFileSave, WritersAtOnceLoseNoValue) {
  TempDir dir;
  const std::string path = dir / "veltora.reg";
  {
    RegFileRegistry reg(path);
    RegHandle h = 0;
    ASSERT_EQ(reg.CreateKey(kSettingsKeyPath, kKeyReadWrite, h), kErrorSuccess);
  }
  constexpr int kWriters = 4;
  constexpr int kValuesEach = 25;
  std::vector<pid_t> pids;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      RegFileRegistry reg(path);
      RegHandle h = 0;
      // Each failed call adds one, and the total becomes the exit status; the most it can reach is
      // 26, and 0 means every call succeeded.
      int failures = reg.OpenKey(kSettingsKeyPath, kKeyReadWrite, h) == kErrorSuccess ? 0 : 1;
      for (int i = 0; i < kValuesEach; ++i) {
        // Writer 2's third value is named w2_C and holds 202. Since i stays below 25, the letters
        // run A to Y, so every name is unique.
        const Text name = u"w" + Text(1, static_cast<char16_t>(u'0' + w)) + u"_" +
                          Text(1, static_cast<char16_t>(u'A' + i));
        const auto bytes = DwordBytes(static_cast<std::uint32_t>(w * 100 + i));
        failures += reg.SetValue(h, name, kRegDword, bytes.data(), 4) == kErrorSuccess ? 0 : 1;
      }
      ::_exit(failures);
    }
    pids.push_back(pid);
  }
  for (const pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // EXPECT rather than ASSERT, so the status of every writer gets reported.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kValuesEach; ++i) {
      const Text name = u"w" + Text(1, static_cast<char16_t>(u'0' + w)) + u"_" +
                        Text(1, static_cast<char16_t>(u'A' + i));
      EXPECT_EQ(Query(path, kSettingsKeyPath, name),
                (RegValueData{kRegDword, DwordBytes(static_cast<std::uint32_t>(w * 100 + i))}))
          << "writer " << w << " value " << i;
    }
  }
}

}  // namespace
}  // namespace veltora::test
