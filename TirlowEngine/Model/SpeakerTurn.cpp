#include "TirlowEngine/Model/SpeakerTurn.h"

#include "platform/foundation/Ordering/Hashing.h"

namespace tirlow {

platform::json::Value SpeakerTurn::toJson(const platform::json::Encoder& encoder) const {
  return platform::json::ObjectWriter(encoder).field("speaker", speaker).field("range", range).done();
}

SpeakerTurn SpeakerTurn::fromJson(const platform::json::Decoder& decoder) {
  const auto speaker = decoder.required<std::int64_t>("speaker");
  const auto range = decoder.required<TimeRange>("range");
  return {speaker, range};
}

}  // namespace tirlow

std::size_t std::hash<tirlow::SpeakerTurn>::operator()(const tirlow::SpeakerTurn& turn) const noexcept {
  std::size_t seed = 0;
  platform::hashCombine(seed, std::hash<std::int64_t>{}(turn.speaker));
  platform::hashCombine(seed, platform::hashDouble(turn.range.start));
  platform::hashCombine(seed, platform::hashDouble(turn.range.end));
  return seed;
}
