// veltora's command line: its options, --help and --version.
#pragma once

#include <optional>

namespace veltora {

struct Options {
  bool dryRun = false;
  bool demo = false;
  bool settings = false;  // open the settings window, of the running copy if one runs
};

// Parses the command line; returns an exit code when the program must end
// at once (after --help, --version or a bad option, said on its stream).
std::optional<int> ParseOptions(int argc, char** argv, Options& options);

}  // namespace veltora
