// The script of a scripted preparation: where a run holds, which language it
// detects, how long a step takes, which transcript it produces and whether a
// new project starts with the sample's edits.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "TirlowEngine/Preparing/PrepareStep.h"

namespace tirlow {

// The scripted export behaviours the export sheet's job maker knows.
enum class FakeExportScript { slow, diskFull, cannotWrite, limited };

struct FakeTranscript {
  enum class Kind { synthetic, sample, review };
  Kind kind = Kind::sample;
  std::int64_t words = 0;  // for synthetic

  static FakeTranscript synthetic(std::int64_t words) { return {Kind::synthetic, words}; }
  static FakeTranscript sample() { return {Kind::sample, 0}; }
  static FakeTranscript review() { return {Kind::review, 0}; }
  bool operator==(const FakeTranscript&) const = default;
};

struct FakeScript {
  std::optional<PrepareStep> hold = PrepareStep::reading;
  std::string detected = "en";
  std::chrono::milliseconds stepTime{150};
  FakeTranscript transcript = FakeTranscript::sample();
  bool sampleEdits = false;

  bool operator==(const FakeScript&) const = default;
};

}  // namespace tirlow
