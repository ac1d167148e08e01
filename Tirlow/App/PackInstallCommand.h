// The command-line installer: `tirlow --install-pack ID... [--models DIR]
// [--keep-sources]` installs packs without a window, for scripted set-ups
// and the tests; `tirlow --list-packs [--models DIR]` names the packs this
// copy can install. Progress goes to standard output, one line at a time;
// a failure ends with one line on standard error and a non-zero exit.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "TirlowEngine/LanguagePacks/ModelStore.h"

namespace tirlow {

struct PackInstallCommand {
  enum Exit : int {
    installed = 0,
    failed = 1,
    usage = 2,
    // The model hub (or host) does not answer at all.
    unreachable = 3,
    // It answers, but does not serve a pack's files.
    notServed = 4,
    stopped = 130,
  };

  struct Options {
    bool list = false;
    std::vector<std::string> ids;
    std::optional<std::filesystem::path> models;
    bool keepSources = false;
  };

  // Whether the arguments ask for this command at all.
  static bool isCommand(const std::vector<std::string>& arguments);
  // The options, or the usage error's text.
  static Options parse(const std::vector<std::string>& arguments, std::string& error);

  // Installs over the store, reporting on `out` and `err`; a stop ends the
  // download as cancelling does.
  static int run(const Options& options, ModelStore& store, std::ostream& out, std::ostream& err,
                 std::stop_token stop = {});
  static int list(ModelStore& store, std::ostream& out, std::ostream& err);

  // The whole command over this copy's configuration, stopped by SIGINT or
  // SIGTERM.
  static int main(const std::vector<std::string>& arguments);
  // The command over `store`, stopped by SIGINT or SIGTERM.
  static int main(const Options& options, ModelStore& store);

  // The sentence for a failure of `id`, and its exit code.
  static std::pair<std::string, int> describe(const std::exception_ptr& error, const std::string& id,
                                              const std::filesystem::path& models);
};

}  // namespace tirlow
