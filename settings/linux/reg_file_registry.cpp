#include "settings/linux/reg_file_registry.h"

#include "base/utf8.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace veltora {
namespace {

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
constexpr char16_t kHklm[] = u"HKEY_LOCAL_MACHINE";
constexpr std::uint32_t kKeySetValue = 0x0002;
constexpr std::uint32_t kKeyCreateSubKey = 0x0004;
constexpr auto kLockPatience = std::chrono::seconds(10);

// ---------------------------------------------------------------- text ----

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && (IsBlank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::string_view Trim(std::string_view s) { return TrimRight(TrimLeft(s)); }

// Control characters other than tab would break the line structure of the
// file (or hide a NUL inside a name), so texts carrying them are not texts.
bool IsControl(char32_t c) { return c < 0x20 && c != '\t'; }

// Strict UTF-8 to UTF-16: no overlong forms, no surrogates, no controls.
bool Utf8ToUtf16(std::string_view in, Text& out) {
  out.clear();
  std::size_t i = 0;
  while (i < in.size()) {
    const auto b0 = static_cast<unsigned char>(in[i]);
    char32_t cp = 0;
    std::size_t len = 0;
    if (b0 < 0x80) {
      cp = b0;
      len = 1;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
      cp = b0 & 0x1Fu;
      len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      cp = b0 & 0x0Fu;
      len = 3;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      cp = b0 & 0x07u;
      len = 4;
    } else {
      return false;
    }
    if (i + len > in.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto b = static_cast<unsigned char>(in[i + k]);
      if ((b & 0xC0u) != 0x80u) return false;
      cp = (cp << 6) | (b & 0x3Fu);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF) || IsControl(cp)) {
      return false;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return true;
}

// UTF-16 to UTF-8. Strict: false on a lone surrogate or a control character.
// Lenient: those become U+FFFD (used for whole files, where a bad character
// must only spoil its own line).
bool Utf16ToUtf8(std::u16string_view in, std::string& out, bool strict) {
  out.clear();
  for (std::size_t i = 0; i < in.size(); ++i) {
    char32_t cp = in[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 &&
        in[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      if (strict) return false;
      cp = 0xFFFD;
    }
    if (strict && IsControl(cp)) return false;
    AppendUtf8(cp, out);
  }
  return true;
}

std::string Utf16LeFileToUtf8(std::string_view bytes) {
  std::u16string units;
  units.reserve(bytes.size() / 2);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                          (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  }
  std::string out;
  Utf16ToUtf8(units, out, false);
  return out;
}

char16_t FoldAscii(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

// The section path names the key itself.
bool IsKey(const RegFileSection& s, const Text& path) { return EqualNoCase(s.path, path); }

// The section path names a subkey of the key, which makes the key exist too.
bool IsBelow(const RegFileSection& s, const Text& path) {
  return s.path.size() > path.size() + 1 && s.path[path.size()] == u'\\' &&
         EqualNoCase(std::u16string_view(s.path).substr(0, path.size()), path);
}

bool KeyExists(const RegFileContents& c, const Text& path) {
  for (const auto& s : c.sections) {
    if (IsKey(s, path) || IsBelow(s, path)) return true;
  }
  return false;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 1 to 8 hexadecimal digits, nothing else.
bool ParseHex32(std::string_view s, std::uint32_t& v) {
  if (s.empty() || s.size() > 8) return false;
  v = 0;
  for (char c : s) {
    const int d = HexDigit(c);
    if (d < 0) return false;
    v = (v << 4) | static_cast<std::uint32_t>(d);
  }
  return true;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != prefix[i]) return false;
  }
  return true;
}

// A quoted text at s[0] with the escapes \\ and \" only. On success pos is
// just past the closing quote.
bool ParseQuoted(std::string_view s, std::string& text, std::size_t& pos) {
  text.clear();
  if (s.empty() || s[0] != '"') return false;
  for (std::size_t i = 1; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '"') {
      pos = i + 1;
      return true;
    }
    if (c == '\\') {
      if (i + 1 >= s.size() || (s[i + 1] != '\\' && s[i + 1] != '"')) return false;
      text.push_back(s[++i]);
    } else {
      text.push_back(c);
    }
  }
  return false;
}

// "aa,bb,cc": two hex digits per byte, blanks allowed around them.
bool ParseHexList(std::string_view s, std::vector<std::uint8_t>& bytes) {
  bytes.clear();
  if (Trim(s).empty()) return true;
  while (true) {
    const std::size_t comma = s.find(',');
    const std::string_view token = Trim(s.substr(0, comma));
    if (token.size() != 2) return false;
    const int hi = HexDigit(token[0]);
    const int lo = HexDigit(token[1]);
    if (hi < 0 || lo < 0) return false;
    bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    if (comma == std::string_view::npos) return true;
    s.remove_prefix(comma + 1);
  }
}

bool ParseData(std::string_view data, RegValueData& value) {
  data = TrimRight(data);
  if (StartsWithNoCase(data, "dword:")) {
    std::uint32_t v = 0;
    if (!ParseHex32(data.substr(6), v)) return false;
    value.type = kRegDword;
    value.bytes = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                   static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
    return true;
  }
  if (StartsWithNoCase(data, "hex:")) {
    value.type = kRegBinary;
    return ParseHexList(data.substr(4), value.bytes);
  }
  if (StartsWithNoCase(data, "hex(")) {
    const std::size_t close = data.find("):");
    if (close == std::string_view::npos || !ParseHex32(data.substr(4, close - 4), value.type)) {
      return false;
    }
    return ParseHexList(data.substr(close + 2), value.bytes);
  }
  if (!data.empty() && data[0] == '"') {
    std::string text;
    std::size_t end = 0;
    Text wide;
    if (!ParseQuoted(data, text, end) || end != data.size() || !Utf8ToUtf16(text, wide)) {
      return false;
    }
    value.type = kRegSz;
    value.bytes.clear();
    for (char16_t c : wide) {
      value.bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
      value.bytes.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    value.bytes.push_back(0);
    value.bytes.push_back(0);
    return true;
  }
  return false;
}

// One value starting at lines[i]; returns the number of lines it took.
std::size_t ParseValue(const std::vector<std::string_view>& lines, std::size_t i,
                       RegFileEntry& e) {
  std::size_t used = 1;
  e.raw.assign(lines[i]);
  const std::string_view s = TrimLeft(TrimRight(lines[i]));
  std::size_t pos = 0;
  if (!s.empty() && s[0] == '@') {
    e.name.clear();
    e.hasName = true;
    pos = 1;
  } else {
    std::string name;
    if (!ParseQuoted(s, name, pos) || !Utf8ToUtf16(name, e.name)) return used;
    e.hasName = true;
  }
  std::string_view rest = TrimLeft(s.substr(pos));
  if (rest.empty() || rest[0] != '=') return used;
  rest = TrimLeft(rest.substr(1));
  if (!StartsWithNoCase(rest, "hex")) {
    e.valid = rest != "-" && ParseData(rest, e.value);
    return used;
  }
  // Hex lists continue over lines that end in a backslash, up to a blank
  // line: blank lines are not kept inside a key, so a list cut short before
  // one must end there to read the same once the file has been saved.
  std::string joined(rest);
  while (!joined.empty() && joined.back() == '\\' && i + used < lines.size() &&
         !Trim(lines[i + used]).empty()) {
    joined.pop_back();
    const std::string_view next = lines[i + used];
    e.raw.push_back('\n');
    e.raw.append(next);
    joined.append(Trim(next));
    ++used;
  }
  e.valid = ParseData(joined, e.value);
  return used;
}

bool ValidKeyText(const Text& path) {
  std::string utf8;
  return Utf16ToUtf8(path, utf8, true);
}

// A REG_SZ that can be written as "text": NUL-terminated UTF-16 with no other
// NUL, no lone surrogate and no control character.
bool CleanText(const std::vector<std::uint8_t>& bytes, std::string& utf8) {
  if (bytes.size() < 2 || bytes.size() % 2 != 0) return false;
  std::u16string units;
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    units.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
  }
  if (units.back() != 0) return false;
  units.pop_back();
  return Utf16ToUtf8(units, utf8, true);
}

std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string FormatValue(const RegFileEntry& e) {
  std::string line;
  if (e.name.empty()) {
    line = "@";
  } else {
    std::string name;
    Utf16ToUtf8(e.name, name, false);
    line = Quote(name);
  }
  line += '=';
  const auto& b = e.value.bytes;
  std::string text;
  if (e.value.type == kRegSz && CleanText(b, text)) return line + Quote(text);
  char buf[32];
  if (e.value.type == kRegDword && b.size() == 4) {
    const std::uint32_t v = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    std::snprintf(buf, sizeof buf, "dword:%08x", v);
    return line + buf;
  }
  if (e.value.type == kRegBinary) {
    line += "hex:";
  } else {
    std::snprintf(buf, sizeof buf, "hex(%x):", e.value.type);
    line += buf;
  }
  // Wrapped like a registry export: lines under 80 columns, continued with a
  // backslash and indented by two blanks.
  std::string out;
  for (std::size_t i = 0; i < b.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%02x%s", b[i], i + 1 < b.size() ? "," : "");
    if (i > 0 && line.size() + std::strlen(buf) > 77) {
      out += line + "\\\n";
      line = "  ";
    }
    line += buf;
  }
  return out + line;
}

// ---------------------------------------------------------------- files ---

class Fd {
 public:
  explicit Fd(int fd = -1) : m_fd(fd) {}
  ~Fd() {
    if (m_fd >= 0) ::close(m_fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return m_fd; }
  int release() {
    const int fd = m_fd;
    m_fd = -1;
    return fd;
  }

 private:
  int m_fd;
};

ErrorCode FromErrno(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return kErrorFileNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
      return kErrorAccessDenied;
    default:
      return kErrorGenFailure;
  }
}

// Reads at most kMaxHiveBytes of a regular file. Opens without blocking, so
// a FIFO or device put in the file's place cannot hang the program.
ErrorCode ReadHive(const std::string& path, std::string& bytes) {
  bytes.clear();
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return FromErrno(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return kErrorGenFailure;
  if (!S_ISREG(st.st_mode)) return kErrorBadDb;
  if (st.st_size > static_cast<off_t>(kMaxHiveBytes)) return kErrorFileTooLarge;
  bytes.resize(kMaxHiveBytes + 1);
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return kErrorGenFailure;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > kMaxHiveBytes) return kErrorFileTooLarge;  // grew while read
  bytes.resize(got);
  return kErrorSuccess;
}

ErrorCode LoadHive(const std::string& path, RegFileContents& contents) {
  std::string bytes;
  const ErrorCode rc = ReadHive(path, bytes);
  if (rc != kErrorSuccess) return rc;
  return ParseRegFile(bytes, contents) ? kErrorSuccess : kErrorBadDb;
}

// The file the path names (a symbolic link is followed, so saving replaces
// the file it points to, not the link).
std::string TargetPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) != nullptr) return resolved;
  return path;
}

std::string DirOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A save replaces the file by rename, which needs the folder writable; the
// file itself must be writable too, or the user has no business changing it.
ErrorCode CheckWritable(const std::string& target, bool fileMustExist) {
  if (::access(DirOf(target).c_str(), W_OK | X_OK) != 0) {
    // Only the package or an install makes the folder; a source build has none.
    return errno == ENOENT || errno == ENOTDIR ? kErrorPathNotFound : kErrorAccessDenied;
  }
  if (::access(target.c_str(), W_OK) != 0) {
    if (errno == ENOENT && !fileMustExist) return kErrorSuccess;
    return FromErrno(errno);
  }
  return kErrorSuccess;
}

// Serialises writers: an flock on <file>.lock beside the file. Read access
// is enough for flock, so a lock file created by another user still works.
class HiveLock {
 public:
  explicit HiveLock(const std::string& target) {
    const std::string lockPath = target + ".lock";
    m_fd = ::open(lockPath.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0664);
    if (m_fd < 0) {
      m_rc = FromErrno(errno);
      return;
    }
    const auto deadline = std::chrono::steady_clock::now() + kLockPatience;
    while (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
      if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() > deadline) {
        m_rc = kErrorLockTimeout;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    m_rc = kErrorSuccess;
  }
  ~HiveLock() {
    if (m_fd >= 0) ::close(m_fd);  // releases the lock
  }
  HiveLock(const HiveLock&) = delete;
  HiveLock& operator=(const HiveLock&) = delete;
  ErrorCode Result() const { return m_rc; }

 private:
  int m_fd = -1;
  ErrorCode m_rc = kErrorGenFailure;
};

bool WriteAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Writes the new image beside the file, makes it durable and renames it over
// the file, so a reader or a crash sees the old file or the new one, whole.
// Called with the lock held, which also makes any temporary file left there
// a leftover of a killed save.
ErrorCode SaveHive(const std::string& target, const RegFileContents& contents) {
  const std::string dir = DirOf(target);
  const std::string tmp = dir + "/." + BaseOf(target) + ".tmp";
  ::unlink(tmp.c_str());
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (fd.get() < 0) return FromErrno(errno);
  auto fail = [&](ErrorCode rc) {
    ::unlink(tmp.c_str());
    return rc;
  };

  struct stat original {};
  struct stat fresh {};
  if (::fstat(fd.get(), &fresh) != 0) return fail(kErrorGenFailure);
  if (::stat(target.c_str(), &original) == 0) {
    // Keep the owner group (and, for root, the owner) and the mode, so the
    // users who could write the file still can.
    const uid_t owner = ::geteuid() == 0 ? original.st_uid : static_cast<uid_t>(-1);
    if ((original.st_gid != fresh.st_gid || (owner != static_cast<uid_t>(-1) && owner != fresh.st_uid)) &&
        ::fchown(fd.get(), owner, original.st_gid) != 0) {
      return fail(kErrorAccessDenied);
    }
    if (::fchmod(fd.get(), original.st_mode & 07777) != 0) return fail(kErrorAccessDenied);
  } else {
    // A new file in a shared folder (set-group-ID, like /etc/veltora) stays
    // writable for the folder's group.
    struct stat folder {};
    if (::stat(dir.c_str(), &folder) == 0 && (folder.st_mode & S_ISGID) != 0) {
      ::fchmod(fd.get(), 0664);
    }
  }
  if (!WriteAll(fd.get(), SerializeRegFile(contents)) || ::fsync(fd.get()) != 0) {
    return fail(kErrorGenFailure);
  }
  if (::close(fd.release()) != 0) return fail(kErrorGenFailure);
  if (::rename(tmp.c_str(), target.c_str()) != 0) return fail(FromErrno(errno));
  Fd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFd.get() >= 0) ::fsync(dirFd.get());
  return kErrorSuccess;
}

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

// A new key goes before its first subkey, or at the end.
RegFileSection& AddSection(RegFileContents& c, const Text& path) {
  auto at = c.sections.end();
  for (auto it = c.sections.begin(); it != c.sections.end(); ++it) {
    if (IsBelow(*it, path)) {
      at = it;
      break;
    }
  }
  RegFileSection s;
  s.path = path;
  return *c.sections.insert(at, std::move(s));
}

}  // namespace

// ------------------------------------------------------------- parsing ----

bool ParseRegFile(std::string_view bytes, RegFileContents& out) {
  out = RegFileContents{};
  std::string decoded;
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    decoded = Utf16LeFileToUtf8(bytes.substr(2));
    bytes = decoded;
  } else if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    bytes.remove_prefix(3);
  }

  std::vector<std::string_view> lines;
  while (!bytes.empty()) {
    const std::size_t nl = bytes.find('\n');
    std::string_view line = bytes.substr(0, nl);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    bytes.remove_prefix(nl + 1);
  }

  std::size_t i = 0;
  while (i < lines.size() && Trim(lines[i]).empty()) ++i;
  if (i == lines.size()) return true;  // empty: a hive without keys
  if (TrimRight(lines[i]) != kHeader) return false;
  ++i;

  RegFileSection* section = nullptr;
  while (i < lines.size()) {
    const std::string_view line = lines[i];
    const std::string_view t = Trim(line);
    if (t.empty()) {
      ++i;
      continue;
    }
    if (t[0] == '[') {
      // A key we cannot name ([-key] deletions, broken brackets) still opens
      // a section, so its values are not taken for the previous key's.
      RegFileSection s;
      s.rawHeader.assign(line);
      if (t.size() >= 3 && t.back() == ']' && t[1] != '-') {
        Text path;
        if (Utf8ToUtf16(t.substr(1, t.size() - 2), path)) s.path = std::move(path);
      }
      out.sections.push_back(std::move(s));
      section = &out.sections.back();
      ++i;
      continue;
    }
    if (section == nullptr) {
      out.preamble.emplace_back(line);
      ++i;
      continue;
    }
    RegFileEntry e;
    i += ParseValue(lines, i, e);
    section->entries.push_back(std::move(e));
  }
  return true;
}

std::string SerializeRegFile(const RegFileContents& contents) {
  std::string out(kHeader);
  out += "\n\n";
  for (const auto& line : contents.preamble) out += line + "\n";
  if (!contents.preamble.empty()) out += "\n";
  for (const auto& s : contents.sections) {
    if (!s.rawHeader.empty()) {
      out += s.rawHeader;
    } else {
      std::string path;
      Utf16ToUtf8(s.path, path, false);
      out += "[" + path + "]";
    }
    out += "\n";
    for (const auto& e : s.entries) {
      out += (e.raw.empty() ? FormatValue(e) : e.raw) + "\n";
      // A list cut short by a blank line keeps its blank line, so the next
      // line is not read as its continuation.
      if (!e.raw.empty() && TrimRight(e.raw).ends_with('\\')) out += "\n";
    }
    out += "\n";
  }
  return out;
}

bool FindValue(const RegFileContents& contents, const Text& keyPath, const Text& name,
               RegValueData& value) {
  const RegFileEntry* last = nullptr;
  for (const auto& s : contents.sections) {
    if (!IsKey(s, keyPath)) continue;
    for (const auto& e : s.entries) {
      if (e.hasName && EqualNoCase(e.name, name)) last = &e;
    }
  }
  if (last == nullptr || !last->valid) return false;
  value = last->value;
  return true;
}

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
