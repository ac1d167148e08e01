/*
 * Answers the two questions the program can settle from its arguments alone. isCommand tells
 * whether one was asked, and main then prints the usage or the version line to the given stream.
 */
#include "Tirlow/App/HelpCommand.h"

#include <algorithm>
#include <ostream>

#include "Tirlow/AppServices/AppConfig.h"
#include "Tirlow/AppServices/Bundle.h"

namespace tirlow {

namespace {

// Matches whole arguments at any position: "a.tirlow --help" counts, "--help=x" does not.
bool asks(const std::vector<std::string>& arguments, std::initializer_list<const char*> names) {
  return std::any_of(arguments.begin(), arguments.end(), [&](const std::string& argument) {
    return std::any_of(names.begin(), names.end(), [&](const char* name) { return argument == name; });
  });
}

}  // namespace

bool HelpCommand::isCommand(const std::vector<std::string>& arguments) {
  return asks(arguments, {"--help", "-h", "--version", "-V"});
}

std::string HelpCommand::usage() {
  return "Usage: tirlow [PROJECT.tirlow...]\n"
         "       tirlow --install-pack ID... [--models DIR] [--keep-sources]\n"
         "       tirlow --list-packs [--models DIR]\n"
         "       tirlow --help | --version\n"
         "\n"
         "Edits spoken-word recordings through their transcript.\n"
         "\n"
         "  PROJECT.tirlow       project packages to open, as paths or file: addresses;\n"
         "                       a Tirlow already running on the same data folder opens them\n"
         "  --install-pack ID... installs these language packs without a window\n"
         "  --list-packs         lists the packs this copy can install\n"
         "  --models DIR         keeps the language packs in DIR instead of the usual folder\n"
         "  --keep-sources       keeps the downloaded files a pack is built from\n"
         "  -h, --help           shows this text\n"
         "  -V, --version        shows the version\n";
}

// The number comes from the bundle's info, so it is not repeated here.
std::string HelpCommand::version() {
  const auto info = Bundle::info();
  return "Tirlow " + versionLine(&info);
}

// Call it after isCommand has said yes, since arguments without a help flag print the version.
// With "-V -h" the usage is printed. The usage text ends in its own newline; the version gets one
// here.
int HelpCommand::main(const std::vector<std::string>& arguments, std::ostream& out) {
  out << (asks(arguments, {"--help", "-h"}) ? usage() : version() + "\n");
  out.flush();
  return 0;
}

}  // namespace tirlow
