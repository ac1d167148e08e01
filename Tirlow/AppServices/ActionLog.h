// The record of what a person does in a scripted run, one line per action.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tirlow {

class ActionRecording {
 public:
  virtual ~ActionRecording() = default;
  virtual void record(const std::string& action) = 0;
};

// Appends `text` and a line feed to `file` with one write (O_APPEND, created
// when missing), so lines of several writers never overwrite each other.
// Failures are ignored.
void appendLogLine(const std::filesystem::path& file, std::string_view text);

class RecordingActions final : public ActionRecording {
 public:
  explicit RecordingActions(std::optional<std::filesystem::path> file = std::nullopt) : file(std::move(file)) {}
  void record(const std::string& action) override;

  std::vector<std::string> actions;
  std::optional<std::filesystem::path> file;
};

}  // namespace tirlow
