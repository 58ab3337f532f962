// The settings file on real files: values round-trip with their type and
// bytes, the rest of the file survives a save, the dialog's load falls back
// value by value, hostile files neither crash, hang nor get rewritten, and
// the file's permissions decide who may change it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "app/veltora_dlg.h"
#include "settings/linux/reg_file_registry.h"
#include "tests/fakes/fakes.h"
#include "tests/settings/linux/hive_test_util.h"

namespace veltora::test {
namespace {

// First two lines of every file the store writes; files in these tests must start with this text
// followed by kKeyLine (checked at 481), and a file with another header is treated as hostile
// (726).
constexpr char kHeader[] = "Windows Registry Editor Version 5.00\n\n";
// The settings key as the store itself writes it; files read in these tests may spell it in
// another case (533, 706).
constexpr char kKeyLine[] = "[HKEY_LOCAL_MACHINE\\Software\\Orlan\\Veltora]\n";
// Read-only access mask passed to OpenKey; a handle opened with it is refused writes (620).
constexpr std::uint32_t kKeyRead = 0x20019;

// Hive("") gives a file whose settings key exists but holds no values.
std::string Hive(const std::string& values) { return std::string(kHeader) + kKeyLine + values; }

// A literal with NUL bytes in it, whole.
template <std::size_t N>
std::string Bytes(const char (&literal)[N]) {
  // N counts the literal's closing NUL, so N - 1 keeps every byte, embedded NULs included;
  // building the string from a plain pointer would stop at the first NUL. Bytes("a\0b") has size
  // 3.
  return std::string(literal, N - 1);
}

// Defaulted == lets the cases compare all three settings in one EXPECT_EQ; << prints
// port/delay/stop, e.g. COM1/30/1, the same form the unprivileged check puts in its result text
// (851).
struct Loaded {
  Text port;
  std::uint32_t delay;
  std::int32_t stop;
  friend bool operator==(const Loaded&, const Loaded&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Loaded& l) {
    return os << Utf8(l.port) << "/" << l.delay << "/" << l.stop;
  }
};

// The dialog's own load against a real file; every other service is a fake.
Loaded LoadThroughDialog(const std::string& hivePath) {
  // A fresh store and dialog on each call, so one load cannot see anything an earlier one kept in
  // memory; on a missing file this load may write the first-run defaults (626).
  FakeWorld world;
  RegFileRegistry registry(hivePath);
  CVeltoraDlg dlg(DialogServices{world.timers, world.clock, world.tray, world.serial, registry,
                                 world.named, world.shutdown, world.controls, world.tips});
  Text port;
  dlg.LoadSettings(port);
  return {port, dlg.m_nShutdownTime, dlg.m_bShutdownStop};
}

// Returns nothing when the key will not open or the value cannot be read, so a case can compare
// the result with an expected RegValueData or with nullopt. The buffer has kMaxHiveBytes so any
// stored value fits, and is then trimmed to the size QueryValue reports. The handle is closed
// before rc is checked, so it is released on failure as well.
std::optional<RegValueData> Query(RegFileRegistry& reg, const Text& key, const Text& name) {
  RegHandle h = 0;
  if (reg.OpenKey(key, kKeyRead, h) != kErrorSuccess) return std::nullopt;
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data(kMaxHiveBytes);
  auto size = static_cast<std::uint32_t>(data.size());
  const ErrorCode rc = reg.QueryValue(h, name, type, data.data(), size);
  reg.CloseKey(h);
  if (rc != kErrorSuccess) return std::nullopt;
  data.resize(size);
  return RegValueData{type, data};
}

// Each test gets its own TempDir, removed with all it holds afterwards; Path() only names the file
// and does not create it.
class RegFileTest : public ::testing::Test {
 protected:
  std::string Path() const { return dir / "veltora.reg"; }
  TempDir dir;
};

// ----------------------------------------------------------- round trip ---

TEST_F(RegFileTest, ValuesKeepTypeAndBytesAndReadAsRegeditWritesThem) {
  // Each case is stored with SetValue, read back through a second store and, when line is not
  // empty, found as a whole line of the saved file.
  struct Case {
    Text name;
    RegValueData value;
    std::string line;  // how the file shows it; empty: not checked
  };
  // 200 bytes, i * 7 cut to a byte, so the hex list is long enough that it must wrap (checked at
  // 492).
  std::vector<std::uint8_t> blob(200);
  for (std::size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<std::uint8_t>(i * 7);
  // Plain text is expected only where the bytes are a terminated UTF-16 string; unterminated,
  // odd-length, empty, 3-byte dword and type 0x0b values are expected as hex(n) lists, and the
  // empty name as @.
  const std::vector<Case> cases = {
      {u"ComPort", {kRegSz, Utf16Bytes(u"COM12")}, "\"ComPort\"=\"COM12\""},
      {u"Shutdown Time", {kRegDword, DwordBytes(300)}, "\"Shutdown Time\"=dword:0000012c"},
      {u"Shutdown Stop", {kRegDword, DwordBytes(0)}, "\"Shutdown Stop\"=dword:00000000"},
      {u"Expand", {kRegExpandSz, Utf16Bytes(u"COM3")},
       "\"Expand\"=hex(2):43,00,4f,00,4d,00,33,00,00,00"},
      {u"Quote \"q\" \\ back", {kRegSz, Utf16Bytes(u"C:\\Pfad \"ä€𝄞\"")},
       "\"Quote \\\"q\\\" \\\\ back\"=\"C:\\\\Pfad \\\"ä€𝄞\\\"\""},
      {u"Blob", {kRegBinary, blob}, ""},
      {u"Unterminated", {kRegSz, Utf16Bytes(u"COM1", false)}, "\"Unterminated\"=hex(1):43,00,4f,00,4d,00,31,00"},
      {u"Odd", {kRegSz, {0x43, 0x00, 0x4f}}, "\"Odd\"=hex(1):43,00,4f"},
      {u"Inner NUL", {kRegSz, {0x41, 0, 0, 0, 0x42, 0, 0, 0}}, ""},
      {u"Line break", {kRegSz, Utf16Bytes(u"a\nb")}, ""},
      {u"Empty", {kRegSz, {}}, "\"Empty\"=hex(1):"},
      {u"Short dword", {kRegDword, {1, 2, 3}}, "\"Short dword\"=hex(4):01,02,03"},
      {u"Qword", {0x0b, {1, 2, 3, 4, 5, 6, 7, 8}}, "\"Qword\"=hex(b):01,02,03,04,05,06,07,08"},
      {u"", {kRegSz, Utf16Bytes(u"default")}, "@=\"default\""},
  };
  {
    // The writing store is scoped so it is gone before the file is read back, and 482 reads
    // through a separate instance, so values come from disk.
    RegFileRegistry reg(Path());
    RegHandle h = 0;
    ASSERT_EQ(reg.CreateKey(kSettingsKeyPath, kKeyReadWrite, h), kErrorSuccess);
    for (const auto& c : cases) {
      ASSERT_EQ(reg.SetValue(h, c.name, c.value.type, c.value.bytes.data(),
                             static_cast<std::uint32_t>(c.value.bytes.size())),
                kErrorSuccess)
          << Utf8(c.name);
    }
    EXPECT_EQ(reg.CloseKey(h), kErrorSuccess);
  }
  const std::string file = ReadFile(Path());
  // rfind with position 0 matches only at the start: a new file begins with the header and then
  // the settings key.
  EXPECT_EQ(file.rfind(std::string(kHeader) + kKeyLine, 0), 0u) << file;
  RegFileRegistry reader(Path());
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf8(c.name));
    EXPECT_EQ(Query(reader, kSettingsKeyPath, c.name), c.value);
    if (!c.line.empty()) {
      // Framed by newlines so the expected text must be a whole line and not part of a longer one.
      EXPECT_NE(file.find("\n" + c.line + "\n"), std::string::npos) << file;
    }
  }
  // Long hex lists wrap like an export, with lines under 80 columns.
  std::size_t start = 0;
  // nl - start is each line's length without its newline; every line of the saved file must have
  // at most 80 characters.
  for (std::size_t nl; (nl = file.find('\n', start)) != std::string::npos; start = nl + 1) {
    EXPECT_LE(nl - start, 80u);
  }
  // Reading and writing again changes nothing.
  RegFileContents parsed;
  // Parsing the saved file and serializing it again must give the same bytes, so saving an
  // unchanged file writes identical text.
  ASSERT_TRUE(ParseRegFile(file, parsed));
  EXPECT_EQ(SerializeRegFile(parsed), file);
}

TEST_F(RegFileTest, QueryValueReportsSizesAsTheRegistryDoes) {
  WriteFile(Path(), Hive("\"ComPort\"=\"COM12\"\n"));
  RegFileRegistry reg(Path());
  RegHandle h = 0;
  ASSERT_EQ(reg.OpenKey(kSettingsKeyPath, kKeyReadWrite, h), kErrorSuccess);
  std::uint32_t type = 0;
  std::uint32_t size = 0;
  // A null buffer asks only for the size: "COM12" is five UTF-16 units plus the terminator, 6 × 2
  // = 12 bytes.
  EXPECT_EQ(reg.QueryValue(h, u"ComPort", type, nullptr, size), kErrorSuccess);
  EXPECT_EQ(type, kRegSz);
  EXPECT_EQ(size, 12u);
  std::uint8_t small[11];
  size = sizeof small;
  // One byte short gives kErrorMoreData and sets size to the 12 that are needed.
  EXPECT_EQ(reg.QueryValue(h, u"ComPort", type, small, size), kErrorMoreData);
  EXPECT_EQ(size, 12u);
  std::uint8_t exact[12];
  size = sizeof exact;
  // The value name is matched without regard to case.
  EXPECT_EQ(reg.QueryValue(h, u"COMPORT", type, exact, size), kErrorSuccess);
  EXPECT_EQ(std::vector<std::uint8_t>(exact, exact + 12), Utf16Bytes(u"COM12"));
  EXPECT_EQ(reg.QueryValue(h, u"Missing", type, exact, size), kErrorFileNotFound);
  EXPECT_EQ(reg.CloseKey(h), kErrorSuccess);
  // After CloseKey the handle is invalid: a query and a second close both give
  // kErrorInvalidHandle.
  EXPECT_EQ(reg.QueryValue(h, u"ComPort", type, exact, size), kErrorInvalidHandle);
  EXPECT_EQ(reg.CloseKey(h), kErrorInvalidHandle);
}

// ------------------------------------------------- keeping the rest -------

TEST_F(RegFileTest, SaveKeepsEveryOtherKeyValueAndLine) {
  // A mixed-case key and value name, a comment, a malformed dword, a hex(7) list continued on a
  // second line, a Ports subkey, a deletion key and another hive: all must come through the save
  // unchanged.
  const std::string original =
      "Windows Registry Editor Version 5.00\n"
      "\n"
      "; settings of this machine\n"
      "\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\orlan\\VELTORA]\n"
      "\"comport\"=\"COM7\"\n"
      "\"Shutdown Time\"=dword:0000003c\n"
      "\"Broken\"=dword:xyz\n"
      "; keep me\n"
      "\"Wide\"=hex(7):41,00,00,00,\\\n"
      "  42,00,00,00,00,00\n"
      "\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Orlan\\Veltora\\Ports]\n"
      "\"COM3\"=\"/dev/ttyUSB0\"\n"
      "\n"
      "[-HKEY_LOCAL_MACHINE\\Software\\Old]\n"
      "\n"
      "[HKEY_CURRENT_USER\\Software\\Orlan\\Veltora]\n"
      "\"ComPort\"=\"COM9\"\n"
      "\n";
  WriteFile(Path(), original);
  ::chmod(Path().c_str(), 0640);
  RegFileRegistry reg(Path());
  RegHandle h = 0;
  ASSERT_EQ(reg.OpenKey(kSettingsKeyPath, kKeyReadWrite, h), kErrorSuccess);
  const auto port = Utf16Bytes(u"COM12");
  // "ComPort" matches the stored "comport" without case, so this replaces that value rather than
  // adding a second one.
  ASSERT_EQ(reg.SetValue(h, u"ComPort", kRegSz, port.data(), 12), kErrorSuccess);
  reg.CloseKey(h);

  // Only the value written has changed (name case as written now), and the
  // file is still its owner's alone.
  std::string expected = original;
  // The old line, 17 characters with its newline, goes; the new one is expected after the key's
  // last value line, before the blank line ahead of the Ports key. find finds that pair of
  // newlines, and +1 inserts after the first.
  expected.replace(expected.find("\"comport\"=\"COM7\"\n"), 17, "");
  expected.insert(expected.find("\n\n[HKEY_LOCAL_MACHINE\\Software\\Orlan\\Veltora\\Ports]") + 1,
                  "\"ComPort\"=\"COM12\"\n");
  EXPECT_EQ(ReadFile(Path()), expected);
  struct stat st {};
  ASSERT_EQ(::stat(Path().c_str(), &st), 0);
  // The 0640 set before the save must still be the file's mode afterwards.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // A lowercase key path still opens, and the continued hex(7) list reads as 4 + 6 = 10 bytes.
  EXPECT_EQ(Query(reg, u"software\\orlan\\veltora", u"Wide")->bytes.size(), 10u);
  // The malformed dword stays in the file (it is part of expected) but reads as absent.
  EXPECT_EQ(Query(reg, kSettingsKeyPath, u"Broken"), std::nullopt);
  // No file named .veltora.reg.tmp is left in the folder after the save.
  EXPECT_FALSE(FileExists(dir / ".veltora.reg.tmp"));
}

// A desktop user's file (root only gives it any group here); a program
// acting as root follows no link (hive_trust_test.cpp).
TEST_F(RegFileTest, SaveThroughSymlinkReplacesTheTargetAndKeepsItsGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing a file's group to any group needs root";
  const std::string real = dir / "real.reg";
  WriteFile(real, Hive("\"Shutdown Stop\"=dword:00000001\n"));
  // Owner nobody, group 20 and mode 0664 on the target: the save must leave all three as they
  // were.
  ASSERT_EQ(::chown(real.c_str(), kNobody, 20), 0);
  ::chmod(real.c_str(), 0664);
  ASSERT_EQ(::symlink(real.c_str(), Path().c_str()), 0);
  // kCallersRights lets the file's own permissions decide; with kRootOnly root refuses any link
  // (hive_trust_test.cpp).
  RegFileRegistry reg(Path(), HiveTrust::kCallersRights);
  RegHandle h = 0;
  ASSERT_EQ(reg.OpenKey(kSettingsKeyPath, kKeyReadWrite, h), kErrorSuccess);
  const auto zero = DwordBytes(0);
  ASSERT_EQ(reg.SetValue(h, u"Shutdown Stop", kRegDword, zero.data(), 4), kErrorSuccess);
  struct stat link {};
  struct stat st {};
  // lstat, not stat: the settings path must still be the link after the save, not a regular file
  // put in its place.
  ASSERT_EQ(::lstat(Path().c_str(), &link), 0);
  EXPECT_TRUE(S_ISLNK(link.st_mode));
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_EQ(st.st_gid, 20u);
  EXPECT_EQ(st.st_mode & 07777, 0664u);
  EXPECT_NE(ReadFile(real).find("\"Shutdown Stop\"=dword:00000000"), std::string::npos);
}

TEST_F(RegFileTest, NewFileInSharedFolderStaysWritableForTheGroup) {
  // 02775 makes the folder group-writable with the set-group-ID bit.
  ASSERT_EQ(::chmod(dir.Path().c_str(), 02775), 0);
  RegFileRegistry reg(Path(), HiveTrust::kCallersRights);
  RegHandle h = 0;
  ASSERT_EQ(reg.CreateKey(kSettingsKeyPath, kKeyReadWrite, h), kErrorSuccess);
  struct stat st {};
  ASSERT_EQ(::stat(Path().c_str(), &st), 0);
  // The new file is expected group-writable, 0664, like the folder it is made in.
  EXPECT_EQ(st.st_mode & 07777, 0664u);
}

TEST_F(RegFileTest, ValueWrittenAfterTheFileVanishedDoesNotBringItBack) {
  WriteFile(Path(), Hive(""));
  RegFileRegistry reg(Path());
  RegHandle h = 0;
  // The handle is opened while the file exists; the file is then deleted under it.
  ASSERT_EQ(reg.OpenKey(kSettingsKeyPath, kKeyReadWrite, h), kErrorSuccess);
  ::unlink(Path().c_str());
  const auto one = DwordBytes(1);
  // The write must fail and must not create the file again.
  EXPECT_NE(reg.SetValue(h, u"Shutdown Stop", kRegDword, one.data(), 4), kErrorSuccess);
  EXPECT_FALSE(FileExists(Path()));
  RegHandle readOnly = 0;
  // With the file back, a handle opened only for reading gets kErrorAccessDenied from SetValue,
  // whatever the file's own mode.
  WriteFile(Path(), Hive(""));
  ASSERT_EQ(reg.OpenKey(kSettingsKeyPath, kKeyRead, readOnly), kErrorSuccess);
  EXPECT_EQ(reg.SetValue(readOnly, u"Shutdown Stop", kRegDword, one.data(), 4), kErrorAccessDenied);
}

// ---------------------------------------------- the dialog's load ---------

TEST_F(RegFileTest, FirstRunWritesTheDefaultsIntoANewFile) {
  // No file yet: the load gives COM1, 300 (0x12c) and 1, writes them into a new file, and a second
  // load reads the same from it.
  EXPECT_EQ(LoadThroughDialog(Path()), (Loaded{u"COM1", 300, 1}));
  EXPECT_EQ(ReadFile(Path()), Hive("\"ComPort\"=\"COM1\"\n"
                                   "\"Shutdown Time\"=dword:0000012c\n"
                                   "\"Shutdown Stop\"=dword:00000001\n\n"));
  EXPECT_EQ(LoadThroughDialog(Path()), (Loaded{u"COM1", 300, 1}));
}

// A source build has no settings folder: one line that says so and how to
// make it, nothing about write access or damaged files, for root as well.
TEST_F(RegFileTest, MissingSettingsFolderIsSaidOnceWithHowToMakeIt) {
  // The folder is never made.
  const std::string folder = dir / "etc-veltora";
  const std::string path = folder + "/veltora.reg";
  ::testing::internal::CaptureStderr();
  FakeWorld world;
  RegFileRegistry registry(path);
  CVeltoraDlg dlg(DialogServices{world.timers, world.clock, world.tray, world.serial, registry,
                                 world.named, world.shutdown, world.controls, world.tips});
  Text port;
  dlg.LoadSettings(port);
  // A save and a second load in between must add no line: the expected text holds the message
  // once.
  dlg.SaveSettings(u"COM2");
  dlg.LoadSettings(port);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(said, "veltora: settings folder " + folder +
                      " does not exist, so settings are neither read nor stored; it is created "
                      "by installing the veltora package or by 'cmake --install' as root, or "
                      "name another settings file with VELTORA_HIVE=<file>\n");
  // Here the fallbacks are COM1, 30 and 1, not the 300 a first run writes into a folder that
  // exists.
  EXPECT_EQ((Loaded{port, dlg.m_nShutdownTime, dlg.m_bShutdownStop}), (Loaded{u"COM1", 30, 1}));
  // Neither the folder nor the file is created.
  EXPECT_FALSE(FileExists(folder));
}

TEST_F(RegFileTest, EachUnreadableValueTakesItsOwnFallBack) {
  const std::string port255(255, 'P');
  const std::string port256(256, 'P');
  // expected is port/delay/stop after the load; a value that cannot be read falls back alone to
  // COM1, 30 or 1 while the others keep what is stored. Seven hex digits, "0000012", read as 0x12
  // = 18, while nine fall back; an unterminated string loses only its own line, so Shutdown Stop 0
  // still reads; of duplicates matched without case the last counts, even when it is broken.
  const struct Case {
    const char* what;
    std::string values;
    Loaded expected;
  } cases[] = {
      {"key present but empty", "", {u"COM1", 30, 1}},
      {"all three stored", "\"ComPort\"=\"COM4\"\n\"Shutdown Time\"=dword:00000fa0\n\"Shutdown Stop\"=dword:00000002\n",
       {u"COM4", 4000, 2}},
      {"delay as text", "\"Shutdown Time\"=\"300\"\n", {u"COM1", 30, 1}},
      {"port as expandable text", "\"ComPort\"=hex(2):43,00,4f,00,4d,00,33,00,00,00\n", {u"COM3", 30, 1}},
      {"empty port name", "\"ComPort\"=\"\"\n", {u"", 30, 1}},
      {"port of 255 characters", "\"ComPort\"=\"" + port255 + "\"\n", {Text(255, u'P'), 30, 1}},
      {"port of 256 characters", "\"ComPort\"=\"" + port256 + "\"\n", {u"COM1", 30, 1}},
      {"port as binary", "\"ComPort\"=hex:43,00,00,00\n", {u"COM1", 30, 1}},
      {"port without terminator", "\"ComPort\"=hex(1):43,00,4f,00\n", {u"COM1", 30, 1}},
      {"unterminated string", "\"ComPort\"=\"COM5\n\"Shutdown Stop\"=dword:00000000\n", {u"COM1", 30, 0}},
      {"unknown escape", "\"ComPort\"=\"CO\\M5\"\n", {u"COM1", 30, 1}},
      {"odd hex digits", "\"ComPort\"=hex(2):43,0,4f,00,00,00\n\"Shutdown Time\"=dword:0000012\n",
       {u"COM1", 0x12, 1}},
      {"nine-digit dword", "\"Shutdown Time\"=dword:000000001\n", {u"COM1", 30, 1}},
      {"dword of three bytes", "\"Shutdown Time\"=hex(4):2c,01,00\n", {u"COM1", 30, 1}},
      {"dword of five bytes", "\"Shutdown Time\"=hex(4):2c,01,00,00,00\n", {u"COM1", 30, 1}},
      {"trailing garbage", "\"Shutdown Time\"=dword:0000012c x\n", {u"COM1", 30, 1}},
      {"duplicates: last counts", "\"Shutdown Time\"=dword:0000000a\n\"shutdown time\"=dword:00000014\n",
       {u"COM1", 20, 1}},
      {"broken duplicate hides the good one", "\"Shutdown Time\"=dword:0000000a\n\"Shutdown Time\"=dword:\n",
       {u"COM1", 30, 1}},
      {"deleted value", "\"ComPort\"=\"COM4\"\n\"ComPort\"=-\n", {u"COM1", 30, 1}},
      {"NUL inside a string", Bytes("\"ComPort\"=\"CO\0M4\"\n"), {u"COM1", 30, 1}},
      {"NUL inside a name", Bytes("\"Com\0Port\"=\"COM4\"\n"), {u"COM1", 30, 1}},
      {"invalid UTF-8", "\"ComPort\"=\"COM\xff\"\n", {u"COM1", 30, 1}},
      {"values of another key", "\n[HKEY_LOCAL_MACHINE\\Software\\Other\n\"ComPort\"=\"COM6\"\n", {u"COM1", 30, 1}},
      {"CRLF line ends", "\"ComPort\"=\"COM4\"\r\n\"Shutdown Time\"=dword:0000003c\r\n", {u"COM4", 60, 1}},
      {"very long line", "\"Long\"=\"" + std::string(600000, 'x') + "\n\"ComPort\"=\"COM8\"\n", {u"COM8", 30, 1}},
      {"hex list over lines, last open", "\"ComPort\"=hex(2):43,00,\\\n  4f,00,\\\n", {u"COM1", 30, 1}},
  };
  // All cases reuse one path; after each load the file must be byte for byte what was written, so
  // a load never writes defaults into an existing file.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = Hive(c.values);
    WriteFile(Path(), file);
    EXPECT_EQ(LoadThroughDialog(Path()), c.expected);
    EXPECT_EQ(ReadFile(Path()), file) << "a load must not rewrite the file";
  }
}

TEST_F(RegFileTest, RegeditUtf16FileIsRead) {
  const std::u16string text =
      u"\uFEFFWindows Registry Editor Version 5.00\r\n\r\n"
      u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orlan\\Veltora]\r\n"
      u"\"ComPort\"=\"COM2\"\r\n\"Shutdown Time\"=dword:00000078\r\n\"Shutdown Stop\"=dword:00000000\r\n\r\n";
  // Without a terminator, Utf16Bytes gives the little-endian bytes of the BOM and text as a whole
  // file.
  const auto bytes = Utf16Bytes(text, false);
  const std::string file(bytes.begin(), bytes.end());
  WriteFile(Path(), file);
  // 0x78 = 120, and the key spelt SOFTWARE still matches.
  EXPECT_EQ(LoadThroughDialog(Path()), (Loaded{u"COM2", 120, 0}));
  // Reading does not convert the file to another encoding.
  EXPECT_EQ(ReadFile(Path()), file);
}

// A file that is not a settings file at all is never replaced by a
// first-run write: the load falls back and leaves it alone.
TEST_F(RegFileTest, HostileFilesAreLeftAloneAndLoadFallsBack) {
  std::string garbage(4096, '\0');
  // Pseudo-random bytes computed from the index, the same on every run.
  for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>((i * 2654435761u) >> 13);
  const struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
  } cases[] = {
      {"binary garbage", [&](const std::string& p) { WriteFile(p, garbage); }},
      {"wrong header", [](const std::string& p) { WriteFile(p, "REGEDIT4\n\n" + std::string(kKeyLine)); }},
      {"100 MB file", [](const std::string& p) {
         WriteFile(p, Hive("\"ComPort\"=\"COM4\"\n"));
         // truncate extends the file to 100 << 20 = 104857600 bytes; the part added reads as zero
         // bytes.
         ASSERT_EQ(::truncate(p.c_str(), 100 << 20), 0);
       }},
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
      {"a folder", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0755), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A TempDir per case, so the FIFO or folder made by one case is gone before the next.
    TempDir own;
    const std::string path = own / "veltora.reg";
    c.make(path);
    struct stat before {};
    ASSERT_EQ(::lstat(path.c_str(), &before), 0);
    // Only regular files under 1 MiB are read for the later content check; reading the FIFO would
    // block, and the 100 MB file is skipped for its size.
    const bool small = S_ISREG(before.st_mode) && before.st_size < (1 << 20);
    const std::string bytes = small ? ReadFile(path) : "";

    RegFileRegistry reg(path);
    RegHandle h = 0;
    const ErrorCode open = reg.OpenKey(kSettingsKeyPath, kKeyReadWrite, h);
    EXPECT_NE(open, kErrorSuccess);
    // Opening must fail, and with a code other than kErrorFileNotFound.
    EXPECT_NE(open, kErrorFileNotFound);
    EXPECT_NE(reg.CreateKey(kSettingsKeyPath, kKeyReadWrite, h), kErrorSuccess);
    // The dialog gets the fallbacks, not the first-run 300, so it has not treated the path as a
    // new file.
    EXPECT_EQ(LoadThroughDialog(path), (Loaded{u"COM1", 30, 1}));
    EXPECT_TRUE(LoadPortMap(path).empty());

    struct stat after {};
    ASSERT_EQ(::lstat(path.c_str(), &after), 0);
    // Same inode and size: the thing at the path was neither replaced nor truncated.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_size, before.st_size);
    if (small) {
      EXPECT_EQ(ReadFile(path), bytes);
    }
  }
}

TEST(RegFileParse, AnyBytesParseWithoutFault) {
  // Every prefix of a file with all the constructs, and bytes flipped in it.
  const std::string file = Hive(
      "\"A\"=\"x\\\"y\\\\\"\n\"B\"=dword:0000012c\n\"C\"=hex(2):41,00,\\\n  00,00\n@=hex:01\n\"D\"=-\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Orlan\\Veltora\\Ports]\n\"COM3\"=\"/dev/ttyUSB0\"\n");
  RegFileContents out;
  for (std::size_t n = 0; n <= file.size(); ++n) {
    // Every prefix of the file, empty included, goes through the parser.
    ParseRegFile(std::string_view(file).substr(0, n), out);
    std::string flipped = file;
    // For n == file.size() the modulo wraps to byte 0; XOR with 0x5A changes the byte at that
    // position.
    flipped[n % file.size()] = static_cast<char>(flipped[n % file.size()] ^ 0x5A);
    // A flipped file that still parses must serialize to text that parses again and serializes to
    // the same bytes.
    if (ParseRegFile(flipped, out)) {
      RegFileContents again;
      EXPECT_TRUE(ParseRegFile(SerializeRegFile(out), again));
      EXPECT_EQ(SerializeRegFile(again), SerializeRegFile(out));
    }
  }
  // An odd-length UTF-16 file ending in half a surrogate pair.
  EXPECT_FALSE(ParseRegFile(Bytes("\xFF\xFEW\0\x00\xD8\x41"), out));
}

// ------------------------------------------------------------- ports ------

TEST_F(RegFileTest, PortMapTakesTextValuesOfThePortsKeyOnly) {
  // Only string values of the Ports key count: COM9 sits in another key, COM5 is a dword, the last
  // COM6 wins, the broken second COM7 line loses COM7 altogether, and the empty COM8, the default
  // @ and the unterminated COM10 are left out.
  WriteFile(Path(), Hive("\"COM9\"=\"/dev/wrong-key\"\n\n"
                         "[HKEY_LOCAL_MACHINE\\Software\\Orlan\\Veltora\\Ports]\n"
                         "\"COM3\"=\"/dev/ttyUSB0\"\n"
                         "\"COM4\"=\"/dev/serial/by-id/usb-UPS \\\"A\\\"\"\n"
                         "\"COM5\"=dword:00000001\n"
                         "\"COM6\"=\"/dev/ttyACM0\"\n"
                         "\"COM6\"=\"/dev/ttyACM1\"\n"
                         "\"COM7\"=\"/dev/ttyS3\"\n"
                         "\"COM7\"=broken\n"
                         "\"COM8\"=\"\"\n"
                         "@=\"/dev/ttyS9\"\n"
                         "\"COM10\"=\"/dev/tty\n"));
  const std::map<Text, std::string> expected = {
      {u"COM3", "/dev/ttyUSB0"}, {u"COM4", "/dev/serial/by-id/usb-UPS \"A\""}, {u"COM6", "/dev/ttyACM1"}};
  EXPECT_EQ(LoadPortMap(Path()), expected);
  // A missing file gives an empty map.
  EXPECT_TRUE(LoadPortMap(dir / "missing.reg").empty());

  // Written through the store and read back.
  RegFileRegistry reg(Path());
  RegHandle h = 0;
  // CreateKey opens the Ports key that already exists in the file, and the value written through
  // it shows in LoadPortMap.
  ASSERT_EQ(reg.CreateKey(kPortsKeyPath, kKeyReadWrite, h), kErrorSuccess);
  const auto dev = Utf16Bytes(u"/dev/ttyUSB1");
  ASSERT_EQ(reg.SetValue(h, u"COM12", kRegSz, dev.data(), static_cast<std::uint32_t>(dev.size())),
            kErrorSuccess);
  EXPECT_EQ(LoadPortMap(Path()).at(u"COM12"), "/dev/ttyUSB1");
}

TEST(RegFilePath, HiveComesFromTheEnvironmentWhenSet) {
  // The value is copied into keep at once, because later setenv and unsetenv calls may invalidate
  // the pointer getenv returned; it is put back at the end.
  const char* saved = std::getenv("VELTORA_HIVE");
  const std::string keep = saved != nullptr ? saved : "";
  ::unsetenv("VELTORA_HIVE");
  EXPECT_EQ(DefaultHivePath(), "/etc/veltora/veltora.reg");
  ::setenv("VELTORA_HIVE", "", 1);
  // An empty VELTORA_HIVE counts as unset.
  EXPECT_EQ(DefaultHivePath(), "/etc/veltora/veltora.reg");
  ::setenv("VELTORA_HIVE", "/srv/ups/settings.reg", 1);
  EXPECT_EQ(DefaultHivePath(), "/srv/ups/settings.reg");
  // A store built without a path takes the same path.
  EXPECT_EQ(RegFileRegistry().HivePath(), "/srv/ups/settings.reg");
  if (saved != nullptr) {
    ::setenv("VELTORA_HIVE", keep.c_str(), 1);
  } else {
    ::unsetenv("VELTORA_HIVE");
  }
}

// ------------------------------------------------------------- rights -----

TEST_F(RegFileTest, UserWithoutWriteRightsReadsTheStoredValuesAndWritesNothing) {
  // 0755 on the test folder lets the unprivileged user reach shared.
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
  const std::string shared = dir / "shared";
  ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
  const std::string present = shared + "/present.reg";
  const std::string missing = shared + "/missing.reg";
  const std::string stored = Hive("\"ComPort\"=\"COM4\"\n\"Shutdown Time\"=dword:00000078\n");
  WriteFile(present, stored);
  ASSERT_EQ(::chmod(present.c_str(), 0444), 0);
  // The folder is made read-only only after present.reg is written, so nothing new can be made in
  // it.
  ASSERT_EQ(::chmod(shared.c_str(), 0555), 0);

  // Runs as nobody under root; otherwise as the caller, for whom the file and folder are just as
  // read-only.
  const std::string result = RunUnprivileged([&] {
    RegFileRegistry reg(present);
    RegHandle h = 0;
    std::string out = "open rw " + std::to_string(reg.OpenKey(kSettingsKeyPath, kKeyReadWrite, h));
    out += ", open r " + std::to_string(reg.OpenKey(kSettingsKeyPath, kKeyRead, h));
    RegFileRegistry none(missing);
    out += ", create " + std::to_string(none.CreateKey(kSettingsKeyPath, kKeyReadWrite, h));
    std::ostringstream loads;
    loads << ", load " << LoadThroughDialog(present) << ", first run " << LoadThroughDialog(missing);
    return out + loads.str();
  });
  // Read-write open and create give 5 while the read-only open gives 0; the load reads COM4 and
  // 0x78 = 120, stop falls back to 1, and the first run, unable to create the file, falls back to
  // 30.
  EXPECT_EQ(result, "open rw 5, open r 0, create 5, load COM4/120/1, first run COM1/30/1");
  EXPECT_EQ(ReadFile(present), stored);
  EXPECT_FALSE(FileExists(missing));
  // Neither the settings file nor its lock file is created.
  EXPECT_FALSE(FileExists(missing + ".lock"));
}

}  // namespace
}  // namespace veltora::test
