/*
 * Turns a JSON object into the options of one run and applies those that change the look. fromJson
 * finds each key in a table of setters; the setter hands the value to a small typed reader, which
 * returns it converted or throws through refuse with the key's name. As the first bad value
 * throws, a caller gets a full set of options or none. applyAppearance needs a QApplication, whose
 * style and palette it sets.
 */
#include "Tirlow/App/LaunchOptions.h"

#include "Tirlow/Shared/AccessibilitySettings.h"

#include <cmath>
#include <functional>
#include <map>
#include <stdexcept>

#include <QApplication>

#include "Tirlow/Shared/AppStyle.h"
#include "Tirlow/Shared/Palette.h"
#include "Tirlow/Updates/UpdatePolicy.h"

namespace tirlow {

// The match is exact and case-sensitive; an empty result makes fromJson refuse the value.
std::optional<FakeExportScript> fakeExportScriptFromRawValue(std::string_view text) {
  if (text == "slow") return FakeExportScript::slow;
  if (text == "diskFull") return FakeExportScript::diskFull;
  if (text == "cannotWrite") return FakeExportScript::cannotWrite;
  if (text == "limited") return FakeExportScript::limited;
  return std::nullopt;
}

LaunchOptions::operator UpdateLaunch() const { return {useFakes, updateFeedURL}; }

std::optional<LaunchOptions::Appearance> LaunchOptions::appearanceFromRawValue(std::string_view text) {
  if (text == "light") return Appearance::light;
  if (text == "dark") return Appearance::dark;
  return std::nullopt;
}

namespace {

using Json = nlohmann::json;

// Being noreturn, it lets the readers below check first and then convert without an else branch.
[[noreturn]] void refuse(const std::string& key, const std::string& why) {
  throw std::invalid_argument("\"" + key + "\": " + why);
}

std::string text(const std::string& key, const Json& value) {
  if (!value.is_string()) refuse(key, "expected text");
  return value.get<std::string>();
}

// A relative path is resolved against the working folder at the time of reading, so "out" read in
// /tmp becomes /tmp/out and stays so if the folder changes later.
std::filesystem::path path(const std::string& key, const Json& value) {
  auto t = text(key, value);
  if (t.empty()) refuse(key, "expected a path");
  return std::filesystem::absolute(t);
}

bool flag(const std::string& key, const Json& value) {
  if (!value.is_boolean()) refuse(key, "expected true or false");
  return value.get<bool>();
}

// A number written as 5.0 is refused too, as JSON parsing makes it a floating-point value.
std::int64_t integer(const std::string& key, const Json& value) {
  if (!value.is_number_integer()) refuse(key, "expected a whole number");
  return value.get<std::int64_t>();
}

// The range is checked before the rounding, which keeps the product small enough for the integer.
// 0.25 gives 250 ms; 0.0004 rounds to 0 ms.
std::chrono::milliseconds seconds(const std::string& key, const Json& value) {
  if (!value.is_number()) refuse(key, "expected seconds");
  double s = value.get<double>();
  if (!std::isfinite(s) || s < 0 || s > 86400) refuse(key, "expected seconds between 0 and 86400");
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::llround(s * 1000)));
}

// Starts from the script's defaults, so a key that is absent keeps its default. Errors name the
// nested key, such as "fakePreparing.hold".
FakeScript script(const std::string& key, const Json& value) {
  if (!value.is_object()) refuse(key, "expected an object");
  FakeScript result;
  for (const auto& [name, field] : value.items()) {
    const auto where = key + "." + name;
    if (name == "hold") {
      // Null clears the hold, which differs from leaving the key out: that keeps the default.
      if (field.is_null()) {
        result.hold.reset();
      } else {
        auto step = prepareStepFromRawValue(text(where, field));
        if (!step) refuse(where, "expected a step name or null");
        result.hold = step;
      }
    } else if (name == "detected") {
      result.detected = text(where, field);
    } else if (name == "stepTime") {
      result.stepTime = seconds(where, field);
    } else if (name == "transcript") {
      // Either the name of a ready transcript or an object with a word count.
      if (field.is_string()) {
        auto t = field.get<std::string>();
        if (t == "sample") result.transcript = FakeTranscript::sample();
        else if (t == "review") result.transcript = FakeTranscript::review();
        else refuse(where, "expected \"sample\", \"review\" or {\"synthetic\": words}");
      } else if (field.is_object() && field.contains("synthetic")) {
        // Zero words is allowed; the upper bound stops a mistyped count from building a huge
        // transcript.
        auto words = integer(where + ".synthetic", field.at("synthetic"));
        if (words < 0 || words > 10'000'000) refuse(where, "expected a word count from 0 to 10000000");
        result.transcript = FakeTranscript::synthetic(words);
      } else {
        refuse(where, "expected \"sample\", \"review\" or {\"synthetic\": words}");
      }
    } else if (name == "sampleEdits") {
      result.sampleEdits = flag(where, field);
    } else {
      refuse(where, "unknown key");
    }
  }
  return result;
}

}  // namespace

// The setters write into the local result by reference and run before it is returned, so a throw
// leaves nothing half-filled with the caller.
LaunchOptions LaunchOptions::fromJson(const Json& object) {
  if (!object.is_object()) throw std::invalid_argument("the options are not a JSON object");
  LaunchOptions o;
  using Setter = std::function<void(const std::string&, const Json&)>;
  // The names accepted in the JSON. A new field needs a row here, or its key is refused as
  // unknown.
  const std::map<std::string, Setter> setters = {
      {"modelsFolder", [&](auto& k, auto& v) { o.modelsFolder = path(k, v); }},
      {"useFakes", [&](auto& k, auto& v) { o.useFakes = flag(k, v); }},
      {"appearance",
       [&](auto& k, auto& v) {
         // The reader's empty result is stored first and then refused, so an unknown name never
         // passes as "no appearance".
         o.appearance = appearanceFromRawValue(text(k, v));
         if (!o.appearance) refuse(k, "expected \"light\" or \"dark\"");
       }},
      {"freeSpace", [&](auto& k, auto& v) { o.freeSpace = integer(k, v); }},
      {"offline", [&](auto& k, auto& v) { o.offline = flag(k, v); }},
      {"downloadRate", [&](auto& k, auto& v) { o.downloadRate = integer(k, v); }},
      {"macLanguage", [&](auto& k, auto& v) { o.macLanguage = text(k, v); }},
      {"openedURLsFile", [&](auto& k, auto& v) { o.openedURLsFile = path(k, v); }},
      {"actionLogFile", [&](auto& k, auto& v) { o.actionLogFile = path(k, v); }},
      {"brokenLanguages", [&](auto& k, auto& v) { o.brokenLanguages = flag(k, v); }},
      {"updateFeedURL", [&](auto& k, auto& v) { o.updateFeedURL = text(k, v); }},
      {"chooseFilesList", [&](auto& k, auto& v) { o.chooseFilesList = path(k, v); }},
      {"openProjectList", [&](auto& k, auto& v) { o.openProjectList = path(k, v); }},
      {"locateSourceList", [&](auto& k, auto& v) { o.locateSourceList = path(k, v); }},
      {"fakePreparing", [&](auto& k, auto& v) { o.fakePreparing = script(k, v); }},
      {"preparingCache", [&](auto& k, auto& v) { o.preparingCache = path(k, v); }},
      {"projectsFolder", [&](auto& k, auto& v) { o.projectsFolder = path(k, v); }},
      {"frameLogFile", [&](auto& k, auto& v) { o.frameLogFile = path(k, v); }},
      {"exportFolder", [&](auto& k, auto& v) { o.exportFolder = path(k, v); }},
      {"fakeExport",
       [&](auto& k, auto& v) {
         o.fakeExport = fakeExportScriptFromRawValue(text(k, v));
         if (!o.fakeExport) refuse(k, "expected slow, diskFull, cannotWrite or limited");
       }},
      {"lamePath", [&](auto& k, auto& v) { o.lamePath = path(k, v); }},
      {"reduceMotion", [&](auto& k, auto& v) { o.reduceMotion = flag(k, v); }},
      {"scrollLogFile", [&](auto& k, auto& v) { o.scrollLogFile = path(k, v); }},
  };
  // The lookup comes before the null check, so a misspelt key is refused even when its value is
  // null.
  for (const auto& [key, value] : object.items()) {
    auto found = setters.find(key);
    if (found == setters.end()) refuse(key, "unknown option");
    // Null means "keep the default" here. For fakePreparing it goes on to script(), which refuses
    // it as it is not an object.
    if (value.is_null() && key != "fakePreparing") continue;
    found->second(key, value);
  }
  return o;
}

void LaunchOptions::applyAppearance() const {
  // Left alone when the option is absent, so the setting keeps its own value.
  if (reduceMotion) AccessibilitySettings::shared().setReduceMotion(*reduceMotion);
  if (!appearance) {
    // The desktop's Fusion frames its check boxes as the fixed appearances
    // do; another desktop style is left as it draws.
    auto* style = QApplication::style();
    // The cast keeps an app style that is already in place from being installed again; the name is
    // compared without regard to case.
    if (!dynamic_cast<AppStyle*>(style) && style->name().compare("fusion", Qt::CaseInsensitive) == 0) installAppStyle();
    return;
  }
  // A named appearance takes the app style whatever the desktop's style is, and a fixed palette
  // with it.
  installAppStyle();
  QApplication::setPalette(*appearance == Appearance::dark ? Palette::darkPalette() : Palette::lightPalette());
}

}  // namespace tirlow
