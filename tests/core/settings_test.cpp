// Loading and saving the three settings in the registry key.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "app/veltora_dlg.h"
#include "tests/fakes/fakes.h"

namespace veltora::test {
namespace {

using Lines = std::vector<std::string>;
// The registry path all three values live under; the fake registry keys its map by it.
const Text kKey = kSettingsKeyPath;

// A text of n copies of c, used for the length limit of the port name.
Text Repeat(char16_t c, std::size_t n) { return Text(n, c); }

class SettingsTest : public ::testing::Test {
 protected:
  // The key as an earlier run left it.
  void StoreDefaults() {
    // 300 seconds and stop 1 are what a first run writes; they differ from the fall-backs of 30
    // and 1 that a failed read gives.
    world.registry.SetString(kKey, kValueComPort, u"COM1");
    world.registry.SetDword(kKey, kValueShutdownTime, 300);
    world.registry.SetDword(kKey, kValueShutdownStop, 1);
  }
  // Points into the fake registry's map, or is null when the key or the value is missing; the
  // pointer lasts only until the map changes.
  const FakeRegistry::Value* Stored(const Text& name) {
    auto key = world.registry.keys.find(kKey);
    if (key == world.registry.keys.end()) return nullptr;
    auto value = key->second.find(name);
    return value == key->second.end() ? nullptr : &value->second;
  }
  // After each load or save, both the fake's handle list and the dialog's own key must be closed.
  void ExpectNoKeyLeftOpen() {
    EXPECT_TRUE(world.registry.openHandles().empty());
    EXPECT_FALSE(dlg.m_regKey.IsOpen());
  }

  FakeWorld world;
  CVeltoraDlg dlg{world.Services()};
};

TEST_F(SettingsTest, FirstRunCreatesTheKeyWritesDefaultsAndLoadsThem) {
  Text port;
  // The first open fails because the key is missing, so the key is created, the defaults are
  // written and then read back, with a single close at the end.
  dlg.LoadSettings(port);
  // The port is read into a 512-byte buffer, room for 255 characters and the terminator. The delay
  // shows as 5:0, since 300 seconds is 5 minutes and 0 seconds. ComPort takes 10 bytes: COM1 and
  // its terminator in UTF-16.
  EXPECT_EQ(world.log.Calls(),
            (Lines{"RegOpenKey(Software\\Orlan\\Veltora,131103)",
                   "RegCreateKey(Software\\Orlan\\Veltora,131103)",
                   "RegSetValue(ComPort,1,10)", "RegSetValue(Shutdown Time,4,4)",
                   "RegSetValue(Shutdown Stop,4,4)",
                   "RegQueryValue(ComPort,512)",
                   "RegQueryValue(Shutdown Time,4)", "DTM_SETSYSTEMTIME(5:0)", "DTM_SETFORMAT(mm:ss)",
                   "RegQueryValue(Shutdown Stop,4)", "BM_SETCHECK(1)",
                   "RegCloseKey"}));
  EXPECT_EQ(port, u"COM1");
  EXPECT_EQ(dlg.m_nShutdownTime, 300u);
  EXPECT_EQ(dlg.m_bShutdownStop, 1);
  ASSERT_NE(Stored(kValueComPort), nullptr);
  EXPECT_EQ(Stored(kValueComPort)->bytes,
            (std::vector<std::uint8_t>{'C', 0, 'O', 0, 'M', 0, '1', 0, 0, 0}));
  // 300 is 0x012C, stored low byte first.
  EXPECT_EQ(Stored(kValueShutdownTime)->bytes, (std::vector<std::uint8_t>{0x2C, 0x01, 0, 0}));
  EXPECT_EQ(Stored(kValueShutdownStop)->bytes, (std::vector<std::uint8_t>{1, 0, 0, 0}));
  ExpectNoKeyLeftOpen();
}

// How the stored values are altered, and the port, delay and stop that LoadSettings must end with.
struct LoadCase {
  const char* name;
  std::function<void(FakeRegistry&)> arrange;
  Text port;
  std::uint32_t delay;
  std::int32_t stop;
};
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class LoadCases : public SettingsTest, public ::testing::WithParamInterface<LoadCase> {};

// Each value that cannot be read takes its own fall-back; the others load as
// stored, without range limits.
TEST_P(LoadCases, LoadsOrFallsBackPerValue) {
  // Every case starts from the defaults and changes only what arrange touches.
  const auto& c = GetParam();
  StoreDefaults();
  c.arrange(world.registry);
  const auto before = world.registry.keys;
  // Starting from a non-empty port shows that LoadSettings always assigns it, even when it assigns
  // a fall-back.
  Text port = u"unchanged";
  dlg.LoadSettings(port);
  // Compared as UTF-8 so that a failure prints readable text.
  EXPECT_EQ(Utf8(port), Utf8(c.port));
  EXPECT_EQ(dlg.m_nShutdownTime, c.delay);
  EXPECT_EQ(dlg.m_bShutdownStop, c.stop);
  // The check box is set once, to the loaded stop value as it stands, so a stored 2 gives
  // BM_SETCHECK(2).
  EXPECT_EQ(world.log.Only({"BM_SETCHECK"}), Lines{"BM_SETCHECK(" + std::to_string(c.stop) + ")"});
  // A key that opened is only read.
  EXPECT_TRUE(world.log.Only({"RegSetValue", "RegCreateKey"}).empty());
  // No key was added or removed while loading.
  EXPECT_EQ(world.registry.keys.size(), before.size());
  ExpectNoKeyLeftOpen();
}

// Builds UTF-16 bytes, low byte first, with an optional two-byte terminator, the layout ComPort
// has in the store.
std::vector<std::uint8_t> Utf16(const Text& text, bool terminated) {
  std::vector<std::uint8_t> out;
  for (char16_t ch : text) {
    out.push_back(static_cast<std::uint8_t>(ch & 0xFF));
    out.push_back(static_cast<std::uint8_t>(ch >> 8));
  }
  if (terminated) out.insert(out.end(), {0, 0});
  return out;
}

// A DWORD loads only with type DWORD and exactly 4 bytes, read little endian with no range limit;
// anything else gives 30 or 1. A name loads from SZ or EXPAND_SZ, unexpanded, only with an even
// byte count, a terminator and at most 255 characters. 256 characters need 514 bytes, more than
// the 512-byte buffer, and fall back to COM1.
INSTANTIATE_TEST_SUITE_P(
    Values, LoadCases,
    ::testing::Values(
        LoadCase{"AsStored", [](FakeRegistry&) {}, u"COM1", 300, 1},
        LoadCase{"KeyPresentButEmpty", [](FakeRegistry& r) { r.keys[kKey].clear(); }, u"COM1", 30, 1},
        LoadCase{"DelayAsText",
                 [](FakeRegistry& r) { r.SetString(kKey, kValueShutdownTime, u"300"); }, u"COM1", 30, 1},
        LoadCase{"LargeDelayKept",
                 [](FakeRegistry& r) { r.SetDword(kKey, kValueShutdownTime, 4000); }, u"COM1", 4000, 1},
        LoadCase{"LittleEndianDelay",
                 [](FakeRegistry& r) { r.SetRaw(kKey, kValueShutdownTime, kRegDword, {0x04, 0x03, 0x02, 0x01}); },
                 u"COM1", 0x01020304u, 1},
        LoadCase{"ShortDword",
                 [](FakeRegistry& r) {
                   r.SetRaw(kKey, kValueShutdownTime, kRegDword, {0x10, 0x00});
                   r.SetRaw(kKey, kValueShutdownStop, kRegDword, {0x00, 0x00, 0x00});
                 },
                 u"COM1", 30, 1},
        LoadCase{"LongDword",
                 [](FakeRegistry& r) {
                   r.SetRaw(kKey, kValueShutdownTime, kRegDword, {0x10, 0, 0, 0, 0, 0, 0, 0});
                 },
                 u"COM1", 30, 1},
        LoadCase{"DelayAsBinary",
                 [](FakeRegistry& r) { r.SetDword(kKey, kValueShutdownTime, 60, kRegBinary); }, u"COM1", 30, 1},
        LoadCase{"StopTwoCountsAsSet",
                 [](FakeRegistry& r) { r.SetDword(kKey, kValueShutdownStop, 2); }, u"COM1", 300, 2},
        LoadCase{"StopZero", [](FakeRegistry& r) { r.SetDword(kKey, kValueShutdownStop, 0); }, u"COM1", 300, 0},
        LoadCase{"ExpandStringTakenAsStored",
                 [](FakeRegistry& r) { r.SetString(kKey, kValueComPort, u"COM3", kRegExpandSz); }, u"COM3", 300, 1},
        LoadCase{"EmptyStringIsEmptyName",
                 [](FakeRegistry& r) { r.SetString(kKey, kValueComPort, u""); }, u"", 300, 1},
        LoadCase{"ZeroBytesIsEmptyName",
                 [](FakeRegistry& r) { r.SetRaw(kKey, kValueComPort, kRegSz, {}); }, u"", 300, 1},
        LoadCase{"NonAsciiName",
                 [](FakeRegistry& r) { r.SetString(kKey, kValueComPort, u"COM\u00e47"); }, u"COM\u00e47", 300, 1},
        LoadCase{"TwoHundredFiftyFiveCharsFit",
                 [](FakeRegistry& r) { r.SetString(kKey, kValueComPort, Repeat(u'X', 255)); },
                 Repeat(u'X', 255), 300, 1},
        LoadCase{"TwoHundredFiftySixCharsTooLong",
                 [](FakeRegistry& r) { r.SetString(kKey, kValueComPort, Repeat(u'X', 256)); }, u"COM1", 300, 1},
        LoadCase{"OddByteCount",
                 [](FakeRegistry& r) {
                   auto bytes = Utf16(u"COM3", true);
                   bytes.push_back(0);
                   r.SetRaw(kKey, kValueComPort, kRegSz, bytes);
                 },
                 u"COM1", 300, 1},
        LoadCase{"NotTerminated",
                 [](FakeRegistry& r) { r.SetRaw(kKey, kValueComPort, kRegSz, Utf16(u"COM3", false)); },
                 u"COM1", 300, 1},
        LoadCase{"NameAsBinary",
                 [](FakeRegistry& r) { r.SetRaw(kKey, kValueComPort, kRegBinary, Utf16(u"COM3", true)); },
                 u"COM1", 300, 1},
        LoadCase{"NameAsDword",
                 [](FakeRegistry& r) { r.SetDword(kKey, kValueComPort, 3); }, u"COM1", 300, 1}),
    [](const ::testing::TestParamInfo<LoadCase>& param) { return param.param.name; });

// A key the user may read but not write (an unelevated user under HKLM):
// the stored values apply, through a second, read-only open; nothing is
// written. A missing key that may not be created gives the fall-backs.
TEST_F(SettingsTest, KeyWithoutWriteRightsIsReadOnly) {
  // Only read rights are granted, so the first open, which asks for 131103, fails; a second open
  // asks for 131097 and reads. 500 seconds shows as 8:20.
  StoreDefaults();
  world.registry.SetString(kKey, kValueComPort, u"COM4");
  world.registry.SetDword(kKey, kValueShutdownTime, 500);
  world.registry.SetDword(kKey, kValueShutdownStop, 0);
  world.registry.grantedAccess = kKeyRead;
  Text port;
  dlg.LoadSettings(port);
  EXPECT_EQ(world.log.Calls(),
            (Lines{"RegOpenKey(Software\\Orlan\\Veltora,131103)",
                   "RegOpenKey(Software\\Orlan\\Veltora,131097)", "RegQueryValue(ComPort,512)",
                   "RegQueryValue(Shutdown Time,4)", "DTM_SETSYSTEMTIME(8:20)", "DTM_SETFORMAT(mm:ss)",
                   "RegQueryValue(Shutdown Stop,4)", "BM_SETCHECK(0)", "RegCloseKey"}));
  EXPECT_EQ(port, u"COM4");
  EXPECT_EQ(dlg.m_nShutdownTime, 500u);
  EXPECT_EQ(dlg.m_bShutdownStop, 0);
  ExpectNoKeyLeftOpen();

  // A save is refused and says so; the store keeps what it held.
  dlg.m_nShutdownTime = 60;
  // The save fails and the stored delay stays 500, which is 0x01F4 stored low byte first.
  EXPECT_FALSE(dlg.SaveSettings(u"COM2"));
  EXPECT_EQ(Stored(kValueShutdownTime)->bytes, (std::vector<std::uint8_t>{0xF4, 0x01, 0, 0}));
  ExpectNoKeyLeftOpen();

  // First run of such a user: the key cannot be made, so the fall-backs.
  world.registry.keys.clear();
  world.log.Clear();
  dlg.LoadSettings(port);
  EXPECT_EQ(world.log.Only({"RegOpenKey", "RegCreateKey"}),
            (Lines{"RegOpenKey(Software\\Orlan\\Veltora,131103)",
                   "RegCreateKey(Software\\Orlan\\Veltora,131103)"}));
  EXPECT_EQ(port, u"COM1");
  EXPECT_EQ(dlg.m_nShutdownTime, 30u);
  EXPECT_EQ(dlg.m_bShutdownStop, 1);
  EXPECT_TRUE(world.registry.keys.empty());
  ExpectNoKeyLeftOpen();
}

// A key that cannot be opened at all, not even for reading: nothing is
// created or written, whatever is stored.
TEST_F(SettingsTest, KeyThatCannotBeOpenedGivesFallBacksAndWritesNothing) {
  // The open fails whether the key exists or not. In neither case is a create tried, and an
  // existing key is left as it was.
  for (bool keyExists : {false, true}) {
    SCOPED_TRACE(keyExists);
    world.log.Clear();
    world.registry.keys.clear();
    if (keyExists) {
      world.registry.SetString(kKey, kValueComPort, u"COM4");
      world.registry.SetDword(kKey, kValueShutdownTime, 500);
    }
    world.registry.openFailure = kErrorAccessDenied;
    Text port;
    dlg.LoadSettings(port);
    EXPECT_EQ(port, u"COM1");
    EXPECT_EQ(dlg.m_nShutdownTime, 30u);
    EXPECT_EQ(dlg.m_bShutdownStop, 1);
    EXPECT_TRUE(world.log.Only({"RegCreateKey", "RegSetValue"}).empty());
    EXPECT_EQ(world.registry.keys.size(), keyExists ? 1u : 0u);
    ExpectNoKeyLeftOpen();
  }
}

TEST_F(SettingsTest, FirstRunWhereTheKeyCannotBeCreatedGivesFallBacks) {
  // The open fails because the key is missing and the create is refused, so nothing is stored and
  // the fall-backs apply.
  world.registry.createFailure = kErrorAccessDenied;
  Text port;
  dlg.LoadSettings(port);
  EXPECT_EQ(port, u"COM1");
  EXPECT_EQ(dlg.m_nShutdownTime, 30u);
  EXPECT_EQ(dlg.m_bShutdownStop, 1);
  EXPECT_TRUE(world.registry.keys.empty());
  ExpectNoKeyLeftOpen();
}

// Whatever another program left in the key, of any type and size, loads
// without reading past a buffer and gives either the stored value or the
// fall-back.
TEST_F(SettingsTest, ArbitraryStoredValuesNeverBreakTheLoad) {
  // A fixed seed makes every run see the same 500 rounds.
  std::mt19937 rng(1215);
  // Both the known string and DWORD types and other types that the loader must reject.
  const std::uint32_t types[] = {0, kRegSz, kRegExpandSz, kRegBinary, kRegDword, 7, 11};
  for (int round = 0; round < 500; ++round) {
    for (const char16_t* name : {kValueComPort, kValueShutdownTime, kValueShutdownStop}) {
      // About a third of the values get 0 to 7 bytes, around the 4 a DWORD needs; the rest get up
      // to 599 bytes, more than the 512-byte name buffer. About a third of the bytes are zero,
      // which puts terminators in odd places.
      std::vector<std::uint8_t> bytes(rng() % 3 == 0 ? rng() % 8 : rng() % 600);
      for (auto& b : bytes) b = rng() % 3 == 0 ? 0 : static_cast<std::uint8_t>(rng());
      world.registry.SetRaw(kKey, name, types[rng() % std::size(types)], bytes);
    }
    Text port;
    dlg.LoadSettings(port);
    const auto& stored = world.registry.keys[kKey];
    // Whatever was stored, the port holds at most 255 characters and no NUL.
    EXPECT_LE(port.size(), 255u);
    EXPECT_EQ(port.find(u'\0'), Text::npos);
    const auto& time = stored.at(kValueShutdownTime);
    // A wrong type or size must give the fall-back; a well-formed DWORD may load any value, so it
    // is not checked.
    if (time.type != kRegDword || time.bytes.size() != 4) {
      EXPECT_EQ(dlg.m_nShutdownTime, 30u);
    }
    const auto& stop = stored.at(kValueShutdownStop);
    if (stop.type != kRegDword || stop.bytes.size() != 4) {
      EXPECT_EQ(dlg.m_bShutdownStop, 1);
    }
  }
  ExpectNoKeyLeftOpen();
}

TEST_F(SettingsTest, SaveWritesAllThreeValuesToTheExistingKey) {
  // The key exists, so the save only opens it, writes the three values and closes it.
  StoreDefaults();
  dlg.m_nShutdownTime = 4000;
  dlg.m_bShutdownStop = 0;
  EXPECT_TRUE(dlg.SaveSettings(u"COM12"));
  // 12 bytes for COM12 is five characters plus the terminator; 4000 is 0x0FA0.
  EXPECT_EQ(world.log.Calls(),
            (Lines{"RegOpenKey(Software\\Orlan\\Veltora,131103)", "RegSetValue(ComPort,1,12)",
                   "RegSetValue(Shutdown Time,4,4)", "RegSetValue(Shutdown Stop,4,4)",
                   "RegCloseKey"}));
  EXPECT_EQ(Stored(kValueComPort)->bytes, Utf16(u"COM12", true));
  EXPECT_EQ(Stored(kValueShutdownTime)->bytes, (std::vector<std::uint8_t>{0xA0, 0x0F, 0, 0}));
  EXPECT_EQ(Stored(kValueShutdownStop)->bytes, (std::vector<std::uint8_t>{0, 0, 0, 0}));
  ExpectNoKeyLeftOpen();

  // What was saved is what the next start loads.
  dlg.m_nShutdownTime = 1;
  dlg.m_bShutdownStop = 1;
  Text port;
  dlg.LoadSettings(port);
  EXPECT_EQ(port, u"COM12");
  EXPECT_EQ(dlg.m_nShutdownTime, 4000u);
  EXPECT_EQ(dlg.m_bShutdownStop, 0);
}

// A key deleted while the program runs is not made again by a save, and the
// save reports that it stored nothing.
TEST_F(SettingsTest, SaveNeverCreatesAMissingKey) {
  // With no failure injected, the open still fails because the keys are empty; the second round
  // adds access denied. Either way only the open is logged, the save returns false and no key
  // appears.
  for (ErrorCode failure : {kErrorSuccess, kErrorAccessDenied}) {
    world.log.Clear();
    world.registry.openFailure = failure;
    EXPECT_FALSE(dlg.SaveSettings(u"COM2"));
    EXPECT_EQ(world.log.Calls(), (Lines{"RegOpenKey(Software\\Orlan\\Veltora,131103)"}));
    EXPECT_TRUE(world.registry.keys.empty());
  }
}

}  // namespace
}  // namespace veltora::test
