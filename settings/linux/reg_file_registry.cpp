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

Text FullPath(const Text& subKey) { return subKey.empty() ? Text(kHklm) : Text(kHklm) + u"\\" + subKey; }

// Relative to the hive: no leading, doubled or trailing backslash, and only
// characters the file can carry.
bool ValidSubKey(const Text& subKey) {
  if (subKey.empty()) return true;
  if (subKey.front() == u'\\' || subKey.back() == u'\\' || subKey.find(u"\\\\") != Text::npos) {
    return false;
  }
  return ValidKeyText(subKey);
}

}  // namespace

std::string DefaultHivePath() {
  const char* env = std::getenv("VELTORA_HIVE");
  if (env != nullptr && *env != '\0') return env;
  return "/etc/veltora/veltora.reg";
}

std::map<Text, std::string> LoadPortMap(const std::string& hivePath) {
  std::map<Text, std::string> ports;
  RegFileContents contents;
  if (LoadHive(hivePath, contents) != kErrorSuccess) return ports;
  const Text key = FullPath(kPortsKeyPath);
  for (const auto& s : contents.sections) {
    if (!IsKey(s, key)) continue;
    for (const auto& e : s.entries) {
      if (!e.hasName || e.name.empty()) continue;
      std::string device;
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

RegFileRegistry::RegFileRegistry(std::string hivePath) : m_path(std::move(hivePath)) {}

ErrorCode RegFileRegistry::Register(const Text& fullPath, bool writable, RegHandle& key) {
  key = m_next++;
  m_open[key] = OpenKeyInfo{fullPath, writable};
  return kErrorSuccess;
}

namespace {

// One line on stderr (the journal under systemd) for a settings file that
// can't be read or written: the window never says so, and a user who is not
// in the file's group should learn why nothing is stored.
ErrorCode Report(const std::string& path, const char* action, ErrorCode rc, bool& toldNoFolder) {
  // A handle that is not open is the fruit of an open or create that failed
  // and has said why already.
  if (rc == kErrorSuccess || rc == kErrorFileNotFound || rc == kErrorInvalidHandle) return rc;
  if (rc == kErrorPathNotFound) {
    // Said once: every later load or save would only repeat it.
    if (!toldNoFolder) {
      toldNoFolder = true;
      std::fprintf(stderr,
                   "veltora: settings folder %s does not exist, so settings are neither read "
                   "nor stored; it is created by installing the veltora package or by "
                   "'cmake --install' as root, or name another settings file with "
                   "VELTORA_HIVE=<file>\n",
                   DirOf(path).c_str());
    }
    return rc;
  }
  const char* why = rc == kErrorAccessDenied ? "no write access (is the user in its group?)"
                    : rc == kErrorKeyDeleted ? "the file or key was removed meanwhile"
                                             : "the file is unreadable or damaged";
  std::fprintf(stderr, "veltora: settings file %s: cannot %s: %s (error %u)\n", path.c_str(),
               action, why, static_cast<unsigned>(rc));
  return rc;
}

}  // namespace

ErrorCode RegFileRegistry::OpenKey(const Text& subKey, std::uint32_t access, RegHandle& key) {
  const bool write = (access & (kKeySetValue | kKeyCreateSubKey)) != 0;
  return Report(m_path, write ? "open for writing" : "open", DoOpenKey(subKey, access, key),
                m_toldNoFolder);
}

ErrorCode RegFileRegistry::CreateKey(const Text& subKey, std::uint32_t access, RegHandle& key) {
  return Report(m_path, "create the key", DoCreateKey(subKey, access, key), m_toldNoFolder);
}

ErrorCode RegFileRegistry::SetValue(RegHandle key, const Text& name, std::uint32_t type,
                                    const std::uint8_t* data, std::uint32_t size) {
  return Report(m_path, "store a value", DoSetValue(key, name, type, data, size),
                m_toldNoFolder);
}

ErrorCode RegFileRegistry::DoOpenKey(const Text& subKey, std::uint32_t access, RegHandle& key) {
  key = 0;
  if (!ValidSubKey(subKey)) return kErrorInvalidParameter;
  const Text path = FullPath(subKey);
  RegFileContents contents;
  const ErrorCode rc = LoadHive(m_path, contents);
  if (rc != kErrorSuccess) return rc;
  if (!KeyExists(contents, path)) return kErrorFileNotFound;
  const bool write = (access & (kKeySetValue | kKeyCreateSubKey)) != 0;
  if (write) {
    const ErrorCode w = CheckWritable(TargetPath(m_path), true);
    if (w != kErrorSuccess) return w;
  }
  return Register(path, write, key);
}

ErrorCode RegFileRegistry::DoCreateKey(const Text& subKey, std::uint32_t access, RegHandle& key) {
  key = 0;
  if (!ValidSubKey(subKey)) return kErrorInvalidParameter;
  const Text path = FullPath(subKey);
  const bool write = (access & (kKeySetValue | kKeyCreateSubKey)) != 0;
  const std::string target = TargetPath(m_path);
  RegFileContents contents;
  ErrorCode rc = LoadHive(m_path, contents);
  if (rc == kErrorSuccess && KeyExists(contents, path)) {
    if (write) {
      const ErrorCode w = CheckWritable(target, true);
      if (w != kErrorSuccess) return w;
    }
    return Register(path, write, key);
  }
  if (rc != kErrorSuccess && rc != kErrorFileNotFound) return rc;

  const ErrorCode w = CheckWritable(target, false);
  if (w != kErrorSuccess) return w;
  HiveLock lock(target);
  if (lock.Result() != kErrorSuccess) return lock.Result();
  rc = LoadHive(m_path, contents);  // again, under the lock
  if (rc == kErrorFileNotFound) {
    contents = RegFileContents{};
  } else if (rc != kErrorSuccess) {
    return rc;
  }
  if (!KeyExists(contents, path)) {
    AddSection(contents, path);
    rc = SaveHive(target, contents);
    if (rc != kErrorSuccess) return rc;
  }
  return Register(path, write, key);
}

ErrorCode RegFileRegistry::QueryValue(RegHandle key, const Text& name, std::uint32_t& type,
                                      std::uint8_t* data, std::uint32_t& size) {
  const auto it = m_open.find(key);
  if (it == m_open.end()) return kErrorInvalidHandle;
  RegFileContents contents;
  const ErrorCode rc = LoadHive(m_path, contents);
  if (rc == kErrorFileNotFound) return kErrorKeyDeleted;
  if (rc != kErrorSuccess) return rc;
  if (!KeyExists(contents, it->second.path)) return kErrorKeyDeleted;
  RegValueData value;
  if (!FindValue(contents, it->second.path, name, value)) return kErrorFileNotFound;
  type = value.type;
  const auto needed = static_cast<std::uint32_t>(value.bytes.size());
  if (data != nullptr && size < needed) {
    size = needed;
    return kErrorMoreData;
  }
  if (data != nullptr && needed > 0) std::memcpy(data, value.bytes.data(), needed);
  size = needed;
  return kErrorSuccess;
}

ErrorCode RegFileRegistry::DoSetValue(RegHandle key, const Text& name, std::uint32_t type,
                                      const std::uint8_t* data, std::uint32_t size) {
  const auto it = m_open.find(key);
  if (it == m_open.end()) return kErrorInvalidHandle;
  if (!it->second.writable) return kErrorAccessDenied;
  if ((data == nullptr && size > 0) || size > kMaxHiveBytes || !ValidKeyText(name)) {
    return kErrorInvalidParameter;
  }
  const Text& path = it->second.path;
  const std::string target = TargetPath(m_path);
  HiveLock lock(target);
  if (lock.Result() != kErrorSuccess) return lock.Result();
  RegFileContents contents;
  const ErrorCode rc = LoadHive(m_path, contents);
  if (rc == kErrorFileNotFound) return kErrorKeyDeleted;  // not brought back to life
  if (rc != kErrorSuccess) return rc;
  if (!KeyExists(contents, path)) return kErrorKeyDeleted;

  RegFileSection* home = nullptr;
  for (auto& s : contents.sections) {
    if (!IsKey(s, path)) continue;
    std::erase_if(s.entries, [&](const RegFileEntry& e) { return e.hasName && EqualNoCase(e.name, name); });
    home = &s;
  }
  if (home == nullptr) home = &AddSection(contents, path);
  RegFileEntry entry;
  entry.hasName = true;
  entry.valid = true;
  entry.name = name;
  entry.value.type = type;
  if (size > 0) entry.value.bytes.assign(data, data + size);
  home->entries.push_back(std::move(entry));
  return SaveHive(target, contents);
}

ErrorCode RegFileRegistry::CloseKey(RegHandle key) {
  return m_open.erase(key) != 0 ? kErrorSuccess : kErrorInvalidHandle;
}

}  // namespace veltora
