// `tirlow --help` and `tirlow --version`: the usage of every form of the
// program and its version, printed without a window (and so without a
// display), before anything else is looked at.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace tirlow {

struct HelpCommand {
  // Whether the arguments ask for the usage (--help, -h) or the version
  // (--version, -V); the usage wins when both are given.
  static bool isCommand(const std::vector<std::string>& arguments);
  // Prints what was asked for on `out`; always 0.
  static int main(const std::vector<std::string>& arguments, std::ostream& out);

  static std::string usage();
  // "Tirlow <short version> (<build>)".
  static std::string version();
};

}  // namespace tirlow
