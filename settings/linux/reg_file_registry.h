// The registry on Linux: one text file in the format of a registry export
// ("Windows Registry Editor Version 5.00"), holding the local machine keys the
// program uses. Every open reads the file afresh; every SetValue is a
// read-modify-write of the whole file under a lock, saved atomically.
//
// File format, as read and written:
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_LOCAL_MACHINE\Software\Orlan\Veltora]
//   "ComPort"="COM1"
//   "Shutdown Time"=dword:0000012c
//   "Shutdown Stop"=dword:00000001
//
//   [HKEY_LOCAL_MACHINE\Software\Orlan\Veltora\Ports]
//   "COM3"="/dev/ttyUSB0"
//
// - "name"="text" is REG_SZ (escapes \\ and \" only); dword:XXXXXXXX is a
//   REG_DWORD; hex:aa,bb is REG_BINARY; hex(N):aa,bb is type N (hexadecimal),
//   e.g. hex(2): for REG_EXPAND_SZ as UTF-16LE bytes with the terminating NUL.
//   Hex lists may continue on the next line after a trailing backslash. @ is
//   the key's default value; "name"=- marks a value deleted.
// - A REG_SZ whose bytes are not a clean NUL-terminated UTF-16 text, or a
//   REG_DWORD that is not 4 bytes, is written as hex(1): / hex(4): so the raw
//   bytes survive.
// - Key paths and value names compare case-insensitively (ASCII letters).
//   A key exists when it or one of its subkeys has a [section].
// - The file is read as UTF-8 (a UTF-8 byte order mark is skipped) or, with a
//   UTF-16LE byte order mark, as regedit writes it; it is always written back
//   as UTF-8 with LF line ends.
// - Lines that cannot be read (comments, broken values, [-key] deletions) are
//   kept as they are when the file is saved; a broken value hides any earlier
//   value of the same name, so it reads as missing. Of duplicate values the
//   last one counts, as an import does.
// - A file larger than kMaxHiveBytes, or one that does not begin with the
//   header line, is unreadable: every open fails with a code other than
//   "file not found", so nothing is ever created over it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "settings/registry.h"

namespace veltora {

// Codes of this store beyond the shared ones.
inline constexpr ErrorCode kErrorFileTooLarge = 223;  // ERROR_FILE_TOO_LARGE
inline constexpr ErrorCode kErrorBadDb = 1009;        // ERROR_BADDB: not a registry file
inline constexpr ErrorCode kErrorKeyDeleted = 1018;   // ERROR_KEY_DELETED
inline constexpr ErrorCode kErrorLockTimeout = 33;    // ERROR_LOCK_VIOLATION
inline constexpr ErrorCode kErrorPathNotFound = 3;    // ERROR_PATH_NOT_FOUND: no settings folder

inline constexpr std::size_t kMaxHiveBytes = 1u << 20;

inline constexpr char16_t kPortsKeyPath[] = u"Software\\Orlan\\Veltora\\Ports";

// $VELTORA_HIVE when set and not empty, else /etc/veltora/veltora.reg.
std::string DefaultHivePath();

struct RegValueData {
  std::uint32_t type = 0;
  std::vector<std::uint8_t> bytes;
  friend bool operator==(const RegValueData&, const RegValueData&) = default;
};

// One value line (with its continuation lines) or any other line of a key.
struct RegFileEntry {
  std::string raw;        // as read, continuation lines joined by '\n'; empty for new values
  bool hasName = false;   // the name could be read
  Text name;              // "" is the default value (@)
  bool valid = false;     // the data could be read; false hides earlier values of the name
  RegValueData value;
};

struct RegFileSection {
  std::string rawHeader;  // the [..] line as read; empty for new sections
  Text path;              // full path, e.g. HKEY_LOCAL_MACHINE\Software\Orlan\Veltora
  std::vector<RegFileEntry> entries;
};

struct RegFileContents {
  std::vector<std::string> preamble;  // lines between the header and the first key
  std::vector<RegFileSection> sections;
};

// Reads a whole file image. False when it is not a registry export (no
// header line); an empty or blank image is an empty hive. Never fails on
// anything inside the sections: what cannot be read is kept as raw lines.
bool ParseRegFile(std::string_view bytes, RegFileContents& out);
// The file image of the contents: header, then each key, raw lines verbatim.
std::string SerializeRegFile(const RegFileContents& contents);

// The value called name in the key keyPath (a full path); of several the
// last counts. False when missing, deleted or unreadable.
bool FindValue(const RegFileContents& contents, const Text& keyPath, const Text& name,
               RegValueData& value);

// Port name -> device path from the Ports key ("COM3"="/dev/ttyUSB0"):
// REG_SZ values only; anything else, and an unreadable file, is ignored.
std::map<Text, std::string> LoadPortMap(const std::string& hivePath);

class RegFileRegistry : public IRegistry {
 public:
  explicit RegFileRegistry(std::string hivePath = DefaultHivePath());

  ErrorCode OpenKey(const Text& subKey, std::uint32_t access, RegHandle& key) override;
  ErrorCode CreateKey(const Text& subKey, std::uint32_t access, RegHandle& key) override;
  ErrorCode QueryValue(RegHandle key, const Text& name, std::uint32_t& type, std::uint8_t* data,
                       std::uint32_t& size) override;
  ErrorCode SetValue(RegHandle key, const Text& name, std::uint32_t type, const std::uint8_t* data,
                     std::uint32_t size) override;
  ErrorCode CloseKey(RegHandle key) override;

  const std::string& HivePath() const { return m_path; }

 private:
  ErrorCode DoOpenKey(const Text& subKey, std::uint32_t access, RegHandle& key);
  ErrorCode DoCreateKey(const Text& subKey, std::uint32_t access, RegHandle& key);
  ErrorCode DoSetValue(RegHandle key, const Text& name, std::uint32_t type,
                       const std::uint8_t* data, std::uint32_t size);
  struct OpenKeyInfo {
    Text path;  // full path under HKEY_LOCAL_MACHINE
    bool writable = false;
  };
  ErrorCode Register(const Text& fullPath, bool writable, RegHandle& key);

  std::string m_path;
  RegHandle m_next = 1;
  bool m_toldNoFolder = false;  // the missing settings folder is said once
  std::map<RegHandle, OpenKeyInfo> m_open;
};

}  // namespace veltora
