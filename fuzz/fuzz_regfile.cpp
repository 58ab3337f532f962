// Fuzzes the settings-file parser on arbitrary bytes. Whatever parses must
// write back to an image that parses again, every value must read the same
// from the original and from the rewritten file, and saving again must not
// change the file any more. (One rewrite may still settle the layout: a file
// that ends inside a continued hex list gains its closing blank line once.)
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
  veltora::RegFileContents second;
  if (!veltora::ParseRegFile(image, second)) Fail("the written image does not parse");
  const std::string again = veltora::SerializeRegFile(second);
  veltora::RegFileContents third;
  if (!veltora::ParseRegFile(again, third)) Fail("the image written twice does not parse");
  if (veltora::SerializeRegFile(third) != again) Fail("the file keeps changing with every save");

  for (const char16_t* name : kNames) {
    veltora::RegValueData a;
    veltora::RegValueData b;
    const bool inFirst = veltora::FindValue(first, kKey, name, a);
    const bool inSecond = veltora::FindValue(second, kKey, name, b);
    if (inFirst != inSecond) Fail("a value appears or vanishes when written");
    if (inFirst && !(a == b)) Fail("a value changes when written");
  }
  return 0;
}
