// The administrator's hooks: systemd targets the service starts while a
// state lasts and stops when it ends (veltora-on-battery.target,
// veltora-link-lost.target). Units hook in with WantedBy= and PartOf=.
// Asked of systemd's manager on the system bus without waiting for it, so a
// slow manager never delays the watch; a refusal is logged.
#pragma once

#include <functional>
#include <map>
#include <string>

#include <systemd/sd-bus.h>

namespace veltora {

inline constexpr char kOnBatteryTarget[] = "veltora-on-battery.target";
inline constexpr char kLinkLostTarget[] = "veltora-link-lost.target";

class UnitHooks {
 public:
  using Log = std::function<void(bool failed, const std::string& line)>;
  UnitHooks(sd_event* event, Log log);
  ~UnitHooks();
  UnitHooks(const UnitHooks&) = delete;
  UnitHooks& operator=(const UnitHooks&) = delete;

  // Starts or stops unit when that differs from what was last asked (the
  // first call always asks: a target may be left from before a restart).
  void Set(const std::string& unit, bool active);

 private:
  struct Call {
    UnitHooks* self;
    std::string unit;
    bool start;
  };
  static int OnReply(sd_bus_message* reply, void* userdata, sd_bus_error* error);
  bool Connect();

  sd_event* m_event;
  Log m_log;
  sd_bus* m_bus = nullptr;
  std::map<std::string, bool> m_asked;
};

}  // namespace veltora
