#include <gtest/gtest.h>

#include <set>
#include <string>

#include "Dezerezizi/ModelRegistry/Repo.h"

using dezerezizi::Repo;

TEST(Repo, RawValuesAreExactAndRoundTrip) {
  EXPECT_EQ(Repo::fromRawValue("Zoviva/kokoro-82m-coreml/ANE"), Repo(Repo::kokoroAne));
  EXPECT_EQ(Repo::fromRawValue("Zoviva/kokoro-82m-coreml"), Repo(Repo::kokoro));
  EXPECT_FALSE(Repo::fromRawValue("Zoviva/kokoro-82m-coreml/"));
  EXPECT_FALSE(Repo::fromRawValue("zoviva/kokoro-82m-coreml"));
  EXPECT_FALSE(Repo::fromRawValue(""));

  ASSERT_EQ(Repo::allCases().size(), 61u);
  std::set<std::string> raw;
  for (std::size_t i = 0; i < Repo::allCases().size(); ++i) {
    const Repo repo = Repo::allCases()[i];
    EXPECT_EQ(static_cast<std::size_t>(repo.value()), i);
    EXPECT_EQ(Repo::fromRawValue(repo.rawValue()), repo) << repo.rawValue();
    raw.insert(std::string(repo.rawValue()));
  }
  EXPECT_EQ(raw.size(), 61u);
}

TEST(Repo, VariantsShareTheirParentRepository) {
  struct Case {
    Repo repo;
    std::string_view raw, name, remote, folder;
    std::optional<std::string_view> sub;
  };
  const Case cases[] = {
      {Repo::bark3, "Zoviva/bark-3.0-coreml/bark-3.0", "bark-3.0-coreml", "Zoviva/bark-3.0-coreml", "bark-3.0", "bark-3.0"},
      {Repo::bark3Clean, "Zoviva/bark-3.0-coreml/bark-3.0-clean", "bark-3.0-coreml", "Zoviva/bark-3.0-coreml",
       "bark-3.0-clean", "bark-3.0-clean"},
      {Repo::phonon25, "Phonolith/phonon-2.5-coreml", "phonon-2.5-coreml", "Phonolith/phonon-2.5-coreml", "phonon-2.5",
       std::nullopt},
      {Repo::nemotronStreaming560, "Zoviva/nemotron-speech-streaming-en-0.6b-coreml/560ms",
       "nemotron-speech-streaming-en-0.6b-coreml/560ms", "Zoviva/nemotron-speech-streaming-en-0.6b-coreml",
       "nemotron-streaming/560ms", "nemotron_coreml_560ms"},
      {Repo::lseendCallHome, "Zoviva/ls-eend-coreml/optimized/ch", "ls-eend-coreml/optimized/ch", "Zoviva/ls-eend-coreml",
       "ls-eend/ch", "optimized/ch"},
      {Repo::styletts2, "Zoviva/StyleTTS-2-coreml/iteration_3/compiled", "StyleTTS-2-coreml/iteration_3/compiled",
       "Zoviva/StyleTTS-2-coreml", "styletts2", "iteration_3/compiled"},
      {Repo::paradeeV13G2P, "Zoviva/paradee-8m-coreml/v1.3/g2p", "paradee-8m-coreml/v1.3/g2p", "Zoviva/paradee-8m-coreml",
       "paradee-8m-coreml/v1.3/g2p", "v1.3/g2p"},
      {Repo::parakeetCtc110m, "Zoviva/parakeet-ctc-110m-coreml", "parakeet-ctc-110m-coreml",
       "Zoviva/parakeet-ctc-110m-coreml", "parakeet-ctc-110m-coreml", std::nullopt},
      {Repo::parakeetTdtCtc110m, "Zoviva/parakeet-tdt-ctc-110m-coreml", "parakeet-tdt-ctc-110m-coreml",
       "Zoviva/parakeet-tdt-ctc-110m-coreml", "parakeet-tdt-ctc-110m", std::nullopt},
      {Repo::lfm3AudioCoreAI, "Zoviva/lfm3-audio-2b-coreai", "lfm3-audio-2b-coreai", "Zoviva/lfm3-audio-2b-coreai",
       "lfm3-audio-2b-coreai", std::nullopt},
      {Repo::nemotronMultilingual, "Zoviva/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML",
       "Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML",
       "Zoviva/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML", "nemotron-multilingual", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.raw));
    EXPECT_EQ(c.repo.rawValue(), c.raw);
    EXPECT_EQ(c.repo.name(), c.name);
    EXPECT_EQ(c.repo.remotePath(), c.remote);
    EXPECT_EQ(c.repo.folderName(), c.folder);
    EXPECT_EQ(c.repo.subPath(), c.sub);
  }
}

TEST(Repo, FolderNamesDropCoremlForTheDerivedCases) {
  // The cases whose folder is the name without "-coreml".
  const Repo derived[] = {Repo::cuaS1Forms, Repo::vad, Repo::localVqe, Repo::parakeetV3, Repo::parakeetRedux,
                          Repo::parakeetUltra, Repo::phonon2, Repo::phonon25, Repo::parakeetV2, Repo::senseVoiceSmall,
                          Repo::nemotron35TranscribeLite, Repo::lfm3Audio, Repo::lfm3AudioCoreAI, Repo::campPlus,
                          Repo::fsmnVad, Repo::paraformerLargeZh, Repo::parakeetUnified, Repo::diarizer,
                          Repo::nemotron3Diarization, Repo::pocketTts, Repo::multilingualG2p, Repo::canary1bV2,
                          Repo::neuTts, Repo::luxtts, Repo::chatterbox, Repo::chatterboxNano};
  ASSERT_EQ(std::size(derived), 26u);
  for (Repo repo : derived) {
    std::string name(repo.name());
    for (auto at = name.find("-coreml"); at != std::string::npos; at = name.find("-coreml")) name.erase(at, 7);
    EXPECT_EQ(repo.folderName(), name) << repo.rawValue();
  }
}

TEST(Repo, OnlyPhononAndDiarizerArePinned) {
  for (Repo repo : Repo::allCases()) {
    if (repo == Repo::phonon25) {
      EXPECT_EQ(repo.defaultRevision(), "a042ef89966d289df295709b58ffdabb50bd2510");
    } else if (repo == Repo::diarizer) {
      EXPECT_EQ(repo.defaultRevision(), "df2625ac79a7ac6b65ad868fee6d80f320da4232");
    } else {
      EXPECT_EQ(repo.defaultRevision(), "main") << repo.rawValue();
    }
  }
}
