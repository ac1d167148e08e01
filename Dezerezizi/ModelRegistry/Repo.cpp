#include "Dezerezizi/ModelRegistry/Repo.h"

#include <array>
#include <string>
#include <utility>

namespace dezerezizi {

namespace {

constexpr std::string_view organisation = "Zoviva/";

struct Row {
  Repo::Case value;
  std::string_view name;
  // Empty: "Zoviva/" + the part of `name` before any variant tag.
  std::string_view remotePath;
  std::string_view folderName;
  std::string_view subPath;  // empty: none
  // Empty: "Zoviva/" + name.
  std::string_view rawValue = {};
};

constexpr std::string_view pinnedPhonon = "a042ef89966d289df295709b58ffdabb50bd2510";
constexpr std::string_view pinnedDiarizer = "df2625ac79a7ac6b65ad868fee6d80f320da4232";

constexpr std::array<Row, Repo::caseCount> rows{{
    {Repo::cuaS1Forms, "cua-s1-forms-coreml", {}, "cua-s1-forms", {}},
    {Repo::vad, "silero-vad-coreml", {}, "silero-vad", {}},
    {Repo::localVqe, "localvqe-coreml", {}, "localvqe", {}},
    {Repo::parakeetV3, "parakeet-tdt-0.6b-v3-coreml", {}, "parakeet-tdt-0.6b-v3", {}},
    {Repo::parakeetRedux, "parakeet-redux-coreml", {}, "parakeet-redux", {}},
    {Repo::parakeetUltra, "parakeet-ultra-coreml", {}, "parakeet-ultra", {}},
    {Repo::phonon2, "phonon-2-coreml", {}, "phonon-2", {}},
    {Repo::phonon25, "phonon-2.5-coreml", "Phonolith/phonon-2.5-coreml", "phonon-2.5", {},
     "Phonolith/phonon-2.5-coreml"},
    {Repo::bark3, "bark-3.0-coreml", "Zoviva/bark-3.0-coreml", "bark-3.0", "bark-3.0", "Zoviva/bark-3.0-coreml/bark-3.0"},
    {Repo::bark3Clean, "bark-3.0-coreml", "Zoviva/bark-3.0-coreml", "bark-3.0-clean", "bark-3.0-clean",
     "Zoviva/bark-3.0-coreml/bark-3.0-clean"},
    {Repo::parakeetV2, "parakeet-tdt-0.6b-v2-coreml", {}, "parakeet-tdt-0.6b-v2", {}},
    {Repo::parakeetCtc110m, "parakeet-ctc-110m-coreml", {}, "parakeet-ctc-110m-coreml", {}},
    {Repo::parakeetCtc06b, "parakeet-ctc-0.6b-coreml", {}, "parakeet-ctc-0.6b-coreml", {}},
    {Repo::senseVoiceSmall, "sensevoice-small-coreml", {}, "sensevoice-small", {}},
    {Repo::nemotron35TranscribeLite, "nemotron-3.5-transcribe-lite-coreml", {}, "nemotron-3.5-transcribe-lite", {}},
    {Repo::lfm3Audio, "lfm3-audio-2b-coreml", {}, "lfm3-audio-2b", {}},
    {Repo::lfm3AudioCoreAI, "lfm3-audio-2b-coreai", {}, "lfm3-audio-2b-coreai", {}},
    {Repo::campPlus, "campplus-coreml", {}, "campplus", {}},
    {Repo::fsmnVad, "fsmn-vad-coreml", {}, "fsmn-vad", {}},
    {Repo::paraformerLargeZh, "paraformer-large-zh-coreml", {}, "paraformer-large-zh", {}},
    {Repo::parakeetJa, "parakeet-0.6b-ja-coreml", {}, "parakeet-ja", {}},
    {Repo::parakeetEou160, "parakeet-realtime-eou-120m-coreml/160ms", {}, "parakeet-eou-streaming/160ms", "160ms"},
    {Repo::parakeetEou320, "parakeet-realtime-eou-120m-coreml/320ms", {}, "parakeet-eou-streaming/320ms", "320ms"},
    {Repo::parakeetEou1280, "parakeet-realtime-eou-120m-coreml/1280ms", {}, "parakeet-eou-streaming/1280ms", "1280ms"},
    {Repo::nemotronStreaming2240, "nemotron-speech-streaming-en-0.6b-coreml/2240ms", {}, "nemotron-streaming/2240ms",
     "nemotron_coreml_2240ms"},
    {Repo::nemotronStreaming1120, "nemotron-speech-streaming-en-0.6b-coreml/1120ms", {}, "nemotron-streaming/1120ms",
     "nemotron_coreml_1120ms"},
    {Repo::nemotronStreaming560, "nemotron-speech-streaming-en-0.6b-coreml/560ms", {}, "nemotron-streaming/560ms",
     "nemotron_coreml_560ms"},
    {Repo::parakeetUnified, "parakeet-unified-en-0.6b-coreml", {}, "parakeet-unified-en-0.6b", {}},
    {Repo::nemotronUnified, "nemotron-labs-unified-asr-0.6b-coreml/coreml", {}, "nemotron-labs-unified-asr/coreml",
     "coreml"},
    {Repo::nemotronMultilingual, "Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML", {}, "nemotron-multilingual", {}},
    {Repo::diarizer, "speaker-diarization-coreml", {}, "speaker-diarization", {}},
    {Repo::kokoro, "kokoro-82m-coreml", {}, "kokoro", {}},
    {Repo::kokoroAne, "kokoro-82m-coreml/ANE", {}, "kokoro-82m-coreml/ANE", "ANE"},
    {Repo::kokoroAneZh, "kokoro-82m-coreml/ANE-zh", {}, "kokoro-82m-coreml/ANE-zh", "ANE-zh"},
    {Repo::kokoroAneJa, "kokoro-82m-coreml/ANE-ja", {}, "kokoro-82m-coreml/ANE-ja", "ANE-ja"},
    {Repo::sortformer, "diar-streaming-sortformer-coreml", {}, "sortformer", {}},
    {Repo::nemotron3Diarization, "nemotron-3-diarization-coreml", {}, "nemotron-3-diarization", {}},
    {Repo::lseendAmi, "ls-eend-coreml/optimized/ami", {}, "ls-eend/ami", "optimized/ami"},
    {Repo::lseendCallHome, "ls-eend-coreml/optimized/ch", {}, "ls-eend/ch", "optimized/ch"},
    {Repo::lseendDihard2, "ls-eend-coreml/optimized/dih2", {}, "ls-eend/dih2", "optimized/dih2"},
    {Repo::lseendDihard3, "ls-eend-coreml/optimized/dih3", {}, "ls-eend/dih3", "optimized/dih3"},
    {Repo::pocketTts, "pocket-tts-coreml", {}, "pocket-tts", {}},
    {Repo::multilingualG2p, "multilingual-g2p-byt5-coreml", {}, "multilingual-g2p-byt5", {}},
    {Repo::parakeetTdtCtc110m, "parakeet-tdt-ctc-110m-coreml", {}, "parakeet-tdt-ctc-110m", {}},
    {Repo::cohereTranscribeCoreml, "cohere-transcribe-03-2026-coreml/q8", {}, "cohere-transcribe/q8", "q8"},
    {Repo::canary1bV2, "canary-1b-v2-coreml", {}, "canary-1b-v2", {}},
    {Repo::styletts2, "StyleTTS-2-coreml/iteration_3/compiled", "Zoviva/StyleTTS-2-coreml", "styletts2",
     "iteration_3/compiled"},
    {Repo::supertonic3, "supertonic-3-coreml", {}, "supertonic-3", {}},
    {Repo::neuTts, "neutts-2e-coreml", {}, "neutts-2e", {}},
    {Repo::luxtts, "luxtts-coreml", {}, "luxtts", {}},
    {Repo::inflectMicro, "inflect-v2-coreml/micro", {}, "inflect-v2-coreml/micro", "micro"},
    {Repo::inflectNano, "inflect-v2-coreml/nano", {}, "inflect-v2-coreml/nano", "nano"},
    {Repo::paradeeInt8, "paradee-8m-coreml/int8", {}, "paradee-8m-coreml/int8", "int8"},
    {Repo::paradeeFp32, "paradee-8m-coreml/fp32", {}, "paradee-8m-coreml/fp32", "fp32"},
    {Repo::paradeeV12Int8, "paradee-8m-coreml/v1.2/int8", {}, "paradee-8m-coreml/v1.2/int8", "v1.2/int8"},
    {Repo::paradeeV12Fp32, "paradee-8m-coreml/v1.2/fp32", {}, "paradee-8m-coreml/v1.2/fp32", "v1.2/fp32"},
    {Repo::paradeeV13Int8, "paradee-8m-coreml/v1.3/int8", {}, "paradee-8m-coreml/v1.3/int8", "v1.3/int8"},
    {Repo::paradeeV13Fp32, "paradee-8m-coreml/v1.3/fp32", {}, "paradee-8m-coreml/v1.3/fp32", "v1.3/fp32"},
    {Repo::paradeeV13G2P, "paradee-8m-coreml/v1.3/g2p", {}, "paradee-8m-coreml/v1.3/g2p", "v1.3/g2p"},
    {Repo::chatterbox, "chatterbox-multilingual-coreml", {}, "chatterbox-multilingual", {}},
    {Repo::chatterboxNano, "chatterbox-nano-coreml", {}, "chatterbox-nano", {}},
}};

constexpr bool rowsInCaseOrder() {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].value != static_cast<Repo::Case>(i)) return false;
  }
  return true;
}
static_assert(rowsInCaseOrder());

// Texts that are built from the table once.
struct Derived {
  std::array<std::string, Repo::caseCount> rawValue;
  std::array<std::string, Repo::caseCount> remotePath;
};

const Derived& derived() {
  static const Derived value = [] {
    Derived d;
    for (const auto& row : rows) {
      const std::size_t i = row.value;
      d.rawValue[i] = row.rawValue.empty() ? std::string(organisation) + std::string(row.name) : std::string(row.rawValue);
      if (!row.remotePath.empty()) {
        d.remotePath[i] = std::string(row.remotePath);
      } else if (row.subPath.empty()) {
        d.remotePath[i] = std::string(organisation) + std::string(row.name);
      } else {
        // A variant's name is its parent's name + "/" + its tag.
        const std::string_view parent = row.name.substr(0, row.name.find('/'));
        d.remotePath[i] = std::string(organisation) + std::string(parent);
      }
    }
    return d;
  }();
  return value;
}

template <std::size_t... I>
constexpr std::array<Repo, sizeof...(I)> makeAllCases(std::index_sequence<I...>) {
  return {Repo(rows[I].value)...};
}

constexpr std::array<Repo, Repo::caseCount> allCasesArray = makeAllCases(std::make_index_sequence<Repo::caseCount>{});

}  // namespace

std::optional<Repo> Repo::fromRawValue(std::string_view rawValue) noexcept {
  const auto& d = derived();
  for (std::size_t i = 0; i < caseCount; ++i) {
    if (d.rawValue[i] == rawValue) return Repo(static_cast<Case>(i));
  }
  return std::nullopt;
}

std::span<const Repo> Repo::allCases() noexcept { return allCasesArray; }

std::string_view Repo::rawValue() const noexcept { return derived().rawValue[value_]; }
std::string_view Repo::name() const noexcept { return rows[value_].name; }
std::string_view Repo::remotePath() const noexcept { return derived().remotePath[value_]; }
std::string_view Repo::folderName() const noexcept { return rows[value_].folderName; }

std::optional<std::string_view> Repo::subPath() const noexcept {
  const auto sub = rows[value_].subPath;
  if (sub.empty()) return std::nullopt;
  return sub;
}

std::string_view Repo::defaultRevision() const noexcept {
  if (value_ == phonon25) return pinnedPhonon;
  if (value_ == diarizer) return pinnedDiarizer;
  return "main";
}

}  // namespace dezerezizi
