// The launch-time overrides of one run. `tirlow` always runs with the
// defaults (the real services, the real folders); only the scripted harness
// builds other options, from a JSON file whose keys are the field names.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "Tirlow/Scripted/FakeScript.h"

namespace tirlow {

struct UpdateLaunch;

std::optional<FakeExportScript> fakeExportScriptFromRawValue(std::string_view text);

struct LaunchOptions {
  enum class Appearance { light, dark };
  static std::optional<Appearance> appearanceFromRawValue(std::string_view text);

  using Path = std::optional<std::filesystem::path>;

  Path modelsFolder;
  bool useFakes = false;
  std::optional<Appearance> appearance;
  std::optional<std::int64_t> freeSpace;
  bool offline = false;
  std::optional<std::int64_t> downloadRate;
  std::optional<std::string> macLanguage;
  Path openedURLsFile;
  Path actionLogFile;
  bool brokenLanguages = false;
  std::optional<std::string> updateFeedURL;
  Path chooseFilesList;
  Path openProjectList;
  Path locateSourceList;
  FakeScript fakePreparing;
  Path preparingCache;
  Path projectsFolder;
  Path frameLogFile;
  Path exportFolder;
  std::optional<FakeExportScript> fakeExport;
  Path lamePath;
  std::optional<bool> reduceMotion;
  Path scrollLogFile;

  bool operator==(const LaunchOptions&) const = default;

  // Options from a JSON object: field names as keys, seconds for durations,
  // step and case names as text. Unknown keys are refused. Throws
  // std::invalid_argument naming the key at fault.
  static LaunchOptions fromJson(const nlohmann::json& object);

  // Sets the application's style and palette when an appearance is named
  // (the app style over Fusion with a fixed light or dark palette); else
  // only puts the app style over the desktop's Fusion.
  void applyAppearance() const;

  // What the update policy reads of them.
  operator UpdateLaunch() const;
};

}  // namespace tirlow
