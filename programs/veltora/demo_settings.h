// veltora --demo's settings: the demo stores nothing real, so its settings
// file lives in a private folder of its own, made at start and removed when
// the program ends.
#pragma once

#include <optional>
#include <string>

namespace veltora {

class DemoSettings {
 public:
  DemoSettings() = default;
  ~DemoSettings();
  DemoSettings(const DemoSettings&) = delete;
  DemoSettings& operator=(const DemoSettings&) = delete;

  // Makes the folder under $XDG_RUNTIME_DIR (else $TMPDIR, else /tmp). On
  // failure returns an error line for the user.
  std::optional<std::string> Create();

  std::string HivePath() const { return m_dir + "/veltora.reg"; }

 private:
  std::string m_dir;
};

}  // namespace veltora
