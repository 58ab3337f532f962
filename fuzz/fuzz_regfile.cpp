// Fuzzes the settings-file parser on arbitrary bytes. Whatever parses must
// write back to an image that parses again, every value must read from each
// written image as from the original bytes, and a second save must leave the
// written file as it is.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "settings/linux/reg_file_registry.h"

namespace {

constexpr char16_t kKey[] = u"HKEY_LOCAL_MACHINE\\Software\\Orlan\\Veltora";
constexpr const char16_t* kNames[] = {u"ComPort", u"Shutdown Time", u"Shutdown Stop", u""};

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "settings file round trip: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  veltora::RegFileContents first;
  if (!veltora::ParseRegFile(bytes, first)) return 0;

  const std::string image = veltora::SerializeRegFile(first);
  veltora::RegFileContents written;
  if (!veltora::ParseRegFile(image, written)) Fail("the written file does not parse");
  const std::string again = veltora::SerializeRegFile(written);
  veltora::RegFileContents rewritten;
  if (!veltora::ParseRegFile(again, rewritten)) Fail("the file written again does not parse");
  if (again != image) Fail("the file changes with every save");
  for (const char16_t* name : kNames) {
    for (const veltora::RegFileContents* saved : {&written, &rewritten}) {
      veltora::RegValueData a;
      veltora::RegValueData b;
      const bool before = veltora::FindValue(first, kKey, name, a);
      const bool after = veltora::FindValue(*saved, kKey, name, b);
      if (before != after) Fail("a value appears or vanishes when written");
      if (before && !(a == b)) Fail("a value changes when written");
    }
  }
  return 0;
}
