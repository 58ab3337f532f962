// Fuzzes the telegram framing against a model of the frame rules kept here,
// apart from the product: a frame is 0xE4, one of '!#%', 20 data bytes, 0xE4,
// one of '"$&'. Any difference in the evaluations made or in the data bytes
// stored aborts the run.
//
// Input: byte 0 chooses how many bytes arrive per receive notification
// (1..256); the rest is the line. Two passes run over it:
//  1. byte by byte through TelegramDecoder, comparing after every byte;
//  2. through the dialog's drain loop on a fake port, where the queue is
//     purged after each complete frame, so the rest of that notification's
//     bytes must be lost; battery and mains frames must turn into exactly the
//     requests and aborts the model expects.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/veltora_dlg.h"
#include "tests/fakes/fakes.h"
#include "ups/telegram_decoder.h"

namespace {

using Data = std::array<std::uint8_t, 20>;

// Position within the frame being read: 0 waits for the opening marker, 1
// for a start code, 2..21 take data, 22 wants the closing marker, 23 an end
// code. A byte that does not fit ends the frame and is consumed with it.
struct Model {
  int pos = 0;
  Data data{};

  // True when b completes a frame.
  bool Push(std::uint8_t b) {
    switch (pos) {
      case 0:
        pos = b == 0xE4 ? 1 : 0;
        return false;
      case 1:
        pos = (b == 0x21 || b == 0x23 || b == 0x25) ? 2 : 0;
        return false;
      case 22:
        pos = b == 0xE4 ? 23 : 0;
        return false;
      case 23:
        pos = 0;
        return b == 0x22 || b == 0x24 || b == 0x26;
      default:
        data[static_cast<std::size_t>(pos - 2)] = b;
        ++pos;
        return false;
    }
  }
};

[[noreturn]] void Fail(const char* what, std::size_t at) {
  std::fprintf(stderr, "decoder differs from the frame rules: %s at input byte %zu\n", what, at);
  std::abort();
}

void ByteByByte(const std::uint8_t* bytes, std::size_t size) {
  veltora::TelegramDecoder::ResetProcessState();
  Model model;
  Data stored{};
  for (std::size_t i = 0; i < size; ++i) {
    const bool expected = model.Push(bytes[i]);
    const bool got = veltora::TelegramDecoder::Feed(bytes[i], stored);
    if (got != expected) Fail(got ? "evaluation the rules do not make" : "evaluation missing", i);
    if (stored != model.data) Fail("stored data bytes", i);
    if (got) veltora::TelegramDecoder::FrameHandled();
  }
}

void ThroughTheDialog(std::size_t chunk, const std::uint8_t* bytes, std::size_t size) {
  veltora::TelegramDecoder::ResetProcessState();
  veltora::test::FakeWorld world;
  world.serial.Open(u"COM1", 0, 0, 0, 0);
  veltora::CVeltoraDlg dlg(world.Services());
  dlg.m_bShutdownStop = size % 2 == 0 ? 1 : 0;

  Model model;
  int requests = 0;
  int aborts = 0;
  bool pending = false;
  for (std::size_t start = 0; start < size; start += chunk) {
    const std::size_t end = start + chunk < size ? start + chunk : size;
    // The model: the notification's bytes up to the first complete frame,
    // everything after it in the same notification purged.
    int evaluations = 0;
    for (std::size_t i = start; i < end; ++i) {
      if (!model.Push(bytes[i])) continue;
      evaluations = 1;
      if ((model.data[0] & 0x08) != 0) {
        if (!pending) ++requests;
        pending = true;
      } else if (pending && dlg.m_bShutdownStop != 0) {
        ++aborts;
        pending = false;
      }
      break;
    }
    world.serial.Queue(std::vector<std::uint8_t>(bytes + start, bytes + end));
    world.log.Clear();
    dlg.OnSerialNotify(veltora::kEvRxChar, 0);
    int got = 0;
    // Every complete frame purges the port, then is evaluated; the pulse timer
    // is no measure, as a frame inside a running pulse leaves it alone.
    for (const auto& call : world.log.Calls()) got += call == "Purge";
    if (!world.serial.rx.empty()) Fail("bytes left queued after the drain", end);
    if (dlg.m_abTelegram != model.data) Fail("stored data bytes after a notification", end);
    if (world.shutdown.requests != requests) Fail("shutdown requests", end);
    if (world.shutdown.aborts != aborts) Fail("shutdown aborts", end);
    if (got != evaluations) Fail("evaluations in one notification", end);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t chunk = static_cast<std::size_t>(data[0]) + 1;
  ByteByByte(data + 1, size - 1);
  ThroughTheDialog(chunk, data + 1, size - 1);
  return 0;
}
