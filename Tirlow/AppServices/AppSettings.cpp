/*
 * Holds five settings in memory and mirrors them to a key-value store; it also formats byte counts
 * for display. The constructor reads each key and keeps the member's default where the stored
 * value is unusable. The setters assign, signal if the value changed, then write the member to the
 * store. The numeric ones call themselves with a corrected value instead of storing a bad one.
 * Signals go out before the write, so a slot that reads the store still finds the old value.
 */
#include "Tirlow/AppServices/AppSettings.h"

#include <charconv>
#include <cmath>
#include <QStandardPaths>

#include "platform/foundation/Files/AppFolders.h"

namespace tirlow {
namespace {

// Exact comparison works because all four numbers have exact binary forms; 0.8 or NaN matches
// none.
bool isAcceptedPause(double value) { return value == 0.5 || value == 0.75 || value == 1 || value == 1.5; }

// A missing key and a JSON value of another type, such as the string "0.75" or true, both give
// none. Integers are converted, so 1 reads as 1.0.
std::optional<double> number(const std::optional<nlohmann::json>& value) {
  if (!value || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

// NaN has to be caught first: std::clamp would hand it back unchanged, and setCustomLoudness would
// then call itself without end, since NaN never equals itself.
double clampLoudness(double value) {
  if (std::isnan(value)) return -16;
  return std::clamp(value, -30.0, -10.0);
}

double clampStrength(double value) {
  if (std::isnan(value)) return 0.25;
  return std::clamp(value, 0.0, 1.0);
}

}  // namespace

std::string_view AppSettings::rawValue(Loudness loudness) {
  switch (loudness) {
    case Loudness::podcastStereo: return "podcastStereo";
    case Loudness::podcastMono: return "podcastMono";
    case Loudness::custom: return "custom";
  }
  return "podcastStereo";
}

// Compares against rawValue, so both directions share one spelling. A new case must also join this
// list, or its stored text reads as none.
std::optional<AppSettings::Loudness> AppSettings::loudnessFromRawValue(std::string_view text) {
  for (auto l : {Loudness::podcastStereo, Loudness::podcastMono, Loudness::custom})
    if (rawValue(l) == text) return l;
  return std::nullopt;
}

AppSettings::AppSettings(SettingsStoring& store, QObject* parent) : AppSettings(store, documentsFolder, parent) {}

AppSettings::AppSettings(SettingsStoring& store, StandardFolder standardFolder, QObject* parent)
    : QObject(parent), store_(store), standardFolder_(standardFolder ? std::move(standardFolder) : documentsFolder) {
  // The members are set directly here, so no signal is emitted, and a number clamped on reading
  // stays as it was in the store until its setter runs.
  if (auto v = number(store_.value(kPauseLimitKey)); v && isAcceptedPause(*v)) pauseLimit_ = *v;
  if (auto v = store_.value(kLoudnessKey); v && v->is_string())
    loudness_ = loudnessFromRawValue(v->get<std::string>()).value_or(Loudness::podcastStereo);
  if (auto v = number(store_.value(kCustomLoudnessKey)); v && !std::isnan(*v)) customLoudness_ = clampLoudness(*v);
  if (auto v = number(store_.value(kNoiseStrengthKey)); v && !std::isnan(*v)) noiseStrength_ = clampStrength(*v);
  std::optional<std::filesystem::path> folder;
  // Only an absolute path is taken; a relative one would depend on the working directory.
  if (auto v = store_.value(kProjectsFolderKey); v && v->is_string() && v->get<std::string>().starts_with("/"))
    folder = std::filesystem::path(v->get<std::string>());
  // This goes through the setter, so the store is written during construction and an unusable
  // stored folder is replaced by none.
  setProjectsFolder(folder);
}

// With 0.75 held, a call with 2 sets 2 and signals, then the inner call restores 0.75, signals
// again and stores 0.75. Listeners can briefly see the rejected value, but the store is not given
// it.
void AppSettings::setPauseLimit(double value) {
  const double previous = pauseLimit_;
  if (value != pauseLimit_) {
    pauseLimit_ = value;
    Q_EMIT pauseLimitChanged();
  }
  if (isAcceptedPause(pauseLimit_))
    store_.set(pauseLimit_, kPauseLimitKey);
  else
    setPauseLimit(previous);
}

void AppSettings::setLoudness(Loudness value) {
  if (value != loudness_) {
    loudness_ = value;
    Q_EMIT loudnessChanged();
  }
  store_.set(std::string(rawValue(loudness_)), kLoudnessKey);
}

// With -16 held, a call with -5 signals at -5, then again at -10, and only -10 is stored. The
// clamped value passes its own check, so there is one inner call at most.
void AppSettings::setCustomLoudness(double value) {
  if (!(value == customLoudness_)) {
    customLoudness_ = value;
    Q_EMIT customLoudnessChanged();
  }
  const double clamped = clampLoudness(customLoudness_);
  if (!(clamped == customLoudness_))
    setCustomLoudness(clamped);
  else
    store_.set(customLoudness_, kCustomLoudnessKey);
}

void AppSettings::setNoiseStrength(double value) {
  if (!(value == noiseStrength_)) {
    noiseStrength_ = value;
    Q_EMIT noiseStrengthChanged();
  }
  const double clamped = clampStrength(noiseStrength_);
  if (!(clamped == noiseStrength_))
    setNoiseStrength(clamped);
  else
    store_.set(noiseStrength_, kNoiseStrengthKey);
}

void AppSettings::setProjectsFolder(std::optional<std::filesystem::path> value) {
  if (value != projectsFolder_) {
    projectsFolder_ = std::move(value);
    Q_EMIT projectsFolderChanged();
  }
  if (projectsFolder_)
    store_.set(projectsFolder_->string(), kProjectsFolderKey);
  else
    store_.set(std::nullopt, kProjectsFolderKey);
}

// The standard folder is asked for at each call and never copied into projectsFolder_, so "none
// chosen" stays distinct from a choice.
std::filesystem::path AppSettings::effectiveProjectsFolder() const {
  return projectsFolder_ ? *projectsFolder_ : standardFolder_();
}

std::filesystem::path documentsFolder() {
  auto location = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (!location.isEmpty()) return std::filesystem::path(location.toStdString());
  return platform::folders::home() / "Documents";
}

std::string byteCountText(std::int64_t bytes, std::string_view locale) {
  if (bytes < 0) bytes = 0;
  // "de-DE" and "de_DE" both become "de"; without a separator the whole text is taken.
  std::string lang(locale.substr(0, locale.find_first_of("-_")));
  static const std::vector<std::string> commaLanguages = {"de", "es", "fr", "it", "pt", "nl", "pl", "ro", "ru", "uk"};
  const char mark = std::find(commaLanguages.begin(), commaLanguages.end(), lang) != commaLanguages.end() ? ',' : '.';
  auto fixed = [&](double value, int decimals) {
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    std::string text(buffer, result.ptr);
    // Trailing zeros of the fraction are dropped ("1.50" reads "1.5").
    if (auto dot = text.find('.'); dot != std::string::npos) {
      while (!text.empty() && text.back() == '0') text.pop_back();
      if (!text.empty() && text.back() == '.') text.pop_back();
      for (auto& c : text)
        if (c == '.') c = mark;
    }
    // Text without a point skips the trimming, so "100" for KB keeps its zeros.
    return text;
  };
  if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  struct Unit {
    const char* name;
    double size;
    int decimals;
  };
  static const Unit units[] = {{"KB", 1e3, 0}, {"MB", 1e6, 1}, {"GB", 1e9, 2}, {"TB", 1e12, 2}, {"PB", 1e15, 2}};
  const Unit* unit = &units[0];
  // The units ascend, so the last one that fits wins. At least 1000 bytes remain here, so KB
  // always fits.
  for (const auto& u : units)
    if (static_cast<double>(bytes) >= u.size) unit = &u;
  double value = static_cast<double>(bytes) / unit->size;
  // Rounding up to 1000 of a unit moves to the next one.
  double factor = std::pow(10.0, unit->decimals);
  // For 999,950 bytes the value 999.95 rounds to 1000 KB, so the unit becomes MB and the text "1
  // MB". PB is the last entry and must not be stepped past.
  if (std::round(value * factor) / factor >= 1000 && unit != &units[4]) {
    ++unit;
    value = static_cast<double>(bytes) / unit->size;
  }
  return fixed(value, unit->decimals) + " " + unit->name;
}

}  // namespace tirlow

#include "moc_AppSettings.cpp"
