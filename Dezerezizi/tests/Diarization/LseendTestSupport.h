// The generated LS-EEND models, metadata built in tests, and diarizers over
// the scripted models.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Dezerezizi/Diarization/LSEEND/LSEENDDiarizer.h"
#include "Dezerezizi/Diarization/LSEEND/LSEENDError.h"
#include "Dezerezizi/Diarization/LSEEND/LSEENDModel.h"

namespace dezerezizi::testing {

inline std::filesystem::path lseendModels() { return std::filesystem::path(LSEEND_MODELS_DIR); }
// The scripted models in the local hub's layout: dih3 (convDelay 2, 4
// speakers), ami (convDelay 12) and ch (8 speakers), all at 100 ms.
inline std::filesystem::path lseendHub() { return lseendModels() / "scripted" / "hub"; }
inline std::filesystem::path brokenLseend(const std::string& name) {
  return lseendModels() / "broken" / name / "ls_eend.mlmodelc";
}

inline std::shared_ptr<LSEENDModel> scriptedLseend(
    ModelNames::LSEEND::Variant variant = ModelNames::LSEEND::Variant::dihard3) {
  return LSEENDModel::load(variant, ModelNames::LSEEND::StepSize::step100ms, lseendHub(),
                           platform::ml::ComputeUnits::cpuOnly);
}

inline std::shared_ptr<LSEENDDiarizer> lseendDiarizer(
    ModelNames::LSEEND::Variant variant = ModelNames::LSEEND::Variant::dihard3) {
  return std::make_shared<LSEENDDiarizer>(scriptedLseend(variant));
}

// The scripted geometry: 16 kHz, 1 s chunks of ten 100 ms frames.
inline LSEENDMetadata lseendMetadata(std::int64_t convDelay = 2, std::int64_t speakers = 4) {
  LSEENDMetadata m;
  m.chunkSize = 10;
  m.frameDurationSeconds = 0.1f;
  m.maxSpeakers = speakers;
  m.sampleRate = 16000;
  m.maxNspks = speakers;
  m.hopLength = 160;
  m.winLength = 400;
  m.nMels = 128;
  m.contextSize = 12;
  m.subsampling = 10;
  m.convDelay = convDelay;
  m.nUnits = 128;
  m.nHeads = 2;
  m.encNLayers = 1;
  m.decNLayers = 1;
  m.convKernelSize = 1;
  return m;
}

// The LSEENDError a call throws.
template <class F>
LSEENDError lseendErrorOf(F&& call) {
  try {
    call();
  } catch (const LSEENDError& e) {
    return e;
  }
  ADD_FAILURE() << "no LSEENDError";
  return LSEENDError::inferenceFailed("none");
}

// Streams in pieces of `piece` samples, then finalizes.
inline void streamLseend(LSEENDDiarizer& diarizer, const std::vector<float>& audio, std::size_t piece = 320) {
  for (std::size_t at = 0; at < audio.size(); at += piece)
    (void)diarizer.processSamples(std::span<const float>(audio).subspan(at, std::min(piece, audio.size() - at)),
                                  std::nullopt, {});
  (void)diarizer.finalizeSession({});
}

}  // namespace dezerezizi::testing
