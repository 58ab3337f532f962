// The command line of veltora-upssim.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace upssim {

using Millis = std::chrono::milliseconds;

// What the simulated UPS reports. Silent sends nothing at all, as a UPS with
// its cable pulled would.
enum class Power { Mains, Battery, Silent };

const char* PowerName(Power power);

struct ScriptStep {
  Power power = Power::Mains;
  std::optional<Millis> duration;  // only the last step may hold for ever
};

// Which start and end codes the telegrams carry.
struct Codes {
  bool cycle = false;     // all nine pairs in turn
  char start = '!';
  char end = '"';
};

struct Options {
  std::string device;  // empty: a new pseudo-terminal
  std::string link;    // symlink to the pseudo-terminal, if any
  Millis interval{1000};
  Codes codes;
  std::vector<ScriptStep> script;
  bool exitAfterScript = false;
  int noise = 0;          // noise bytes before each telegram
  int truncateEvery = 0;  // every K-th telegram is cut short; 0: none
  int burst = 1;          // telegrams sent back to back at each tick
  bool sendBreak = false; // a line break before each telegram
  std::optional<Millis> hangupAfter;
  std::optional<Millis> reappearAfter;
  std::optional<std::uint32_t> seed;
  bool verbose = false;
};

// --help and --version end the run at once with exit status 0, errors with 2.
struct Exit {
  int code = 0;
  std::string message;  // for stdout when code is 0, for stderr otherwise
};

std::variant<Options, Exit> ParseOptions(const std::vector<std::string_view>& args);

// "200ms", "1s", "2.5s", "1m", or a plain number of seconds.
std::optional<Millis> ParseDuration(std::string_view text);

// "mains 5s, battery 20s, mains"; on error returns nullopt and says why.
std::optional<std::vector<ScriptStep>> ParseScript(std::string_view text, std::string& error);

extern const char kUsage[];

}  // namespace upssim
