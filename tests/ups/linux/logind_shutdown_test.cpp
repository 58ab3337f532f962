// LogindShutdown against a mocked systemd-logind and notification service on
// private buses (run_with_private_bus.sh starts them).
#include "ups/linux/desktop_notification.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace veltora {
namespace {

constexpr std::uint64_t kUsecPerSecond = 1000000;

// One of the mocks, reached over its bus through its mock interface.
class Mock {
 public:
  Mock(QDBusConnection bus, QString service, QString path)
      : m_bus(std::move(bus)), m_service(std::move(service)), m_path(std::move(path)) {}

  // Every call the mock received, in order: {method, signature, args, result}.
  QJsonArray Record() const {
    // The call blocks for up to 10 s. A reply that is not a ReplyMessage fails the test, but
    // parsing still goes ahead: an empty or invalid argument gives a null document, whose array()
    // is empty.
    const QDBusMessage reply = Call(QStringLiteral("GetRecordJson"), {});
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    return QJsonDocument::fromJson(reply.arguments().value(0).toString().toUtf8()).array();
  }
  // Filters the full record by method name and keeps the mock's order, so Calls("Notify")[1] is
  // the second Notify even when other calls came in between.
  QJsonArray Calls(const QString& method) const {
    QJsonArray calls;
    for (const QJsonValue& call : Record()) {
      if (call[QStringLiteral("method")] == method) calls.append(call);
    }
    return calls;
  }
  // Empties the record. Tests call this before each case so that counts start from zero; the
  // notification mock's numbering starts again too, as one test below relies on.
  void Clear() const { Call(QStringLiteral("ClearRecord"), {}); }
  // From now on, the mock answers calls of this method with the given D-Bus error name and text.
  // The tests pass an empty name and text to let the method succeed again.
  void FailWith(const QString& method, const QString& error, const QString& text) const {
    Call(QStringLiteral("FailWith"), {method, error, text});
  }
  // A call to the mocked service itself, as another program would make it.
  QDBusMessage CallService(const QString& interface, const QString& method,
                           const QVariantList& args) const {
    // Uses the caller's interface rather than the mock one, so the service handles it as an
    // ordinary client's call, such as an administrator scheduling a power-off.
    QDBusMessage call = QDBusMessage::createMethodCall(m_service, m_path, interface, method);
    call.setArguments(args);
    return m_bus.call(call, QDBus::Block, 10000);
  }

 private:
  // Every mock-control request goes to the same service and path on the mock interface, with the
  // same 10 s blocking bound as CallService.
  QDBusMessage Call(const QString& method, const QVariantList& args) const {
    QDBusMessage call = QDBusMessage::createMethodCall(
        m_service, m_path, QStringLiteral("org.freedesktop.DBus.Mock"), method);
    call.setArguments(args);
    return m_bus.call(call, QDBus::Block, 10000);
  }

  QDBusConnection m_bus;
  QString m_service;
  QString m_path;
};

// Reads the wall clock, not a monotonic one, because ScheduleShutdown takes an absolute realtime
// timestamp in microseconds. For example, tv_sec 2 and tv_nsec 500000000 give 2000000 + 500000 =
// 2500000 µs.
std::uint64_t NowUsec() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * kUsecPerSecond +
         static_cast<std::uint64_t>(now.tv_nsec) / 1000;
}

// Runs the event loop until done() holds; false after a generous 20 s.
bool WaitFor(const std::function<bool()>& done) {
  QElapsedTimer timer;
  timer.start();
  // Each pass handles pending events for up to 20 ms and then sleeps 5 ms. This delivers
  // asynchronous D-Bus replies, such as Notify answers, to the code under test between checks of
  // done().
  while (!done()) {
    if (timer.elapsed() > 20000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return true;
}

// Builds the QString from the explicit length of the UTF-16 data, so non-ASCII text such as the en
// dash and umlauts in the cases below compares exactly with what the mock recorded.
QString Q(const Text& text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// Every test in this fixture shares the two mocks, and SetUp empties both records. The log member
// collects each line the code under test reports, so tests can assert exact counts and texts.
class LogindShutdownTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logind.Clear();
    notifications.Clear();
  }

  // dryRun is passed straight through. The session connection defaults to the session bus where
  // the notification mock lives; tests pass other connections to simulate a missing notification
  // service.
  std::unique_ptr<NotifyingLogindShutdown> Make(
      bool dryRun, QDBusConnection session = QDBusConnection::sessionBus()) {
    return std::make_unique<NotifyingLogindShutdown>(
        dryRun, std::move(session), [this](const std::string& line) { log.push_back(line); });
  }

  // logind is reached over the system bus, which main only allows to run when the private-bus
  // environment variable is set.
  Mock logind{QDBusConnection::systemBus(), QStringLiteral("org.freedesktop.login1"),
              QStringLiteral("/org/freedesktop/login1")};
  Mock notifications{QDBusConnection::sessionBus(),
                     QStringLiteral("org.freedesktop.Notifications"),
                     QStringLiteral("/org/freedesktop/Notifications")};
  std::vector<std::string> log;
};

// Expects both privilege steps to succeed without any D-Bus traffic: the looked-up LUID equals
// kShutdownLuid, and the logind record stays empty.
TEST_F(LogindShutdownTest, PrivilegeStepsSucceedWithoutAToken) {
  auto shutdown = Make(false);
  Luid luid;
  EXPECT_TRUE(shutdown->LookupShutdownPrivilege(luid));
  EXPECT_EQ(luid.lowPart, LogindShutdown::kShutdownLuid.lowPart);
  EXPECT_TRUE(shutdown->EnableShutdownPrivilege(luid));
  EXPECT_TRUE(logind.Record().isEmpty());
}

TEST_F(LogindShutdownTest, SetsTheWallMessageThenSchedulesAtNowPlusTheDelay) {
  struct Case {
    const char* name;
    bool dryRun;
    std::uint32_t delay;
    Text message;
    const char* type;
  };
  // The cases cover a real schedule, a dry run (which expects the type "dry-poweroff" instead of
  // "poweroff"), a zero delay and a one-day delay of 86400 s.
  const Case cases[] = {
      {"power-off after the delay", false, 30, u"USV hat auf Akku-Betrieb umgeschaltet", "poweroff"},
      {"dry run", true, 30, u"UPS switched into buffer mode", "dry-poweroff"},
      {"no delay means now", false, 0, u"Stromausfall \u2013 R\u00fcckkehr ungewi\u00df", "poweroff"},
      {"a day", false, 86400, u"x", "poweroff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    logind.Clear();
    auto shutdown = Make(c.dryRun);

    // before and after bracket the call, so the scheduled time can be checked without knowing
    // exactly when the code read the clock.
    const std::uint64_t before = NowUsec();
    EXPECT_TRUE(shutdown->InitiateSystemShutdown(c.message, c.delay, true, false));
    const std::uint64_t after = NowUsec();

    const QJsonArray calls = logind.Record();
    // Exactly two calls are expected, with the wall message first and the schedule it accompanies
    // second.
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[0][QStringLiteral("method")], QStringLiteral("SetWallMessage"));
    EXPECT_EQ(calls[0][QStringLiteral("signature")], QStringLiteral("sb"));
    EXPECT_EQ(calls[0][QStringLiteral("args")], QJsonArray({Q(c.message), true}));

    EXPECT_EQ(calls[1][QStringLiteral("method")], QStringLiteral("ScheduleShutdown"));
    EXPECT_EQ(calls[1][QStringLiteral("signature")], QStringLiteral("st"));
    const QJsonArray args = calls[1][QStringLiteral("args")].toArray();
    EXPECT_EQ(args[0].toString().toStdString(), c.type);
    // Microseconds since the epoch stay below 2^53, so the JSON double is exact.
    const auto when = static_cast<std::uint64_t>(args[1].toDouble());
    const std::uint64_t delay = std::uint64_t{c.delay} * kUsecPerSecond;
    // Allows one second of slack on either side. For a 30 s delay read at time T, the recorded
    // time must be at least T + 30000000 − 1000000 µs and at most after + 30000000 + 1000000 µs.
    EXPECT_GE(when + kUsecPerSecond, before + delay);
    EXPECT_LE(when, after + delay + kUsecPerSecond);
    // A successful request logs nothing.
    EXPECT_TRUE(log.empty());
  }
}

TEST_F(LogindShutdownTest, AbortCancelsTheScheduleAndReportsWhenNoneWasPending) {
  auto shutdown = Make(false);
  ASSERT_TRUE(shutdown->InitiateSystemShutdown(u"m", 30, true, false));
  EXPECT_TRUE(shutdown->AbortSystemShutdown());

  // CancelScheduledShutdown takes no arguments, hence the empty signature.
  const QJsonArray cancels = logind.Calls(QStringLiteral("CancelScheduledShutdown"));
  ASSERT_EQ(cancels.size(), 1);
  EXPECT_EQ(cancels[0][QStringLiteral("signature")], QStringLiteral(""));
  EXPECT_TRUE(log.empty());

  // Nothing left to cancel: logind answers false.
  EXPECT_FALSE(shutdown->AbortSystemShutdown());
  // The failed abort produces exactly one log line, with a fixed text.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "veltora: shutdown abort failed: no shutdown was scheduled");
}

TEST_F(LogindShutdownTest, DBusErrorsAreLoggedOnceAndOnlyAFailedScheduleFailsTheRequest) {
  struct Case {
    const char* failing;
    bool abort;  // the failing call is the abort after a successful request
    bool expected;
    const char* line;
  };
  // Only a refused ScheduleShutdown makes the request return false. A refused SetWallMessage is
  // logged but the request still succeeds, and a refused cancel makes the abort return false.
  const Case cases[] = {
      {"ScheduleShutdown", false, false,
       "veltora: shutdown request failed: org.freedesktop.DBus.Error.AccessDenied: no"},
      {"SetWallMessage", false, true,
       "veltora: wall message not set: org.freedesktop.DBus.Error.AccessDenied: no"},
      {"CancelScheduledShutdown", true, false,
       "veltora: shutdown abort failed: org.freedesktop.DBus.Error.AccessDenied: no"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    logind.Clear();
    notifications.Clear();
    log.clear();
    // The failure is set before Make, so the very first request already meets it.
    logind.FailWith(QString::fromLatin1(c.failing),
                    QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"), QStringLiteral("no"));
    auto shutdown = Make(false);

    const bool requested = shutdown->InitiateSystemShutdown(u"m", 30, true, false);
    // Sent back to back, both calls arrive in order whichever is refused.
    const QJsonArray calls = logind.Record();
    ASSERT_GE(calls.size(), 2);
    EXPECT_EQ(calls[0][QStringLiteral("method")], QStringLiteral("SetWallMessage"));
    EXPECT_EQ(calls[1][QStringLiteral("method")], QStringLiteral("ScheduleShutdown"));
    if (c.abort) {
      ASSERT_TRUE(requested);
      // The notification id arrives asynchronously, so the abort waits until the Notify reply has
      // been handled; otherwise the check that the id survives would prove nothing.
      ASSERT_TRUE(WaitFor([&] { return shutdown->NotificationId() != 0; }));
      EXPECT_EQ(shutdown->AbortSystemShutdown(), c.expected);
      // The schedule may still stand, so its notification stays.
      EXPECT_NE(shutdown->NotificationId(), 0u);
    } else {
      EXPECT_EQ(requested, c.expected);
    }
    // Each case gives exactly one line: a fixed prefix, then the D-Bus error name and text joined
    // by ": ".
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], c.line);
  }
}

TEST_F(LogindShutdownTest, BothCallsRefusedAreBothLoggedAndFailTheRequest) {
  for (const char* method : {"SetWallMessage", "ScheduleShutdown"}) {
    // Each refusal's text is the method's own name, so the two log lines can be told apart. The
    // wall-message line comes first, matching the order in which the calls were sent.
    logind.FailWith(QString::fromLatin1(method), QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"),
                    QString::fromLatin1(method));
  }
  auto shutdown = Make(false);
  EXPECT_FALSE(shutdown->InitiateSystemShutdown(u"m", 30, true, false));
  EXPECT_EQ(log, (std::vector<std::string>{
                     "veltora: wall message not set: org.freedesktop.DBus.Error.AccessDenied: "
                     "SetWallMessage",
                     "veltora: shutdown request failed: org.freedesktop.DBus.Error.AccessDenied: "
                     "ScheduleShutdown"}));
}

// The machine runs on battery unprotected: the desktop hears of it once,
// though the request is made again with each telegram, and the power-off's
// own notification takes its place when logind accepts.
TEST_F(LogindShutdownTest, RefusedRequestIsShownOnceAndReplacedWhenAccepted) {
  // This failure stays in force for all three requests below.
  logind.FailWith(QStringLiteral("ScheduleShutdown"),
                  QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"),
                  QStringLiteral("Operation denied due to active block inhibitor"));
  auto shutdown = Make(false);
  // Three refusals in a row must still produce only one Notify, as the size check after the wait
  // shows.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(shutdown->InitiateSystemShutdown(u"m", 30, true, false));
  ASSERT_TRUE(WaitFor([&] { return shutdown->NotificationId() != 0; }));
  QJsonArray notifies = notifications.Calls(QStringLiteral("Notify"));
  ASSERT_EQ(notifies.size(), 1);
  QJsonArray args = notifies[0][QStringLiteral("args")].toArray();
  // In the Notify arguments, index 3 is the summary (the request message) and index 4 is the body.
  // The body here gives the error text twice, each followed by the short error name in
  // parentheses.
  EXPECT_EQ(args[3], QStringLiteral("m"));
  EXPECT_EQ(args[4], QStringLiteral(
                         "Herunterfahren verweigert: Operation denied due to active block "
                         "inhibitor (AccessDenied)\nPower-off refused: Operation denied due to "
                         "active block inhibitor (AccessDenied)"));
  // The urgency hint is sent as a D-Bus byte; 2 is the notification specification's critical
  // level.
  EXPECT_EQ(args[6], QJsonObject({{QStringLiteral("urgency"), QJsonObject({{QStringLiteral("byte"), 2}})}}));
  const int refusal = static_cast<int>(shutdown->NotificationId());

  // An empty error name and text lift the failure, so the next request is accepted.
  logind.FailWith(QStringLiteral("ScheduleShutdown"), QString(), QString());
  EXPECT_TRUE(shutdown->InitiateSystemShutdown(u"m", 30, true, false));
  ASSERT_TRUE(WaitFor([&] { return notifications.Calls(QStringLiteral("Notify")).size() == 2; }));
  args = notifications.Calls(QStringLiteral("Notify"))[1][QStringLiteral("args")].toArray();
  // replaces_id carries the refusal's id, so the desktop updates that notification instead of
  // stacking a second one.
  EXPECT_EQ(args[1], refusal);  // in the refusal's place
  EXPECT_TRUE(args[4].toString().startsWith(QStringLiteral("Herunterfahren um "))) << args[4].toString().toStdString();

  // A new refusal after that success is news again.
  EXPECT_TRUE(shutdown->AbortSystemShutdown());
  // After a success and an abort, a new refusal counts as news and must produce a third Notify.
  logind.FailWith(QStringLiteral("ScheduleShutdown"),
                  QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"), QStringLiteral("no"));
  EXPECT_FALSE(shutdown->InitiateSystemShutdown(u"m", 30, true, false));
  ASSERT_TRUE(WaitFor([&] { return notifications.Calls(QStringLiteral("Notify")).size() == 3; }));
}

TEST_F(LogindShutdownTest, NotificationShowsTheMessageAndTimeAndClosesOnAbort) {
  auto shutdown = Make(false);
  const Text message = u"USV hat auf Akku-Betrieb umgeschaltet";
  ASSERT_TRUE(shutdown->InitiateSystemShutdown(message, 45, true, false));
  ASSERT_TRUE(WaitFor([&] { return shutdown->NotificationId() != 0; }));

  const QJsonArray notifies = notifications.Calls(QStringLiteral("Notify"));
  ASSERT_EQ(notifies.size(), 1);
  // The signature follows the notification specification's Notify: app name, replaces id, icon,
  // summary, body, actions, hints and expire timeout.
  EXPECT_EQ(notifies[0][QStringLiteral("signature")], QStringLiteral("susssasa{sv}i"));
  // The id the code keeps is the one the notification service returned.
  EXPECT_EQ(notifies[0][QStringLiteral("result")].toInt(), static_cast<int>(shutdown->NotificationId()));
  const QJsonArray args = notifies[0][QStringLiteral("args")].toArray();
  ASSERT_EQ(args.size(), 8);
  EXPECT_EQ(args[0], QStringLiteral("Veltora"));
  EXPECT_EQ(args[1], 0);  // a new notification, nothing to replace
  EXPECT_EQ(args[3], Q(message));
  // The scheduled time is read back from logind's record, so the body is checked against the time
  // actually scheduled. Microseconds divided by 1000 give the milliseconds QDateTime expects, for
  // example 5000000 µs becomes 5000 ms.
  const auto when = static_cast<qint64>(
      logind.Calls(QStringLiteral("ScheduleShutdown"))[0][QStringLiteral("args")][1].toDouble());
  const QString at =
      QDateTime::fromMSecsSinceEpoch(when / 1000).toString(QStringLiteral("HH:mm:ss"));
  const QString body = args[4].toString();
  EXPECT_TRUE(body.contains(at)) << body.toStdString() << " lacks " << at.toStdString();
  // The clock time only: a relative time would be stale a second later.
  EXPECT_FALSE(body.contains(QStringLiteral("45 s"))) << body.toStdString();
  // No actions are offered.
  EXPECT_EQ(args[5], QJsonArray());
  EXPECT_EQ(args[6], QJsonObject({{QStringLiteral("urgency"), QJsonObject({{QStringLiteral("byte"), 2}})}}));
  EXPECT_EQ(args[7], 0);  // stays until closed

  const int id = static_cast<int>(shutdown->NotificationId());
  EXPECT_TRUE(shutdown->AbortSystemShutdown());
  // The kept id is cleared as soon as the abort returns, while the close reaches the service
  // asynchronously, hence the wait below.
  EXPECT_EQ(shutdown->NotificationId(), 0u);
  ASSERT_TRUE(WaitFor([&] { return !notifications.Calls(QStringLiteral("CloseNotification")).isEmpty(); }));
  const QJsonArray closes = notifications.Calls(QStringLiteral("CloseNotification"));
  ASSERT_EQ(closes.size(), 1);
  // The close targets exactly the id that was shown.
  EXPECT_EQ(closes[0][QStringLiteral("args")], QJsonArray({id}));
  EXPECT_TRUE(log.empty());
}

TEST_F(LogindShutdownTest, NotificationOutdatedBeforeItsIdArrivedIsClosedOnArrival) {
  // The event loop does not run between the calls, so the first Notify's
  // answer is still unhandled when it is aborted or superseded.
  struct Case {
    const char* name;
    bool abortBetween;
    std::uint32_t expectedOnScreen;  // id left on screen at the end
  };
  // When aborted, the late id is closed and nothing remains. When requested again, the first
  // notification is closed on arrival and the second one remains, which gets id 2 under the fresh
  // numbering.
  const Case cases[] = {{"aborted", true, 0}, {"requested again", false, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh mock numbering: each case starts with notification 1.
    notifications.Clear();
    auto shutdown = Make(false);
    ASSERT_TRUE(shutdown->InitiateSystemShutdown(u"m", 30, true, false));
    if (c.abortBetween) {
      ASSERT_TRUE(shutdown->AbortSystemShutdown());
    } else {
      ASSERT_TRUE(shutdown->InitiateSystemShutdown(u"m", 30, true, false));
    }
    ASSERT_TRUE(WaitFor([&] { return !notifications.Calls(QStringLiteral("CloseNotification")).isEmpty(); }));
    const QJsonArray notifies = notifications.Calls(QStringLiteral("Notify"));
    const QJsonArray closes = notifications.Calls(QStringLiteral("CloseNotification"));
    ASSERT_EQ(closes.size(), 1);
    // The closed id is the first Notify's result: the notification that became outdated before its
    // id was known.
    EXPECT_EQ(closes[0][QStringLiteral("args")][0], notifies[0][QStringLiteral("result")]);
    if (c.expectedOnScreen != 0) {
      ASSERT_TRUE(WaitFor([&] { return shutdown->NotificationId() != 0; }));
      // The remaining id must be the last Notify's result. expectedOnScreen is used here only to
      // switch between the zero and non-zero branches.
      EXPECT_EQ(QJsonValue(static_cast<int>(shutdown->NotificationId())),
                notifies.last()[QStringLiteral("result")]);
    } else {
      EXPECT_EQ(shutdown->NotificationId(), 0u);
    }
  }
}

TEST_F(LogindShutdownTest, WithoutANotificationServiceShutdownStillWorksAndSaysSoOnce) {
  struct Case {
    const char* name;
    QDBusConnection session;
  };
  // The two cases are a second connection to the system bus, which has no notification service,
  // and a named connection that was never opened and so is not connected at all.
  const Case cases[] = {
      // The "system" bus has logind but no notification service.
      {"service missing",
       QDBusConnection::connectToBus(qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS"),
                                     QStringLiteral("veltora-test-no-notifications"))},
      {"no session bus", QDBusConnection(QStringLiteral("veltora-test-never-connected"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    auto shutdown = Make(false, c.session);
    // Two full rounds send Notify twice, yet only one log line may appear.
    for (int round = 0; round < 2; ++round) {
      EXPECT_TRUE(shutdown->InitiateSystemShutdown(u"m", 30, true, false));
      EXPECT_TRUE(shutdown->AbortSystemShutdown());
    }
    ASSERT_TRUE(WaitFor([&] { return !log.empty(); }));
    // Once the bus has answered a later call, the answers to both Notify
    // calls have arrived; handling them must not add a line.
    if (c.session.isConnected()) {
      c.session.call(QDBusMessage::createMethodCall(
                         QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                         QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")),
                     QDBus::Block, 10000);
    }
    // Processing events after the round trip hands any queued replies to their handlers, so an
    // extra log line would appear before the count is checked.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    ASSERT_EQ(log.size(), 1u);
    // rfind with position 0 returning 0 means the line starts with the prefix. The rest of the
    // line carries the bus error and is not pinned.
    EXPECT_EQ(log[0].rfind("veltora: desktop notification not shown: ", 0), 0u) << log[0];
  }
}

// logind holds one schedule: an administrator's "shutdown +N" must never be
// called off by mains returning.
class ForeignScheduleTest : public LogindShutdownTest {
 protected:
  // Schedules through logind's own Manager interface, as another program would. ForgetCalls then
  // keeps this call out of the record, so later checks see only what the code under test sends.
  void ScheduleAsAdministrator(std::uint64_t usec) {
    const QDBusMessage reply = logind.CallService(
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("ScheduleShutdown"),
        {QStringLiteral("poweroff"), QVariant::fromValue(static_cast<qulonglong>(usec))});
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    logind.CallService(QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("ForgetCalls"), {});
  }
  // Reads logind's current schedule through a fresh LogindManager. A returned value would be an
  // error text, so the test expects none.
  ScheduledShutdown Pending() {
    ScheduledShutdown scheduled;
    LogindManager manager;
    EXPECT_FALSE(manager.GetScheduledShutdown(scheduled).has_value());
    return scheduled;
  }
  // Builds a LogindShutdown without desktop notifications. Its events record each foreign schedule
  // that was kept (its time) in kept, and each foreign schedule that was left (its time, plus
  // whether it was restored) in left.
  std::unique_ptr<LogindShutdown> MakePlain() {
    LogindShutdown::Events events;
    events.foreignKept = [this](const ScheduledShutdown& s) { kept.push_back(s.usec); };
    events.foreignLeft = [this](const ScheduledShutdown& s, bool restored) {
      left.push_back({s.usec, restored});
    };
    return std::make_unique<LogindShutdown>(
        false, [this](const std::string& line) { log.push_back(line); }, events);
  }
  std::vector<std::uint64_t> kept;
  std::vector<std::pair<std::uint64_t, bool>> left;
};

// The foreign power-off comes in 10 s and our request in 300 s. The earlier foreign one must be
// kept and reported through foreignKept, nothing may be sent to logind, and the abort must not
// cancel it.
TEST_F(ForeignScheduleTest, AnEarlierForeignPowerOffStandsInAndIsNeverCancelled) {
  const std::uint64_t foreign = NowUsec() + 10 * kUsecPerSecond;
  ScheduleAsAdministrator(foreign);
  auto shutdown = MakePlain();
  EXPECT_TRUE(shutdown->InitiateSystemShutdown(u"m", 300, true, false));
  EXPECT_TRUE(logind.Record().isEmpty()) << "nothing asked of logind: " << log.size();
  EXPECT_EQ(kept, std::vector<std::uint64_t>{foreign});
  EXPECT_TRUE(shutdown->AbortSystemShutdown());
  EXPECT_TRUE(logind.Calls(QStringLiteral("CancelScheduledShutdown")).isEmpty());
  EXPECT_EQ(Pending().usec, foreign);
  EXPECT_TRUE(log.empty());
}

// The foreign power-off comes in 3600 s and ours in 30 s. Ours is earlier, so it replaces the
// foreign one; the abort puts the foreign one back and reports it as left with restored true.
TEST_F(ForeignScheduleTest, ALaterForeignPowerOffIsReplacedThenPutBack) {
  const std::uint64_t foreign = NowUsec() + 3600 * kUsecPerSecond;
  ScheduleAsAdministrator(foreign);
  auto shutdown = MakePlain();
  EXPECT_TRUE(shutdown->InitiateSystemShutdown(u"m", 30, true, false));
  EXPECT_LT(Pending().usec, foreign);
  EXPECT_EQ(Pending().usec, shutdown->OwnScheduleUsec());
  EXPECT_TRUE(shutdown->AbortSystemShutdown());
  EXPECT_EQ(Pending().usec, foreign);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0], std::make_pair(foreign, true));
}

// Ours is scheduled at 300 s first, and a foreign 60 s schedule then takes logind's single slot.
// On mains the abort must leave it alone, so no cancel is sent.
TEST_F(ForeignScheduleTest, AForeignPowerOffOverOursIsLeftOnMains) {
  auto shutdown = MakePlain();
  ASSERT_TRUE(shutdown->InitiateSystemShutdown(u"m", 300, true, false));
  const std::uint64_t foreign = NowUsec() + 60 * kUsecPerSecond;
  ScheduleAsAdministrator(foreign);
  EXPECT_TRUE(shutdown->AbortSystemShutdown());
  EXPECT_TRUE(logind.Calls(QStringLiteral("CancelScheduledShutdown")).isEmpty());
  EXPECT_EQ(Pending().usec, foreign);
}

// Adopt succeeds only when the given time equals the pending schedule exactly; own + 1, one
// microsecond off, is refused.
TEST_F(ForeignScheduleTest, AdoptsOnlyTheScheduleThatIsStillPending) {
  auto first = MakePlain();
  ASSERT_TRUE(first->InitiateSystemShutdown(u"m", 300, true, false));
  const std::uint64_t own = first->OwnScheduleUsec();
  first.reset();  // the program ends; the power-off stays pending

  auto restarted = MakePlain();
  EXPECT_FALSE(restarted->Adopt(own + 1));
  EXPECT_TRUE(restarted->Adopt(own));
  EXPECT_EQ(restarted->OwnScheduleUsec(), own);
  // Adopted, it is ours to call off.
  EXPECT_TRUE(restarted->AbortSystemShutdown());
  EXPECT_EQ(logind.Calls(QStringLiteral("CancelScheduledShutdown")).size(), 1);
  // After the cancel, logind holds no schedule.
  EXPECT_FALSE(Pending().Pending());
}

TEST_F(LogindShutdownTest, ARefusalRepeatedWithEveryTelegramIsLoggedOnceThenItsEndOnce) {
  logind.FailWith(QStringLiteral("ScheduleShutdown"),
                  QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"), QStringLiteral("no"));
  auto shutdown = Make(false);
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(shutdown->InitiateSystemShutdown(u"m", 30, true, false));
  // All five requests reach logind, so the repetition is suppressed only in the log, not on the
  // bus.
  EXPECT_EQ(logind.Calls(QStringLiteral("ScheduleShutdown")).size(), 5) << "each one is asked again";
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "veltora: shutdown request failed: org.freedesktop.DBus.Error.AccessDenied: no");

  logind.FailWith(QStringLiteral("ScheduleShutdown"), QString(), QString());
  EXPECT_TRUE(shutdown->InitiateSystemShutdown(u"m", 30, true, false));
  ASSERT_EQ(log.size(), 2u);
  // The recovery line counts the failed attempts, here 5.
  EXPECT_EQ(log[1], "veltora: shutdown request accepted again after 5 failed attempts");
}

// A bus of its own on a fixed socket path, so that it can go away and come
// back at the same address as the system bus does when it restarts.
class RestartableBus {
 public:
  // The directory "/tmp/x" gives "unix:path=/tmp/x/bus", and every Start reuses that same path.
  explicit RestartableBus(const QString& dir)
      : m_address(QStringLiteral("unix:path=") + dir + QStringLiteral("/bus")) {
    Start();
  }
  ~RestartableBus() { Stop(); }
  const QString& Address() const { return m_address; }

  void Start() {
    // --nofork keeps the daemon as the process QProcess controls. --print-address makes it write
    // once it listens, which waitForReadyRead takes as the signal that it is ready. The
    // configuration path is a string literal joined in at compile time.
    m_daemon.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--config-file=" VELTORA_PRIVATE_BUS_CONF),
                    QStringLiteral("--address=") + m_address, QStringLiteral("--nofork"),
                    QStringLiteral("--print-address")});
    // The address is printed once the socket listens.
    ASSERT_TRUE(m_daemon.waitForReadyRead(20000)) << m_daemon.errorString().toStdString();
  }
  void Stop() {
    // This guard makes the destructor do nothing after an explicit Stop.
    if (m_daemon.state() == QProcess::NotRunning) return;
    m_daemon.terminate();
    m_daemon.waitForFinished(20000);
  }
  // Connections on the bus that belong to this process.
  int OwnConnections() const {
    // Opens a probe connection, lists the unique names (those starting with ':'), asks for each
    // one's process id and counts those that match this process. The count starts at −1 so the
    // probe itself is not counted: the probe plus one LogindManager connection gives 1.
    QDBusConnection bus =
        QDBusConnection::connectToBus(m_address, QStringLiteral("veltora-test-restartable"));
    const QDBusMessage names = bus.call(
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/"),
                                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListNames")),
        QDBus::Block, 10000);
    int own = -1;  // the question's own connection
    for (const QString& name : names.arguments().value(0).toStringList()) {
      if (!name.startsWith(QLatin1Char(':'))) continue;
      QDBusMessage pid = QDBusMessage::createMethodCall(
          QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/"),
          QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixProcessID"));
      pid.setArguments({name});
      if (bus.call(pid, QDBus::Block, 10000).arguments().value(0).toUInt() == uint(::getpid())) ++own;
    }
    // Dropping the named connection lets the next call connect afresh under the same name.
    QDBusConnection::disconnectFromBus(QStringLiteral("veltora-test-restartable"));
    return own;
  }

 private:
  QString m_address;
  QProcess m_daemon;
};

// The first telegram must cost logind's round trips only, not the connection's
// handshake, and a system bus that restarted while all was quiet must not
// cost a telegram.
TEST(LogindConnectionTest, IsSetUpBeforeTheFirstCallAndReplacedWhenTheBusCameBack) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  RestartableBus bus(dir.path());
  // The system bus address is saved here and restored after the block. The manager lives inside
  // the block, so it is destroyed before later tests go back to the private system bus.
  const QByteArray systemBus = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
  qputenv("DBUS_SYSTEM_BUS_ADDRESS", bus.Address().toUtf8());
  {
    // Constructing the manager alone must already have connected to the bus.
    LogindManager manager;
    // Listed only once the bus has taken its Hello: the handshake is done.
    EXPECT_EQ(bus.OwnConnections(), 1);

    // Restarting at the same address drops the connection the manager already holds.
    bus.Stop();
    bus.Start();
    // No logind on this bus: an answer from it shows that the call went out
    // on a new connection rather than failing on the old one.
    ScheduledShutdown scheduled;
    const std::optional<std::string> error = manager.GetScheduledShutdown(scheduled);
    ASSERT_TRUE(error.has_value());
    // ServiceUnknown comes from the new bus daemon, since no logind runs on this bus.
    EXPECT_EQ(error->rfind("org.freedesktop.DBus.Error.ServiceUnknown: ", 0), 0u) << *error;
  }
  qputenv("DBUS_SYSTEM_BUS_ADDRESS", systemBus);
}

// A system bus that takes the connection and then never answers (a hung
// dbus-daemon) must cost a telegram the call bound, not sd-bus's own 90 s
// handshake wait, neither when connecting nor when the dead connection goes.
TEST(LogindConnectionTest, ABusThatNeverAnswersFailsTheCallInsteadOfHangingIt) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QByteArray path = (dir.path() + QStringLiteral("/silent-bus")).toUtf8();
  // Listening is enough: the kernel completes each connection into the
  // backlog, and nobody ever reads what the client sends.
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must also hold the terminating zero, which the zero-initialised struct supplies;
  // hence the strict less-than.
  ASSERT_LT(static_cast<std::size_t>(path.size()), sizeof(address.sun_path));
  std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(listener, 16), 0);

  const QByteArray systemBus = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
  qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + path);
  // The call runs on another thread, so the main thread can bound how long it waits for it.
  auto attempt = std::async(std::launch::async, [] {
    LogindManager manager;
    ScheduledShutdown scheduled;
    return manager.GetScheduledShutdown(scheduled);
  });
  // Generous against the call bound, far below the 90 s the hang took.
  const bool answered = attempt.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  // The variable is restored before asserting, so a failure does not leave it pointing at the
  // silent socket for later tests.
  qputenv("DBUS_SYSTEM_BUS_ADDRESS", systemBus);
  ASSERT_TRUE(answered) << "a silent bus hangs the logind call";
  // The call must return an error rather than a schedule.
  EXPECT_TRUE(attempt.get().has_value());
  ::close(listener);
}

}  // namespace
}  // namespace veltora

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("VELTORA_PRIVATE_BUS")) {
    std::fprintf(stderr,
                 "%s: run under run_with_private_bus.sh; on the real system bus these tests "
                 "would schedule real shutdowns\n",
                 argv[0]);
    return 2;
  }
  // The application object is created before the tests run, because Qt's D-Bus connections and the
  // event processing in WaitFor need one.
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
