// The command line of the console programs, which take no arguments: the run
// reads input.dat in the working folder. --help and --version are answered
// without touching a file; anything else is refused before any file is read
// or written.
#pragma once

#include <optional>
#include <string_view>

namespace driver {

struct program_about {
  std::string_view name;     // "layered"
  std::string_view summary;  // one line: what the run computes
};

// No argument: no status, the run goes on. --help / --version: the text on
// standard output, status 0. Anything else: the usage on standard error,
// status 2.
std::optional<int> command_line(int argc, const char* const* argv, const program_about& about);

}  // namespace driver
