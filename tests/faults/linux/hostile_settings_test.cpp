// A thousand generated settings files, each hostile in its own way, load
// through the dialog to the fall-backs "COM1", 30 s and 1 without a crash, a
// hang or a single byte written.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/veltora_dlg.h"
#include "settings/linux/reg_file_registry.h"
#include "tests/fakes/fakes.h"

namespace veltora::test {
namespace {

constexpr int kFiles = 1000;
// Far above any honest load; a load that takes this long is hanging.
constexpr auto kHang = std::chrono::seconds(10);

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Repeat(const std::string& s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Ways to write one value so that it cannot be taken as it stands. Each
// gives the line(s) for a value name; "" leaves the value out.
using Form = std::function<std::string(const std::string& name)>;

std::vector<Form> CommonForms() {
  return {
      [](const std::string&) { return std::string(); },
      [](const std::string& n) { return "\"" + n + "\"=-\n"; },
      [](const std::string& n) { return "\"" + n + "\"=hex:zz,01\n"; },
      [](const std::string& n) { return "\"" + n + "\"=\"unterminated\n"; },
      [](const std::string& n) { return "\"" + n + "\"=hex(4):01,02,\\\n"; },
      [](const std::string& n) { return "\"" + n + "\"=hex(b):2c,01,00,00,00,00,00,00\n"; },
      [](const std::string& n) { return "\"" + n + "\"=dword:\n"; },
      [](const std::string& n) { return "\"" + n + "\"=\xff\xfe\x00garbage\n"; },
      // A good value followed by a broken one of the same name: the broken
      // one hides it.
      [](const std::string& n) { return "\"" + n + "\"=dword:00000005\n\"" + n + "\"=dword:xyz\n"; },
      // Only in another key.
      [](const std::string& n) {
        return "[HKEY_LOCAL_MACHINE\\Software\\Orlan\\Veltora\\Elsewhere]\n\"" + n +
               "\"=dword:00000005\n[HKEY_LOCAL_MACHINE\\Software\\Orlan\\Veltora]\n";
      },
  };
}

std::vector<Form> PortForms() {
  auto forms = CommonForms();
  forms.insert(forms.end(), {
      [](const std::string& n) { return "\"" + n + "\"=dword:00000003\n"; },
      [](const std::string& n) { return "\"" + n + "\"=\"" + std::string(256, 'C') + "\"\n"; },
      [](const std::string& n) { return "\"" + n + "\"=\"" + std::string(20000, 'X') + "\"\n"; },
      [](const std::string& n) { return "\"" + n + "\"=hex(1):43,00,4f,00,4d,00\n"; },  // no NUL
      [](const std::string& n) { return "\"" + n + "\"=hex(1):43\n"; },
      [](const std::string& n) { return "\"" + n + "\"=hex:43,00,4f,00,4d,00,33,00,00,00\n"; },
      [](const std::string& n) {
        return "\"" + n + "\"=hex(1):" + Repeat("41,00,\\\n  ", 600) + "00,00\n";
      },
  });
  return forms;
}

std::vector<Form> DwordForms() {
  auto forms = CommonForms();
  forms.insert(forms.end(), {
      [](const std::string& n) { return "\"" + n + "\"=\"300\"\n"; },
      [](const std::string& n) { return "\"" + n + "\"=dword:zzzzzzzz\n"; },
      [](const std::string& n) { return "\"" + n + "\"=hex(4):2c,01\n"; },
      [](const std::string& n) { return "\"" + n + "\"=hex(4):2c,01,00,00,00\n"; },
      [](const std::string& n) { return "\"" + n + "\"=hex:2c,01,00,00\n"; },
      [](const std::string& n) { return "\"" + n + "\"=hex(4):" + Repeat("ff,", 10000) + "ff\n"; },
  });
  return forms;
}

// Lines that mean nothing to the store, scattered between the values.
std::string Noise(std::mt19937& rng) {
  static const char* const kLines[] = {
      "; a comment\n",
      "[-HKEY_LOCAL_MACHINE\\Software\\Other]\n",
      "this is no value\n",
      "\"half\n",
      "=\n",
      "@=\"default\"\n",
      "\r\n",
      "\"\\\"=\"\\\\\"\n",
      "\xc3\x28\xa0\xa1 not UTF-8\n",
      "[HKEY_LOCAL_MACHINE\\Software\\Orlan\\Veltora\\Ports]\n\"COM1\"=\"/etc/passwd\"\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Orlan\\Veltora]\n",
  };
  std::string out;
  const int n = static_cast<int>(rng() % 4);
  for (int i = 0; i < n; ++i) out += kLines[rng() % std::size(kLines)];
  if (rng() % 10 == 0) out += std::string(rng() % 2000, static_cast<char>('a' + rng() % 26)) + "\n";
  if (rng() % 10 == 0) out += std::string(rng() % 64, '\0') + "\n";
  return out;
}

std::string Utf16(const std::string& utf8) {
  // The generated text is ASCII apart from the noise; code units are bytes
  // here, which is hostile enough for the bytes above 0x7F.
  std::string out = "\xff\xfe";
  for (char c : utf8) {
    out += c;
    out += '\0';
  }
  return out;
}

// The settings key as a header line, its case mixed at random: key paths
// compare without regard to case.
std::string KeyLine(std::mt19937& rng) {
  std::string key = "[HKEY_LOCAL_MACHINE\\Software\\Orlan\\Veltora]\n";
  for (char& c : key)
    if (std::isalpha(static_cast<unsigned char>(c)) && rng() % 3 == 0) c = static_cast<char>(c ^ 0x20);
  return key;
}

std::string HostileFile(std::mt19937& rng, int index) {
  static const auto port = PortForms();
  static const auto dword = DwordForms();
  // Some files are no settings file at all.
  switch (index % 50) {
    case 0: {
      std::string bytes(rng() % 8192, '\0');
      for (auto& b : bytes) b = static_cast<char>(rng());
      return bytes;
    }
    case 1:
      return "REGEDIT4\n\n" + KeyLine(rng) + "\"ComPort\"=\"COM4\"\n";
    case 2:
      return "";  // an empty hive: a first run
    default:
      break;
  }
  std::string body = KeyLine(rng) + Noise(rng);
  std::string lines[] = {port[rng() % port.size()]("ComPort"), dword[rng() % dword.size()]("Shutdown Time"),
                         dword[rng() % dword.size()]("Shutdown Stop")};
  std::shuffle(std::begin(lines), std::end(lines), rng);
  for (const auto& line : lines) body += line + Noise(rng);
  std::string file = "Windows Registry Editor Version 5.00\n\n" + body;
  if (rng() % 4 == 0) {
    std::string crlf;
    for (char c : file) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    file = crlf;
  }
  if (rng() % 5 == 0) file = Utf16(file);
  if (rng() % 7 == 0) file = "\xef\xbb\xbf" + file;
  return file;
}

TEST(HostileSettingsFiles, ThousandGeneratedFilesLoadToFallBacksAndAreLeftAlone) {
  std::string dir = (std::filesystem::temp_directory_path() / "veltora-hostile-XXXXXX").string();
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  const std::string path = dir + "/veltora.reg";
  std::mt19937 rng(1215);
  int empty = 0;
  auto slowest = std::chrono::steady_clock::duration::zero();
  for (int i = 0; i < kFiles; ++i) {
    const std::string file = HostileFile(rng, i);
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out << file;
    }
    SCOPED_TRACE("file " + std::to_string(i) + ": " + file.substr(0, 300));

    FakeWorld world;
    RegFileRegistry registry(path);
    DialogServices services{world.timers, world.clock,    world.tray,     world.serial, registry,
                            world.named,  world.shutdown, world.controls, world.tips};
    CVeltoraDlg dlg(services);
    Text port;
    const auto start = std::chrono::steady_clock::now();
    dlg.LoadSettings(port);
    const auto took = std::chrono::steady_clock::now() - start;
    slowest = std::max(slowest, took);
    ASSERT_LT(took, kHang) << "the load hangs";

    if (file.empty()) {
      // An empty file is an empty hive: the first run writes the defaults,
      // as on a fresh machine.
      ++empty;
      EXPECT_EQ(Utf8(port), "COM1");
      EXPECT_EQ(dlg.m_nShutdownTime, 300u);
      EXPECT_EQ(dlg.m_bShutdownStop, 1);
      continue;
    }
    EXPECT_EQ(Utf8(port), "COM1");
    EXPECT_EQ(dlg.m_nShutdownTime, 30u);
    EXPECT_EQ(dlg.m_bShutdownStop, 1);
    ASSERT_EQ(ReadAll(path), file) << "the load wrote to the file";
    if (HasFailure()) break;
  }
  std::cout << kFiles << " files (" << empty << " empty), slowest load "
            << std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count() << " ms\n";
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace veltora::test
