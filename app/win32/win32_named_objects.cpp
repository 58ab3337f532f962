/*
 * Backs the single-instance guard with named mappings in the paging file: Exists tests for a name
 * by opening it, and Create makes a 4-byte mapping and writes the main window's handle into it.
 */
#include "app/win32/win32_named_objects.h"

#include <cstring>

namespace veltora::win32 {

namespace {
// One per process, closed by the process's end.
HANDLE g_mapping = nullptr;
}  // namespace

bool Win32NamedObjects::Exists(const Text& name) {
  HANDLE mapping = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, W(name));
  if (mapping == nullptr) return false;
  CloseHandle(mapping);
  return true;
}

bool Win32NamedObjects::Create(const Text& name, std::uint32_t mainWindowHandle) {
  HANDLE mapping =
      CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4, W(name));
  if (mapping == nullptr) return false;
  g_mapping = mapping;
  void* view = MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 4);
  if (view != nullptr) {
    // The handle's four bytes fill the whole mapping, whose size was given as 4.
    std::memcpy(view, &mainWindowHandle, sizeof mainWindowHandle);
    UnmapViewOfFile(view);
  }
  return true;
}

}  // namespace veltora::win32
