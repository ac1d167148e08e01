// One chunk of the streaming diarizer: segmentation, clean-speech
// embeddings, registry labels and timed segments.
#include <algorithm>
#include <chrono>
#include <cmath>

#include "Dezerezizi/Diarization/DiarizerManager/DiarizerError.h"
#include "Dezerezizi/Diarization/DiarizerManager/DiarizerManager.h"

namespace dezerezizi {

namespace {

using Clock = std::chrono::steady_clock;
// The steady clock only moves forward, so a change of the system time cannot distort a stage time.
double chunkSecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

float embeddingNorm(const std::vector<float>& v) {
  float sum = 0.0f;
  for (float x : v) sum += x * x;
  return std::sqrt(sum);
}

}  // namespace

// Runs one chunk through segmentation, embedding extraction and speaker assignment, then builds
// the timed segments from the results. The order matters: labels need embeddings, and segments
// need both. The caller's buffer is reused between chunks, and chunkOffset moves times within the
// chunk to times in the whole recording.
DiarizerManager::ChunkResult DiarizerManager::processChunk(std::span<const float> chunk, std::int64_t chunkIndex,
                                                           const platform::ml::Model& segmentationModel,
                                                           std::int64_t chunkSize, std::vector<float>& buffer,
                                                           double chunkOffset) {
  ChunkResult result;
  const auto t0 = Clock::now();
  const auto size = static_cast<std::size_t>(std::max<std::int64_t>(chunkSize, 0));
  if (buffer.size() != size) buffer.assign(size, 0.0f);
  // The buffer may still hold the previous chunk. Clearing it pads a short chunk with silence,
  // while a chunk longer than size is cut off.
  std::fill(buffer.begin(), buffer.end(), 0.0f);
  std::copy_n(chunk.begin(), std::min(size, chunk.size()), buffer.begin());
  // This is a view into buffer, which must not be resized before the embeddings are extracted.
  const std::span<const float> window(buffer.data(), size);
  const Segmentation segmentation = segmentationProcessor.getSegments(window, segmentationModel, modelChunkSize);
  result.segmentationSeconds = chunkSecondsSince(t0);

  const auto t1 = Clock::now();
  if (!embeddingExtractor) throw DiarizerError::notInitialized();
  const auto& frames = segmentation.front();
  // speakerActivities picks its width by the same rule, including the 3 for no frames, so
  // activities, masks and labels share their speaker indexes.
  const std::size_t speakers = frames.empty() ? 3 : frames.front().size();
  // Frames where two speakers overlap are left out of every mask.
  std::vector<std::vector<float>> cleanMasks(speakers, std::vector<float>(frames.size(), 0.0f));
  for (std::size_t f = 0; f < frames.size(); ++f) {
    float sum = 0.0f;
    for (float v : frames[f]) sum += v;
    // A frame of {1, 1, 0} sums to 2 and stays zero in every mask, while {1, 0, 0} is copied.
    if (sum >= 2.0f) continue;
    for (std::size_t s = 0; s < speakers; ++s) cleanMasks[s][f] = frames[f][s];
  }
  const auto embeddings = embeddingExtractor->getEmbeddings(window, cleanMasks, config.minActiveFramesCount);
  result.embeddingSeconds = chunkSecondsSince(t1);

  const auto t2 = Clock::now();
  // Activity is summed over the raw frames, so overlapped speech counts here although the masks
  // leave it out.
  const auto activities = speakerActivities(segmentation);
  std::vector<std::string> labels(speakers);
  for (std::size_t s = 0; s < speakers && s < embeddings.size(); ++s) {
    // A speaker exactly at the minimum gets no label. An empty label marks a speaker as
    // unassigned, and the two functions called below produce nothing for it.
    if (!(activities[s] > config.minActiveFramesCount)) continue;
    if (!AudioValidation::validateEmbedding(embeddings[s])) continue;
    // Summed activity times frameStep gives the speech duration in seconds.
    const auto speaker = speakerManager.assignSpeaker(embeddings[s], static_cast<float>(activities[s] * frameStep));
    if (speaker) labels[s] = speaker->id;
  }
  result.clusteringSeconds = chunkSecondsSince(t2);

  result.segments = createTimedSegments(segmentation, embeddings, labels, activities, chunkOffset, frameStep);
  if (config.exposeChunkEmbeddings)
    result.chunkEmbeddings = makeChunkEmbeddings(chunkIndex, labels, embeddings, segmentation, chunkOffset, frameStep);
  return result;
}

// Adds up each speaker's frame values, so two frames at 0.5 weigh as much as one at 1.0.
std::vector<float> DiarizerManager::speakerActivities(const Segmentation& segmentation) const {
  if (segmentation.empty()) return {};
  const auto& frames = segmentation.front();
  std::vector<float> activities(frames.empty() ? 3 : frames.front().size(), 0.0f);
  for (const auto& frame : frames)
    for (std::size_t s = 0; s < activities.size() && s < frame.size(); ++s) activities[s] += frame[s];
  return activities;
}

// Scans each sufficiently active speaker's frames for runs of speech and turns each long enough
// run into a segment. Speakers are scanned independently, so segments of different speakers may
// overlap in time.
std::vector<TimedSpeakerSegment> DiarizerManager::createTimedSegments(const Segmentation& segmentation,
                                                                      const std::vector<std::vector<float>>& embeddings,
                                                                      const std::vector<std::string>& labels,
                                                                      const std::vector<float>& activities,
                                                                      double chunkOffset, double step) const {
  std::vector<TimedSpeakerSegment> segments;
  if (segmentation.empty()) return segments;
  const auto& frames = segmentation.front();
  const auto frameCount = static_cast<std::int64_t>(frames.size());
  for (std::size_t s = 0; s < activities.size(); ++s) {
    if (activities[s] < config.minActiveFramesCount) continue;
    const bool labelled = s < labels.size() && !labels[s].empty() && s < embeddings.size();
    // Closes the run [start, end), where end is the first frame after it. Callers pass end greater
    // than start, so the division below is never by zero.
    const auto close = [&](std::int64_t start, std::int64_t end) {
      if (!labelled) return;
      const double startTime = chunkOffset + static_cast<double>(start) * step;
      const double endTime = chunkOffset + static_cast<double>(end) * step;
      if (static_cast<float>(endTime - startTime) < config.minSpeechDuration) return;
      // Activity is the speaker's total over the chunk. With 40 over a run of 50 frames and an
      // embedding norm of 5, quality is 0.8 * 0.5 = 0.4; norms of 10 and above count as 1.
      const float quality = (activities[s] / static_cast<float>(end - start)) * std::min(embeddingNorm(embeddings[s]) / 10.0f, 1.0f);
      segments.emplace_back(labels[s], embeddings[s], static_cast<float>(startTime), static_cast<float>(endTime), quality);
    };
    bool speaking = false;
    std::int64_t start = 0;
    for (std::int64_t f = 0; f < frameCount; ++f) {
      const auto& frame = frames[static_cast<std::size_t>(f)];
      bool otherLoud = false;
      for (std::size_t o = 0; o < frame.size(); ++o) otherLoud = otherLoud || (o != s && frame[o] > 0.3f);
      const float value = s < frame.size() ? frame[s] : 0.0f;
      // A speaker needs more than 0.3 alone but only more than 0.15 while another is above 0.3. A
      // value of 0.2 is therefore speech beside a 0.6 and silence on its own.
      const bool speech = value > (otherLoud ? 0.15f : 0.3f);
      if (speech && !speaking) {
        speaking = true;
        start = f;
      } else if (!speech && speaking) {
        close(start, f);
        speaking = false;
      }
    }
    // A run that lasts to the end of the chunk meets no silent frame, so it is closed here.
    if (speaking) close(start, frameCount);
  }
  // Segments were gathered speaker by speaker. The stable sort puts them in time order and keeps
  // speaker order among equal starts.
  std::stable_sort(segments.begin(), segments.end(), [](const TimedSpeakerSegment& a, const TimedSpeakerSegment& b) {
    return a.startTimeSeconds() < b.startTimeSeconds();
  });
  return segments;
}

// Makes at most one entry per labelled speaker, spanning the first to the last frame with any
// activity, pauses included. Neither the speech thresholds nor the minimum duration of
// createTimedSegments apply, and rho128 stays empty.
std::vector<ChunkEmbedding> DiarizerManager::makeChunkEmbeddings(std::int64_t chunkIndex, const std::vector<std::string>& labels,
                                                                 const std::vector<std::vector<float>>& embeddings,
                                                                 const Segmentation& segmentation, double chunkOffset,
                                                                 double step) const {
  std::vector<ChunkEmbedding> out;
  if (segmentation.empty()) return out;
  const auto& frames = segmentation.front();
  for (std::size_t s = 0; s < labels.size(); ++s) {
    if (labels[s].empty() || s >= embeddings.size()) continue;
    std::int64_t first = -1, last = -1;
    for (std::size_t f = 0; f < frames.size(); ++f) {
      if (s < frames[f].size() && frames[f][s] > 0.0f) {
        if (first < 0) first = static_cast<std::int64_t>(f);
        last = static_cast<std::int64_t>(f);
      }
    }
    if (first < 0) continue;
    ChunkEmbedding e;
    e.speakerId = labels[s];
    e.chunkIndex = chunkIndex;
    e.speakerIndex = static_cast<std::int64_t>(s);
    e.startTimeSeconds = chunkOffset + static_cast<double>(first) * step;
    // The last frame counts in full: activity in frames 3, 4 and 9 with step 0.5 and offset 10
    // spans 11.5 to 15.0.
    e.endTimeSeconds = chunkOffset + static_cast<double>(last + 1) * step;
    e.embedding256 = embeddings[s];
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace dezerezizi
