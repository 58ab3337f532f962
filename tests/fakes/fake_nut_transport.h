// A NUT server behind the transport interface, answering from a script, and a
// sink that counts the channel's notifications. Both are called from the
// channel's worker thread while the test waits on them.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "serial/nut_transport.h"
#include "serial/serial_channel.h"
#include "ups/telegram_decoder.h"

namespace veltora::test {

class FakeNutTransport : public INutTransport {
 public:
  // The answer bytes for request number n (counting from 1). "" lets the
  // answer time out; kHangUp makes the server close the connection.
  static constexpr const char* kHangUp = "<hang up>";
  std::function<std::string(int n, const std::string& request)> server;
  // Results of the coming Connect calls; Ok once these are used up.
  std::deque<NetResult> connectResults;
  // Connect waits until interrupted.
  bool blockConnect = false;
  // Received bytes come in pieces of this size.
  std::size_t chunk = 4096;

  NetResult Connect(const std::string& host, std::uint16_t port,
                    std::chrono::milliseconds timeout) override;
  NetResult Send(std::string_view data, std::chrono::milliseconds timeout) override;
  NetResult Receive(char* buffer, std::size_t size, std::size_t& got,
                    std::chrono::milliseconds timeout) override;
  void Disconnect() override;
  void Interrupt() override;
  void Rearm() override;
  std::string LastError() const override { return "refused by the test"; }

  // "connect host:port", "send <request>", "disconnect", in order.
  std::vector<std::string> Calls() const;
  int Count(const std::string& prefix) const;
  // Waits until a call starting with prefix has been made `times` times.
  bool WaitFor(const std::string& prefix, int times = 1);

 private:
  void Add(std::string call);

  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::string> m_calls;
  std::string m_answer;
  bool m_connected = false;
  bool m_interrupted = false;
  int m_requests = 0;
};

class CountingSink : public ISerialNotifySink {
 public:
  void PostSerialNotify(std::uint32_t wParam, std::intptr_t lParam) override;
  int Posts() const;
  // Waits until at least n notifications have been posted.
  bool WaitForPosts(int n);
  std::uint32_t LastWord() const;

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_posts = 0;
  std::uint32_t m_last = 0;
};

// Decodes what a channel queues, as the dialog would, to follow the battery
// flag of the telegrams a real server's answers turn into.
class DecodingSink : public ISerialNotifySink {
 public:
  void PostSerialNotify(std::uint32_t wParam, std::intptr_t lParam) override;
  int Posts();
  // Drains the channel after each notification until a telegram with the
  // wanted flag shows up; false when none does in time.
  bool WaitForTelegram(ISerialChannel& channel, bool battery,
                       std::chrono::seconds patience = std::chrono::seconds(30));

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_posts = 0;
  int m_seen = 0;
  std::array<std::uint8_t, kTelegramDataBytes> m_data{};
};

}  // namespace veltora::test
