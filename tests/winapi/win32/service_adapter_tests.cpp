// The service's adapters on the real Windows API (under Wine): the host's
// message loop with its controls and timers, the power-off reporting and
// the remembered power-off's rules.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "app/win32/win32_service_host.h"
#include "tray/eventlog/event_log.h"
#include "ups/win32/power_off_record.h"
#include "ups/win32/reporting_shutdown.h"

namespace veltora::win32 {
namespace {

// A power-off platform whose answers the test scripts.
class ScriptedShutdown : public IShutdownPlatform {
 public:
  // Consumed front to back, one per InitiateSystemShutdown call; at() throws if a test asks more
  // often than it scripted.
  std::vector<bool> answers;  // InitiateSystemShutdown's, in turn
  DWORD error = ERROR_ACCESS_DENIED;
  std::size_t asked = 0;

  bool LookupShutdownPrivilege(Luid&) override { return true; }
  bool EnableShutdownPrivilege(const Luid&) override { return true; }
  bool InitiateSystemShutdown(const Text&, std::uint32_t, bool, bool) override {
    // Sets the thread's last error the way the real call would, so the adapter under test reads
    // ERROR_SUCCESS or the scripted error through GetLastError.
    const bool ok = answers.at(asked++);
    SetLastError(ok ? ERROR_SUCCESS : error);
    return ok;
  }
  bool AbortSystemShutdown() override {
    SetLastError(ERROR_NO_SHUTDOWN_IN_PROGRESS);
    return false;
  }
};

TEST(ReportingShutdown, RefusalsAreReportedOnceAndAgainWhenTheyClear) {
  ScriptedShutdown system;
  // Trace: the first refusal is reported, the next two identical ones are not, the acceptance
  // reports "accepted again" before "scheduled 90", and the last refusal is reported afresh.
  system.answers = {false, false, false, true, false};
  std::vector<std::string> seen;
  ReportingShutdown shutdown(
      system, ShutdownEvents{[&](std::uint64_t, std::uint32_t delay) { seen.push_back("scheduled " + std::to_string(delay)); },
                             [&](DWORD error) { seen.push_back("refused " + std::to_string(error)); },
                             [&] { seen.push_back("accepted again"); },
                             [&](bool ok, DWORD error) {
                               seen.push_back(std::string(ok ? "aborted" : "abort failed ") +
                                              (ok ? "" : std::to_string(error)));
                             }});
  // One request per scripted answer, so every answer is used exactly once.
  for (std::size_t i = 0; i < system.answers.size(); ++i) shutdown.InitiateSystemShutdown(u"m", 90, true, false);
  shutdown.AbortSystemShutdown();
  // 5 is the scripted ERROR_ACCESS_DENIED; 1116 is the ERROR_NO_SHUTDOWN_IN_PROGRESS that the
  // abort sets.
  EXPECT_EQ(seen, (std::vector<std::string>{"refused 5", "accepted again", "scheduled 90", "refused 5",
                                            "abort failed 1116"}));
}

TEST(PowerOffRecord, OnlyAPendingDeadlineOfThisBootCounts) {
  // Ten million ticks to a second in the times StillPending compares; boot and now sit 4000 s
  // apart.
  constexpr std::uint64_t kSecond = 10000000;
  const std::uint64_t boot = 1000 * kSecond;
  const std::uint64_t now = 5000 * kSecond;
  const struct {
    const char* what;
    PowerOffTimes recorded;
    bool pending;
  } cases[] = {
      {"this boot, ahead", {now + 60 * kSecond, boot}, true},
      {"this boot, clocks 5 s apart", {now + 60 * kSecond, boot + 5 * kSecond}, true},
      {"this boot, passed", {now - kSecond, boot}, false},
      {"another boot", {now + 60 * kSecond, boot - 600 * kSecond}, false},
      {"nothing sensible", {0, 0}, false},
  };
  // The "what" text is streamed into a failure message, naming the case that failed.
  for (const auto& c : cases) EXPECT_EQ(StillPending(c.recorded, now, boot), c.pending) << c.what;
}

TEST(PowerOffRecord, WritesReadsAndRemovesInItsKey) {
  const wchar_t* key = L"Software\\Orlan\\VeltoraTest\\Parameters";
  PowerOffRecord record(HKEY_CURRENT_USER, key);
  // Starts from a missing value, so the first Read must fail even after an earlier run of the test
  // was interrupted.
  record.Remove();
  PowerOffTimes times;
  EXPECT_FALSE(record.Read(times));
  ASSERT_EQ(record.Write(PowerOffTimes{123456789012345ull, 987654321ull}), ERROR_SUCCESS);
  ASSERT_TRUE(record.Read(times));
  EXPECT_EQ(times.deadline, 123456789012345ull);
  EXPECT_EQ(times.boot, 987654321ull);
  record.Remove();
  EXPECT_FALSE(record.Read(times));
  // Removes the test's parent key too, leaving nothing behind in the user's hive.
  RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Orlan\\VeltoraTest");
}

TEST(EventLog, TheTypeFollowsTheSeverityOfTheId) {
  // The top two bits of the ID choose the type: 0x4… gives 1 (information), 0x8… gives 2
  // (warning), 0xC… gives 3 (error).
  EXPECT_EQ(EventLog::TypeOf(0x40000064), EVENTLOG_INFORMATION_TYPE);
  EXPECT_EQ(EventLog::TypeOf(0x80000078), EVENTLOG_WARNING_TYPE);
  EXPECT_EQ(EventLog::TypeOf(0xC0000082), EVENTLOG_ERROR_TYPE);
}

TEST(Win32ServiceHost, ControlsFromAnotherThreadAndServiceTimersReachTheLoop) {
  WindowContext context(GetModuleHandleW(nullptr));
  std::vector<DWORD> controls;
  std::vector<UINT_PTR> timers;
  // Filled in only after the host exists; the hooks use it only once messages arrive, which is
  // after that.
  Win32ServiceHost* hostPointer = nullptr;
  ServiceHostHooks hooks;
  hooks.control = [&](DWORD control) {
    controls.push_back(control);
    // Ends the loop below with a result the test can check.
    if (control == SERVICE_CONTROL_STOP) hostPointer->EndModal(7);
  };
  hooks.timer = [&](UINT_PTR id) {
    timers.push_back(id);
    // Kills the timer on its first tick, so the timer list holds exactly one entry.
    KillTimer(hostPointer->Window(), id);
    // From the service's own thread of control: as the control handler does.
    std::thread([&] {
      // Posted from another thread and joined at once; the loop must then deliver both controls in
      // the order they were posted.
      hostPointer->PostControl(SERVICE_CONTROL_PARAMCHANGE);
      hostPointer->PostControl(SERVICE_CONTROL_STOP);
    }).join();
  };
  Win32ServiceHost host(context, hooks);
  hostPointer = &host;
  ASSERT_TRUE(host.Create());
  // Create makes the host's window the context's window.
  EXPECT_EQ(context.Window(), host.Window());
  ::SetTimer(host.Window(), Win32ServiceHost::kServiceTimerBase + 1, 10, nullptr);
  // The loop runs as the dialog's modal run would; the dialog itself is not
  // needed to show the routing, so the loop is entered without one.
  MSG msg{};
  while (!context.EndRequested() && GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  // 7 can only come from the STOP control reaching the hook, so this proves cross-thread routing.
  EXPECT_EQ(context.EndResult(), 7);
  EXPECT_EQ(timers, (std::vector<UINT_PTR>{Win32ServiceHost::kServiceTimerBase + 1}));
  EXPECT_EQ(controls, (std::vector<DWORD>{SERVICE_CONTROL_PARAMCHANGE, SERVICE_CONTROL_STOP}));
}

}  // namespace
}  // namespace veltora::win32
