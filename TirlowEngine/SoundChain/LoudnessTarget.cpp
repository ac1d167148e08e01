#include "TirlowEngine/SoundChain/LoudnessTarget.h"

#include <algorithm>
#include <cmath>

namespace tirlow {

namespace {

constexpr const char* podcastStereoKey = "podcastStereo";
constexpr const char* podcastMonoKey = "podcastMono";
constexpr const char* customKey = "custom";
constexpr const char* payloadKey = "_0";

}  // namespace

double LoudnessTarget::lufs() const {
  switch (case_) {
    case Case::podcastStereo:
      return podcastStereoLUFS;
    case Case::podcastMono:
      return podcastMonoLUFS;
    case Case::custom:
      if (std::isnan(payload_)) return podcastStereoLUFS;
      return std::clamp(payload_, lowestCustomLUFS, highestCustomLUFS);
  }
  return podcastStereoLUFS;
}

double LoudnessTarget::gain(double measuredLUFS) const {
  if (!std::isfinite(measuredLUFS)) return 0;
  return lufs() - measuredLUFS;
}

platform::json::Value LoudnessTarget::toJson(const platform::json::Encoder& encoder) const {
  platform::json::ObjectWriter inner(encoder);
  if (case_ == Case::custom) inner.field(payloadKey, payload_);
  const char* key = case_ == Case::podcastStereo ? podcastStereoKey
                    : case_ == Case::podcastMono ? podcastMonoKey
                                                 : customKey;
  return platform::json::ObjectWriter(encoder).raw(key, inner.done()).done();
}

LoudnessTarget LoudnessTarget::fromJson(const platform::json::Decoder& decoder) {
  decoder.expectObject();
  const auto& object = decoder.value();
  // Keys other than the case names are ignored; exactly one case must be named.
  int named = 0;
  for (const char* key : {podcastStereoKey, podcastMonoKey, customKey}) {
    if (object.contains(key)) ++named;
  }
  if (named != 1) {
    decoder.fail(platform::json::DecodingError::Kind::typeMismatch,
                 "Invalid number of keys found, expected one.");
  }
  if (object.contains(podcastStereoKey)) {
    decoder.child(podcastStereoKey).expectObject();
    return podcastStereo();
  }
  if (object.contains(podcastMonoKey)) {
    decoder.child(podcastMonoKey).expectObject();
    return podcastMono();
  }
  const auto payload = decoder.child(customKey);
  payload.expectObject();
  return custom(payload.required<double>(payloadKey));
}

}  // namespace tirlow
