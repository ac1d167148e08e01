// The diarizer contract run against a small scripted conformer: loud
// frames are speaker 0, so the suite itself is checked before a real
// diarizer instantiates it.

#include <cmath>
#include <fstream>
#include <mutex>
#include <stdexcept>

#include "Dezerezizi/tests/Diarization/DiarizerContract.h"

namespace dezerezizi {
namespace contract_tests {
namespace {

// A type of its own lets ScriptedTraits tell this error from other runtime errors by its class
// instead of its text.
struct ScriptedNotInitialized : std::runtime_error {
  ScriptedNotInitialized() : std::runtime_error("Scripted diarizer not initialized") {}
};

// 16 kHz, frames of 160 samples, chunks of 8 finalized frames with the
// buffered remainder as look-ahead; two speaker slots.
class ScriptedDiarizer final : public Diarizer {
 public:
  // A chunk therefore needs 8 * 160 = 1280 samples, or 80 ms of audio.
  static constexpr std::int64_t kRate = 16000, kFrame = 160, kChunkFrames = 8;

  void install() {
    std::lock_guard hold(lock_);
    models_ = true;
    // The reset also drops samples that a refused processSamples left in the buffer, as that
    // method stores audio before the models are checked.
    resetLocked(false);
  }

  bool isAvailable() const override {
    std::lock_guard hold(lock_);
    return models_;
  }
  std::int64_t numFramesProcessed() const override {
    std::lock_guard hold(lock_);
    return frames_;
  }
  std::optional<std::int64_t> targetSampleRate() const override { return kRate; }
  std::optional<double> modelFrameHz() const override { return double(kRate) / kFrame; }
  std::optional<std::int64_t> numSpeakers() const override { return 2; }
  // Needs no lock: the pointer is const and set at construction, and only the timeline behind it
  // changes.
  std::shared_ptr<DiarizerTimeline> timeline() const override { return timeline_; }

  void addAudio(std::span<const float> samples, std::optional<double> rate) override {
    std::lock_guard hold(lock_);
    addLocked(samples, rate);
  }
  std::optional<DiarizerTimelineUpdate> process(std::stop_token stop) override {
    std::lock_guard hold(lock_);
    return processLocked(stop, {});
  }
  std::optional<DiarizerTimelineUpdate> processSamples(std::span<const float> samples, std::optional<double> rate,
                                                       std::stop_token stop) override {
    // Public methods take lock_ once and then call the Locked helpers, which expect it to be held.
    // std::mutex is not recursive, so a helper must not call back into a public method. Holding
    // the lock over both steps here also keeps another caller's samples from slipping in between.
    std::lock_guard hold(lock_);
    addLocked(samples, rate);
    return processLocked(stop, {});
  }
  std::shared_ptr<DiarizerTimeline> processComplete(std::span<const float> samples, std::optional<double> rate,
                                                    std::optional<bool> keeping, bool finalizeOnCompletion,
                                                    const DiarizerProgressCallback& progress,
                                                    std::stop_token stop) override {
    std::lock_guard hold(lock_);
    // Checked before the reset, so a refused call leaves the current session as it was.
    requireModels();
    resetLocked(keeping.value_or(false));
    addLocked(samples, rate);
    // Has to follow both calls above, since resetLocked clears it and addLocked fills the buffer
    // it measures. The progress callback gets it as the total.
    total_ = static_cast<std::int64_t>(buffer_.size());
    (void)processLocked(stop, progress);
    if (finalizeOnCompletion) (void)finalizeLocked(stop);
    return timeline_;
  }
  std::shared_ptr<DiarizerTimeline> processCompleteFile(const std::filesystem::path& file, std::optional<bool> keeping,
                                                        bool finalizeOnCompletion,
                                                        const DiarizerProgressCallback& progress,
                                                        std::stop_token stop) override {
    // Raw 32-bit float samples at the target rate.
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    std::vector<float> samples;
    float v;
    while (in.read(reinterpret_cast<char*>(&v), sizeof v)) samples.push_back(v);
    // Called without holding lock_, because processComplete takes it itself.
    return processComplete(samples, std::nullopt, keeping, finalizeOnCompletion, progress, stop);
  }
  void reset() override {
    std::lock_guard hold(lock_);
    resetLocked(false);
  }
  void cleanup() override {
    std::lock_guard hold(lock_);
    models_ = false;
    resetLocked(false);
  }
  std::shared_ptr<DiarizerSpeaker> enrollSpeaker(std::span<const float> samples, std::optional<double> rate,
                                                 std::optional<std::string> name, bool overwriting,
                                                 std::stop_token stop) override {
    std::lock_guard hold(lock_);
    requireModels();
    platform::throwIfCancelled(stop);
    (void)rate;
    // Less than one chunk, 1280 samples, enrolls nobody and leaves the session untouched.
    if (static_cast<std::int64_t>(samples.size()) < kFrame * kChunkFrames) return nullptr;
    const auto existing = timeline_->speakers();
    // contains comes first because at would throw for a missing slot. A slot that exists without a
    // name can be enrolled without overwriting.
    if (existing.contains(0) && existing.at(0)->name() && !overwriting) return nullptr;
    auto speaker = timeline_->nameSpeaker(std::move(name), 0);
    // Enrollment ends with a new session: buffered audio and frame counts go, and the true flag
    // asks the timeline to keep its speakers, including the name just set.
    resetLocked(true);
    return speaker;
  }
  std::optional<DiarizerTimelineUpdate> finalizeSession(std::stop_token stop) override {
    std::lock_guard hold(lock_);
    requireModels();
    return finalizeLocked(stop);
  }

 private:
  void requireModels() const {
    if (!models_) throw ScriptedNotInitialized();
  }
  void addLocked(std::span<const float> samples, std::optional<double> rate) {
    // An absent rate means the samples are already at 16 kHz. The check stands before the
    // finalized_ test, so a wrong rate throws even when the audio would be dropped.
    if (rate && *rate != kRate) throw std::invalid_argument("the scripted diarizer takes 16 kHz only");
    if (finalized_) return;  // dropped until reset
    buffer_.insert(buffer_.end(), samples.begin(), samples.end());
  }
  // Mean absolute sample value times 4, capped at 1. A level of 0.5 gives 2 and so 1.0, a level of
  // 0.1 gives 0.4. The frame must lie wholly inside buffer_, which callers ensure by counting
  // whole frames.
  float frameValue(std::size_t frame) const {
    float sum = 0;
    for (std::int64_t i = 0; i < kFrame; ++i) sum += std::fabs(buffer_[frame * kFrame + static_cast<std::size_t>(i)]);
    return std::min(1.0f, sum / kFrame * 4);
  }
  // Lays the values out frame by frame with one entry per speaker slot, so 8 frames give 16
  // values. Slot 1 is silent throughout.
  std::vector<float> predict(std::size_t firstFrame, std::size_t count) const {
    std::vector<float> out;
    for (std::size_t f = firstFrame; f < firstFrame + count; ++f) {
      out.push_back(frameValue(f));
      out.push_back(0.0f);
    }
    return out;
  }
  // Runs as many full chunks as the buffer holds and merges their updates into one; the result is
  // empty if no chunk was due. With 25 whole frames, chunks start at frames 0, 8 and 16, then 25 <
  // 24 + 8 ends the loop and one frame waits for more audio.
  std::optional<DiarizerTimelineUpdate> processLocked(const std::stop_token& stop,
                                                      const DiarizerProgressCallback& progress) {
    requireModels();
    std::optional<DiarizerTimelineUpdate> result;
    std::int64_t chunks = 0;
    while (true) {
      const std::size_t wholeFrames = buffer_.size() / kFrame;
      if (wholeFrames < static_cast<std::size_t>(consumed_ + kChunkFrames)) break;
      // Tested once per chunk and only when one is due. A stop therefore leaves earlier chunks
      // committed, and a call with too little audio returns without throwing.
      platform::throwIfCancelled(stop);
      const auto first = static_cast<std::size_t>(consumed_);
      auto finalized = predict(first, kChunkFrames);
      // The look-ahead is at most 4 frames: 4 for the first chunk of 25 frames, 1 for the third.
      // The subtraction can't wrap, as the test above ensured a full chunk.
      auto tentative = predict(first + kChunkFrames, std::min<std::size_t>(wholeFrames - first - kChunkFrames, 4));
      auto update = timeline_->addChunk(std::move(finalized), std::move(tentative));
      consumed_ += kChunkFrames;
      frames_ += kChunkFrames;
      ++chunks;
      if (progress) progress(std::min(consumed_ * kFrame, total_), total_, chunks);
      if (!result) {
        result = std::move(update);
      } else {
        // Finalized segments add up over the chunks, while tentative ones and the chunk result are
        // replaced, because the next chunk covers the frames that were only look-ahead before.
        result->finalizedSegments.insert(result->finalizedSegments.end(), update.finalizedSegments.begin(),
                                         update.finalizedSegments.end());
        result->tentativeSegments = std::move(update.tentativeSegments);
        result->chunkResult = std::move(update.chunkResult);
      }
    }
    return result;
  }
  // Commits what is left and closes the session. A second call returns at once, and a cancellation
  // thrown before finalized_ is set leaves the session open for another try.
  std::optional<DiarizerTimelineUpdate> finalizeLocked(const std::stop_token& stop) {
    if (finalized_) return std::nullopt;
    platform::throwIfCancelled(stop);
    (void)processLocked(stop, {});
    const std::size_t wholeFrames = buffer_.size() / kFrame;
    // Fewer than 8 frames can remain after processLocked. For the 20000 samples of the scripted
    // speech that is 125 - 120 = 5. Samples short of a whole frame are not scored.
    const std::size_t rest = wholeFrames - static_cast<std::size_t>(consumed_);
    finalized_ = true;
    std::optional<DiarizerTimelineUpdate> update;
    // With nothing left over, even the first finalization returns no update, though the timeline
    // is still finalized below.
    if (rest > 0) {
      update = timeline_->addChunk(predict(static_cast<std::size_t>(consumed_), rest), {});
      consumed_ += static_cast<std::int64_t>(rest);
      frames_ += static_cast<std::int64_t>(rest);
    }
    timeline_->finalize();
    return update;
  }
  // Starts a new session without touching models_. The timeline is cleared in place, never
  // replaced, so pointers handed out earlier stay current.
  void resetLocked(bool keepingSpeakers) {
    buffer_.clear();
    consumed_ = 0;
    frames_ = 0;
    total_ = 0;
    finalized_ = false;
    timeline_->reset(keepingSpeakers);
  }

  mutable std::mutex lock_;
  bool models_ = false;
  bool finalized_ = false;
  std::vector<float> buffer_;
  // consumed_ counts frames from the start of buffer_, which is not trimmed during a session;
  // dropping used samples would shift every later frame index.
  std::int64_t consumed_ = 0, frames_ = 0, total_ = 0;
  // The 2 has to agree with numSpeakers() and with the two values per frame from predict, and 0.01
  // is kFrame / kRate.
  const std::shared_ptr<DiarizerTimeline> timeline_ =
      std::make_shared<DiarizerTimeline>(DiarizerTimelineConfig(2, 0.01f));
};

struct ScriptedTraits {
  static std::shared_ptr<Diarizer> makeWithoutModels() { return std::make_shared<ScriptedDiarizer>(); }
  // The cast is unchecked and holds only for objects made by makeWithoutModels.
  static void installModels(Diarizer& diarizer) { static_cast<ScriptedDiarizer&>(diarizer).install(); }
  static std::vector<float> speech(const Diarizer&) {
    // 0.5 s loud, 0.3 s quiet, 0.4 s loud, and a short quiet tail.
    std::vector<float> samples;
    for (auto [seconds, level] : {std::pair{0.5, 0.5f}, {0.3, 0.0f}, {0.4, 0.5f}, {0.05, 0.0f}}) {
      // Alternating the sign keeps the mean absolute value equal to the level. The four parts give
      // 8000 + 4800 + 6400 + 800 = 20000 samples.
      for (int i = 0; i < static_cast<int>(seconds * 16000); ++i) samples.push_back(i % 2 ? level : -level);
    }
    return samples;
  }
  // 1000 samples hold 6 whole frames, below the 8 of a chunk and also below what enrollSpeaker
  // asks for.
  static std::vector<float> tooLittleAudio(const Diarizer&) { return std::vector<float>(1000, 0.5f); }
  static bool isNotInitialized(const std::exception& e) {
    return dynamic_cast<const ScriptedNotInitialized*>(&e) != nullptr;
  }
};

}  // namespace
}  // namespace contract_tests

namespace contract {
// Stands in namespace contract because gtest expects the instantiation where the suite was
// defined.
INSTANTIATE_TYPED_TEST_SUITE_P(Scripted, DiarizerContract, ::testing::Types<contract_tests::ScriptedTraits>);
}  // namespace contract
}  // namespace dezerezizi
