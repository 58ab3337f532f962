/*
 * Implements the registry interface over one settings file, and holds no copy of its contents.
 * Each open, query and write loads the whole file again, so a handle only records a full path and
 * whether it may write. Handles come from m_next and are kept in m_open. Failures of OpenKey,
 * CreateKey and SetValue pass through Report, which logs a distinct failure once. Creating a key
 * and setting a value take the file lock, reload the file under it, edit the contents and save the
 * whole file.
 */
#include "settings/linux/reg_file_registry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "settings/linux/reg_file_text.h"

namespace veltora {

using reg_file::CleanText;
using reg_file::EqualNoCase;
using reg_file::ValidKeyText;

namespace {

constexpr char16_t kHklm[] = u"HKEY_LOCAL_MACHINE";
constexpr std::uint32_t kKeySetValue = 0x0002;
constexpr std::uint32_t kKeyCreateSubKey = 0x0004;

// Joins the hive name and subKey: an empty subKey names the hive itself, and "Software" becomes
// "HKEY_LOCAL_MACHINE\Software".
Text FullPath(const Text& subKey) { return subKey.empty() ? Text(kHklm) : Text(kHklm) + u"\\" + subKey; }

// Relative to the hive: no leading, doubled or trailing backslash, and only
// characters the file can carry.
bool ValidSubKey(const Text& subKey) {
  if (subKey.empty()) return true;
  // A leading, trailing or doubled backslash would give an empty component in the full path, such
  // as "HKEY_LOCAL_MACHINE\\Software".
  if (subKey.front() == u'\\' || subKey.back() == u'\\' || subKey.find(u"\\\\") != Text::npos) {
    return false;
  }
  return ValidKeyText(subKey);
}

// The reason text is left empty, so Report falls back to its generic wording for the code.
HiveError Code(ErrorCode code) { return {code, {}}; }

}  // namespace

std::string DefaultHivePath() {
  const char* env = std::getenv("VELTORA_HIVE");
  if (env != nullptr && *env != '\0') return env;
  return "/etc/veltora/veltora.reg";
}

std::map<Text, std::string> LoadPortMap(const std::string& hivePath, HiveTrust trust) {
  std::map<Text, std::string> ports;
  RegFileContents contents;
  // Any load failure, a missing file included, gives an empty map rather than an error.
  if (!HiveFile(hivePath, trust).Load(contents).Ok()) return ports;
  const Text key = FullPath(kPortsKeyPath);
  for (const auto& s : contents.sections) {
    // A key may have several sections; they are walked in file order so that a later line
    // overrides an earlier one.
    if (!IsKey(s, key)) continue;
    for (const auto& e : s.entries) {
      // Lines without a readable name, and the default value (@), name no port.
      if (!e.hasName || e.name.empty()) continue;
      std::string device;
      // For example "COM3"="/dev/ttyUSB0" maps u"COM3" to "/dev/ttyUSB0". An empty device, or
      // string bytes that are not clean text, count as broken.
      if (e.valid && e.value.type == kRegSz && CleanText(e.value.bytes, device) && !device.empty()) {
        ports[e.name] = device;
      } else {
        ports.erase(e.name);  // a later broken line hides the earlier one
      }
    }
  }
  return ports;
}

// ------------------------------------------------------------ registry ----

RegFileRegistry::RegFileRegistry(std::string hivePath, HiveTrust trust, Log log, WriteAccess writeAccess)
    : m_file(std::move(hivePath), trust), m_log(std::move(log)), m_writeAccess(writeAccess) {
  // An empty Log is replaced here, so Report can call m_log without checking it.
  if (!m_log) m_log = [](const std::string& line) { std::fprintf(stderr, "veltora: %s\n", line.c_str()); };
}

// Loads without the lock and logs nothing. A load failure comes back as the load's own error,
// while a file without the key gets kErrorFileNotFound with a message naming the key.
HiveError RegFileRegistry::CheckKey(const Text& subKey) const {
  RegFileContents contents;
  if (HiveError e = m_file.Load(contents); !e.Ok()) return e;
  if (!KeyExists(contents, FullPath(subKey))) {
    std::string key;
    // The message is a narrow string, so each non-ASCII UTF-16 unit is shown as '?'.
    for (char16_t c : FullPath(subKey)) key.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return {kErrorFileNotFound, m_file.Path() + ": no key [" + key + "] in it"};
  }
  return {};
}

ErrorCode RegFileRegistry::Register(const Text& fullPath, bool writable, RegHandle& key) {
  // Handles count up from 1 and closed ones are not handed out again, so 0 stays free to mean no
  // key.
  key = m_next++;
  m_open[key] = OpenKeyInfo{fullPath, writable};
  return kErrorSuccess;
}

// One line (on stderr, the journal under systemd) for a settings file that
// can't be read or written: the window never says so, and a user who may not
// change the settings should learn why nothing is stored.
ErrorCode RegFileRegistry::Report(const char* action, const HiveError& result) {
  const ErrorCode rc = result.code;
  // Success forgets the last message, so a failure that returns after a success is logged again.
  if (rc == kErrorSuccess) m_lastSaid.clear();
  // A handle that is not open is the fruit of an open or create that failed
  // and has said why already.
  if (rc == kErrorSuccess || rc == kErrorFileNotFound || rc == kErrorInvalidHandle) return rc;
  // With kNotSaid, a missing write permission is returned silently, for callers that only read.
  if (result.noWriteAccess && m_writeAccess == WriteAccess::kNotSaid) return rc;
  if (rc == kErrorPathNotFound) {
    // Said once: every later load or save would only repeat it.
    if (!m_toldNoFolder) {
      m_toldNoFolder = true;
      const std::string& path = m_file.Path();
      const std::size_t slash = path.rfind('/');
      // For "/etc/veltora/veltora.reg" the folder is "/etc/veltora"; "/veltora.reg" gives "/", and
      // a bare file name gives ".".
      const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
      m_log("settings folder " + folder +
            " does not exist, so settings are neither read nor stored; it is created by "
            "installing the veltora package or by 'cmake --install' as root, or name another "
            "settings file with VELTORA_HIVE=<file>");
    }
    return rc;
  }
  const std::string why = !result.why.empty()      ? result.why
                          : rc == kErrorKeyDeleted ? m_file.Path() + ": the file or key was removed meanwhile"
                                                   : m_file.Path() + ": the file is unreadable or damaged";
  // A load that fails for writing and then for reading says it once.
  if (why == m_lastSaid) return rc;
  m_lastSaid = why;
  m_log(std::string("cannot ") + action + ": " + why);
  return rc;
}

ErrorCode RegFileRegistry::OpenKey(const Text& subKey, std::uint32_t access, RegHandle& key) {
  // Either write bit asks for a writable handle, and also picks the wording of any logged line.
  const bool write = (access & (kKeySetValue | kKeyCreateSubKey)) != 0;
  return Report(write ? "open the settings for writing" : "read the settings",
                DoOpenKey(subKey, access, key));
}

ErrorCode RegFileRegistry::CreateKey(const Text& subKey, std::uint32_t access, RegHandle& key) {
  return Report("create the settings key", DoCreateKey(subKey, access, key));
}

ErrorCode RegFileRegistry::SetValue(RegHandle key, const Text& name, std::uint32_t type,
                                    const std::uint8_t* data, std::uint32_t size) {
  return Report("store a setting", DoSetValue(key, name, type, data, size));
}

HiveError RegFileRegistry::DoOpenKey(const Text& subKey, std::uint32_t access, RegHandle& key) {
  // The handle is zeroed first, so every failing path leaves the caller with no key.
  key = 0;
  if (!ValidSubKey(subKey)) return Code(kErrorInvalidParameter);
  const Text path = FullPath(subKey);
  RegFileContents contents;
  if (HiveError e = m_file.Load(contents); !e.Ok()) return e;
  if (!KeyExists(contents, path)) return Code(kErrorFileNotFound);
  const bool write = (access & (kKeySetValue | kKeyCreateSubKey)) != 0;
  if (write) {
    // Writability is checked when the key is opened, so a read-only file fails the open rather
    // than a later SetValue.
    if (HiveError e = m_file.CheckWritable(true); !e.Ok()) return e;
  }
  return Code(Register(path, write, key));
}

HiveError RegFileRegistry::DoCreateKey(const Text& subKey, std::uint32_t access, RegHandle& key) {
  key = 0;
  if (!ValidSubKey(subKey)) return Code(kErrorInvalidParameter);
  const Text path = FullPath(subKey);
  const bool write = (access & (kKeySetValue | kKeyCreateSubKey)) != 0;
  RegFileContents contents;
  HiveError loaded = m_file.Load(contents);
  // This first pass runs without the lock: an existing key simply opens, as in DoOpenKey.
  if (loaded.Ok() && KeyExists(contents, path)) {
    if (write) {
      if (HiveError e = m_file.CheckWritable(true); !e.Ok()) return e;
    }
    return Code(Register(path, write, key));
  }
  // Only a missing file may be created. Any other load failure, such as an unreadable or oversized
  // file, stops here so that nothing is written over it.
  if (!loaded.Ok() && loaded.code != kErrorFileNotFound) return loaded;

  if (HiveError e = m_file.CheckWritable(false); !e.Ok()) return e;
  HiveFile::Lock lock(m_file);
  if (!lock.Result().Ok()) return lock.Result();
  // Another writer may have created the key or changed the file before the lock was taken, so the
  // decision is made again on fresh contents.
  loaded = m_file.Load(contents);  // again, under the lock
  if (loaded.code == kErrorFileNotFound) {
    // A missing file starts as an empty hive, and the save writes it with the new section.
    contents = RegFileContents{};
  } else if (!loaded.Ok()) {
    return loaded;
  }
  // If the key appeared in the meantime, nothing is saved.
  if (!KeyExists(contents, path)) {
    AddSection(contents, path);
    if (HiveError e = m_file.Save(contents); !e.Ok()) return e;
  }
  return Code(Register(path, write, key));
}

ErrorCode RegFileRegistry::QueryValue(RegHandle key, const Text& name, std::uint32_t& type,
                                      std::uint8_t* data, std::uint32_t& size) {
  // QueryValue does not pass through Report, so its failures are never logged.
  const auto it = m_open.find(key);
  if (it == m_open.end()) return kErrorInvalidHandle;
  RegFileContents contents;
  const ErrorCode rc = m_file.Load(contents).code;
  // A file that vanished after the open makes the handle's key deleted, not the value missing.
  if (rc == kErrorFileNotFound) return kErrorKeyDeleted;
  if (rc != kErrorSuccess) return rc;
  if (!KeyExists(contents, it->second.path)) return kErrorKeyDeleted;
  RegValueData value;
  if (!FindValue(contents, it->second.path, name, value)) return kErrorFileNotFound;
  type = value.type;
  const auto needed = static_cast<std::uint32_t>(value.bytes.size());
  // A null data pointer asks for the size only. For example, a 10-byte value with size 4 returns
  // kErrorMoreData and size 10, and copies nothing.
  if (data != nullptr && size < needed) {
    size = needed;
    return kErrorMoreData;
  }
  if (data != nullptr && needed > 0) std::memcpy(data, value.bytes.data(), needed);
  size = needed;
  return kErrorSuccess;
}

HiveError RegFileRegistry::DoSetValue(RegHandle key, const Text& name, std::uint32_t type,
                                      const std::uint8_t* data, std::uint32_t size) {
  const auto it = m_open.find(key);
  if (it == m_open.end()) return Code(kErrorInvalidHandle);
  if (!it->second.writable) return Code(kErrorAccessDenied);
  // Oversized data and a name the file cannot carry are both refused before the lock is taken.
  if ((data == nullptr && size > 0) || size > kMaxHiveBytes || !ValidKeyText(name)) {
    return Code(kErrorInvalidParameter);
  }
  const Text& path = it->second.path;
  // The lock is held from the load to the save, so no other writer can change the file in between.
  HiveFile::Lock lock(m_file);
  if (!lock.Result().Ok()) return lock.Result();
  RegFileContents contents;
  const HiveError loaded = m_file.Load(contents);
  // A missing file means the key was removed after the open; the write does not create it again.
  if (loaded.code == kErrorFileNotFound) return Code(kErrorKeyDeleted);  // not brought back to life
  if (!loaded.Ok()) return loaded;
  if (!KeyExists(contents, path)) return Code(kErrorKeyDeleted);

  RegFileSection* home = nullptr;
  for (auto& s : contents.sections) {
    if (!IsKey(s, path)) continue;
    // Every section of the key drops all lines of this name, compared without case and broken ones
    // included. The last such section becomes the home for the new value.
    std::erase_if(s.entries, [&](const RegFileEntry& e) { return e.hasName && EqualNoCase(e.name, name); });
    home = &s;
  }
  // KeyExists also holds when only a subkey has a section; the key then gets a section of its own.
  if (home == nullptr) home = &AddSection(contents, path);
  RegFileEntry entry;
  entry.hasName = true;
  entry.valid = true;
  entry.name = name;
  entry.value.type = type;
  if (size > 0) entry.value.bytes.assign(data, data + size);
  // The value is appended at the end, so it is the last of its name and the one FindValue returns.
  home->entries.push_back(std::move(entry));
  return m_file.Save(contents);
}

ErrorCode RegFileRegistry::CloseKey(RegHandle key) {
  // Closing an unknown or already closed handle gives kErrorInvalidHandle.
  return m_open.erase(key) != 0 ? kErrorSuccess : kErrorInvalidHandle;
}

}  // namespace veltora
