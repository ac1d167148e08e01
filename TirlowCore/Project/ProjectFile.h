// The saved state of one project: the analysis preparing produced, the
// references to the source recordings, and everything the person changed.
// The edit session replaces it on every edit; the package stores it as
// "project.json".
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "TirlowCore/Project/SharedOptional.h"
#include "TirlowCore/Project/SourceRef.h"
#include "TirlowEngine/Model/Analysis.h"
#include "TirlowEngine/Model/Decision.h"
#include "TirlowEngine/Model/TimeRange.h"
#include "TirlowEngine/SoundChain/RenderSettings.h"
#include "platform/foundation/Json/JsonCoding.h"

namespace tirlow {

struct SpeakerInfo {
  std::string name;

  bool operator==(const SpeakerInfo&) const = default;

  platform::json::Value toJson(const platform::json::Encoder& encoder) const;
  static SpeakerInfo fromJson(const platform::json::Decoder& decoder);
};

// Turn ranges the person gave to another speaker. Ordered by start, then
// end, NaN last, so ranges read from a damaged file keep a defined order.
// Find entries with overrideFor, which asks for exactly equal ranges.
using SpeakerOverrides = std::map<TimeRange, std::int64_t, TimeRangeNanLastLess>;

// The override stored for exactly `range` (equal start and equal end).
std::optional<std::int64_t> overrideFor(const SpeakerOverrides& overrides, const TimeRange& range);

struct ProjectFile {
  static constexpr std::int64_t kCurrentVersion = 1;

  std::int64_t version = kCurrentVersion;
  std::vector<SourceRef> sources;
  std::vector<SpeakerInfo> speakers;
  SharedOptional<Analysis> analysis;  // absent when the stored one could not be read
  Decisions decisions;
  std::vector<TimeRange> deleted;
  SpeakerOverrides speakerOverrides;
  RenderSettings settings;
  double sensitivity = 0.5;

  // The stored form of one entry of speakerOverrides.
  struct SpeakerOverride {
    TimeRange range;
    std::int64_t speaker = 0;

    platform::json::Value toJson(const platform::json::Encoder& encoder) const;
    static SpeakerOverride fromJson(const platform::json::Decoder& decoder);
  };

  // What decoding had to drop; the package reader reports it.
  struct DecodingNotes {
    std::optional<std::string> analysisError;
  };

  ProjectFile() = default;
  ProjectFile(std::int64_t version, std::vector<SourceRef> sources, std::vector<SpeakerInfo> speakers,
              SharedOptional<Analysis> analysis, Decisions decisions, std::vector<TimeRange> deleted,
              SpeakerOverrides speakerOverrides, RenderSettings settings, double sensitivity)
      : version(version), sources(std::move(sources)), speakers(std::move(speakers)), analysis(std::move(analysis)),
        decisions(std::move(decisions)), deleted(std::move(deleted)), speakerOverrides(std::move(speakerOverrides)),
        settings(settings), sensitivity(sensitivity) {}

  // Every field; doubles by numeric equality, so a NaN never equals itself.
  bool operator==(const ProjectFile&) const = default;

  platform::json::Value toJson(const platform::json::Encoder& encoder) const;
  // An unreadable analysis is dropped, not a failure: the project comes back
  // without one and `notes` (when given) says why.
  static ProjectFile fromJson(const platform::json::Decoder& decoder, DecodingNotes* notes);
  static ProjectFile fromJson(const platform::json::Decoder& decoder) { return fromJson(decoder, nullptr); }
};

}  // namespace tirlow
