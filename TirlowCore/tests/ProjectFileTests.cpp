#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "TirlowCore/Project/ProjectFile.h"
#include "TirlowCore/Project/ProjectPackage.h"
#include "TirlowCore/tests/Fixtures.h"

using namespace tirlow;
namespace json = platform::json;

namespace {

json::Value encoded(const ProjectFile& project) { return json::encode(project, ProjectPackage::codingOptions()); }

ProjectFile decoded(const json::Value& value, ProjectFile::DecodingNotes* notes = nullptr) {
  return ProjectFile::fromJson(json::Decoder(value, ProjectPackage::codingOptions()), notes);
}

}  // namespace

TEST(ProjectFile, EveryFieldSurvivesAndTheTextIsStable) {
  const ProjectFile project = fixtures::fullProject();
  const std::string text = ProjectPackage::encode(project);
  ProjectFile::DecodingNotes notes;
  const ProjectFile back = decoded(json::parse(text), &notes);
  EXPECT_EQ(back, project);
  EXPECT_FALSE(notes.analysisError);
  EXPECT_EQ(ProjectPackage::encode(back), text);
  // Sorted, compact, slashes as they are.
  EXPECT_EQ(text.rfind("{\"analysis\":{", 0), 0u);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_NE(text.find("\"second/track.wav\""), std::string::npos);
  const auto order = {"\"analysis\"", "\"decisions\"", "\"deleted\"", "\"sensitivity\"", "\"settings\"",
                      "\"sources\"", "\"speakerOverrides\"", "\"speakers\"", "\"version\""};
  std::size_t last = 0;
  for (const char* key : order) {
    const std::size_t at = text.find(std::string(key) + ":", last);
    ASSERT_NE(at, std::string::npos) << key;
    last = at;
  }
}

TEST(ProjectFile, AnUnreadableAnalysisIsDroppedAndNoted) {
  json::Value value = encoded(fixtures::fullProject());
  value["analysis"].erase("duration");
  ProjectFile::DecodingNotes notes;
  const ProjectFile project = decoded(value, &notes);
  EXPECT_FALSE(project.analysis);
  ASSERT_TRUE(notes.analysisError);
  EXPECT_FALSE(notes.analysisError->empty());
  EXPECT_EQ(project.decisions, fixtures::fullProject().decisions);
  EXPECT_EQ(project.speakerOverrides, fixtures::fullProject().speakerOverrides);

  value["analysis"] = nullptr;
  ProjectFile::DecodingNotes none;
  EXPECT_FALSE(decoded(value, &none).analysis);
  EXPECT_FALSE(none.analysisError);

  ProjectFile empty = fixtures::fullProject();
  empty.analysis.reset();
  EXPECT_FALSE(encoded(empty).contains("analysis"));
}

TEST(ProjectFile, MissingSettingsReadAsTheDefaults) {
  json::Value value = encoded(fixtures::fullProject());
  value.erase("settings");
  const RenderSettings defaults(true, 0.25, true, true, 0.75);
  EXPECT_EQ(decoded(value).settings, defaults);
  value["settings"] = json::Value::object();
  EXPECT_EQ(decoded(value).settings, defaults);
  value["settings"] = nullptr;
  EXPECT_EQ(decoded(value).settings, defaults);
}

TEST(ProjectFile, RequiredMembersFailWhenMissingNullOrMistyped) {
  for (const char* key : {"version", "sources", "speakers", "decisions", "deleted", "speakerOverrides", "sensitivity"}) {
    json::Value value = encoded(fixtures::fullProject());
    value.erase(key);
    EXPECT_THROW(decoded(value), json::DecodingError) << "without " << key;
    value[key] = nullptr;
    EXPECT_THROW(decoded(value), json::DecodingError) << key << " null";
    value[key] = true;
    EXPECT_THROW(decoded(value), json::DecodingError) << key << " mistyped";
  }
  json::Value value = encoded(fixtures::fullProject());
  value["speakers"][0].erase("name");
  EXPECT_THROW(decoded(value), json::DecodingError);
  value = encoded(fixtures::fullProject());
  value["unknown"] = 5;
  value["settings"]["alsoUnknown"] = "x";
  EXPECT_EQ(decoded(value), fixtures::fullProject());
}

TEST(ProjectFile, OverridesAreWrittenInRangeOrderAndTheLaterDuplicateWins) {
  ProjectFile project = fixtures::fullProject();
  project.speakerOverrides = {{TimeRange(5, 6), 1}, {TimeRange(2, 9), 0}, {TimeRange(2, 3), 2}};
  const json::Value value = encoded(project);
  const auto& entries = value["speakerOverrides"];
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0]["range"]["end"], 3);
  EXPECT_EQ(entries[1]["range"]["end"], 9);
  EXPECT_EQ(entries[2]["range"]["start"], 5);

  json::Value twice = value;
  twice["speakerOverrides"] = json::parse(
      R"([{"range":{"start":1,"end":2},"speaker":1},{"range":{"start":1,"end":2},"speaker":2}])");
  const ProjectFile read = decoded(twice);
  ASSERT_EQ(read.speakerOverrides.size(), 1u);
  EXPECT_EQ(overrideFor(read.speakerOverrides, TimeRange(1, 2)), 2);
}

TEST(ProjectFile, NonFiniteNumbersTravelAsText) {
  ProjectFile project = fixtures::fullProject();
  project.settings.noiseStrength = std::numeric_limits<double>::quiet_NaN();
  project.deleted.push_back(TimeRange(-std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()));
  const json::Value value = encoded(project);
  EXPECT_EQ(value["settings"]["noiseStrength"], "nan");
  EXPECT_EQ(value["deleted"][2]["start"], "-inf");
  const ProjectFile back = decoded(value);
  EXPECT_TRUE(std::isnan(back.settings.noiseStrength));
  EXPECT_TRUE(std::isinf(back.deleted[2].end));
  EXPECT_NE(back, project);  // NaN never equals itself
  EXPECT_EQ(ProjectPackage::encode(back), ProjectPackage::encode(project));
}

TEST(ProjectFile, AnEmptyCrossedOutRangeIsDroppedOnLoad) {
  json::Value value = encoded(fixtures::fullProject());
  value["deleted"] = json::parse(R"([{"start":0.5,"end":0.9},{"start":4,"end":4},{"start":10.6,"end":12}])");
  EXPECT_EQ(decoded(value).deleted, (std::vector<TimeRange>{TimeRange(0.5, 0.9), TimeRange(10.6, 12.0)}));
  value["deleted"] = json::parse(R"([{"start":4,"end":4}])");
  EXPECT_TRUE(decoded(value).deleted.empty());
}

TEST(ProjectFile, EqualityCoversEveryField) {
  const ProjectFile base = fixtures::fullProject();
  std::vector<std::function<void(ProjectFile&)>> changes = {
      [](ProjectFile& p) { p.version = 2; },
      [](ProjectFile& p) { p.sources[0].name = "x"; },
      [](ProjectFile& p) { p.speakers[1].name = "Bea"; },
      [](ProjectFile& p) { p.analysis.mutate().duration = 15; },
      [](ProjectFile& p) { p.analysis.reset(); },
      [](ProjectFile& p) { p.decisions["pause-2200"] = Decision::keep; },
      [](ProjectFile& p) { p.deleted.pop_back(); },
      [](ProjectFile& p) { p.speakerOverrides[TimeRange(4.5, 8.6)] = 1; },
      [](ProjectFile& p) { p.settings.roomTone = false; },
      [](ProjectFile& p) { p.sensitivity = 0.81; },
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    ProjectFile changed = base;
    changes[i](changed);
    EXPECT_NE(changed, base) << "change " << i;
  }
  // A copy shares its analysis, and changing the copy leaves the original.
  ProjectFile copy = base;
  EXPECT_EQ(copy.analysis.get(), base.analysis.get());
  copy.analysis.mutate().duration = 99;
  EXPECT_EQ(base.analysis->duration, 14.0);
}

TEST(ProjectFile, TheKeptAnalysisTextIsThePlainEncoding) {
  ProjectFile project = fixtures::fullProject();
  const auto plain = [](const ProjectFile& p) { return json::dump(encoded(p), {.sortedKeys = true}); };
  EXPECT_EQ(ProjectPackage::encode(project), plain(project));
  EXPECT_EQ(ProjectPackage::encode(project), plain(project));  // from the kept text
  project.analysis.mutate().duration = 99;
  EXPECT_EQ(ProjectPackage::encode(project), plain(project));
  EXPECT_NE(ProjectPackage::encode(project).find("\"duration\":99"), std::string::npos);
  project.analysis.reset();
  EXPECT_EQ(ProjectPackage::encode(project), plain(project));
}
