// Runs a pack converter as a child process: "CONVERTER --source SRC --out
// OUT" and the checkpoint's arguments. Its standard output carries
// "progress F" (0 ... 1) lines, any other line is passed over; a failure is
// a non-zero exit with one line on standard error saying
// what is wrong. A stop asks it to end (SIGTERM to its process group), and
// kills it after a grace period; it also dies with the thread that started
// it, so a killed application leaves no converter running.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tirlow {

struct ConverterRun {
  struct Events {
    std::function<void(double)> progress;
  };

  // `command` is the program and the arguments that come before "--source",
  // `checkpoint` those after "--out" (PackRecipe::checkpointArguments).
  // Throws ModelStoreError::converterMissing when the program cannot be
  // started, buildFailed with its last line on standard error (or how it
  // ended) when it fails, platform::Cancelled when stopped.
  static void run(const std::vector<std::string>& command, const std::filesystem::path& source,
                  const std::filesystem::path& out, const std::vector<std::string>& checkpoint,
                  const Events& events, std::stop_token stop,
                  std::chrono::milliseconds grace = std::chrono::seconds(5));

  // The fraction of a "progress F" line, clamped to 0 ... 1; nothing for any
  // other line or a number that does not read.
  static std::optional<double> progressOf(std::string_view line);
};

}  // namespace tirlow
