// The tray shell's own StatusNotifierItem on a private session bus, read by a
// host played here: a watcher on a connection of its own that records the
// items registering with it and the signals they send. Both connections run
// on this thread's Qt loop, so every wait is for a message to arrive.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <QApplication>
#include <QColor>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QIcon>
#include <QPixmap>
#include <QTimer>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tray/linux/qt_tray_shell.h"
#include "tray/linux/sd_bus_qt_source.h"
#include "tray/linux/status_notifier_item.h"
#include "tray/tray_shell.h"

namespace veltora {
namespace {

constexpr char kWatcher[] = "org.kde.StatusNotifierWatcher";
constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";
constexpr char kMenuInterface[] = "com.canonical.dbusmenu";
constexpr char kProperties[] = "org.freedesktop.DBus.Properties";

bool PollUntil(const std::function<bool()>& done, int limitMs = 10000) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > limitMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
  }
  return true;
}

// Runs the loop until it has waited once: a picture set meanwhile goes.
void RunUntilTheLoopWaits() {
  QEventLoop loop;
  QTimer::singleShot(20, &loop, &QEventLoop::quit);
  loop.exec();
}

using Message = std::unique_ptr<sd_bus_message, decltype(&sd_bus_message_unref)>;

// The watcher and host of a panel, on its own connection.
class Host {
 public:
  Host() {
    EXPECT_GE(sd_bus_open_user(&m_bus), 0);
    EXPECT_GE(sd_bus_add_object_vtable(m_bus, &m_object, "/StatusNotifierWatcher", kWatcher,
                                       kVtable, this),
              0);
    // The item's signals, whatever they are; and the name last, so that an
    // item that sees it finds the host ready.
    EXPECT_GE(sd_bus_match_signal_async(m_bus, &m_itemSignals, nullptr, nullptr, kItemInterface,
                                        nullptr, &Host::OnSignal, &Host::OnInstalled, this),
              0);
    EXPECT_GE(sd_bus_match_signal_async(m_bus, &m_menuSignals, nullptr, nullptr, kMenuInterface,
                                        nullptr, &Host::OnSignal, &Host::OnInstalled, this),
              0);
    EXPECT_GE(sd_bus_request_name_async(m_bus, &m_name, kWatcher, 0, &Host::OnInstalled, this), 0);
    m_source = std::make_unique<SdBusQtSource>(m_bus, [](int) {});
    EXPECT_TRUE(PollUntil([this] { return m_installed == 3; })) << "the host did not get ready";
  }
  ~Host() {
    for (sd_bus_slot* slot : {m_object, m_itemSignals, m_menuSignals, m_name})
      sd_bus_slot_unref(slot);
    m_source.reset();
    // The name goes with the connection.
    sd_bus_flush_close_unref(m_bus);
  }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Sends call and waits for the answer, an error one included.
  Message Call(sd_bus_message* call) {
    sd_bus_message* reply = nullptr;
    sd_bus_slot* slot = nullptr;
    EXPECT_GE(sd_bus_call_async(m_bus, &slot, call, &Host::Store, &reply, 0), 0);
    m_source->Rearm();
    EXPECT_TRUE(PollUntil([&] { return reply != nullptr; })) << "no answer";
    sd_bus_slot_unref(slot);
    sd_bus_message_unref(call);
    return Message(reply, &sd_bus_message_unref);
  }
  sd_bus_message* NewCall(const char* path, const char* interface, const char* member) {
    sd_bus_message* call = nullptr;
    EXPECT_GE(sd_bus_message_new_method_call(m_bus, &call, Item().c_str(), path, interface, member),
              0);
    return call;
  }
  Message Get(const char* property) {
    sd_bus_message* call = NewCall(StatusNotifierItem::kPath, kProperties, "Get");
    EXPECT_GE(sd_bus_message_append(call, "ss", kItemInterface, property), 0);
    return Call(call);
  }

  // The first pixel of each size of IconPixmap, 0xAARRGGBB, and the sizes.
  std::vector<std::pair<int, QRgb>> IconPixmap() {
    Message reply = Get("IconPixmap");
    std::vector<std::pair<int, QRgb>> sizes;
    sd_bus_message* m = reply.get();
    EXPECT_GT(sd_bus_message_enter_container(m, 'v', "a(iiay)"), 0);
    EXPECT_GT(sd_bus_message_enter_container(m, 'a', "(iiay)"), 0);
    while (sd_bus_message_enter_container(m, 'r', "iiay") > 0) {
      int width = 0, height = 0;
      const void* data = nullptr;
      std::size_t size = 0;
      EXPECT_GE(sd_bus_message_read(m, "ii", &width, &height), 0);
      EXPECT_GE(sd_bus_message_read_array(m, 'y', &data, &size), 0);
      EXPECT_EQ(size, std::size_t(width * height * 4));
      const auto* argb = static_cast<const std::uint8_t*>(data);
      sizes.emplace_back(width, qRgba(argb[1], argb[2], argb[3], argb[0]));
      sd_bus_message_exit_container(m);
    }
    return sizes;
  }
  std::string ToolTip() {
    Message reply = Get("ToolTip");
    const char* icon = nullptr;
    const char* title = nullptr;
    const char* text = nullptr;
    sd_bus_message* m = reply.get();
    EXPECT_GT(sd_bus_message_enter_container(m, 'v', "(sa(iiay)ss)"), 0);
    EXPECT_GT(sd_bus_message_enter_container(m, 'r', "sa(iiay)ss"), 0);
    EXPECT_GE(sd_bus_message_read(m, "s", &icon), 0);
    EXPECT_GE(sd_bus_message_skip(m, "a(iiay)"), 0);
    EXPECT_GE(sd_bus_message_read(m, "ss", &title, &text), 0);
    return title == nullptr ? std::string() : title;
  }

  // The item's connection, as the last registration named it.
  std::string Item() const { return registered.empty() ? std::string() : registered.back(); }

  std::vector<std::string> registered;
  std::map<std::string, int> received;

 private:
  static int Register(sd_bus_message* m, void* self, sd_bus_error* /*error*/) {
    const char* service = nullptr;
    const int r = sd_bus_message_read(m, "s", &service);
    if (r < 0) return r;
    // A path names an object on the caller's connection.
    static_cast<Host*>(self)->registered.emplace_back(
        service[0] == '/' ? sd_bus_message_get_sender(m) : service);
    return sd_bus_reply_method_return(m, nullptr);
  }
  static int OnSignal(sd_bus_message* m, void* self, sd_bus_error* /*error*/) {
    ++static_cast<Host*>(self)->received[sd_bus_message_get_member(m)];
    return 0;
  }
  static int OnInstalled(sd_bus_message* /*m*/, void* self, sd_bus_error* /*error*/) {
    ++static_cast<Host*>(self)->m_installed;
    return 0;
  }
  static int Store(sd_bus_message* m, void* reply, sd_bus_error* /*error*/) {
    *static_cast<sd_bus_message**>(reply) = sd_bus_message_ref(m);
    return 0;
  }
  static const sd_bus_vtable kVtable[];

  sd_bus* m_bus = nullptr;
  sd_bus_slot* m_object = nullptr;
  sd_bus_slot* m_itemSignals = nullptr;
  sd_bus_slot* m_menuSignals = nullptr;
  sd_bus_slot* m_name = nullptr;
  std::unique_ptr<SdBusQtSource> m_source;
  int m_installed = 0;
};

const sd_bus_vtable Host::kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", &Host::Register, 0),
    SD_BUS_VTABLE_END};

std::string ErrorOf(const Message& reply) {
  const sd_bus_error* error = sd_bus_message_get_error(reply.get());
  return error == nullptr ? std::string() : error->name;
}

class StatusNotifierItemTest : public ::testing::Test {
 protected:
  StatusNotifierItemTest() {
    hooks.icon = [](std::uint32_t id) {
      QPixmap pixmap(16, 16);
      pixmap.fill(QColor::fromRgb(id));
      QIcon icon(pixmap);
      QPixmap large(32, 32);
      large.fill(QColor::fromRgb(id));
      icon.addPixmap(large);
      return icon;
    };
    hooks.command = [this](std::uint32_t id) { commands.push_back(id); };
    hooks.trayNotify = [this](std::uintptr_t, std::intptr_t mouse) { mice.push_back(mouse); };
    hooks.readyMenu = [this](IPopupMenu& menu) {
      if (!settingsText.empty()) menu.ModifyMenu(32771, settingsText);
    };
    hooks.shellRestarted = [this] { ++restarts; };
  }

  // The shell with its item shown and registered with the host.
  std::unique_ptr<QtTrayShell> ShownShell() {
    auto shell = std::make_unique<QtTrayShell>(hooks, TrayHostKind::kStatusNotifier);
    EXPECT_TRUE(shell->Add(131, u"Warte auf Verbindung"));
    EXPECT_TRUE(PollUntil([&] { return !host->registered.empty(); })) << "no registration";
    return shell;
  }

  std::unique_ptr<Host> host = std::make_unique<Host>();
  TrayHooks hooks;
  std::vector<std::uint32_t> commands;
  std::vector<std::intptr_t> mice;
  Text settingsText;
  int restarts = 0;
};

// Each change of picture or tooltip sends one signal, in the wake-up that
// made it, and the host's read then gives the new one; the same picture or
// tooltip again sends nothing.
TEST_F(StatusNotifierItemTest, HostReadsEachChangeAfterOneSignalAndNothingForTheSame) {
  auto shell = ShownShell();
  const QRgb first = QColor::fromRgb(131).rgb();
  EXPECT_EQ(host->IconPixmap(), (std::vector<std::pair<int, QRgb>>{{16, first}, {32, first}}));
  EXPECT_EQ(host->ToolTip(), "Warte auf Verbindung");

  shell->ModifyIcon(132);
  shell->ModifyIcon(132);
  shell->ModifyTip(u"Empfange Daten");
  shell->ModifyTip(u"Empfange Daten");
  RunUntilTheLoopWaits();
  ASSERT_TRUE(PollUntil([&] { return host->received["NewIcon"] == 1; }));
  const QRgb second = QColor::fromRgb(132).rgb();
  EXPECT_EQ(host->IconPixmap(), (std::vector<std::pair<int, QRgb>>{{16, second}, {32, second}}));
  EXPECT_EQ(host->ToolTip(), "Empfange Daten");
  // What a screen reader says, and what GNOME's AppIndicator extension reads
  // at every change of the icon: the state, as the tooltip tells it.
  for (const char* property : {"IconAccessibleDesc", "AttentionAccessibleDesc"}) {
    Message description = host->Get(property);
    const char* said = nullptr;
    EXPECT_GE(sd_bus_message_read(description.get(), "v", "s", &said), 0) << property;
    EXPECT_STREQ(said, "Empfange Daten") << property;
  }

  // Set again: nothing goes. A read answered after that shows every signal
  // sent before it has arrived.
  shell->ModifyIcon(132);
  shell->ModifyTip(u"Empfange Daten");
  RunUntilTheLoopWaits();
  host->ToolTip();
  EXPECT_EQ(host->received["NewIcon"], 1);
  EXPECT_EQ(host->received["NewToolTip"], 1);
  EXPECT_EQ(host->received["LayoutUpdated"], 0);
}

// An activation is the double click; the menu is readied when the host
// announces an opening, tells of a changed text once, and a click posts the
// item's command.
TEST_F(StatusNotifierItemTest, ActivationAndMenuReachTheDialogsTrayLogic) {
  auto shell = ShownShell();
  sd_bus_message* activate = host->NewCall(StatusNotifierItem::kPath, kItemInterface, "Activate");
  sd_bus_message_append(activate, "ii", 10, 20);
  EXPECT_EQ(ErrorOf(host->Call(activate)), "");
  ASSERT_TRUE(PollUntil([&] { return !mice.empty(); }));
  EXPECT_EQ(mice, (std::vector<std::intptr_t>{kWmLButtonDblClk}));

  settingsText = u"&Settings";
  sd_bus_message* announce = host->NewCall(DbusMenu::kPath, kMenuInterface, "AboutToShow");
  sd_bus_message_append(announce, "i", 0);
  EXPECT_EQ(ErrorOf(host->Call(announce)), "");
  announce = host->NewCall(DbusMenu::kPath, kMenuInterface, "AboutToShow");
  sd_bus_message_append(announce, "i", 0);
  EXPECT_EQ(ErrorOf(host->Call(announce)), "");
  EXPECT_EQ(host->received["LayoutUpdated"], 1);
  // Hosts that keep the items they know take the new label from here.
  EXPECT_EQ(host->received["ItemsPropertiesUpdated"], 1);

  sd_bus_message* label = host->NewCall(DbusMenu::kPath, kMenuInterface, "GetProperty");
  sd_bus_message_append(label, "is", 2, "label");
  Message reply = host->Call(label);
  const char* text = nullptr;
  EXPECT_GE(sd_bus_message_read(reply.get(), "v", "s", &text), 0);
  EXPECT_STREQ(text, "_Settings");

  sd_bus_message* click = host->NewCall(DbusMenu::kPath, kMenuInterface, "Event");
  sd_bus_message_append(click, "isvu", 2, "clicked", "i", 0, 0u);
  EXPECT_EQ(ErrorOf(host->Call(click)), "");
  ASSERT_TRUE(PollUntil([&] { return !commands.empty(); }));
  EXPECT_EQ(commands, (std::vector<std::uint32_t>{32771}));
}

// Whatever a host sends, a call the item cannot answer gets an error and the
// item goes on answering.
TEST_F(StatusNotifierItemTest, MalformedCallsGetAnErrorAndTheItemGoesOn) {
  auto shell = ShownShell();
  struct Case {
    const char* path;
    const char* interface;
    const char* member;
    std::function<void(sd_bus_message*)> append;
  };
  const Case cases[] = {
      {StatusNotifierItem::kPath, kItemInterface, "Activate",
       [](sd_bus_message* m) { sd_bus_message_append(m, "s", "x"); }},
      {StatusNotifierItem::kPath, kItemInterface, "Activate",
       [](sd_bus_message* m) { sd_bus_message_append(m, "i", 1); }},
      {StatusNotifierItem::kPath, kItemInterface, "NoSuchMethod", [](sd_bus_message*) {}},
      {StatusNotifierItem::kPath, kProperties, "Get",
       [](sd_bus_message* m) { sd_bus_message_append(m, "ss", kItemInterface, "NoSuchProperty"); }},
      {StatusNotifierItem::kPath, kProperties, "Set",
       [](sd_bus_message* m) {
         sd_bus_message_append(m, "ssv", kItemInterface, "Status", "s", "Passive");
       }},
      {DbusMenu::kPath, kMenuInterface, "GetLayout",
       [](sd_bus_message* m) { sd_bus_message_append(m, "iias", 99, -1, 0); }},
      {DbusMenu::kPath, kMenuInterface, "GetLayout",
       [](sd_bus_message* m) { sd_bus_message_append(m, "ii", 0, -1); }},
      {DbusMenu::kPath, kMenuInterface, "GetProperty",
       [](sd_bus_message* m) { sd_bus_message_append(m, "is", 1, "no-such-property"); }},
      {DbusMenu::kPath, kMenuInterface, "GetProperty",
       [](sd_bus_message* m) { sd_bus_message_append(m, "is", -5, "label"); }},
      {DbusMenu::kPath, kMenuInterface, "Event",
       [](sd_bus_message* m) { sd_bus_message_append(m, "isvu", 7, "clicked", "i", 0, 0u); }},
      {DbusMenu::kPath, kMenuInterface, "AboutToShow",
       [](sd_bus_message* m) { sd_bus_message_append(m, "i", 1000); }},
      {"/NoSuchObject", kItemInterface, "Activate",
       [](sd_bus_message* m) { sd_bus_message_append(m, "ii", 0, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.member);
    sd_bus_message* call = host->NewCall(c.path, c.interface, c.member);
    c.append(call);
    EXPECT_NE(ErrorOf(host->Call(call)), "");
  }
  EXPECT_EQ(host->ToolTip(), "Warte auf Verbindung");
  EXPECT_TRUE(mice.empty());
  RunUntilTheLoopWaits();
  EXPECT_TRUE(commands.empty());
}

// A panel restarted: its new watcher gets the item registered again, and the
// dialog's tray logic hears of a new notification area.
TEST_F(StatusNotifierItemTest, ANewWatcherGetsTheItemRegisteredAgain) {
  auto shell = ShownShell();
  const std::string item = host->Item();
  host.reset();
  host = std::make_unique<Host>();
  ASSERT_TRUE(PollUntil([&] { return !host->registered.empty() && restarts == 1; }));
  EXPECT_EQ(host->registered, (std::vector<std::string>{item}));
  EXPECT_EQ(host->ToolTip(), "Warte auf Verbindung");
  // The dialog's tray logic adds the icon again; it is there already.
  EXPECT_TRUE(shell->Add(131, u"Warte auf Verbindung"));
  host->ToolTip();
  EXPECT_EQ(host->registered.size(), 1u);
}

// A connection that ends is reported once, and the source stops watching it
// instead of spinning on the closed socket.
TEST(SdBusQtSource, AnEndedConnectionIsReportedOnce) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  sd_bus* bus = nullptr;
  ASSERT_GE(sd_bus_new(&bus), 0);
  ASSERT_GE(sd_bus_set_fd(bus, fds[0], fds[0]), 0);
  ASSERT_GE(sd_bus_start(bus), 0);
  std::vector<int> lost;
  {
    SdBusQtSource source(bus, [&](int error) { lost.push_back(error); });
    ::close(fds[1]);
    ASSERT_TRUE(PollUntil([&] { return !lost.empty(); }));
    EXPECT_TRUE(source.Lost());
    for (int i = 0; i < 5; ++i) RunUntilTheLoopWaits();
    source.Rearm();
    EXPECT_EQ(lost.size(), 1u);
    EXPECT_LT(lost.front(), 0);
  }
  sd_bus_close_unref(bus);
}

}  // namespace
}  // namespace veltora

int main(int argc, char** argv) {
  // The tests own the watcher's name: on a desktop's own bus they would
  // take it from the panel.
  if (std::getenv("VELTORA_PRIVATE_BUS") == nullptr) {
    std::fputs("status_notifier_item_tests: run on a private bus (ctest does that)\n", stderr);
    return 77;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qunsetenv("VELTORA_STATE_LOG");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
