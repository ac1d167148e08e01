#include "TirlowCore/Project/ProjectFile.h"

namespace tirlow {

using platform::json::Decoder;
using platform::json::Encoder;
using platform::json::ObjectWriter;
using platform::json::Value;

std::optional<std::int64_t> overrideFor(const SpeakerOverrides& overrides, const TimeRange& range) {
  const auto found = overrides.find(range);
  // The map's order puts NaN ranges together; equality never matches them.
  if (found == overrides.end() || !(found->first == range)) return std::nullopt;
  return found->second;
}

Value SpeakerInfo::toJson(const Encoder& encoder) const { return ObjectWriter(encoder).field("name", name).done(); }

SpeakerInfo SpeakerInfo::fromJson(const Decoder& decoder) { return SpeakerInfo{decoder.required<std::string>("name")}; }

Value ProjectFile::SpeakerOverride::toJson(const Encoder& encoder) const {
  return ObjectWriter(encoder).field("range", range).field("speaker", speaker).done();
}

ProjectFile::SpeakerOverride ProjectFile::SpeakerOverride::fromJson(const Decoder& decoder) {
  SpeakerOverride entry;
  entry.range = decoder.required<TimeRange>("range");
  entry.speaker = decoder.required<std::int64_t>("speaker");
  return entry;
}

Value ProjectFile::toJson(const Encoder& encoder) const {
  ObjectWriter writer(encoder);
  writer.field("version", version).field("sources", sources).field("speakers", speakers);
  if (analysis) writer.field("analysis", *analysis);
  writer.field("decisions", decisions).field("deleted", deleted);
  // The map's order is the stored order: by start, then end.
  std::vector<SpeakerOverride> entries;
  entries.reserve(speakerOverrides.size());
  for (const auto& [range, speaker] : speakerOverrides) entries.push_back(SpeakerOverride{range, speaker});
  writer.field("speakerOverrides", entries);
  writer.field("settings", settings).field("sensitivity", sensitivity);
  return writer.done();
}

ProjectFile ProjectFile::fromJson(const Decoder& decoder, DecodingNotes* notes) {
  ProjectFile project;
  project.version = decoder.required<std::int64_t>("version");
  project.sources = decoder.required<std::vector<SourceRef>>("sources");
  project.speakers = decoder.required<std::vector<SpeakerInfo>>("speakers");
  try {
    if (auto analysis = decoder.optional<Analysis>("analysis")) project.analysis = std::move(*analysis);
  } catch (const std::exception& error) {
    if (notes) notes->analysisError = error.what();
  }
  project.decisions = decoder.required<Decisions>("decisions");
  project.deleted = decoder.required<std::vector<TimeRange>>("deleted");
  // An empty range cuts nothing; earlier versions could write one.
  std::erase_if(project.deleted, [](const TimeRange& range) { return range.start == range.end; });
  const auto entries = decoder.required<std::vector<SpeakerOverride>>("speakerOverrides");
  for (const auto& entry : entries) project.speakerOverrides.insert_or_assign(entry.range, entry.speaker);
  project.settings = decoder.optional<RenderSettings>("settings", RenderSettings{});
  project.sensitivity = decoder.required<double>("sensitivity");
  return project;
}

}  // namespace tirlow
