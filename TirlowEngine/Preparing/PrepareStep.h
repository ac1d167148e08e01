// The vocabulary of preparing: the five steps in the order a run performs
// them, the progress event a run streams, the errors a run ends with and the
// error for an analysis asked for too early. The engine attaches no message
// text; the application chooses one sentence per case.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/foundation/Json/JsonCoding.h"

namespace tirlow {

enum class PrepareStep { reading, transcribing, aligning, findingFillers, labellingSpeakers };

inline constexpr std::array<PrepareStep, 5> kAllPrepareSteps = {
    PrepareStep::reading, PrepareStep::transcribing, PrepareStep::aligning, PrepareStep::findingFillers,
    PrepareStep::labellingSpeakers};

// "reading", "transcribing", "aligning", "findingFillers", "labellingSpeakers".
std::string_view rawValue(PrepareStep step);
// Exact, case-sensitive match of a raw value; nullopt for anything else.
std::optional<PrepareStep> prepareStepFromRawValue(std::string_view text);
// Position in kAllPrepareSteps.
constexpr int stepIndex(PrepareStep step) { return static_cast<int>(step); }

// One progress event of a run: the share of `step` done (0 to 1) and the
// estimated seconds left in it, absent while there is no estimate.
struct PrepareProgress {
  PrepareStep step = PrepareStep::reading;
  double fraction = 0;
  std::optional<double> secondsLeft;

  bool operator==(const PrepareProgress&) const = default;
};

// How a preparing run ends when it does not succeed (besides audio errors,
// which pass through unchanged).
class PrepareError : public std::exception {
 public:
  enum class Kind { notEnoughSpace, missingPack, noSpeech, cancelled };

  static PrepareError notEnoughSpace(std::int64_t needed, std::int64_t free) {
    return {Kind::notEnoughSpace, needed, free, {}};
  }
  static PrepareError missingPack(std::string language) { return {Kind::missingPack, 0, 0, std::move(language)}; }
  static PrepareError noSpeech() { return {Kind::noSpeech, 0, 0, {}}; }
  static PrepareError cancelled() { return {Kind::cancelled, 0, 0, {}}; }

  Kind kind() const noexcept { return kind_; }
  // Bytes, for notEnoughSpace; 0 otherwise.
  std::int64_t needed() const noexcept { return needed_; }
  std::int64_t free() const noexcept { return free_; }
  // The language code, for missingPack; empty otherwise.
  const std::string& language() const noexcept { return language_; }

  bool operator==(const PrepareError& other) const {
    return kind_ == other.kind_ && needed_ == other.needed_ && free_ == other.free_ &&
           language_ == other.language_;
  }

  // The case's name, for diagnostics only.
  const char* what() const noexcept override;

 private:
  PrepareError(Kind kind, std::int64_t needed, std::int64_t free, std::string language)
      : kind_(kind), needed_(needed), free_(free), language_(std::move(language)) {}

  Kind kind_;
  std::int64_t needed_;
  std::int64_t free_;
  std::string language_;
};

// The analysis was asked for before a run finished.
class AnalysisNotReady : public std::exception {
 public:
  bool operator==(const AnalysisNotReady&) const { return true; }
  const char* what() const noexcept override { return "analysis not ready"; }
};

// Receives the share of one long operation that is done, 0 to 1. May be
// called from any thread.
using ProgressSink = std::function<void(double)>;

}  // namespace tirlow

template <>
struct platform::json::Codec<tirlow::PrepareStep> {
  static Value encode(tirlow::PrepareStep step, const Encoder& encoder);
  static tirlow::PrepareStep decode(const Decoder& decoder);
};

template <>
struct std::hash<tirlow::PrepareStep> {
  std::size_t operator()(tirlow::PrepareStep step) const noexcept {
    return std::hash<int>{}(static_cast<int>(step));
  }
};
