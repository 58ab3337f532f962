// What a NUT driver knows and tells upsd over its socket: the variables
// (ups.status first among them) and whether the data is fresh. Every change
// goes out the moment it is made; upsd's own requests are answered from the
// same table.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace veltora {

// What ups.status says about the power.
struct NutPowerStatus {
  bool onBattery = false;
  bool lowBattery = false;
  friend bool operator==(const NutPowerStatus&, const NutPowerStatus&) = default;
};

// "OL", "OB" or "OB LB" (LB alone while on mains is "OL LB").
std::string FormatUpsStatus(const NutPowerStatus& status);

// Status codes a driver sends back for a tracked INSTCMD or SET that it
// does not support ("invalid command", "not writeable").
inline constexpr int kNutInstcmdInvalid = 2;
inline constexpr int kNutSetInvalid = 2;

class NutDriverState {
 public:
  // Receives each line (with its newline) that every connected server must
  // see now.
  using Broadcast = std::function<void(const std::string& line)>;

  // The data counts as stale until the first telegram says otherwise.
  NutDriverState() = default;

  void SetBroadcast(Broadcast broadcast) { m_broadcast = std::move(broadcast); }

  // Sets a variable; sends SETINFO only when the value changed.
  void SetInfo(const std::string& name, const std::string& value);
  std::optional<std::string> Info(const std::string& name) const;

  void SetPower(const NutPowerStatus& status);
  const NutPowerStatus& Power() const { return m_power; }

  // DATASTALE or DATAOK, sent when the state changes.
  void SetStale(bool stale);
  bool Stale() const { return m_stale; }

  // Answers one request line of a server: the lines (each with its newline)
  // for that connection alone. Unknown or malformed requests get none.
  std::vector<std::string> Answer(const std::vector<std::string>& words,
                                  const std::string& pid) const;

 private:
  void Send(const std::string& line) const;

  std::map<std::string, std::string> m_info;  // sorted, as NUT dumps them
  NutPowerStatus m_power;
  bool m_stale = true;
  Broadcast m_broadcast;
};

}  // namespace veltora
