/*
 * Scripts a NUT server behind the transport interface, and counts or decodes a channel's
 * notifications for tests waiting on another thread. Each object guards its state with one mutex.
 * Every logged call or post notifies a condition variable, so WaitFor, WaitForPosts and
 * WaitForTelegram wake on each change and give up after a fixed patience. Send appends the
 * script's answer for a numbered request to a buffer that Receive hands out in chunks. Interrupt
 * releases a blocked Connect and makes the transport calls report Interrupted until Rearm.
 */
#include "tests/fakes/fake_nut_transport.h"

#include "ups/telegram_decoder.h"

#include <algorithm>
#include <cstring>

namespace veltora::test {

namespace {
// Generous: only a broken channel makes a test wait this long.
constexpr auto kPatience = std::chrono::seconds(20);
}  // namespace

// Callers already hold m_mutex. Notifying here wakes the waiters in WaitFor.
void FakeNutTransport::Add(std::string call) {
  m_calls.push_back(std::move(call));
  m_changed.notify_all();
}

NetResult FakeNutTransport::Connect(const std::string& host, std::uint16_t port,
                                    std::chrono::milliseconds) {
  std::unique_lock lock(m_mutex);
  Add("connect " + host + ":" + std::to_string(port));
  // With blockConnect set, only Interrupt ends this wait. The connect line is logged first, so a
  // test can wait for it before interrupting.
  if (blockConnect) m_changed.wait(lock, [this] { return m_interrupted; });
  if (m_interrupted) return NetResult::Interrupted;
  NetResult result = NetResult::Ok;
  if (!connectResults.empty()) {
    result = connectResults.front();
    connectResults.pop_front();
  }
  // Any result other than Ok leaves the fake disconnected, so Send and Receive then return Failed.
  // Bytes left over from the previous connection are dropped.
  m_connected = result == NetResult::Ok;
  m_answer.clear();
  return result;
}

NetResult FakeNutTransport::Send(std::string_view data, std::chrono::milliseconds) {
  std::string answer;
  int n = 0;
  {
    std::lock_guard lock(m_mutex);
    if (m_interrupted) return NetResult::Interrupted;
    if (!m_connected) return NetResult::Failed;
    Add("send " + std::string(data));
    // Requests are numbered from 1 and keep counting across reconnects, because the counter is
    // never reset.
    n = ++m_requests;
  }
  // The script runs unlocked: it may look at the calls itself.
  if (server) answer = server(n, std::string(data));
  // The answer is appended, so bytes still unread from earlier requests come out first.
  std::lock_guard lock(m_mutex);
  m_answer += answer;
  return NetResult::Ok;
}

NetResult FakeNutTransport::Receive(char* buffer, std::size_t size, std::size_t& got,
                                    std::chrono::milliseconds) {
  got = 0;
  std::lock_guard lock(m_mutex);
  if (m_interrupted) return NetResult::Interrupted;
  if (!m_connected) return NetResult::Failed;
  if (m_answer.empty()) return NetResult::TimedOut;
  // The hang-up marker only counts when it is the whole buffer. After other unread bytes it is
  // handed out as data.
  if (m_answer == kHangUp) {
    m_answer.clear();
    return NetResult::Closed;
  }
  // Example: size 100, chunk 4 and 10 bytes waiting give 4 bytes now and leave 6 for later calls.
  got = std::min({size, chunk, m_answer.size()});
  std::memcpy(buffer, m_answer.data(), got);
  m_answer.erase(0, got);
  return NetResult::Ok;
}

void FakeNutTransport::Disconnect() {
  std::lock_guard lock(m_mutex);
  // Only a live connection logs "disconnect", so repeated calls add one line.
  if (!m_connected) return;
  m_connected = false;
  Add("disconnect");
}

void FakeNutTransport::Interrupt() {
  std::lock_guard lock(m_mutex);
  m_interrupted = true;
  m_changed.notify_all();
}

void FakeNutTransport::Rearm() {
  std::lock_guard lock(m_mutex);
  m_interrupted = false;
}

std::vector<std::string> FakeNutTransport::Calls() const {
  std::lock_guard lock(m_mutex);
  return m_calls;
}

int FakeNutTransport::Count(const std::string& prefix) const {
  std::lock_guard lock(m_mutex);
  return static_cast<int>(std::count_if(m_calls.begin(), m_calls.end(), [&](const std::string& c) {
    return c.rfind(prefix, 0) == 0;
  }));
}

bool FakeNutTransport::WaitFor(const std::string& prefix, int times) {
  std::unique_lock lock(m_mutex);
  return m_changed.wait_for(lock, kPatience, [&] {
    return std::count_if(m_calls.begin(), m_calls.end(), [&](const std::string& c) {
             return c.rfind(prefix, 0) == 0;
           }) >= times;
  });
}

void CountingSink::PostSerialNotify(std::uint32_t wParam, std::intptr_t) {
  std::lock_guard lock(m_mutex);
  ++m_posts;
  m_last = wParam;
  m_changed.notify_all();
}

int CountingSink::Posts() const {
  std::lock_guard lock(m_mutex);
  return m_posts;
}

std::uint32_t CountingSink::LastWord() const {
  std::lock_guard lock(m_mutex);
  return m_last;
}

bool CountingSink::WaitForPosts(int n) {
  std::unique_lock lock(m_mutex);
  return m_changed.wait_for(lock, kPatience, [&] { return m_posts >= n; });
}

void DecodingSink::PostSerialNotify(std::uint32_t, std::intptr_t) {
  std::lock_guard lock(m_mutex);
  ++m_posts;
  m_changed.notify_all();
}

int DecodingSink::Posts() {
  std::lock_guard lock(m_mutex);
  return m_posts;
}

bool DecodingSink::WaitForTelegram(ISerialChannel& channel, bool battery,
                                   std::chrono::seconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    {
      std::unique_lock lock(m_mutex);
      // Each wake-up catches m_seen up with m_posts, so several posts that arrive together are
      // handled by a single drain of the channel.
      if (!m_changed.wait_until(lock, deadline, [this] { return m_posts > m_seen; })) return false;
      m_seen = m_posts;
    }
    std::uint8_t byte = 0;
    std::uint32_t read = 0;
    // Reads one byte at a time until the channel has nothing left. A telegram with the other flag
    // is used up, and the wait goes on.
    while (channel.Read(&byte, 1, read, kInfinite) == kErrorSuccess && read == 1) {
      if (TelegramDecoder::Feed(byte, m_data)) {
        TelegramDecoder::FrameHandled();
        // Compares the battery bit of data byte 0 with the wanted state.
        if (((m_data[0] & BATTERY_FLAG) != 0) == battery) return true;
      }
    }
  }
}

}  // namespace veltora::test
