// Decoder throughput: how many bytes a second the framing takes, against the
// 960 B/s a 9600-baud line can bring.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "app/veltora_dlg.h"
#include "tests/fakes/fakes.h"
#include "ups/telegram_decoder.h"

namespace {

constexpr double kLineBytesPerSecond = 960.0;

std::vector<std::uint8_t> Telegrams(std::size_t count) {
  std::vector<std::uint8_t> stream;
  for (std::size_t i = 0; i < count; ++i) {
    const auto t = veltora::test::Telegram(i % 2 == 0 ? 0x00 : 0x08);
    stream.insert(stream.end(), t.begin(), t.end());
  }
  return stream;
}

std::vector<std::uint8_t> Noise(std::size_t size) {
  std::mt19937 rng(1);
  std::vector<std::uint8_t> stream(size);
  for (auto& b : stream) b = static_cast<std::uint8_t>(rng());
  return stream;
}

void Report(benchmark::State& state, std::size_t bytesPerIteration) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytesPerIteration));
  // Ratio to the line rate, filled in per second of CPU time by the library.
  state.counters["x_line_rate"] = benchmark::Counter(
      static_cast<double>(state.iterations() * bytesPerIteration) / kLineBytesPerSecond,
      benchmark::Counter::kIsRate);
}

// The state machine alone.
void DecoderFeed(benchmark::State& state, const std::vector<std::uint8_t>& stream) {
  std::array<std::uint8_t, veltora::kTelegramDataBytes> data{};
  veltora::TelegramDecoder::ResetProcessState();
  for (auto _ : state) {
    for (std::uint8_t b : stream) {
      if (veltora::TelegramDecoder::Feed(b, data)) veltora::TelegramDecoder::FrameHandled();
    }
    benchmark::DoNotOptimize(data);
  }
  Report(state, stream.size());
}

// The dialog's whole path per telegram: a notification, the one-byte reads
// from the (fake) port, the purge and the evaluation with its timer, tray and
// shutdown calls.
void DialogPath(benchmark::State& state) {
  veltora::TelegramDecoder::ResetProcessState();
  veltora::test::FakeWorld world;
  world.serial.Open(u"COM1", 0, 0, 0, 0);
  veltora::CVeltoraDlg dlg(world.Services());
  const auto mains = veltora::test::Telegram(0x00);
  std::size_t n = 0;
  for (auto _ : state) {
    world.serial.Queue(mains);
    dlg.OnSerialNotify(veltora::kEvRxChar, 0);
    if (++n % 1024 == 0) world.log.Clear();
  }
  Report(state, mains.size());
}

const auto kTelegramStream = Telegrams(1024);
const auto kNoiseStream = Noise(1 << 16);

}  // namespace

BENCHMARK_CAPTURE(DecoderFeed, telegrams, kTelegramStream);
BENCHMARK_CAPTURE(DecoderFeed, noise, kNoiseStream);
BENCHMARK(DialogPath);
BENCHMARK_MAIN();
