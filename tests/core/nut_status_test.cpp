// Reading nut:// addresses and upsd's answers, and what a status means.
#include "serial/nut_status.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>

#include "ups/telegram_decoder.h"

namespace veltora {
namespace {

TEST(NutStatusTest, Addresses) {
  struct Case {
    const char* url;
    std::optional<NutAddress> address;
  };
  // Port 3493 and kNutDefaultDeadtime are filled in when absent, the scheme is matched in any
  // case, and IPv6 hosts lose their brackets. A user name may come before @, but a password, an
  // empty name or a name with a space is rejected. The only query allowed is deadtime, from 1 to
  // 3600. Ports run from 1 to 65535, with no sign and no empty value. The path is one UPS name,
  // with no slash, space or line break.
  const Case cases[] = {
      {"nut://nas.local/ups", NutAddress{"nas.local", 3493, "ups", "", kNutDefaultDeadtime}},
      {"NUT://127.0.0.1:13493/my-ups_1.a", NutAddress{"127.0.0.1", 13493, "my-ups_1.a", "", kNutDefaultDeadtime}},
      {"nut://[::1]/ups", NutAddress{"::1", 3493, "ups", "", kNutDefaultDeadtime}},
      {"nut://[fe80::1]:3500/ups", NutAddress{"fe80::1", 3500, "ups", "", kNutDefaultDeadtime}},
      {"nut://nas/ups/", std::nullopt},
      {"nut://nas/", std::nullopt},
      {"nut://nas", std::nullopt},
      {"nut:///ups", std::nullopt},
      {"nut://veltora@nas:3500/ups", NutAddress{"nas", 3500, "ups", "veltora", kNutDefaultDeadtime}},
      {"nut://mon.sec@[::1]/ups?deadtime=40", NutAddress{"::1", 3493, "ups", "mon.sec", 40}},
      {"nut://nas/ups?deadtime=3600", NutAddress{"nas", 3493, "ups", "", 3600}},
      {"nut://user:pw@nas/ups", std::nullopt},  // never a password in the settings
      {"nut://@nas/ups", std::nullopt},
      {"nut://a b@nas/ups", std::nullopt},
      {"nut://nas/ups?deadtime=0", std::nullopt},
      {"nut://nas/ups?deadtime=3601", std::nullopt},
      {"nut://nas/ups?deadtime=", std::nullopt},
      {"nut://nas/ups?deadtime=5&x=1", std::nullopt},
      {"nut://nas:0/ups", std::nullopt},
      {"nut://nas:65536/ups", std::nullopt},
      {"nut://nas:+80/ups", std::nullopt},
      {"nut://nas:/ups", std::nullopt},
      {"nut://nas/ups?x=1", std::nullopt},
      {"nut://nas/u ps", std::nullopt},
      {"nut://nas/ups\nGET", std::nullopt},
      {"nut://-nas/ups", std::nullopt},
      {"nut://[nas]/ups", std::nullopt},
      {"nut://[::1/ups", std::nullopt},
      {"http://nas/ups", std::nullopt},
      {"/dev/ttyS0", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseNutUrl(c.url), c.address) << c.url;
  EXPECT_TRUE(IsNutUrl("Nut://broken"));
  EXPECT_FALSE(IsNutUrl("nut:/x"));
}

TEST(NutStatusTest, Requests) {
  // The request uses only the UPS name of the address; host and port play no part in it.
  EXPECT_EQ(NutStatusRequest({"h", 1, "ups", "", kNutDefaultDeadtime}), "GET VAR ups ups.status\n");
  EXPECT_EQ(NutCommand("LOGIN", "ups"), "LOGIN ups\n");
  EXPECT_EQ(NutCommand("LOGOUT"), "LOGOUT\n");
  // An argument that is not a bare word is quoted, with a backslash before each quote and each #;
  // an empty password still gets an empty pair of quotes.
  EXPECT_EQ(NutCommand("PASSWORD", "s3cr#t \"x\""), "PASSWORD \"s3cr\\#t \\\"x\\\"\"\n");
  EXPECT_EQ(NutCommand("PASSWORD", ""), "PASSWORD \"\"\n");
  // nullopt means success: OK with or without more text and a trailing CR, and the line
  // Goodbye.... An ERR line gives its code, and any other line comes back whole.
  EXPECT_EQ(ReadNutOk("OK"), std::nullopt);
  EXPECT_EQ(ReadNutOk("OK Goodbye\r"), std::nullopt);
  EXPECT_EQ(ReadNutOk("Goodbye..."), std::nullopt);
  EXPECT_EQ(ReadNutOk("ERR ACCESS-DENIED"), "ACCESS-DENIED");
  EXPECT_EQ(ReadNutOk("VAR ups ups.status \"OL\""), "VAR ups ups.status \"OL\"");
}

TEST(NutStatusTest, Answers) {
  const NutAddress address{"h", 3493, "ups", "", kNutDefaultDeadtime};
  struct Case {
    const char* line;
    NutAnswerKind kind;
    const char* text;
  };
  // A trailing CR is dropped and an unquoted value is accepted. DATA-STALE, DRIVER-NOT-CONNECTED
  // and UNKNOWN-UPS mean there is no data now. Any other ERR is a refusal, with words after the
  // code ignored. Anything not about this UPS and ups.status is garbled.
  const Case cases[] = {
      {"VAR ups ups.status \"OL\"", NutAnswerKind::Status, "OL"},
      {"VAR ups ups.status \"OB LB\"\r", NutAnswerKind::Status, "OB LB"},
      {"VAR ups ups.status OB", NutAnswerKind::Status, "OB"},
      {"ERR DATA-STALE", NutAnswerKind::NoData, "DATA-STALE"},
      {"ERR DRIVER-NOT-CONNECTED", NutAnswerKind::NoData, "DRIVER-NOT-CONNECTED"},
      {"ERR UNKNOWN-UPS", NutAnswerKind::NoData, "UNKNOWN-UPS"},
      {"ERR ACCESS-DENIED", NutAnswerKind::Refused, "ACCESS-DENIED"},
      {"ERR VAR-NOT-SUPPORTED extra", NutAnswerKind::Refused, "VAR-NOT-SUPPORTED"},
      // Answers to another question, or none at all: the stream is out of step.
      {"VAR other ups.status \"OL\"", NutAnswerKind::Garbled, ""},
      {"VAR ups battery.charge \"100\"", NutAnswerKind::Garbled, ""},
      {"VAR ups ups.status \"OL\" more", NutAnswerKind::Garbled, ""},
      {"VAR ups ups.status \"OL", NutAnswerKind::Garbled, ""},
      {"ERR", NutAnswerKind::Garbled, ""},
      {"OK", NutAnswerKind::Garbled, ""},
      {"", NutAnswerKind::Garbled, ""},
  };
  for (const auto& c : cases) {
    const NutAnswer answer = ReadNutAnswer(c.line, address);
    EXPECT_EQ(answer.kind, c.kind) << c.line;
    // Garbled answers carry no text worth checking.
    if (c.kind != NutAnswerKind::Garbled) {
      EXPECT_EQ(answer.text, c.text) << c.line;
    }
  }
}

TEST(NutStatusTest, StatusToPower) {
  struct Case {
    const char* status;
    NutPower power;
  };
  // FSD wins over every other flag, LB counts only together with OB, and OL together with OB gives
  // Battery. Flags are split on spaces or tabs and matched as whole words; a status without OL, OB
  // or FSD is Unknown.
  const Case cases[] = {
      {"OL", NutPower::Mains},
      {"OL CHRG", NutPower::Mains},
      {"OL LB", NutPower::Mains},  // charging again after a low battery
      {"OL BOOST", NutPower::Mains},
      {"OB", NutPower::Battery},
      {"OB DISCHRG", NutPower::Battery},
      {"OB LB", NutPower::LowBattery},
      {"LB OB DISCHRG", NutPower::LowBattery},
      {"FSD OB LB", NutPower::ForcedShutdown},
      {"FSD OL", NutPower::ForcedShutdown},  // the primary powers everything off now
      {"FSD", NutPower::ForcedShutdown},
      {"OL OB", NutPower::Battery},   // contradictory: the safe side
      {"OL\tOB", NutPower::Battery},
      {"LB", NutPower::Unknown},
      {"WAIT", NutPower::Unknown},
      {"OFF", NutPower::Unknown},
      {"", NutPower::Unknown},
      {"OLD", NutPower::Unknown},  // flags are whole words
      {"xOB", NutPower::Unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(MapNutStatus(c.status), c.power) << c.status;
}

TEST(NutStatusTest, TelegramsDecodeAsTheSerialUpsWould) {
  for (const bool battery : {false, true}) {
    // The decoder keeps its state for the whole process, so it is reset before each telegram and
    // again at the end, leaving nothing behind for later tests.
    TelegramDecoder::ResetProcessState();
    std::array<std::uint8_t, kTelegramDataBytes> data{};
    int frames = 0;
    for (const std::uint8_t byte : MakeUpsTelegram(battery))
      if (TelegramDecoder::Feed(byte, data)) ++frames;
    EXPECT_EQ(frames, 1);
    EXPECT_EQ((data[0] & BATTERY_FLAG) != 0, battery);
  }
  TelegramDecoder::ResetProcessState();
}

}  // namespace
}  // namespace veltora
