/*
 * Keeps one known voice as a main embedding plus a bounded history of per-segment embeddings, and
 * converts both to and from JSON. New samples enter through updateMainEmbedding or
 * addRawEmbedding, which drop near-silent vectors, make room in the history and then rebuild the
 * main embedding as the normalised mean of that history. Removal and merging end in the same
 * rebuild, so recalculateMainEmbedding is the common last step of a history change. Times come
 * from the clock passed in, which lets a caller fix them.
 */
#include "Dezerezizi/Diarization/Speakers/Speaker.h"

#include <algorithm>
#include <cmath>

#include "Dezerezizi/Diarization/Offline/OfflineReconstruction.h"
#include "Dezerezizi/Foundation/StringUtils.h"
#include "platform/foundation/Crypto/Uuid.h"

namespace dezerezizi {

platform::Date speakerNow(const SpeakerClock& clock) { return clock ? clock() : platform::Date::now(); }

float sumOfSquares(const std::vector<float>& values) {
  float sum = 0;
  for (float v : values) sum += v * v;
  return sum;
}

// Normalising here gives each entry built this way the same weight in the speaker's mean, whatever
// the scale of the input.
RawEmbedding::RawEmbedding(std::string segmentId, const std::vector<float>& embedding, platform::Date timestamp)
    : segmentId(std::move(segmentId)), embedding(l2Normalized(embedding)), timestamp(timestamp) {}

namespace {
// The coder refuses non-finite numbers without knowing where they sit; the
// record names the place itself.
void requireFiniteForJson(const platform::json::Encoder& encoder, double value, const std::string& path) {
  // With nonFiniteAsStrings set the encoder can write such values, so nothing is refused.
  if (std::isfinite(value) || encoder.options().nonFiniteAsStrings) return;
  throw platform::json::EncodingError(path, "the number " + platform::json::shortestText(value) + " is not finite");
}
void requireFiniteForJson(const platform::json::Encoder& encoder, const std::vector<float>& values, const std::string& path) {
  if (encoder.options().nonFiniteAsStrings) return;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // The path is only spelled out for the value that fails.
    if (!std::isfinite(values[i])) requireFiniteForJson(encoder, values[i], path + "[" + std::to_string(i) + "]");
  }
}
void requireFiniteForJson(const platform::json::Encoder& encoder, const RawEmbedding& entry, const std::string& prefix) {
  requireFiniteForJson(encoder, entry.embedding, prefix + "embedding");
  requireFiniteForJson(encoder, entry.timestamp.secondsSinceReference, prefix + "timestamp");
}
}  // namespace

platform::json::Value RawEmbedding::toJson(const platform::json::Encoder& encoder) const {
  // The empty prefix yields paths such as "embedding[3]"; Speaker::toJson passes its own prefix
  // and gets "rawEmbeddings[2].embedding[3]".
  requireFiniteForJson(encoder, *this, "");
  return platform::json::ObjectWriter(encoder)
      .field("segmentId", segmentId)
      .field("embedding", embedding)
      .field("timestamp", timestamp)
      .done();
}

RawEmbedding RawEmbedding::fromJson(const platform::json::Decoder& decoder) {
  decoder.expectObject();
  // The private default constructor is used so that the stored vector comes back as it was
  // written, without a second normalisation.
  RawEmbedding entry;
  entry.segmentId = decoder.required<std::string>("segmentId");
  entry.embedding = decoder.required<std::vector<float>>("embedding");
  entry.timestamp = decoder.required<platform::Date>("timestamp");
  return entry;
}

Speaker::Speaker(std::optional<std::string> id, std::optional<std::string> name,
                 const std::vector<float>& currentEmbedding, float duration, std::optional<platform::Date> createdAt,
                 std::optional<platform::Date> updatedAt, bool isPermanent, const SpeakerClock& clock)
    : id(id ? std::move(*id) : platform::randomUuidText()),
      currentEmbedding(l2Normalized(currentEmbedding)),
      duration(duration),
      isPermanent(isPermanent) {
  // The parameter `id` has already been moved from in the initialiser list, so the fallback name
  // must read the member through `this`.
  this->name = name ? std::move(*name) : this->id;
  // The clock is read only when a date is missing, and once at most, so two missing dates get the
  // same instant.
  const platform::Date now = (createdAt && updatedAt) ? platform::Date{} : speakerNow(clock);
  this->createdAt = createdAt.value_or(now);
  this->updatedAt = updatedAt.value_or(now);
}

std::size_t oldestEntryIndex(const std::vector<RawEmbedding>& entries) {
  std::size_t oldest = 0;
  for (std::size_t i = 1; i < entries.size(); ++i) {
    // The strict comparison leaves the earliest position in place among equal timestamps.
    if (entries[i].timestamp < entries[oldest].timestamp) oldest = i;
  }
  return oldest;
}

void cutToNewest(std::vector<RawEmbedding>& entries, std::size_t limit) {
  // A list within the limit is not sorted, so callers can't rely on newest-first order after this
  // call. With limit 2, timestamps 10, 30, 20 become 30, 20, while 10, 30 stay as they are.
  if (entries.size() <= limit) return;
  std::stable_sort(entries.begin(), entries.end(),
                   [](const RawEmbedding& a, const RawEmbedding& b) { return a.timestamp > b.timestamp; });
  entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(limit), entries.end());
}

void Speaker::addRawEmbedding(const RawEmbedding& entry, const SpeakerClock& clock) {
  // Written as a negated "greater than" so that a NaN sum is refused too; a plain "less or equal"
  // test would let it through.
  if (!(sumOfSquares(entry.embedding) > kMinimumSquaredMagnitude)) return;
  // The oldest entry goes, not the front one: after a merge the history is
  // newest first and the front is the latest voice sample.
  if (rawEmbeddings.size() >= kSpeakerHistoryLimit) {
    // Making room before the push means the new entry itself is never the one dropped, even if its
    // timestamp is the oldest.
    rawEmbeddings.erase(rawEmbeddings.begin() + static_cast<std::ptrdiff_t>(oldestEntryIndex(rawEmbeddings)));
  }
  rawEmbeddings.push_back(entry);
  recalculateMainEmbedding(clock);
}

std::optional<RawEmbedding> Speaker::removeRawEmbedding(const std::string& segmentId, const SpeakerClock& clock) {
  const auto found = std::find_if(rawEmbeddings.begin(), rawEmbeddings.end(),
                                  [&](const RawEmbedding& e) { return e.segmentId == segmentId; });
  if (found == rawEmbeddings.end()) return std::nullopt;
  // Copied out first, because erasing invalidates the iterator.
  RawEmbedding removed = *found;
  rawEmbeddings.erase(found);
  // After the last entry is removed this returns at once, so the speaker keeps its previous main
  // embedding and updatedAt.
  recalculateMainEmbedding(clock);
  return removed;
}

// Averages the history entries and normalises the result: {1, 0} and {0, 1} give {0.5, 0.5}, then
// about {0.707, 0.707}. An empty history, or a first entry without values, leaves everything
// unchanged.
void Speaker::recalculateMainEmbedding(const SpeakerClock& clock) {
  if (rawEmbeddings.empty()) return;
  // The first entry sets the length; entries of another length are left out of both the sum and
  // the count.
  const std::size_t dimension = rawEmbeddings.front().embedding.size();
  if (dimension == 0) return;
  std::vector<float> sum(dimension, 0.0f);
  std::size_t count = 0;
  for (const auto& entry : rawEmbeddings) {
    if (entry.embedding.size() != dimension) continue;
    for (std::size_t i = 0; i < dimension; ++i) sum[i] += entry.embedding[i];
    ++count;
  }
  // The count is at least 1 here, since the first entry always matches its own length.
  for (float& v : sum) v /= static_cast<float>(count);
  currentEmbedding = l2Normalized(sum);
  updatedAt = speakerNow(clock);
}

// The sample acts twice: it joins the history, whose mean becomes the main embedding, and is then
// blended in with weight 1 - alpha. With history {1, 0}, sample {0, 1} and alpha 0.9, the mean
// {0.707, 0.707} blends to {0.636, 0.736} and normalises to about {0.654, 0.757}.
void Speaker::updateMainEmbedding(const std::vector<float>& embedding, const std::string& segmentId,
                                  float segmentDuration, float alpha, const SpeakerClock& clock) {
  // Leaving here also skips the duration and the update count, so a refused sample leaves no
  // trace.
  if (!(sumOfSquares(embedding) > kMinimumSquaredMagnitude)) return;
  const std::vector<float> n = l2Normalized(embedding);
  addRawEmbedding(RawEmbedding(segmentId, n, speakerNow(clock)), clock);
  // The lengths differ when the history's first entry has another length than the sample; the
  // blend is then skipped, but the segment still counts below.
  if (currentEmbedding.size() == n.size()) {
    for (std::size_t i = 0; i < n.size(); ++i) currentEmbedding[i] = alpha * currentEmbedding[i] + (1 - alpha) * n[i];
    currentEmbedding = l2Normalized(currentEmbedding);
  }
  duration += segmentDuration;
  updatedAt = speakerNow(clock);
  updateCount += 1;
}

void Speaker::merge(const Speaker& other, const std::optional<std::string>& newName, const SpeakerClock& clock) {
  std::vector<RawEmbedding> combined = rawEmbeddings;
  combined.insert(combined.end(), other.rawEmbeddings.begin(), other.rawEmbeddings.end());
  // Histories of 40 and 30 entries are cut from 70 to the 50 newest, regardless of which speaker
  // they came from.
  cutToNewest(combined, kSpeakerHistoryLimit);
  rawEmbeddings = std::move(combined);
  duration += other.duration;
  if (newName) name = *newName;
  recalculateMainEmbedding(clock);
  // Set here as well because the rebuild returns early, without touching the date, when neither
  // speaker has history.
  updatedAt = speakerNow(clock);
  updateCount += other.updateCount;
}

SendableSpeaker Speaker::toSendable() const { return SendableSpeaker::from(*this); }

platform::json::Value Speaker::toJson(const platform::json::Encoder& encoder) const {
  // All numbers are checked before writing starts, so a failure carries the full path from the
  // speaker down to the value.
  requireFiniteForJson(encoder, currentEmbedding, "currentEmbedding");
  requireFiniteForJson(encoder, duration, "duration");
  requireFiniteForJson(encoder, createdAt.secondsSinceReference, "createdAt");
  requireFiniteForJson(encoder, updatedAt.secondsSinceReference, "updatedAt");
  for (std::size_t i = 0; i < rawEmbeddings.size(); ++i) {
    requireFiniteForJson(encoder, rawEmbeddings[i], "rawEmbeddings[" + std::to_string(i) + "].");
  }
  return platform::json::ObjectWriter(encoder)
      .field("id", id)
      .field("name", name)
      .field("currentEmbedding", currentEmbedding)
      .field("duration", duration)
      .field("createdAt", createdAt)
      .field("updatedAt", updatedAt)
      .field("updateCount", updateCount)
      .field("rawEmbeddings", rawEmbeddings)
      .field("isPermanent", isPermanent)
      .done();
}

Speaker Speaker::fromJson(const platform::json::Decoder& decoder) {
  decoder.expectObject();
  // Starts from the private default constructor, so no id is generated, no clock is read and the
  // embedding is taken as stored.
  Speaker s;
  s.id = decoder.required<std::string>("id");
  s.name = decoder.required<std::string>("name");
  s.currentEmbedding = decoder.required<std::vector<float>>("currentEmbedding");
  s.duration = decoder.required<float>("duration");
  s.createdAt = decoder.required<platform::Date>("createdAt");
  s.updatedAt = decoder.required<platform::Date>("updatedAt");
  s.updateCount = decoder.required<std::int64_t>("updateCount");
  s.rawEmbeddings = decoder.required<std::vector<RawEmbedding>>("rawEmbeddings");
  s.isPermanent = decoder.required<bool>("isPermanent");
  return s;
}

std::int64_t sendableSpeakerId(const std::string& id) {
  // "42" maps to 42 and a negative number keeps its sign; only other texts reach the hash.
  if (const auto value = StringUtils::parseSignedDecimal(id)) return *value;
  // FNV-1a over the bytes: the same value in every process.
  std::uint64_t hash = 0xcbf29ce484222325ull;
  // Read as unsigned so that bytes above 127 are not sign-extended, which would change the hash
  // between platforms.
  for (unsigned char c : id) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  // Clearing the top bit keeps the result within the non-negative range of int64.
  return static_cast<std::int64_t>(hash & 0x7fffffffffffffffull);
}

SendableSpeaker SendableSpeaker::from(const Speaker& speaker) {
  return SendableSpeaker{sendableSpeakerId(speaker.id), speaker.name,      speaker.duration,
                         speaker.currentEmbedding,      speaker.createdAt, speaker.updatedAt};
}

std::string SendableSpeaker::displayName() const { return name.empty() ? "Speaker #" + std::to_string(id) : name; }

}  // namespace dezerezizi
