/*
 * Turns the command line into an Options value, or into an Exit that carries a status and a
 * message for --help, --version or a bad argument. ParseOptions walks the arguments once, takes
 * each option's value from "--name=value" or from the next argument, and checks it with
 * ParseDuration, ParseScript or ParseCount. A later repeat of an option replaces the earlier
 * value. Only after every argument is read are the options checked against one another, so those
 * checks do not depend on the order they were given in. Every error becomes an Exit with status 2
 * through Bad.
 */
#include "options.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace upssim {

// Printed on standard output with status 0 by --help.
const char kUsage[] =
    "Usage: veltora-upssim [OPTION]...\n"
    "Stands in for a UPS: sends its 24-byte status telegrams (0xE4, a start code,\n"
    "20 data bytes, 0xE4, an end code) on a new pseudo-terminal, whose path is the\n"
    "first line printed on standard output, or on an existing serial device.\n"
    "Bit 3 of data byte 0 reports battery operation; data byte 1 counts the\n"
    "telegrams (modulo 256); the other data bytes are 0.\n"
    "\n"
    "Line:\n"
    "  --device PATH        send on this serial device (9600 8N1) or FIFO instead\n"
    "                       of a new pseudo-terminal\n"
    "  --link PATH          also make PATH a symbolic link to the pseudo-terminal\n"
    "  --interval TIME      time between telegrams (default 1s)\n"
    "  --start-code C       start code: ! # or % (default !)\n"
    "  --end-code C         end code: \" $ or & (default \")\n"
    "  --codes cycle        go through all nine pairs of start and end code\n"
    "\n"
    "Power:\n"
    "  The UPS starts on mains. Keys typed at the terminal switch it: m mains,\n"
    "  b battery, s silent (no telegrams), q quit. SIGUSR1 switches to battery,\n"
    "  SIGUSR2 to mains.\n"
    "  --script STEPS       a schedule of comma-separated steps, each \"mains\",\n"
    "                       \"battery\" or \"silent\" with a time; the last step\n"
    "                       needs no time and holds\n"
    "  --exit-after-script  end after the last step's time, or after its first\n"
    "                       telegram when it has none\n"
    "\n"
    "Faults:\n"
    "  --noise N            N random bytes (never 0xE4) before each telegram\n"
    "  --truncate-every K   cut every K-th telegram after 12 bytes; a receiver\n"
    "                       then usually loses the next telegram as well\n"
    "  --burst N            send N telegrams back to back at each tick\n"
    "  --break              send a line break before each telegram (a\n"
    "                       pseudo-terminal ignores it)\n"
    "  --hangup-after TIME  close the pseudo-terminal after TIME...\n"
    "  --reappear-after TIME\n"
    "                       ...and open a new one TIME later, print its path,\n"
    "                       and point the --link at it\n"
    "  --seed N             seed of the noise (default: from the clock)\n"
    "\n"
    "Other:\n"
    "  -v, --verbose        log each telegram on standard error\n"
    "  -h, --help           show this help and exit\n"
    "  --version            show the version and exit\n"
    "\n"
    "TIME is a number with ms, s or m (200ms, 1s, 2.5s, 1m); a plain number is\n"
    "seconds. Each change of the power state is logged as one line on standard\n"
    "error.\n"
    "\n"
    "Examples:\n"
    "  veltora-upssim\n"
    "      a UPS on mains on a new pseudo-terminal; type b and m to switch\n"
    "  veltora-upssim --script \"mains 5s, battery 20s, mains\"\n"
    "      five seconds on mains, twenty on battery, then mains for good\n"
    "  veltora-upssim --link /dev/ttyUPS0 --codes cycle --noise 3\n"
    "      a pseudo-terminal also reachable as /dev/ttyUPS0 (needs root), all\n"
    "      code pairs, three noise bytes before each telegram\n"
    "  veltora-upssim --device /dev/ttyUSB1 --interval 200ms\n"
    "      drive a real UPS input through a USB adapter and a null-modem cable\n"
    "  kill -USR1 PID\n"
    "      switch a running simulator to battery\n"
    "\n"
    "Exit status: 0 on q, SIGINT, SIGTERM, SIGHUP or the end of the script;\n"
    "1 when the line cannot be opened; 2 on a bad option.\n";

const char* PowerName(Power power) {
  switch (power) {
    case Power::Mains:
      return "mains";
    case Power::Battery:
      return "battery";
    case Power::Silent:
      return "silent";
  }
  // Reached only for a value outside the enum's three names.
  return "?";
}

namespace {

// A day is far beyond any sensible schedule and keeps every sum of times far
// from overflowing.
constexpr double kMaxMillis = 24.0 * 3600 * 1000;

// Strips only spaces and tabs and returns a view into the same text.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::optional<int> ParseCount(std::string_view text, int min, int max) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be consumed: "12x", " 12", "+12" or an empty text all fail, as does a
  // number beyond int, which from_chars reports as out of range; "-3" parses but then fails min.
  if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max)
    return std::nullopt;
  return value;
}

std::optional<Power> ParsePower(std::string_view word) {
  // Exact and case-sensitive, so "Mains" is not a state.
  if (word == "mains") return Power::Mains;
  if (word == "battery") return Power::Battery;
  if (word == "silent") return Power::Silent;
  return std::nullopt;
}

// Status 2 and a message ending in a newline, since main prints it unchanged.
Exit Bad(std::string message) {
  return Exit{2, "veltora-upssim: " + std::move(message) + " (try 'veltora-upssim --help')\n"};
}

}  // namespace

std::optional<Millis> ParseDuration(std::string_view text) {
  double scale = 1000.0;
  // "ms" is tested before "s" and "m", since either of those tests would take the wrong letter off
  // "200ms". With no unit the scale stays 1000, so "3" is three seconds.
  if (text.ends_with("ms")) {
    scale = 1.0;
    text.remove_suffix(2);
  } else if (text.ends_with("s")) {
    text.remove_suffix(1);
  } else if (text.ends_with("m")) {
    scale = 60000.0;
    text.remove_suffix(1);
  }
  // from_chars would also take a minus sign, "inf" or "nan"; requiring a digit or a point first
  // leaves only plain non-negative numbers.
  if (text.empty() || !((text.front() >= '0' && text.front() <= '9') || text.front() == '.'))
    return std::nullopt;
  double value = 0;
  // Fixed format accepts no exponent, so "1e3" stops at the e and fails the end check below.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value,
                                         std::chars_format::fixed);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  const double millis = value * scale;
  if (!std::isfinite(millis) || millis < 0 || millis > kMaxMillis) return std::nullopt;
  // Rounded to whole milliseconds: "2.5s" gives 2500, "1m" gives 60000, "1.5ms" rounds to 2 and
  // "0.0004s" to 0, which --interval then rejects. Anything over a day, such as "1441m", fails
  // above.
  return Millis(static_cast<long long>(std::llround(millis)));
}

// Example: "mains 5s, battery 20s, mains" gives three steps timed 5000 ms, 20000 ms and none; a
// step of 0s is accepted.
std::optional<std::vector<ScriptStep>> ParseScript(std::string_view text, std::string& error) {
  std::vector<ScriptStep> steps;
  // Splits on commas; each item is trimmed, its first word is the state and the trimmed rest, if
  // any, is the time.
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view item = Trim(text.substr(0, comma));
    const bool last = comma == std::string_view::npos;
    // A leading, doubled or trailing comma gives an empty item, so "mains 5s," fails here.
    if (item.empty()) {
      error = "empty step";
      return std::nullopt;
    }
    const std::size_t space = item.find_first_of(" \t");
    const std::string_view word = item.substr(0, space);
    ScriptStep step;
    if (const auto power = ParsePower(word)) {
      step.power = *power;
    } else {
      error = "unknown state '" + std::string(word) + "' (mains, battery or silent)";
      return std::nullopt;
    }
    if (space != std::string_view::npos) {
      // Everything after the word must be one time: "mains 5s x" hands "5s x" to ParseDuration and
      // fails.
      const std::string_view time = Trim(item.substr(space));
      step.duration = ParseDuration(time);
      if (!step.duration) {
        error = "bad time '" + std::string(time) + "'";
        return std::nullopt;
      }
    } else if (!last) {
      error = "step '" + std::string(item) + "' needs a time (only the last one holds)";
      return std::nullopt;
    }
    steps.push_back(step);
    if (last) return steps;
    text.remove_prefix(comma + 1);
  }
}

std::variant<Options, Exit> ParseOptions(const std::vector<std::string_view>& args) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view name = args[i];
    std::optional<std::string_view> inlineValue;
    // Only double-dash options split at '=', so "-v=1" stays one name and is rejected as unknown.
    if (name.starts_with("--")) {
      if (const std::size_t eq = name.find('='); eq != std::string_view::npos) {
        inlineValue = name.substr(eq + 1);
        name = name.substr(0, eq);
      }
    }
    // Takes the option's value, from "--name=value" or the next argument.
    std::string_view value;
    // Advances i past the value it takes, so the next argument is used even when it starts with a
    // dash: "--device --verbose" takes "--verbose" as the path.
    const auto takeValue = [&]() -> bool {
      if (inlineValue) {
        value = *inlineValue;
        return true;
      }
      if (i + 1 >= args.size()) return false;
      value = args[++i];
      return true;
    };
    const auto needsValue = [&] { return Bad("option '" + std::string(name) + "' needs a value"); };
    // Captures value by reference, so it reports whatever takeValue last stored.
    const auto badValue = [&](std::string_view what) {
      return Bad("bad value '" + std::string(value) + "' for " + std::string(name) + ": " +
                 std::string(what));
    };
    const bool flag = name == "-h" || name == "--help" || name == "--version" || name == "-v" ||
                      name == "--verbose" || name == "--break" || name == "--exit-after-script";
    // Flags accept no "=value": "--verbose=1" fails here rather than being taken as --verbose.
    if (flag && inlineValue) return Bad("option '" + std::string(name) + "' takes no value");

    if (name == "-h" || name == "--help") return Exit{0, kUsage};
    if (name == "--version") return Exit{0, std::string("veltora-upssim ") + VELTORA_VERSION + "\n"};
    if (name == "-v" || name == "--verbose") {
      options.verbose = true;
    } else if (name == "--break") {
      options.sendBreak = true;
    } else if (name == "--exit-after-script") {
      options.exitAfterScript = true;
    } else if (name == "--device" || name == "--link") {
      if (!takeValue()) return needsValue();
      if (value.empty()) return badValue("empty path");
      (name == "--device" ? options.device : options.link) = std::string(value);
    } else if (name == "--interval") {
      if (!takeValue()) return needsValue();
      const auto interval = ParseDuration(value);
      // ParseDuration accepts 0 ms, but an interval must be at least 1 ms.
      if (!interval || interval->count() < 1) return badValue("a time of at least 1ms");
      options.interval = *interval;
    } else if (name == "--hangup-after" || name == "--reappear-after") {
      if (!takeValue()) return needsValue();
      const auto time = ParseDuration(value);
      if (!time) return badValue("a time such as 200ms, 1s or 2.5s");
      (name == "--hangup-after" ? options.hangupAfter : options.reappearAfter) = *time;
    } else if (name == "--start-code") {
      if (!takeValue()) return needsValue();
      // Exactly one character from the set; a longer value such as "!!" fails.
      if (value.size() != 1 || std::string_view("!#%").find(value[0]) == std::string_view::npos)
        return badValue("one of ! # %");
      options.codes.start = value[0];
    } else if (name == "--end-code") {
      if (!takeValue()) return needsValue();
      if (value.size() != 1 || std::string_view("\"$&").find(value[0]) == std::string_view::npos)
        return badValue("one of \" $ &");
      options.codes.end = value[0];
    } else if (name == "--codes") {
      if (!takeValue()) return needsValue();
      if (value != "cycle") return badValue("only 'cycle'");
      options.codes.cycle = true;
    } else if (name == "--script") {
      if (!takeValue()) return needsValue();
      std::string error;
      const auto steps = ParseScript(value, error);
      if (!steps) return badValue(error);
      options.script = *steps;
    } else if (name == "--noise") {
      if (!takeValue()) return needsValue();
      const auto n = ParseCount(value, 0, 4096);
      if (!n) return badValue("a count from 0 to 4096");
      options.noise = *n;
    } else if (name == "--truncate-every") {
      if (!takeValue()) return needsValue();
      const auto n = ParseCount(value, 1, 1000000);
      if (!n) return badValue("a count of at least 1");
      options.truncateEvery = *n;
    } else if (name == "--burst") {
      if (!takeValue()) return needsValue();
      const auto n = ParseCount(value, 1, 1000);
      if (!n) return badValue("a count from 1 to 1000");
      options.burst = *n;
    } else if (name == "--seed") {
      if (!takeValue()) return needsValue();
      std::uint32_t seed = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seed);
      // Unsigned parsing rejects a minus sign, and a value beyond 4294967295 is reported as out of
      // range.
      if (ec != std::errc() || end != value.data() + value.size() || value.empty())
        return badValue("a number from 0 to 4294967295");
      options.seed = seed;
    } else if (name.starts_with("-")) {
      return Bad("unknown option '" + std::string(args[i]) + "'");
    } else {
      return Bad("unexpected argument '" + std::string(args[i]) + "'");
    }
  }
  // Checked only once every option is read: cycle may not come with a start or end code other than
  // the defaults.
  if (options.codes.cycle && (options.codes.start != '!' || options.codes.end != '"'))
    return Bad("--codes cycle goes with neither --start-code nor --end-code");
  if (options.reappearAfter && !options.hangupAfter)
    return Bad("--reappear-after needs --hangup-after");
  // With --device there is no pseudo-terminal to link to or to hang up.
  if (!options.device.empty() && !options.link.empty())
    return Bad("--link makes a link to the pseudo-terminal; not with --device");
  if (!options.device.empty() && options.hangupAfter)
    return Bad("--hangup-after closes the pseudo-terminal; not with --device");
  // Without a script there is no last step to end after.
  if (options.exitAfterScript && options.script.empty())
    return Bad("--exit-after-script needs --script");
  return options;
}

}  // namespace upssim
