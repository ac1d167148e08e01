// The filler and sound finding step: one pass over the mix file feeds the
// frame features, the sound scanner, the optional speech scoring and a 10 ms
// power meter; then the frames are scored and music, sounds and held sounds
// are found from the columns gathered while scoring.
#include <algorithm>
#include <cerrno>
#include <limits>

#include <fcntl.h>
#include <unistd.h>

#include "TirlowEngine/Analysis/AnalysisError.h"
#include "TirlowEngine/Analysis/EngineResources.h"
#include "TirlowEngine/Analysis/FillerDetector.h"
#include "TirlowEngine/Analysis/FrameFeatures.h"
#include "TirlowEngine/Analysis/RegionFinder.h"
#include "TirlowEngine/Analysis/SoundFinder.h"
#include "TirlowEngine/Analysis/SpeechScoring.h"
#include "TirlowEngine/LanguagePacks/ModelManifest.h"
#include "TirlowEngine/Preparing/EngineSteps.h"
#include "platform/foundation/Concurrency/Cancellation.h"
#include "platform/foundation/Crypto/Sha256.h"
#include "platform/foundation/Files/UniqueFd.h"

namespace tirlow::EngineSteps {

namespace {

using platform::PlatformError;

// Reads `count` samples at sample `at`; a file that ends early is corrupt.
void readChunk(int fd, const MixFile& mix, std::int64_t at, float* into, std::size_t count) {
  auto* bytes = reinterpret_cast<char*>(into);
  const std::size_t total = count * sizeof(float);
  // Widened before multiplying, so long recordings do not overflow a narrower type. Sample 163840
  // lies at byte 655360.
  const auto offset = static_cast<off_t>(at) * static_cast<off_t>(sizeof(float));
  std::size_t done = 0;
  while (done < total) {
    // A read may return fewer bytes than asked for, so the loop continues from where it stopped.
    // The explicit offset leaves the descriptor's own position out of it.
    const auto got = platform::retryOnInterrupt(
        [&] { return ::pread(fd, bytes + done, total - done, offset + static_cast<off_t>(done)); });
    if (got < 0) throw posixError(errno, mix.url);
    if (got == 0) throw PlatformError(platform::ErrorDomain::file, platform::fileError::readCorruptFile, mix.url);
    done += static_cast<std::size_t>(got);
  }
}

}  // namespace

SpeechScoring::Encode FindingFillers::recogniserEncoder(const std::filesystem::path& modelsRoot) {
  auto encoder = std::make_shared<const SpeechEncoder>(modelsRoot);
  // The callable shares ownership of the encoder, which therefore lives as long as the callable or
  // a copy of it.
  return [encoder](const float* samples, std::int64_t count) { return encoder->encode(samples, count); };
}

std::string FindingFillers::model() const {
  const auto trees = EngineResources::locate("filler-model", "json");
  if (!trees) {
    throw AnalysisError(AnalysisError::Kind::fileNoSuchFile, "filler-model.json is not in the bundle",
                        EngineResources::folder() / "filler-model.json");
  }
  std::string identifier;
  for (const auto& byte : hexDigest(platform::Sha256::of(EngineResources::readFile(*trees)))) identifier += byte;
  identifier += "+" + FrameNetwork::loadBundled()->identifier() + "+";
  const auto heads = SpeechScoring::shippedHeadIdentifiers();
  // Head identifiers are joined in the order they are listed, so that order is part of the result.
  // Two heads a and b give the digest, the network, a, b and the sounds suffix, separated by plus
  // signs.
  for (std::size_t i = 0; i < heads.size(); ++i) identifier += (i ? "+" : "") + heads[i];
  return identifier + "+sounds-5";
}

FillerFindings FindingFillers::find(const MixFile& mix, const std::vector<Word>& words, const std::string& language,
                                    const ProgressSink& progress, std::stop_token token) const {
  // Built before the mix is opened, so a scorer that fails to load ends the step before any audio
  // is read.
  const FillerDetector detector(language);

  // Speech scoring is a second opinion: without a head, a models root or a
  // loadable encoder the detector's probabilities stand alone.
  const auto head = SpeechScoring::loadBundledHead(language);
  SpeechScoring::Encode encode;
  if (head && modelsRoot) {
    try {
      encode = makeEncoder ? makeEncoder(*modelsRoot) : recogniserEncoder(*modelsRoot);
    } catch (...) {
      encode = nullptr;
    }
  }

  const std::int64_t total = std::max<std::int64_t>(mix.count, 0);
  std::optional<SpeechScoring> scoring;
  // An encoder is only made when a head exists, so scoring being present implies that head can be
  // dereferenced, here and in the fusion below.
  if (encode) scoring.emplace(std::move(encode), head->network, total);

  FrameFeatures::Extractor extractor(extractorChunkRows);
  // Whole hops only. With a hop of 160, a full chunk of 163840 samples makes 1024 rows, and a
  // remainder shorter than a hop at the end makes none.
  const std::int64_t rows = total / FrameFeatures::hop;
  SoundFinder::Scanner scanner(words, rows);
  std::vector<float> powers;
  powers.reserve(static_cast<std::size_t>(rows));
  std::vector<float> carry;

  {
    platform::UniqueFd fd(platform::retryOnInterrupt([&] { return ::open(mix.url.c_str(), O_RDONLY | O_CLOEXEC); }));
    if (!fd) throw posixError(errno, mix.url);
    std::vector<float> chunk(static_cast<std::size_t>(chunkSamples));
    const double divisor = std::max(static_cast<double>(total), 1.0);
    std::int64_t done = 0;
    for (std::int64_t position = 0; position < total;) {
      platform::throwIfCancelled(token);
      const auto n = static_cast<std::size_t>(std::min(chunkSamples, total - position));
      readChunk(fd.get(), mix, position, chunk.data(), n);
      const std::span<const float> samples(chunk.data(), n);

      // Feeds a full chunk as ten pieces of 16384 samples and computes the ready rows after each,
      // so the extractor is not handed the whole chunk before it works some off.
      for (std::size_t at = 0; at < n; at += extractorPieceSamples) {
        extractor.append(samples.subspan(at, std::min(extractorPieceSamples, n - at)));
        extractor.computeReadyRows(std::numeric_limits<std::int64_t>::max());
      }
      extractor.notePeakBytes(0);

      scanner.feed(samples);

      if (scoring) {
        try {
          scoring->append(samples);
        } catch (...) {
          // Dropping the scorer turns fusion off for the rest of the run, while the features, the
          // scanner and the power meter go on.
          scoring.reset();
        }
      }

      // Samples that do not fill a hop wait here for the next chunk, which keeps the meter's
      // frames contiguous whatever the chunk size. What is left after the last chunk gets no power
      // value.
      carry.insert(carry.end(), samples.begin(), samples.end());
      std::size_t used = 0;
      for (; used + FrameFeatures::hop <= carry.size(); used += FrameFeatures::hop) {
        float sum = 0;
        for (std::size_t k = 0; k < static_cast<std::size_t>(FrameFeatures::hop); ++k) {
          sum += carry[used + k] * carry[used + k];
        }
        // This is the plain sum of squares over the hop, neither averaged nor in decibels;
        // decibelLevels converts the column later.
        powers.push_back(sum);
      }
      carry.erase(carry.begin(), carry.begin() + static_cast<std::ptrdiff_t>(used));

      done += static_cast<std::int64_t>(n);
      // Reading fills the first nine tenths of the progress: half of the samples read reports
      // 0.45.
      if (progress) progress(std::clamp(readingShare * static_cast<double>(done) / divisor, 0.0, 1.0));
      position += static_cast<std::int64_t>(n);
    }
  }

  // One value per row the extractor produces; rows past them are skipped.
  const auto frames = static_cast<std::size_t>(extractor.frameCount());
  std::vector<float> fluxMean(frames, 0.0f), levelSpread(frames, 0.0f);
  // Level starts at -100 rather than 0, so a row that no block fills reads as very quiet instead
  // of loud.
  std::vector<float> level(frames, -100.0f), voicing(frames, 0.0f), pitch(frames, 0.0f), flux(frames, 0.0f);
  const double frameDivisor = std::max(static_cast<double>(frames), 1.0);
  // The callback does more than watch: it fills the columns that the finders below depend on, so
  // they can only run after this call.
  auto scores = detector.frameProbabilities(
      extractor, words, [&](std::int64_t first, const float* block, std::size_t count) {
        // The count is in values, not rows; a block with less than one full row has no columns to
        // take.
        if (count < static_cast<std::size_t>(FrameFeatures::featureCount)) return;
        platform::throwIfCancelled(token);
        RegionFinder::takeColumns(first, block, count, fluxMean, levelSpread);
        // Column 16 serves both the sound finder and the held sounds.
        HeldSounds::takeColumns(first, block, count, level, voicing, pitch, flux);
        // Scoring fills the last tenth: a block starting at row 5000 of 10000 reports 0.95.
        if (progress) progress(readingShare + (1 - readingShare) * static_cast<double>(first) / frameDivisor);
      });

  FillerFindings findings;
  findings.probabilities = std::move(scores.probabilities);
  findings.fillerModel = detector.networkIdentifier();
  if (scoring) {
    bool scored = true;
    try {
      // Only finishing the speech scores is allowed to fail quietly, in which case the detector's
      // own probabilities and identifier stay in the findings. The flag keeps the fusion outside
      // the try, so an error there still reaches the caller.
      scoring->finish();
    } catch (...) {
      scored = false;
    }
    if (scored) {
      findings.probabilities = SpeechScoring::fuse(findings.probabilities, scoring->values(), head->networkWeight,
                                                   head->speechWeight, head->bias);
      // Names both models, so that fused findings can be told from those of the detector alone.
      // Without a network the trees' identifier takes the first place.
      findings.fillerModel = detector.networkIdentifier().value_or(FillerDetector::treesIdentifier) + "+" +
                             head->network->identifier();
    }
  }

  // These levels come from the power meter and are separate from the level column, which was taken
  // from the feature rows. Music and sounds use the former, held sounds the latter.
  const auto levels = RegionFinder::decibelLevels(powers);
  findings.music = RegionFinder::musicInColumns(levels, fluxMean, levelSpread, words);
  // The scanner was fed during the reading pass but needs the voicing column too, so it can only
  // finish once the rows have been scored.
  findings.sounds = scanner.finish(levels, voicing);
  findings.hesitations = HeldSounds::findInColumns(words, level, voicing, pitch, flux);
  return findings;
}

}  // namespace tirlow::EngineSteps
