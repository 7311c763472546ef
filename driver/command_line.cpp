/*
 * Decides from argc and argv alone whether the caller goes on: an empty optional lets it continue,
 * a value is the exit status it returns at once. Each answer is built as one string, written and
 * flushed before the return.
 */
#include "driver/command_line.h"

#include <cstdio>
#include <string>

#ifndef LAYERED_VERSION
// A build that defines this must give a string literal, since command_line() joins it to its
// neighbours at compile time.
#define LAYERED_VERSION "unknown"
#endif

namespace driver {
namespace {

std::string usage(const program_about& about) {
  const std::string name(about.name);
  return "usage: " + name + "\n       " + name + " --help | --version\n";
}

std::string help(const program_about& about) {
  return usage(about) + "\n" + std::string(about.summary) +
         "\n\n"
         "The program takes no arguments. It reads input.dat in the working folder and\n"
         "writes the reports named there and RESPONCE.CSV beside it; a faulty input is\n"
         "reported on the console (exit status 1) before anything is written.\n"
         "\n"
         "  --help     this text\n"
         "  --version  the version\n";
}

void put(std::FILE* to, const std::string& text) {
  std::fputs(text.c_str(), to);
  std::fflush(to);
}

}  // namespace

std::optional<int> command_line(int argc, const char* const* argv, const program_about& about) {
  if (argc <= 1) return std::nullopt;
  const std::string arg = argv[1];
  // The exact count matters: --help followed by a second argument falls through to the refusal.
  if (argc == 2 && arg == "--help") {
    put(stdout, help(about));
    return 0;
  }
  if (argc == 2 && arg == "--version") {
    put(stdout, std::string(about.name) + " " LAYERED_VERSION "\n");
    return 0;
  }
  put(stderr, std::string(about.name) + ": unexpected argument '" + arg + "'\n" + usage(about));
  return 2;
}

}  // namespace driver
