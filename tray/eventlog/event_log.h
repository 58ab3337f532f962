// Events into the Windows Event Log under a registered source: the message
// table's IDs (veltora_events.mc) with their insertion strings, and the
// source's registration that lets Event Viewer find the table.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

#include "base/win32/win32_api.h"

namespace veltora::win32 {

// Where a program's events are registered: the Application log.
inline constexpr wchar_t kEventLogKey[] = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";

class EventLog {
 public:
  // Each event also goes to the mirror (id, strings joined by " | "), e.g.
  // stderr of a program run from a console.
  using Mirror = std::function<void(DWORD id, const std::wstring& strings)>;

  explicit EventLog(const wchar_t* source, Mirror mirror = {});
  ~EventLog();
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;

  // The event type (error, warning, information) follows the ID's severity.
  void Report(DWORD id, std::initializer_list<std::wstring> strings = {});

  static WORD TypeOf(DWORD id);

 private:
  HANDLE m_handle = nullptr;
  Mirror m_mirror;
};

// The system's text for an error code, without the trailing line break.
std::wstring ErrorText(DWORD error);
// The wall-clock time of a FILETIME value as local time, e.g.
// "2026-12-17 16:45:00".
std::wstring LocalTimeText(std::uint64_t fileTime);
// Wide text of a number.
std::wstring Number(unsigned long long value);

// Registers source under the Application log with this program file as its
// message table; removes it again. ERROR_SUCCESS or the registry's error.
LSTATUS RegisterEventSource(const wchar_t* source, const std::wstring& messageFile);
LSTATUS UnregisterEventSource(const wchar_t* source);

}  // namespace veltora::win32
