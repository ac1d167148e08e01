// The person's defaults for new projects over a settings store: pause limit,
// export loudness, noise-reduction strength and the projects folder. Every
// assignment writes the store; a value out of range is corrected first.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <QObject>

#include "Tirlow/AppServices/SettingsStore.h"

namespace tirlow {

class AppSettings final : public QObject {
  Q_OBJECT
 public:
  enum class Loudness { podcastStereo, podcastMono, custom };
  static std::string_view rawValue(Loudness loudness);
  static std::optional<Loudness> loudnessFromRawValue(std::string_view text);

  // `standardFolder`: where new projects go while none is chosen; the
  // user's Documents folder unless given (scripted runs give their own).
  using StandardFolder = std::function<std::filesystem::path()>;
  explicit AppSettings(SettingsStoring& store, QObject* parent = nullptr);
  AppSettings(SettingsStoring& store, StandardFolder standardFolder, QObject* parent = nullptr);

  SettingsStoring& store() const { return store_; }

  double pauseLimit() const { return pauseLimit_; }
  Loudness loudness() const { return loudness_; }
  double customLoudness() const { return customLoudness_; }
  double noiseStrength() const { return noiseStrength_; }
  const std::optional<std::filesystem::path>& projectsFolder() const { return projectsFolder_; }

  void setPauseLimit(double value);
  void setLoudness(Loudness value);
  void setCustomLoudness(double value);
  void setNoiseStrength(double value);
  void setProjectsFolder(std::optional<std::filesystem::path> value);

  // Where new projects go and what Settings shows: the projects folder, or
  // the standard folder (the user's Documents folder).
  std::filesystem::path effectiveProjectsFolder() const;

  static constexpr const char* kPauseLimitKey = "settings.pauseLimit";
  static constexpr const char* kLoudnessKey = "settings.loudness";
  static constexpr const char* kCustomLoudnessKey = "settings.customLoudness";
  static constexpr const char* kNoiseStrengthKey = "settings.noiseStrength";
  static constexpr const char* kProjectsFolderKey = "settings.projectsFolder";

 Q_SIGNALS:
  void pauseLimitChanged();
  void loudnessChanged();
  void customLoudnessChanged();
  void noiseStrengthChanged();
  void projectsFolderChanged();

 private:
  SettingsStoring& store_;
  StandardFolder standardFolder_;
  double pauseLimit_ = 0.75;
  Loudness loudness_ = Loudness::podcastStereo;
  double customLoudness_ = -16;
  double noiseStrength_ = 0.25;
  std::optional<std::filesystem::path> projectsFolder_;
};

// The user's Documents folder ($XDG_DOCUMENTS_DIR through Qt, else ~/Documents).
std::filesystem::path documentsFolder();

// A byte count as the views show it: decimal units, KB without decimals, MB
// with one, GB and above with two; the decimal mark of `locale` ("de" and
// the like write a comma). Negative counts are 0.
std::string byteCountText(std::int64_t bytes, std::string_view locale);

}  // namespace tirlow
