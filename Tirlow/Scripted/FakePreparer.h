// The scripted preparer: the five steps of the engine's preparer, each only
// waiting for the script's step time. It remembers finished steps in
// "steps.json" (the counterpart of the checkpoints), redoes the steps from
// aligning on when the language changes, refuses to start without room and
// a language whose alignment pack is missing, can hold at one step, and
// writes every request and step as one line to its event log.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Tirlow/Scripted/FakeScript.h"
#include "TirlowEngine/Preparing/RecordingPreparer.h"

namespace tirlow {

class FakePreparer final : public RecordingPreparer {
 public:
  struct Kept {
    std::vector<PrepareStep> steps;
    std::optional<std::string> language;
    bool withoutPack = false;
    bool operator==(const Kept&) const = default;
    std::string encode() const;
    // Throws on a missing "steps" or "withoutPack" or a wrong type.
    static Kept decode(std::string_view text);
  };

  static constexpr std::int64_t kNeededSpace = 300'000'000;

  FakePreparer(std::vector<std::filesystem::path> tracks, std::optional<std::filesystem::path> folder,
               std::optional<std::filesystem::path> models, std::function<std::int64_t()> freeSpace,
               FakeScript script, std::optional<std::filesystem::path> log);
  // Cancels the run and waits for it.
  ~FakePreparer() override;

  PrepareStream start(std::optional<std::string> language, bool withoutPack) override;
  PrepareStream restartFromAligning(std::optional<std::string> language, bool withoutPack) override;
  void cancel() override;
  std::future<void> discard() override;
  std::optional<std::string> language() const override;
  // The script's analysis, whether or not a run finished.
  Analysis analysis() const override;

  // "fake-" and 16 hex digits of the SHA-256 of the track paths joined by "\n".
  static std::string workingFolderName(const std::vector<std::filesystem::path>& tracks);
  const std::optional<std::filesystem::path>& workingFolder() const { return folder_; }
  std::vector<std::string> events() const;
  int runs() const;

 private:
  PrepareStream begin(std::optional<std::string> language, bool withoutPack, bool rerun);
  void note(const std::string& line);
  Kept readMemory();
  void remember(const Kept& kept);
  void run(std::optional<std::string> language, PrepareStep from, bool withoutPack,
           platform::Channel<PrepareProgress>& channel, std::stop_token stop);
  bool hasAlignmentPack(const std::string& language) const;

  const std::vector<std::filesystem::path> tracks_;
  const std::optional<std::filesystem::path> folder_;
  const std::optional<std::filesystem::path> models_;
  const std::function<std::int64_t()> freeSpace_;
  const FakeScript script_;
  const std::optional<std::filesystem::path> log_;

  mutable std::mutex mutex_;
  Kept memory_;
  std::jthread job_;
  int runs_ = 0;
  std::vector<std::string> events_;
  std::optional<std::string> language_;
};

}  // namespace tirlow
