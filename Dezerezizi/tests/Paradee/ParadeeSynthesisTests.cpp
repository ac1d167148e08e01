// Paradee from an empty models folder on the local hub through the real
// runtime with the tone models: every frame of the result sounds at its
// token's tone, the lengths follow the tone table, the seed makes the
// noise and the amplitude tells the voice.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <map>

#include "Dezerezizi/Kokoro/KokoroAneVocab.h"
#include "Dezerezizi/ModelRegistry/HubResponses.h"
#include "Dezerezizi/Paradee/ParadeeManager.h"
#include "Dezerezizi/Paradee/models/ParadeeToneModels.h"
#include "Dezerezizi/tests/Paradee/ParadeeSpeechSupport.h"
#include "platform/dsp/Fft/Fft.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/foundation/Files/WholeFile.h"

namespace dezerezizi {
namespace {

namespace pm = paradee_models;
using platform::ml::ComputeUnits;

// Publishes both repositories before each test, so a manager pointed at root_ can fetch what it
// lacks. The helpers work out the expected frames from the manager's own phonemes and vocabulary,
// then compare them with the frequencies and amplitudes measured in the audio.
class ParadeeSynthesis : public paradee_test::ParadeeHub {
 protected:
  void SetUp() override {
    ParadeeHub::SetUp();
    publishParadee();
    publishKokoro();
  }

  // The token id of every frame the tone models make for a sentence.
  static std::vector<std::int32_t> frameIds(ParadeeManager& manager, const std::string& sentence, ParadeeVoice voice) {
    const auto vocab = manager.store().currentVocab();
    std::vector<std::int32_t> frames;
    // Because the expectation starts from the manager's own phonemes, a wrong phoneme would change
    // it too; this checks the path from phonemes to audio, not the G2P.
    for (const std::string& piece : ParadeeManager::splitPhonemes(manager.phonemize(sentence, voice))) {
      // Each id is repeated for as many frames as the tone table gives it, so an id worth 3 frames
      // adds three entries. The counts are compared only with audio made at speed 1.
      for (const std::int32_t id : vocab->encode(piece)) frames.insert(frames.end(), pm::toneFrames(id), id);
    }
    return frames;
  }

  // Each frame's strongest bin (40 Hz apart) and that bin's amplitude.
  struct Tone {
    int frequency;
    double amplitude;
  };
  static std::vector<Tone> tones(const std::vector<float>& samples) {
    platform::dsp::RealFft fft(600);
    std::vector<std::complex<float>> bins(static_cast<std::size_t>(fft.binCount()));
    std::vector<Tone> out;
    // Windows are one frame of 600 samples and do not overlap; a shorter remainder at the end is
    // dropped.
    for (std::size_t start = 0; start + 600 <= samples.size(); start += 600) {
      fft.forward(std::span<const float>(samples.data() + start, 600), bins);
      // The search starts at bin 1, so a constant offset in bin 0 is not taken for a tone. Silence
      // reports 40 Hz with amplitude 0.
      std::size_t best = 1;
      for (std::size_t k = 1; k < bins.size(); ++k) {
        if (std::abs(bins[k]) > std::abs(bins[best])) best = k;
      }
      // Bin k lies at 40 * k Hz, so bin 11 reads as 440. A sine of amplitude 0.5 that falls on a
      // bin has magnitude 0.5 * 600 / 2 = 150, and 2 * 150 / 600 gives 0.5 back.
      out.push_back({static_cast<int>(best) * 40, 2.0 * std::abs(bins[best]) / 600.0});
    }
    return out;
  }

  void expectSpoken(ParadeeManager& manager, const std::string& sentence, ParadeeVoice voice) {
    SCOPED_TRACE(std::string(rawValue(voice)) + ": " + sentence);
    const std::vector<std::int32_t> ids = frameIds(manager, sentence, voice);
    const auto samples = manager.synthesize(sentence, voice, 1.0f, 11);
    // This must hold before the loop, which indexes the measured frames by the expected ones. A
    // failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(samples.size(), 600 * ids.size());
    const auto heard = tones(samples);
    // The amplitude depends on the voice's position alone, so a wrong voice id shows here even
    // when every frequency is right.
    const double amplitude = pm::toneAmplitude(position(voice));
    for (std::size_t frame = 0; frame < ids.size(); ++frame) {
      ASSERT_EQ(heard[frame].frequency, pm::toneFrequency(ids[frame])) << "frame " << frame;
      ASSERT_NEAR(heard[frame].amplitude, amplitude, 0.005) << "frame " << frame;
    }
    EXPECT_EQ(manager.synthesize(sentence, voice, 1.0f, 11), samples);
    EXPECT_NE(manager.synthesize(sentence, voice, 1.0f, 12), samples);
  }
};

TEST_F(ParadeeSynthesis, Version13SpeaksFrenchSpanishAndHindi) {
  ParadeeManager paradee(ParadeeVersion::v13, ParadeeVariant::fp32, root_, ComputeUnits::cpuAndNeuralEngine);
  paradee.initialize(std::vector<ParadeeVoice>{ParadeeVoice::ffSiwis, ParadeeVoice::emAlex, ParadeeVoice::hfAlpha});
  expectSpoken(paradee, "Bonjour, le monde est grand.", ParadeeVoice::ffSiwis);
  expectSpoken(paradee, "El sol sale por la ma\u00F1ana.", ParadeeVoice::emAlex);
  expectSpoken(paradee, "\u092F\u0939 \u090F\u0915 \u0918\u0930 \u0939\u0948\u0964", ParadeeVoice::hfAlpha);

  // A second manager on the filled folder needs nothing from the hub.
  hub_.clearRequests();
  // Requests were cleared just before, so the final check counts only what happens from here on.
  ModelHub::setOfflineMode(true);
  ParadeeManager again(ParadeeVersion::v13, ParadeeVariant::fp32, root_, ComputeUnits::cpuOnly);
  again.initialize(std::vector<ParadeeVoice>{ParadeeVoice::emAlex});
  // The two managers use different compute units, yet their samples must be equal exactly, not
  // just close.
  EXPECT_EQ(again.synthesize("El sol.", ParadeeVoice::emAlex, 1.0f, 4),
            paradee.synthesize("El sol.", ParadeeVoice::emAlex, 1.0f, 4));
  EXPECT_TRUE(hub_.requests().empty());
}

TEST_F(ParadeeSynthesis, Version12Int8SpeaksEnglishWithAnAmericanAndABritishVoice) {
  ParadeeManager paradee(ParadeeVersion::v12, ParadeeVariant::int8, root_, ComputeUnits::cpuOnly);
  paradee.initialize();
  expectSpoken(paradee, "Hello there, my friend.", ParadeeVoice::amPuck);
  expectSpoken(paradee, "Hello there, my friend.", ParadeeVoice::bmFable);
  // The same sentence, told apart by the voice alone.
  EXPECT_NE(paradee.synthesize("Hello.", ParadeeVoice::amPuck, 1.0f, 1),
            paradee.synthesize("Hello.", ParadeeVoice::afHeart, 1.0f, 1));

  hub_.clearRequests();
  ModelHub::setOfflineMode(true);
  ParadeeManager again(ParadeeVersion::v12, ParadeeVariant::int8, root_, ComputeUnits::cpuOnly);
  // The first manager never spoke with this voice, so what it left on disk must be enough for a
  // voice that was not used before.
  again.initialize(std::vector<ParadeeVoice>{ParadeeVoice::bfIsabella});
  EXPECT_FALSE(again.synthesize("Good morning.", ParadeeVoice::bfIsabella, 1.0f, 2).empty());
  EXPECT_TRUE(hub_.requests().empty());
}

// Every file below a folder, by relative path.
std::map<std::string, std::string> filesOf(const std::filesystem::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) {
      // Keys are relative paths with forward slashes, so trees in different places compare equal
      // when names and bytes match. Empty folders do not count.
      files[std::filesystem::relative(entry.path(), folder).generic_string()] =
          platform::files::readWholeFile(entry.path());
    }
  }
  return files;
}

TEST(ParadeeModelsGenerator, WritesTheSameBytesEveryRun) {
  const auto temp = platform::PrivateTempFolder::create("paradee-models-");
  const auto run = [&](const std::string& profile, const std::filesystem::path& to) {
    const std::string command =
        std::string("'") + MAKE_PARADEE_MODELS + "' " + profile + " '" + to.string() + "' >/dev/null 2>&1";
    return std::system(command.c_str());
  };
  // These profiles are compared with the folders the other tests load, so a stale or altered file
  // there fails.
  for (const std::string profile : {"scripted", "broken", "hub"}) {
    ASSERT_EQ(run(profile, temp.path() / profile), 0) << profile;
    EXPECT_EQ(filesOf(temp.path() / profile), filesOf(std::filesystem::path(PARADEE_MODELS_DIR) / profile)) << profile;
  }
  // The bench profile is compared only between two fresh runs. The file count keeps two empty
  // folders from passing as equal.
  ASSERT_EQ(run("bench", temp.path() / "bench1"), 0);
  ASSERT_EQ(run("bench", temp.path() / "bench2"), 0);
  const auto bench = filesOf(temp.path() / "bench1");
  EXPECT_EQ(bench, filesOf(temp.path() / "bench2"));
  EXPECT_EQ(bench.size(), 7u);
  EXPECT_NE(run("nonsense", temp.path() / "x"), 0);
}

}  // namespace
}  // namespace dezerezizi
