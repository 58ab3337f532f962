// Fuzzes the ups.conf reader. Whatever it reads must write out to a file
// that reads back to the same global settings and sections without a
// problem, and that writes out the same again; the driver's settings taken
// from both must agree.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ups/nut_driver_config.h"
#include "ups/nut_ups_conf.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "ups.conf round trip: %s\n", what);
  std::abort();
}

// Line numbers change when the file is written anew; the rest must not.
std::vector<veltora::UpsConfEntry> WithoutLines(std::vector<veltora::UpsConfEntry> entries) {
  for (auto& entry : entries) entry.line = 0;
  return entries;
}

bool SameSettings(const veltora::UpsConf& a, const veltora::UpsConf& b) {
  if (WithoutLines(a.global) != WithoutLines(b.global)) return false;
  if (a.sections.size() != b.sections.size()) return false;
  for (std::size_t i = 0; i < a.sections.size(); ++i) {
    if (a.sections[i].name != b.sections[i].name) return false;
    if (WithoutLines(a.sections[i].entries) != WithoutLines(b.sections[i].entries)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const veltora::UpsConf first = veltora::ReadUpsConf(text);
  const std::string image = veltora::WriteUpsConf(first);
  const veltora::UpsConf second = veltora::ReadUpsConf(image);
  if (!second.problems.empty()) Fail("the written file has a problem");
  if (!SameSettings(first, second)) Fail("the written file reads differently");
  if (veltora::WriteUpsConf(second) != image) Fail("writing again changes the file");

  for (const veltora::UpsConfSection& section : first.sections) {
    veltora::NutDriverConfig a;
    veltora::NutDriverConfig b;
    const auto errorA = veltora::BuildDriverConfig(first, section.name, {}, a);
    // Problems elsewhere in the original may stop the first; the written
    // file has none, so its verdict is about the section alone.
    const auto errorB = veltora::BuildDriverConfig(second, section.name, {}, b);
    if (!errorA && errorB) Fail("a section that worked fails once written");
    if (!errorA && (a.port != b.port || a.shutdownDelay != b.shutdownDelay ||
                    a.abortOnMains != b.abortOnMains || a.fixedInfo != b.fixedInfo))
      Fail("the driver's settings change once written");
    if (!errorB && b.port.empty()) Fail("accepted without a port");
  }
  return 0;
}
