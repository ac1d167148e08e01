// A person's home for a `tirlow` run that prepares one recording: the
// record of projects being prepared holds it, as a run cut short left it,
// so the program starts preparing it at once. The program is then ended
// from outside, and what it left is read.
#pragma once

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Tirlow/NewProject/PreparingRecord.h"
#include "Tirlow/tests/support/ProgramRun.h"
#include "TirlowCore/Project/ProjectPackage.h"
#include "TirlowEngine/Preparing/Checkpoints.h"

namespace tirlow::testing {

struct PreparingHome {
  std::filesystem::path root;
  std::vector<std::pair<std::string, std::filesystem::path>> environment;
  std::filesystem::path documents;
  std::filesystem::path recording;
  PreparingRecord::Entry entry;

  PreparingHome(std::filesystem::path root, std::vector<std::pair<std::string, std::filesystem::path>> environment,
                std::filesystem::path documents, std::filesystem::path recording)
      : root(std::move(root)), environment(std::move(environment)), documents(std::move(documents)),
        recording(std::move(recording)) {
    entry.id = "0C4D6B2E-53A8-4F61-9A07-3B1E5D7C9F20";
    entry.name = this->recording.stem().string();
    entry.tracks = {{this->recording.string(), entry.name}};
    record().save(entry);
  }

  std::filesystem::path variable(const std::string& name) const {
    for (const auto& [given, value] : environment)
      if (given == name) return value;
    return {};
  }
  std::filesystem::path preparing() const { return variable("XDG_CACHE_HOME") / "Tirlow" / "Preparing"; }
  PreparingRecord record() const { return PreparingRecord{preparing() / "open-projects.json"}; }
  std::filesystem::path checkpoints() const { return preparing() / Checkpoints::folderName({recording}); }
  bool hasCheckpoint(const std::string& step) const { return std::filesystem::exists(checkpoints() / (step + ".json")); }

  // The saved project of the recording, once there is one.
  std::filesystem::path package() const {
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(documents, error))
      if (item.path().extension() == ".tirlow" && std::filesystem::exists(item.path() / "project.json")) return item.path();
    return {};
  }

  ProgramRun start(const std::filesystem::path& program, const std::string& name) const {
    return ProgramRun(program, environment, root / (name + ".out"));
  }

  // Starts the program and ends it with `signal` once the recording is
  // read (it then transcribes); its exit code.
  std::optional<int> stopWhileTranscribing(const std::filesystem::path& program, int signal,
                                           std::chrono::milliseconds limit) const {
    auto run = start(program, "stopped");
    EXPECT_TRUE(pollUntil([&] { return hasCheckpoint("reading") || !run.running(); }, limit))
        << "the recording was not read within the time limit";
    run.signal(signal);
    return run.wait(std::chrono::seconds(60));
  }

  // Starts the program and lets it prepare to the end; the words of the
  // project it saved.
  std::vector<Word> prepare(const std::filesystem::path& program, std::chrono::milliseconds limit) const {
    auto run = start(program, "prepare");
    EXPECT_TRUE(pollUntil([&] { return !package().empty() || !run.running(); }, limit))
        << "no project within the time limit";
    run.signal(SIGTERM);
    EXPECT_EQ(run.wait(std::chrono::seconds(60)), 0);
    EXPECT_TRUE(record().entries().empty()) << "the finished project is still recorded as being prepared";
    if (package().empty()) return {};
    const auto file = ProjectPackage::read(package());
    return file.analysis ? file.analysis->transcript.words : std::vector<Word>{};
  }
};

}  // namespace tirlow::testing
