/*
 * Wraps the Windows Event Log: an EventLog registers a source on construction, writes each event
 * with the type its ID's severity picks, and passes the same event to an optional mirror. Free
 * helpers turn error codes, FILETIME values and numbers into insertion strings. The registry
 * functions create or delete the source's key under the Application log, which the log needs in
 * order to find the message file.
 */
#include "tray/eventlog/event_log.h"

#include <cstdio>
#include <vector>

namespace veltora::win32 {

// RegisterEventSourceW may fail and leave m_handle null; events then go only to the mirror.
EventLog::EventLog(const wchar_t* source, Mirror mirror)
    : m_handle(::RegisterEventSourceW(nullptr, source)), m_mirror(std::move(mirror)) {}

EventLog::~EventLog() {
  if (m_handle != nullptr) ::DeregisterEventSource(m_handle);
}

WORD EventLog::TypeOf(DWORD id) {
  // The severity sits in the top two bits: 0xC0000082 >> 30 is 3, and 0x40000064 >> 30 is 1, which
  // falls to the default case.
  switch (id >> 30) {
    case 3:
      return EVENTLOG_ERROR_TYPE;
    case 2:
      return EVENTLOG_WARNING_TYPE;
    default:
      return EVENTLOG_INFORMATION_TYPE;
  }
}

void EventLog::Report(DWORD id, std::initializer_list<std::wstring> strings) {
  // These pointers point into the caller's initializer list, whose strings live until Report
  // returns.
  std::vector<const wchar_t*> pointers;
  std::wstring joined;
  for (const std::wstring& s : strings) {
    pointers.push_back(s.c_str());
    if (!joined.empty()) joined += L" | ";
    joined += s;
  }
  if (m_handle != nullptr) {
    ::ReportEventW(m_handle, TypeOf(id), 0, id, nullptr, static_cast<WORD>(pointers.size()), 0,
                   pointers.empty() ? nullptr : pointers.data(), nullptr);
  }
  // The mirror gets the same ID and strings joined by " | ", whether or not the log handle exists.
  if (m_mirror) m_mirror(id, joined);
}

std::wstring ErrorText(DWORD error) {
  wchar_t* buffer = nullptr;
  // FormatMessageW allocates the buffer itself and writes its address through the pointer cast, so
  // it must be freed with LocalFree.
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = length != 0 && buffer != nullptr ? std::wstring(buffer, length) : std::wstring();
  if (buffer != nullptr) ::LocalFree(buffer);
  // Strips the trailing line break, spaces and full stop, e.g. "Access is denied.\r\n" becomes
  // "Access is denied", so the text can sit inside a sentence.
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' ||
                           text.back() == L'.'))
    text.pop_back();
  // An unknown code still yields text, e.g. "system error 12345".
  if (text.empty()) text = L"system error " + Number(error);
  return text;
}

std::wstring LocalTimeText(std::uint64_t fileTime) {
  // Splits the 64-bit value into FILETIME's low and high DWORDs.
  FILETIME utc{static_cast<DWORD>(fileTime), static_cast<DWORD>(fileTime >> 32)};
  SYSTEMTIME universal{};
  SYSTEMTIME local{};
  // A value out of range for either conversion gives a placeholder, never garbage.
  if (!FileTimeToSystemTime(&utc, &universal) ||
      !SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local))
    return L"(unknown time)";
  // The formatted "YYYY-MM-DD hh:mm:ss" is 19 characters, well inside 32.
  wchar_t text[32];
  std::swprintf(text, 32, L"%04u-%02u-%02u %02u:%02u:%02u", local.wYear, local.wMonth, local.wDay,
                local.wHour, local.wMinute, local.wSecond);
  return text;
}

std::wstring Number(unsigned long long value) { return std::to_wstring(value); }

LSTATUS RegisterEventSource(const wchar_t* source, const std::wstring& messageFile) {
  const std::wstring path = std::wstring(kEventLogKey) + source;
  HKEY key = nullptr;
  LSTATUS status = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0,
                                     KEY_SET_VALUE, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return status;
  const DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
  // The byte count includes the terminating null, as REG_EXPAND_SZ values need.
  status = ::RegSetValueExW(key, L"EventMessageFile", 0, REG_EXPAND_SZ,
                            reinterpret_cast<const BYTE*>(messageFile.c_str()),
                            static_cast<DWORD>((messageFile.size() + 1) * sizeof(wchar_t)));
  // TypesSupported is written only if the message file path was stored; the key is closed on both
  // paths.
  if (status == ERROR_SUCCESS)
    status = ::RegSetValueExW(key, L"TypesSupported", 0, REG_DWORD,
                              reinterpret_cast<const BYTE*>(&types), sizeof types);
  ::RegCloseKey(key);
  return status;
}

LSTATUS UnregisterEventSource(const wchar_t* source) {
  const std::wstring path = std::wstring(kEventLogKey) + source;
  const LSTATUS status = ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, path.c_str());
  // A source that is already gone counts as removed, so removing it twice succeeds.
  return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
}

}  // namespace veltora::win32
