// The settings file's format: a registry export ("Windows Registry Editor
// Version 5.00") holding the local machine keys the programs use, read into
// keys and values and written back with every line it could not read.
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
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/system_codes.h"

namespace veltora {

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

// The section names the key itself.
bool IsKey(const RegFileSection& section, const Text& path);
// The key or one of its subkeys has a section.
bool KeyExists(const RegFileContents& contents, const Text& path);
// A new, empty section for the key: before its first subkey, or at the end.
RegFileSection& AddSection(RegFileContents& contents, const Text& path);

}  // namespace veltora
