// The journal's MESSAGE_ID of each kind of veltorad's lines, so that
// `journalctl MESSAGE_ID=...` lists every power failure, and `journalctl -x`
// explains each from the catalog (packaging/veltorad/veltorad.catalog).
#pragma once

#include <string>

namespace veltora {

inline constexpr char kIdOnBattery[] = "4f53747bec4b4d14bbb5c7d6f8444197";
inline constexpr char kIdMainsBack[] = "c926ff6d66924f1ea2a3614af9ed009c";
inline constexpr char kIdLinkLost[] = "7dfa7388653d4c589a9f0287d6ccb8ea";
inline constexpr char kIdLinkUp[] = "892eb48bea8a4fa3b7c6ea3728ba6867";
inline constexpr char kIdPortNotOpen[] = "8d37906cd1e84660a33e64a5a7cf173c";
inline constexpr char kIdDryRun[] = "6debc71845fe4f87b8d27df1808681cc";
inline constexpr char kIdNoPort[] = "359c2f964e754d39ab92953e395deaa1";

// The id of a line by how it begins; nullptr for a line of no listed kind.
inline const char* MessageIdFor(const std::string& line) {
  const auto starts = [&line](const char* prefix) { return line.rfind(prefix, 0) == 0; };
  if (starts("on battery") || starts("buffer mode") || starts("link back: buffer mode")) return kIdOnBattery;
  if (starts("mains back") || starts("on mains")) return kIdMainsBack;
  if (starts("link lost") || starts("no telegram from the UPS")) return kIdLinkLost;
  if (starts("link established") || starts("link back")) return kIdLinkUp;
  if (starts("no serial port open") || (starts("port ") && line.find(" not opened") != std::string::npos))
    return kIdPortNotOpen;
  if (starts("DRY RUN")) return kIdDryRun;
  if (starts("no port chosen yet")) return kIdNoPort;
  return nullptr;
}

}  // namespace veltora
