// A settings dialog wired to the fakes, with stored settings in the registry,
// for tests of start-up and of the window's handlers.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/veltora_dlg.h"
#include "settings/reg_key_holder.h"
#include "tests/fakes/fakes.h"

namespace veltora::test {

using Calls = std::vector<std::string>;

// The log without the lines that start with one of the prefixes.
inline Calls Except(const CallLog& log, const std::vector<std::string>& prefixes) {
  Calls out;
  for (const auto& call : log.Calls()) {
    bool drop = false;
    for (const auto& prefix : prefixes) drop = drop || call.rfind(prefix, 0) == 0;
    if (!drop) out.push_back(call);
  }
  return out;
}

// The fakes and a dialog on them; the dialog goes first.
struct DialogRig {
  void Store(const Text& port, std::uint32_t delay, std::uint32_t stop) {
    world.registry.SetString(kSettingsKeyPath, kValueComPort, port);
    world.registry.SetDword(kSettingsKeyPath, kValueShutdownTime, delay);
    world.registry.SetDword(kSettingsKeyPath, kValueShutdownStop, stop);
  }

  // Window creation and initialisation as the modal run does them.
  CVeltoraDlg& Start() {
    dlg.emplace(world.Services());
    EXPECT_EQ(dlg->OnCreate(), 0);
    EXPECT_TRUE(dlg->OnInitDialog());
    world.log.Clear();
    return *dlg;
  }

  Text StoredPort() {
    const auto& bytes = world.registry.keys[kSettingsKeyPath][kValueComPort].bytes;
    Text text;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
      const auto c = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
      if (c == 0) break;
      text.push_back(c);
    }
    return text;
  }
  std::uint32_t StoredDword(const Text& name) {
    const auto& bytes = world.registry.keys[kSettingsKeyPath][name].bytes;
    std::uint32_t value = 0;
    for (std::size_t i = bytes.size(); i > 0; --i) value = (value << 8) | bytes[i - 1];
    return value;
  }

  FakeWorld world;
  std::optional<CVeltoraDlg> dlg;
};

class DialogTest : public ::testing::Test, protected DialogRig {};

}  // namespace veltora::test
