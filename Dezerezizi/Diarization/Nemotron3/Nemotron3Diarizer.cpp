/*
 * Turns audio into speaker probabilities by running mel chunks through the model and then through
 * the state updater. diarize() computes the mel frames of the whole recording and slices them with
 * a loader, while the streaming calls take their chunks from the front end. Both ways meet in
 * runChunk() and share `state_`, so diarize() discards a stream in progress. A stream alternates
 * addAudio() and process(), ends with finish() and needs reset() before the next one. segments()
 * works on probabilities alone and touches no state.
 */
#include "Dezerezizi/Diarization/Nemotron3/Nemotron3Diarizer.h"

#include <algorithm>
#include <chrono>

#include "Dezerezizi/Diarization/Nemotron3/Nemotron3FeatureLoader.h"

namespace dezerezizi {

namespace {

using n3DiarizerClock = std::chrono::steady_clock;
double n3DiarizerSince(n3DiarizerClock::time_point start) {
  return std::chrono::duration<double>(n3DiarizerClock::now() - start).count();
}

}  // namespace

// The later members are built from `config_` and `models_`, not from the moved-from parameters, so
// those two must stay declared first in the class.
Nemotron3Diarizer::Nemotron3Diarizer(Nemotron3Config config, Nemotron3Models models)
    : config_(std::move(config)),
      models_(std::move(models)),
      updater_(config_, models_.silenceEmbedding),
      state_(config_),
      logger_("Nemotron3Diarizer"),
      frontend_(config_) {}

// Rounds to the nearest model frame: with a factor of 8, 3 mel frames give 0, 4 give 1 and 40 give
// 5.
std::int64_t Nemotron3Diarizer::leftFrames(std::int64_t mel) const {
  const std::int64_t s = std::max<std::int64_t>(config_.subsamplingFactor, 1);
  return (mel + s / 2) / s;
}

// The model frames behind the core: a right context cut short by the end
// of the audio is no whole number of model frames, and rounding it up
// alone would stretch the core over the next chunk's first frames.
std::int64_t Nemotron3Diarizer::rightFrames(std::int64_t length, std::int64_t leftMel, std::int64_t rightMel) const {
  const std::int64_t s = std::max<std::int64_t>(config_.subsamplingFactor, 1);
  const std::int64_t lc = leftFrames(leftMel);
  // Only the core is rounded up, and the right side takes what is left of the capacity. With 13
  // frames of capacity, length 90 and a right context of 18, the core is (72 + 7) / 8 = 9 and the
  // right side 4, though 18 mel frames alone would round up to 3.
  const std::int64_t core = std::max<std::int64_t>(0, (length - leftMel - rightMel + s - 1) / s);
  return std::max<std::int64_t>(config_.chunkFrames() - lc - core, 0);
}

// The contexts are in mel frames here and are turned into model frames for the updater. If the
// model throws, the updater is not reached for this chunk.
Nemotron3Diarizer::ChunkRun Nemotron3Diarizer::runChunk(std::span<const float> features, std::int64_t length,
                                                        std::int64_t leftMel, std::int64_t rightMel) {
  ChunkRun run;
  const auto start = n3DiarizerClock::now();
  // The model reads the cache and FIFO as the previous chunks left them, so it has to run before
  // the update.
  run.output = config_.splitGraph ? models_.runSplit(features, length, state_, config_)
                                  : models_.run(features, length, state_, config_);
  run.runSeconds = n3DiarizerSince(start);
  const auto update = n3DiarizerClock::now();
  run.result = updater_.streamingUpdate(state_, run.output.chunkEmbeddings, run.output.chunkLength,
                                        run.output.predictions, run.output.highResPredictions, leftFrames(leftMel),
                                        rightFrames(length, leftMel, rightMel));
  run.updateSeconds = n3DiarizerSince(update);
  return run;
}

// Every chunk adds 10 ms rows to one flat list, whether it is run or skipped, so that row i stays
// at mel frame i. The list is cut to the mel frame count at the end.
Nemotron3Diarizer::Diarization Nemotron3Diarizer::diarize(std::span<const float> samples,
                                                          const std::optional<std::vector<bool>>& frameMask) {
  reset();
  const auto start = n3DiarizerClock::now();
  PipelineProfile profile;
  const std::int64_t S = config_.numSpeakers, U = config_.upsampleFactor, s = config_.subsamplingFactor;
  std::vector<float> features;
  std::int64_t n = 0;
  // Empty audio leaves n at 0; the loader then yields no chunk and the result is empty.
  if (!samples.empty()) {
    AudioMelSpectrogram mel(Nemotron3FeatureLoader::melConfiguration(0.97f));
    auto flat = mel.computeFlat(samples, AudioMelSpectrogram::PaddingMode::center, std::nullopt, 0.0f);
    n = flat.frameCount;
    features = std::move(flat.features);
  }
  profile.melSeconds = n3DiarizerSince(start);

  Nemotron3FeatureLoader loader(config_, std::move(features), n, n);
  Diarization result;
  result.probabilities.reserve(static_cast<std::size_t>(n * S));
  const std::int64_t coreMel = config_.chunkLen * s;
  // `p` is the mel frame at which the chunk's core starts. It moves in the loop header so that a
  // skipped chunk, which leaves by `continue`, advances it too and keeps it in step with the
  // loader.
  for (std::int64_t p = 0;; p += coreMel) {
    const auto slice = n3DiarizerClock::now();
    auto chunk = loader.next();
    profile.chunkSliceSeconds += n3DiarizerSince(slice);
    if (!chunk) break;
    if (frameMask) {
      // Where the mask ends before `p`, the loop below has no step and the chunk counts as
      // unmarked.
      const std::int64_t end = std::min({static_cast<std::int64_t>(frameMask->size()), n, p + coreMel});
      bool marked = false;
      for (std::int64_t i = p; i < end && !marked; ++i) marked = (*frameMask)[static_cast<std::size_t>(i)];
      // A skipped chunk leaves `state_` alone, so the next one runs against the cache and FIFO of
      // the last chunk that did run.
      if (!marked) {
        const std::int64_t lc = leftFrames(chunk->leftContext);
        const std::int64_t rc = rightFrames(chunk->length, chunk->leftContext, chunk->rightContext);
        // The zeros must cover the core alone. With a full chunk of 104 mel frames, no left and 4
        // right frames out of 13, this is min(13, 13 - 4) = 9 model frames, or 9 * 8 = 72 rows of
        // 10 ms.
        const std::int64_t core = std::clamp<std::int64_t>((chunk->length + s - 1) / s - lc, 0,
                                                           std::max<std::int64_t>(config_.chunkFrames() - lc - rc, 0));
        result.probabilities.insert(result.probabilities.end(), static_cast<std::size_t>(core * U * S), 0.0f);
        ++profile.skippedChunks;
        continue;
      }
    }
    const auto run = runChunk(chunk->features, chunk->length, chunk->leftContext, chunk->rightContext);
    const auto append = n3DiarizerClock::now();
    result.probabilities.insert(result.probabilities.end(), run.result.probabilities.begin(),
                                run.result.probabilities.end());
    profile.outputAppendSeconds += n3DiarizerSince(append);
    profile.inferenceSeconds += run.runSeconds;
    profile.inputPrepSeconds += run.output.inputPrepSeconds;
    profile.predictSeconds += run.output.predictSeconds;
    profile.readbackSeconds += run.output.readbackSeconds;
    profile.stateUpdateSeconds += run.updateSeconds;
    ++profile.chunkCount;
  }
  // A last core that is no whole number of model frames gives too many rows. With 75 mel frames
  // and cores of 72, a skipped last chunk adds 8 rows for 3 mel frames, and the 80 rows are cut to
  // 75.
  result.frameCount = S > 0 ? std::min(static_cast<std::int64_t>(result.probabilities.size()) / S, n) : 0;
  result.probabilities.resize(static_cast<std::size_t>(result.frameCount * S));
  profile.totalSeconds = n3DiarizerSince(start);
  // Set last, so a call that throws leaves the earlier profile in place.
  lastProfile_ = profile;
  return result;
}

void Nemotron3Diarizer::addAudio(std::span<const float> samples) {
  if (streamFinished_) {
    // The flag limits the warning to one per stream; reset() clears it.
    if (!warnedAfterFinish_) {
      warnedAfterFinish_ = true;
      logger_.warning("Audio added after finish() is ignored; call reset() to start a new stream");
    }
    return;
  }
  frontend_.append(samples);
}

std::vector<Nemotron3ChunkResult> Nemotron3Diarizer::process() { return drainReadyChunks(false); }

std::vector<Nemotron3ChunkResult> Nemotron3Diarizer::finish() {
  if (streamFinished_) return {};
  // Set before the draining, so a further finish() returns nothing even if a chunk throws.
  streamFinished_ = true;
  return drainReadyChunks(true);
}

std::vector<Nemotron3ChunkResult> Nemotron3Diarizer::drainReadyChunks(bool isFinal) {
  std::vector<Nemotron3ChunkResult> out;
  while (auto chunk = frontend_.nextChunk(isFinal)) {
    auto run = runChunk(chunk->features, chunk->length, chunk->leftContext, chunk->rightContext);
    std::int64_t count = run.result.frameCount;
    // Rows past the computed mel frames are dropped at the end of the stream: with 75 frames
    // computed and 72 handed out, a last result of 8 rows keeps 3. Before the end no result is
    // shortened.
    if (isFinal && count > frontend_.melFramesComputed - streamedFrameCount_) {
      count = std::max<std::int64_t>(frontend_.melFramesComputed - streamedFrameCount_, 0);
      run.result.probabilities.resize(static_cast<std::size_t>(count * config_.numSpeakers));
    }
    streamedFrameCount_ += count;
    out.push_back({std::move(run.result.probabilities), count, run.result.numSpeakers});
  }
  return out;
}

// Runs against the same `state_` as the stream and updates it, but leaves `streamedFrameCount_` as
// it was.
Nemotron3ChunkResult Nemotron3Diarizer::processChunk(std::span<const float> features, std::int64_t length,
                                                     std::int64_t leftContext, std::int64_t rightContext) {
  auto run = runChunk(features, length, leftContext, rightContext);
  return {std::move(run.result.probabilities), run.result.frameCount, run.result.numSpeakers};
}

// The models, the updater and the last profile survive a reset; only what belongs to one stream
// starts anew.
void Nemotron3Diarizer::reset() {
  state_ = Nemotron3StreamingState(config_);
  frontend_.reset();
  streamFinished_ = false;
  warnedAfterFinish_ = false;
  streamedFrameCount_ = 0;
}

std::vector<Nemotron3Segment> Nemotron3Diarizer::segments(std::span<const float> probabilities, std::int64_t frameCount,
                                                          std::int64_t numSpeakers, float threshold,
                                                          float frameDuration, float minDuration) {
  std::vector<Nemotron3Segment> out;
  if (numSpeakers <= 0 || frameCount <= 0) return out;
  // A list shorter than its counts ends where its values end.
  frameCount = std::min(frameCount, static_cast<std::int64_t>(probabilities.size()) / numSpeakers);
  for (std::int64_t k = 0; k < numSpeakers; ++k) {
    // The frame the open segment began at, or -1 where none is open.
    std::int64_t open = -1;
    // Runs one step past the last frame, where `active` is false, so that a segment still open at
    // the end is closed.
    for (std::int64_t i = 0; i <= frameCount; ++i) {
      const bool active = i < frameCount && probabilities[static_cast<std::size_t>(i * numSpeakers + k)] > threshold;
      if (active && open < 0) {
        open = i;
      } else if (!active && open >= 0) {
        // The end frame is exclusive: at 0.01 s per frame, activity in frames 5 to 14 lasts 10
        // frames and runs from 0.05 to 0.15 s. A length equal to the minimum is kept.
        if (minDuration <= frameDuration * static_cast<float>(i - open))
          out.push_back({k, frameDuration * static_cast<float>(open), frameDuration * static_cast<float>(i)});
        open = -1;
      }
    }
  }
  // The list was filled speaker by speaker, so only a stable sort keeps the lower speaker first on
  // equal starts.
  std::stable_sort(out.begin(), out.end(), [](const Nemotron3Segment& a, const Nemotron3Segment& b) {
    return a.startSeconds < b.startSeconds;
  });
  return out;
}

}  // namespace dezerezizi
