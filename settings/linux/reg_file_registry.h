// The registry on Linux: one text file in the format of a registry export
// (reg_file_format.h), holding the local machine keys the program uses. Every
// open reads the file afresh; every SetValue is a read-modify-write of the
// whole file under a lock, saved atomically (hive_file.h).
//
// A file larger than kMaxHiveBytes, or one that does not begin with the
// header line, is unreadable: every open fails with a code other than "file
// not found", so nothing is ever created over it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "settings/linux/hive_file.h"
#include "settings/linux/reg_file_format.h"
#include "settings/registry.h"

namespace veltora {

inline constexpr char16_t kPortsKeyPath[] = u"Software\\Orlan\\Veltora\\Ports";

// $VELTORA_HIVE when set and not empty, else /etc/veltora/veltora.reg.
std::string DefaultHivePath();

// Port name -> device path from the Ports key ("COM3"="/dev/ttyUSB0"):
// REG_SZ values only; anything else, and an unreadable file, is ignored.
std::map<Text, std::string> LoadPortMap(const std::string& hivePath,
                                        HiveTrust trust = DefaultHiveTrust());

class RegFileRegistry : public IRegistry {
 public:
  // Where a line about a file that cannot be read or written goes; by
  // default stderr, after "veltora: ".
  using Log = std::function<void(const std::string& line)>;
  // Whether opening a key for writing says that this user may not write the
  // file: news to a desktop user whose settings are not stored, noise to a
  // service that only reads them.
  enum class WriteAccess { kSaidWhenMissing, kNotSaid };

  explicit RegFileRegistry(std::string hivePath = DefaultHivePath(),
                           HiveTrust trust = DefaultHiveTrust(), Log log = {},
                           WriteAccess writeAccess = WriteAccess::kSaidWhenMissing);

  ErrorCode OpenKey(const Text& subKey, std::uint32_t access, RegHandle& key) override;
  ErrorCode CreateKey(const Text& subKey, std::uint32_t access, RegHandle& key) override;
  ErrorCode QueryValue(RegHandle key, const Text& name, std::uint32_t& type, std::uint8_t* data,
                       std::uint32_t& size) override;
  ErrorCode SetValue(RegHandle key, const Text& name, std::uint32_t type, const std::uint8_t* data,
                     std::uint32_t size) override;
  ErrorCode CloseKey(RegHandle key) override;

  // Whether the file can be taken and holds the key, and if not why; for a
  // program that must tell a broken file (an empty one, one without the
  // key) from a first run. Says nothing itself.
  HiveError CheckKey(const Text& subKey) const;

  const std::string& HivePath() const { return m_file.Path(); }

 private:
  HiveError DoOpenKey(const Text& subKey, std::uint32_t access, RegHandle& key);
  HiveError DoCreateKey(const Text& subKey, std::uint32_t access, RegHandle& key);
  HiveError DoSetValue(RegHandle key, const Text& name, std::uint32_t type,
                       const std::uint8_t* data, std::uint32_t size);
  ErrorCode Report(const char* action, const HiveError& result);
  struct OpenKeyInfo {
    Text path;  // full path under HKEY_LOCAL_MACHINE
    bool writable = false;
  };
  ErrorCode Register(const Text& fullPath, bool writable, RegHandle& key);

  HiveFile m_file;
  Log m_log;
  WriteAccess m_writeAccess;
  RegHandle m_next = 1;
  bool m_toldNoFolder = false;  // the missing settings folder is said once
  std::string m_lastSaid;       // a failure is not said twice in a row
  std::map<RegHandle, OpenKeyInfo> m_open;
};

}  // namespace veltora
