// The generated Sortformer bundles and diarizers over them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Dezerezizi/Diarization/DiarizationDER.h"
#include "Dezerezizi/Diarization/Offline/OfflineDiarizerManager.h"
#include "Dezerezizi/Diarization/Sortformer/SortformerDiarizer.h"
#include "Dezerezizi/Diarization/Sortformer/SortformerError.h"
#include "Dezerezizi/Foundation/AudioConverter.h"
#include "Dezerezizi/tests/Diarization/ScriptedModels.h"

namespace dezerezizi::testing {

inline std::filesystem::path sortformerModels() { return std::filesystem::path(SORTFORMER_MODELS_DIR); }

// The scripted bundle of a size, as the hub serves it.
inline std::filesystem::path scriptedSortformer(const std::string& model = "Sortformer_v2.1",
                                                const std::string& precision = "fp16") {
  return sortformerModels() / "scripted" / "hub" / "v3" / precision / (model + ".mlmodelc");
}
inline std::filesystem::path sortformerVariant(const std::string& name) {
  return sortformerModels() / "scripted" / "variants" / name / "Sortformer_v2.1.mlmodelc";
}
inline std::filesystem::path brokenSortformer(const std::string& name) {
  return sortformerModels() / "broken" / name / "Sortformer_v2.1.mlmodelc";
}

inline std::shared_ptr<SortformerDiarizer> scriptedDiarizer(
    const SortformerConfig& config = SortformerConfig::defaults(),
    const std::filesystem::path& model = scriptedSortformer()) {
  auto diarizer = std::make_shared<SortformerDiarizer>(config);
  diarizer->initialize(model);
  return diarizer;
}

inline std::vector<float> fixtureAudio(const std::string& name) {
  const AudioConverter converter(16000, AudioConverter::ResamplerQuality::balanced, false);
  return converter.resampleAudioFile(std::filesystem::path(DIARIZATION_FIXTURES_DIR) / (name + ".wav"));
}

// The timeline's segments as DER hypotheses, gaps up to `bridge` seconds
// bridged within each speaker.
inline std::vector<DERSpeakerSegment> hypothesis(const DiarizerTimeline& timeline, double bridge = 0.3) {
  std::vector<DERSpeakerSegment> out;
  for (const auto& [index, speaker] : timeline.speakers()) {
    std::vector<DERSpeakerSegment> own;
    for (const auto& segment : speaker->finalizedSegments()) {
      const DERSpeakerSegment s{"s" + std::to_string(index), segment.startTime(), segment.endTime()};
      if (!own.empty() && s.start - own.back().end <= bridge) {
        own.back().end = s.end;
      } else {
        own.push_back(s);
      }
    }
    out.insert(out.end(), own.begin(), own.end());
  }
  return out;
}

// The slot of the speaker holding most of [start, end) of the finalized
// segments; -1 when none speaks then.
inline std::int64_t slotDuring(const DiarizerTimeline& timeline, double start, double end) {
  std::int64_t best = -1;
  double most = 0;
  for (const auto& [index, speaker] : timeline.speakers()) {
    double covered = 0;
    for (const auto& s : speaker->finalizedSegments())
      covered += std::max(0.0, std::min<double>(end, s.endTime()) - std::max<double>(start, s.startTime()));
    if (covered > most) {
      most = covered;
      best = index;
    }
  }
  return best;
}

// DER of the timeline's segments against reference turns (0.25 s collar).
inline double timelineDER(const std::vector<DERSpeakerSegment>& reference, const DiarizerTimeline& timeline) {
  return DiarizationDER::compute(reference, hypothesis(timeline), 0.01, 0.25).der;
}

// The offline diarizer's segments for the audio, on the scripted models.
inline std::vector<DERSpeakerSegment> offlineSegments(const std::vector<float>& audio) {
  OfflineDiarizerManager offline(OfflineDiarizerConfig{});
  offline.initialize(loadModelSet(diarizerModels()));
  const auto result = offline.process(audio);
  std::vector<DERSpeakerSegment> out;
  for (const auto& s : result.segments) {
    DERSpeakerSegment segment;
    segment.speaker = s.speakerId();
    segment.start = s.startTimeSeconds();
    segment.end = s.endTimeSeconds();
    out.push_back(segment);
  }
  return out;
}

// The SortformerError a call throws.
template <class F>
SortformerError sortformerErrorOf(F&& call) {
  try {
    call();
  } catch (const SortformerError& e) {
    return e;
  }
  ADD_FAILURE() << "no SortformerError";
  return SortformerError::invalidState("none");
}

// Streams in pieces of `piece` samples, then finalizes.
inline void stream(SortformerDiarizer& diarizer, const std::vector<float>& audio, std::size_t piece = 320) {
  for (std::size_t at = 0; at < audio.size(); at += piece)
    (void)diarizer.processSamples(std::span<const float>(audio).subspan(at, std::min(piece, audio.size() - at)),
                                  std::nullopt, {});
  (void)diarizer.finalizeSession({});
}

}  // namespace dezerezizi::testing
