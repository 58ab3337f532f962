// The NUT driver's state and requests, its ups.conf reading and its settings.
#include <gtest/gtest.h>

#include "ups/nut_driver_config.h"
#include "ups/nut_driver_state.h"
#include "ups/nut_ups_conf.h"

namespace veltora {
namespace {

using Lines = std::vector<std::string>;

// One request as Answer receives it, already split into words, with the lines it must return; an
// empty answer means the request gets no line at all.
struct AnswerCase {
  Lines request;
  Lines answer;
};

// The state starts stale, so the dump ends in DATASTALE until SetStale(false) is called;
// SetPower({true, false}) is what puts OB into ups.status.
TEST(NutDriverState, AnswersUpsdsRequests) {
  NutDriverState state;
  state.SetInfo("driver.name", "veltora");
  state.SetPower({true, false});
  // DUMPALL is matched in any case and lists each SETINFO in the order it was set, then the data
  // state, then DUMPDONE. INSTCMD and SET answer only when they end in TRACKING and an id, with or
  // without a command argument, and then with the result 2 each time. PING with an extra word, an
  // unknown word and an empty request get no line.
  const AnswerCase cases[] = {
      {{"DUMPALL"},
       {"SETINFO driver.name \"veltora\"\n", "SETINFO ups.status \"OB\"\n", "DATASTALE\n",
        "DUMPDONE\n"}},
      {{"dumpall"},
       {"SETINFO driver.name \"veltora\"\n", "SETINFO ups.status \"OB\"\n", "DATASTALE\n",
        "DUMPDONE\n"}},
      {{"PING"}, {"PONG\n"}},
      {{"GETPID"}, {"PID 4711\n"}},
      {{"INSTCMD", "load.off"}, {}},
      {{"INSTCMD", "load.off", "10"}, {}},
      {{"INSTCMD", "load.off", "TRACKING", "id-1"}, {"TRACKING \"id-1\" 2\n"}},
      {{"INSTCMD", "load.off", "10", "TRACKING", "id-2"}, {"TRACKING \"id-2\" 2\n"}},
      {{"SET", "ups.id", "Data room"}, {}},
      {{"SET", "ups.id", "Data room", "TRACKING", "id-3"}, {"TRACKING \"id-3\" 2\n"}},
      {{"PING", "extra"}, {}},
      {{"NOSUCH"}, {}},
      {{}, {}},
  };
  for (const AnswerCase& c : cases) {
    // The second argument is what GETPID reports, here 4711. The message names the first word so
    // that a failing case can be found; the empty request has no first word to print.
    EXPECT_EQ(state.Answer(c.request, "4711"), c.answer) << (c.request.empty() ? "" : c.request[0]);
  }
  state.SetStale(false);
  // Index 2 is the line after the two SETINFO lines, where the data state stands.
  EXPECT_EQ(state.Answer({"DUMPALL"}, "1").at(2), "DATAOK\n");
}

// Each setter calls the broadcast sink only when its value differs from what the state held, so
// repeated values stay silent.
TEST(NutDriverState, SendsEachChangeOnce) {
  NutDriverState state;
  Lines sent;
  state.SetBroadcast([&sent](const std::string& line) { sent.push_back(line); });
  // The first field is on battery and the second low battery, as the OL, OB and OB LB lines show;
  // this first call counts as a change because the status was not OL before it.
  state.SetPower({false, false});
  state.SetPower({false, false});
  state.SetStale(true);  // already stale: nothing to say
  state.SetStale(false);
  state.SetPower({true, false});
  state.SetPower({true, true});
  // Inside the quoted value, both the quote and the # get a backslash in front.
  state.SetInfo("device.model", "say \"hi\" #1");
  state.SetStale(true);
  EXPECT_EQ(sent, (Lines{"SETINFO ups.status \"OL\"\n", "DATAOK\n", "SETINFO ups.status \"OB\"\n",
                         "SETINFO ups.status \"OB LB\"\n",
                         "SETINFO device.model \"say \\\"hi\\\" \\#1\"\n", "DATASTALE\n"}));
}

TEST(UpsConf, ReadsSectionsFlagsAndValuesAsNutDoes) {
  const UpsConf conf = ReadUpsConf(
      "maxretry = 3   # global\r\n"
      "[ups]\n"
      "  driver = veltora\n"
      "  port=/dev/ttyS0\n"
      "  desc = \"Rack \\\"A\\\"\"\n"
      "  nolock\n"
      "  shutdown_delay = \\\n"
      "    120\n"
      "[other]\n"
      "  driver = dummy-ups\n"
      "  broken \"line\n"
      "[ups]\n"
      "  abort_on_mains = 0\n");
  ASSERT_EQ(conf.global.size(), 1u);
  EXPECT_EQ(conf.global[0], (UpsConfEntry{"maxretry", "3", 1}));
  const UpsConfSection* ups = conf.Find("ups");
  ASSERT_NE(ups, nullptr);
  EXPECT_EQ(ups->entries, (std::vector<UpsConfEntry>{{"driver", "veltora", 3},
                                                      {"port", "/dev/ttyS0", 4},
                                                      {"desc", "Rack \"A\"", 5},
                                                      {"nolock", std::nullopt, 6},
                                                      {"shutdown_delay", "120", 7},
                                                      {"abort_on_mains", "0", 13}}));
  ASSERT_EQ(conf.problems.size(), 1u);
  EXPECT_EQ(conf.problems[0].line, 11);
  EXPECT_EQ(conf.problems[0].section, "other");
  // Writing and reading again keeps two sections: the merged [ups] and [other].
  EXPECT_EQ(ReadUpsConf(WriteUpsConf(conf)).sections.size(), 2u);
}

// One ups.conf text, the -x options, and the single error line that BuildDriverConfig must return.
struct ConfigCase {
  const char* text;
  std::vector<NutDriverOption> options;
  std::optional<std::string> error;  // nullopt: accepted
};

TEST(NutDriverConfig, TakesItsSectionAndSaysWhatIsWrongInOneLine) {
  // 4294967295 is the largest accepted shutdown_delay and 4294967296 the first rejected, so the
  // value must fit in 32 bits. Options given as -x override the file, as the port in the third
  // case shows, and their errors begin with -x: instead of a line number. The driver entry may be
  // absent, but if present it must name this driver.
  const ConfigCase cases[] = {
      {"[ups]\ndriver = veltora\nport = COM2\n", {}, std::nullopt},
      {"[ups]\nport = COM2\nshutdown_delay = 4294967295\nabort_on_mains = 0\n", {}, std::nullopt},
      {"[ups]\nport = COM2\n", {{"port", "/dev/ttyUSB0"}, {"shutdown_delay", "5"}}, std::nullopt},
      {"[other]\nport = COM2\n", {}, "no section [ups] in ups.conf"},
      {"[ups]\ndriver = veltora\n", {}, "no port for [ups] in ups.conf (port = COM1 or a device path)"},
      {"[ups]\ndriver = dummy-ups\nport = x\n", {},
       "ups.conf line 2: this section is for the driver dummy-ups, not for veltora"},
      {"[ups]\nport = COM2\nshutdown_delay = 5m\n", {},
       "ups.conf line 3: shutdown_delay \"5m\" is not a number of seconds"},
      {"[ups]\nport = COM2\nshutdown_delay = 4294967296\n", {},
       "ups.conf line 3: shutdown_delay \"4294967296\" is not a number of seconds"},
      {"[ups]\nport = COM2\nabort_on_mains = yes\n", {},
       "ups.conf line 3: abort_on_mains \"yes\" must be 0 or 1"},
      {"[ups]\nport\n", {}, "ups.conf line 2: port needs a value (port = ...)"},
      {"[ups]\nport = COM2\nbaudrate = 2400\n", {},
       "ups.conf line 3: 'baudrate' is not a setting of the veltora driver"},
      {"[ups]\nport = COM2\n", {{"abort_on_mains", "2"}}, "-x: abort_on_mains \"2\" must be 0 or 1"},
      {"[ups]\nport = \"COM2\n", {}, "ups.conf line 2 cannot be read (unbalanced quotes, # inside quotes or a control character)"},
      {"[ups]\nport = COM2\noverride.ups.status = OL\n", {},
       "ups.conf line 3: override.ups.status cannot be set: ups.status is the driver's own"},
  };
  for (const ConfigCase& c : cases) {
    NutDriverConfig config;
    // A fresh config for each case, so no case sees what an earlier one filled in.
    EXPECT_EQ(BuildDriverConfig(ReadUpsConf(c.text), "ups", c.options, config), c.error) << c.text;
  }
  NutDriverConfig config;
  // default.device.mfr becomes a fixed info entry under device.mfr, without its prefix, and the -x
  // value 0 turns abortOnMains off.
  ASSERT_EQ(BuildDriverConfig(ReadUpsConf("[ups]\nport = COM2\nshutdown_delay = 120\n"
                                          "default.device.mfr = Orlan\n"),
                              "ups", {{"abort_on_mains", "0"}}, config),
            std::nullopt);
  EXPECT_EQ(config.port, "COM2");
  EXPECT_EQ(config.shutdownDelay, 120u);
  EXPECT_EQ(config.abortOnMains, false);
  EXPECT_EQ(config.fixedInfo, (std::vector<std::pair<std::string, std::string>>{{"device.mfr", "Orlan"}}));
}

}  // namespace
}  // namespace veltora
