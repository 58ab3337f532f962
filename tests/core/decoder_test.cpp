// Framing telegrams out of the serial byte stream, one notification at a time.
#include <algorithm>
#include <random>

#include "tests/core/supervision_fixture.h"

namespace veltora::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Twenty data bytes 0x40..0x53, none of them a marker or a code.
Bytes Data(int count = kTelegramDataBytes) {
  Bytes out;
  for (int i = 0; i < count; ++i) out.push_back(static_cast<std::uint8_t>(0x40 + i));
  return out;
}

const Bytes kOpen{0xE4, '!'};
const Bytes kClose{0xE4, '"'};

struct Notification {
  Bytes bytes;
  std::uint32_t events = kEvRxChar;
  int evaluationsAfter;  // evaluations counted so far, after this notification
};

struct DecoderCase {
  const char* name;
  std::vector<Notification> notifications;
};
void PrintTo(const DecoderCase& c, std::ostream* os) { *os << c.name; }

class DecoderCases : public SupervisionTest, public ::testing::WithParamInterface<DecoderCase> {};

TEST_P(DecoderCases, EvaluatesExactlyTheCompleteFrames) {
  for (const auto& n : GetParam().notifications) {
    Receive(n.bytes, n.events);
    EXPECT_EQ(Evaluations(), n.evaluationsAfter);
  }
}

const Bytes kWithMarkersInData = {0xE4, '!', '"', '#', '$', '%', '&', 0xE4, 0xE4, 0x00,
                                  0xFF, 0xE4, '!', 0xE4, '"', 0x08, 0x01, 0x02, 0x03, 0xE4};

INSTANTIATE_TEST_SUITE_P(
    Framing, DecoderCases,
    ::testing::Values(
        DecoderCase{"PlainFrame", {{Cat({kOpen, Data(), kClose}), kEvRxChar, 1}}},
        DecoderCase{"NoiseBeforeFirstMarker",
                    {{Cat({Bytes{0x00, '!', '"', 0x55, 0xFF}, kOpen, Data(), kClose}), kEvRxChar, 1}}},
        DecoderCase{"MarkersAndCodesAsData", {{Cat({kOpen, kWithMarkersInData, kClose}), kEvRxChar, 1}}},
        // The second marker fails as a start code and is consumed; the '!'
        // then falls on an idle decoder.
        DecoderCase{"DoubleMarkerDoesNotStart",
                    {{Cat({Bytes{0xE4}, kOpen, Bytes(20, 0x00), kClose}), kEvRxChar, 0}}},
        DecoderCase{"TwentyFirstByteNotMarker",
                    {{Cat({kOpen, Data(), Bytes{0x00}, kClose}), kEvRxChar, 0}}},
        // The marker becomes data byte 19 and the end code fails as the
        // closing marker.
        DecoderCase{"NineteenDataBytes", {{Cat({kOpen, Data(19), kClose}), kEvRxChar, 0}}},
        DecoderCase{"WrongEndCode", {{Cat({kOpen, Data(), Bytes{0xE4, 'x'}}), kEvRxChar, 0}}},
        // A marker in the end code's place is consumed with the failed frame:
        // it does not open the frame that seems to follow.
        DecoderCase{"MarkerAsEndCodeIsConsumed",
                    {{Cat({kOpen, Data(), Bytes{0xE4}, kOpen, Data(), kClose}), kEvRxChar, 0}}},
        DecoderCase{"FailedFrameThenGoodOne",
                    {{Cat({kOpen, Data(), Bytes{0xE4, 'x'}}), kEvRxChar, 0},
                     {Cat({kOpen, Data(), kClose}), kEvRxChar, 1}}},
        DecoderCase{"SplitOverThreeNotifications",
                    {{Bytes{0xE4}, kEvRxChar, 0},
                     {Cat({Bytes{'#'}, Data(12)}), kEvRxChar, 0},
                     {Cat({Bytes{0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x51, 0x52, 0x53}, Bytes{0xE4, '&'}}),
                      kEvRxChar, 1}}},
        // The purge after the first frame throws away the second.
        DecoderCase{"TwoQueuedFramesGiveOneEvaluation",
                    {{Cat({kOpen, Data(), kClose, kOpen, Data(), kClose}), kEvRxChar, 1},
                     {Cat({kOpen, Data(), kClose}), kEvRxChar, 2}}},
        // Bytes that came with a line error or a break wait for a clean
        // receive event.
        DecoderCase{"RxWithLineErrorReadsNothing",
                    {{Cat({kOpen, Data(), kClose}), kEvRxChar | kEvErr, 0},
                     {Bytes{}, kEvRxChar, 1}}},
        DecoderCase{"RxWithBreakReadsNothing",
                    {{Cat({kOpen, Data(), kClose}), kEvRxChar | kEvBreak, 0},
                     {Bytes{}, kEvErr, 0},
                     {Bytes{}, kEvRxChar, 1}}},
        DecoderCase{"LineErrorBitsInHighWordAreIgnored",
                    {{Cat({kOpen, Data(), kClose}), (kCeFrame << 16) | kEvRxChar, 1}}}),
    [](const ::testing::TestParamInfo<DecoderCase>& param) { return param.param.name; });

TEST_F(SupervisionTest, AllNineCodePairsFrameAlike) {
  int expected = 0;
  for (char start : {'!', '#', '%'}) {
    for (char end : {'"', '$', '&'}) {
      Receive(Cat({Bytes{0xE4, static_cast<std::uint8_t>(start)}, Data(),
                   Bytes{0xE4, static_cast<std::uint8_t>(end)}}));
      EXPECT_EQ(Evaluations(), ++expected) << start << end;
    }
  }
}

TEST_F(SupervisionTest, DataBytesLandInOrderIncludingMarkersAndCodes) {
  Receive(Cat({kOpen, kWithMarkersInData, kClose}));
  ASSERT_EQ(Evaluations(), 1);
  EXPECT_TRUE(std::equal(dlg.m_abTelegram.begin(), dlg.m_abTelegram.end(),
                         kWithMarkersInData.begin(), kWithMarkersInData.end()));
}

// One byte per read that never waits; a complete frame is purged, evaluated,
// and the drain reads on until a read brings nothing.
TEST_F(SupervisionTest, CompleteFrameIsPurgedThenEvaluatedInsideTheDrain) {
  world.serial.logReads = true;
  Receive(Cat({kOpen, Data(), kClose}));
  const auto& calls = world.log.Calls();
  ASSERT_EQ(calls.size(), 24u + 4);
  for (std::size_t i = 0; i < 24; ++i) EXPECT_EQ(calls[i], "Read(1,4294967295)") << i;
  EXPECT_EQ(std::vector<std::string>(calls.begin() + 24, calls.end()),
            (std::vector<std::string>{"Purge", "SetTimer(1,200)", "ChangeIcon(132)",
                                      "Read(1,4294967295)"}));
}

// A frame begun on one port is finished by bytes from the next, as when the
// settings window switches the port halfway through a telegram.
TEST_F(SupervisionTest, HalfFrameSurvivesClosingAndReopeningThePort) {
  Receive(Cat({kOpen, Data(10)}));
  world.serial.Close();
  Notify();  // a late notification finds the port closed and reads nothing
  world.serial.Open(u"COM2", 0, 0, 0, 0);
  Receive(Cat({Data(10), kClose}));
  EXPECT_EQ(Evaluations(), 1);
}

// Any byte stream, cut anywhere, leaves the decoder in a valid state and
// never writes outside the telegram.
TEST_F(SupervisionTest, ArbitraryStreamsKeepTheDecoderInRange) {
  std::mt19937 rng(20261215);
  // Biased towards markers and codes so that partial frames are common.
  const Bytes alphabet{0xE4, 0xE4, '!', '#', '%', '"', '$', '&', 0x00, 0x08, 0xFF};
  for (int round = 0; round < 2000; ++round) {
    Bytes chunk(rng() % 64);
    for (auto& b : chunk) {
      b = (rng() % 4 == 0) ? static_cast<std::uint8_t>(rng()) : alphabet[rng() % alphabet.size()];
    }
    if (rng() % 8 == 0) chunk = Cat({chunk, kOpen, Data(), kClose});
    Receive(chunk, rng() % 16 == 0 ? (kEvRxChar | kEvErr) : kEvRxChar);
    ASSERT_GE(TelegramDecoder::s_nFrameState, FRAME_IDLE);
    ASSERT_LE(TelegramDecoder::s_nFrameState, FRAME_END_CODE);
    ASSERT_GE(TelegramDecoder::s_nDataCount, 0);
    ASSERT_LE(TelegramDecoder::s_nDataCount, kTelegramDataBytes);
  }
  EXPECT_GT(Evaluations(), 0);
}

}  // namespace
}  // namespace veltora::test
