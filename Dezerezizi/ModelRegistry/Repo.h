// Every model repository the speech package can fetch, with the texts that
// name it on the hub and in the local models folder.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

namespace dezerezizi {

class Repo {
 public:
  // In table order; `allCases` lists them in this order.
  enum Case : std::uint8_t {
    cuaS1Forms,
    vad,
    localVqe,
    parakeetV3,
    parakeetRedux,
    parakeetUltra,
    phonon2,
    phonon25,
    bark3,
    bark3Clean,
    parakeetV2,
    parakeetCtc110m,
    parakeetCtc06b,
    senseVoiceSmall,
    nemotron35TranscribeLite,
    lfm3Audio,
    lfm3AudioCoreAI,
    campPlus,
    fsmnVad,
    paraformerLargeZh,
    parakeetJa,
    parakeetEou160,
    parakeetEou320,
    parakeetEou1280,
    nemotronStreaming2240,
    nemotronStreaming1120,
    nemotronStreaming560,
    parakeetUnified,
    nemotronUnified,
    nemotronMultilingual,
    diarizer,
    kokoro,
    kokoroAne,
    kokoroAneZh,
    kokoroAneJa,
    sortformer,
    nemotron3Diarization,
    lseendAmi,
    lseendCallHome,
    lseendDihard2,
    lseendDihard3,
    pocketTts,
    multilingualG2p,
    parakeetTdtCtc110m,
    cohereTranscribeCoreml,
    canary1bV2,
    styletts2,
    supertonic3,
    neuTts,
    luxtts,
    inflectMicro,
    inflectNano,
    paradeeInt8,
    paradeeFp32,
    paradeeV12Int8,
    paradeeV12Fp32,
    paradeeV13Int8,
    paradeeV13Fp32,
    paradeeV13G2P,
    chatterbox,
    chatterboxNano,
  };

  static constexpr std::size_t caseCount = 61;
  // The organisation that publishes phonon-2.5 (not ours).
  static constexpr std::string_view phononOrganisation = "Phonolith";

  constexpr Repo(Case value) noexcept : value_(value) {}  // NOLINT: cases convert like enum values

  // The case whose raw value is exactly `rawValue`, else none.
  static std::optional<Repo> fromRawValue(std::string_view rawValue) noexcept;
  static std::span<const Repo> allCases() noexcept;

  constexpr Case value() const noexcept { return value_; }
  std::string_view rawValue() const noexcept;
  // Repository name without the organisation; a variant adds "/" + its tag.
  std::string_view name() const noexcept;
  // Organisation-qualified id of the hub repository holding the files.
  std::string_view remotePath() const noexcept;
  // Folder below the local models root; may hold "/".
  std::string_view folderName() const noexcept;
  // Folder inside the hub repository that holds a variant's files.
  std::optional<std::string_view> subPath() const noexcept;
  // "main", or a pinned 40-digit revision.
  std::string_view defaultRevision() const noexcept;

  friend constexpr bool operator==(Repo a, Repo b) noexcept { return a.value_ == b.value_; }

 private:
  Case value_;
};

}  // namespace dezerezizi

template <>
struct std::hash<dezerezizi::Repo> {
  std::size_t operator()(dezerezizi::Repo repo) const noexcept { return std::hash<std::string_view>{}(repo.rawValue()); }
};
