/*
 * Finds the tag tokens in a vocabulary and turns the logits of the first output frames into tag
 * probabilities. makeCandidates sorts the tags into three kinds with their token ids, and its
 * result can be reused for any number of recordings. scorePrompt then pairs each kind with its own
 * frame and has score run a softmax over those candidates alone, so the probabilities of one kind
 * add up to about 1 whatever the other tokens scored.
 */
#include "Dezerezizi/SenseVoice/SenseVoiceTagScoring.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "Dezerezizi/Paraformer/LogitsReaders.h"

namespace dezerezizi {

const SenseVoiceTagScores& SenseVoiceTagScores::empty() {
  static const SenseVoiceTagScores scores;
  return scores;
}

const std::vector<std::string>& SenseVoiceTagScoring::emotionTags() {
  static const std::vector<std::string> tags{"HAPPY",     "SAD",       "ANGRY", "NEUTRAL",    "FEARFUL",
                                             "DISGUSTED", "SURPRISED", "OTHER", "EMO_UNKNOWN"};
  return tags;
}

const std::vector<std::string>& SenseVoiceTagScoring::eventTags() {
  static const std::vector<std::string> tags{"Speech", "BGM",   "Laughter", "Applause",     "Cry",      "Sneeze",
                                             "Breath", "Cough", "Sing",     "Speech_Noise", "Event_UNK"};
  return tags;
}

SenseVoiceTagScoring::Candidates SenseVoiceTagScoring::makeCandidates(const TokenVocabulary& vocabulary) {
  std::map<std::string, std::int64_t> index;
  for (const auto& [id, piece] : vocabulary) {
    // Five characters is the shortest piece with a name inside the markers. Four are cut off in
    // all, so "<|en|>" is indexed as "en". If two ids share a piece, the one visited last wins.
    if (piece.size() >= 5 && piece.starts_with("<|") && piece.ends_with("|>")) {
      index.insert_or_assign(piece.substr(2, piece.size() - 4), id);
    }
  }
  Candidates candidates;
  for (const auto& [tag, id] : index) {
    std::string lower = tag;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == tag && tag.find("itn") == std::string::npos) candidates.language.push_back({id, tag});
  }
  // The map yields tags in alphabetical order; sorting by id makes the order follow the
  // vocabulary, and score keeps it for equal probabilities.
  std::stable_sort(candidates.language.begin(), candidates.language.end(),
                   [](const Candidate& a, const Candidate& b) { return a.id < b.id; });
  for (const std::string& tag : emotionTags()) {
    // The match is exact, case included. A tag that the vocabulary lacks is left out, so a list
    // may be shorter than its tag list or empty.
    if (const auto it = index.find(tag); it != index.end()) candidates.emotion.push_back({it->second, tag});
  }
  for (const std::string& tag : eventTags()) {
    if (const auto it = index.find(tag); it != index.end()) candidates.event.push_back({it->second, tag});
  }
  return candidates;
}

std::vector<SenseVoiceTagScore> SenseVoiceTagScoring::score(std::span<const float> row,
                                                            const std::vector<Candidate>& candidates) {
  std::vector<std::pair<const Candidate*, float>> kept;
  for (const Candidate& candidate : candidates) {
    if (candidate.id < 0 || candidate.id >= static_cast<std::int64_t>(row.size())) continue;
    const float logit = row[static_cast<std::size_t>(candidate.id)];
    if (std::isfinite(logit)) kept.emplace_back(&candidate, logit);
  }
  if (kept.empty()) return {};
  float largest = kept.front().second;
  for (const auto& [candidate, logit] : kept) largest = std::max(largest, logit);
  float sum = 0;
  for (auto& [candidate, logit] : kept) {
    // Subtracting the largest logit leaves the ratios unchanged and keeps every exponential at 1
    // or below, where exp of 100 would already overflow a float. Logits 2 and 0 become 1 and
    // 0.135, then 0.881 and 0.119 after the division by their sum.
    logit = std::exp(logit - largest);
    sum += logit;
  }
  if (!(sum > 0)) return {};
  std::vector<SenseVoiceTagScore> scores;
  scores.reserve(kept.size());
  for (const auto& [candidate, e] : kept) scores.push_back({candidate->tag, e / sum});
  std::stable_sort(scores.begin(), scores.end(), [](const SenseVoiceTagScore& a, const SenseVoiceTagScore& b) {
    return a.probability > b.probability;
  });
  return scores;
}

SenseVoiceTagScores SenseVoiceTagScoring::scorePrompt(const platform::ml::MultiArray& logits,
                                                      const Candidates& candidates) {
  const auto rows = leadingFrameLogits(logits, 4);
  // The rows are read by position below, so fewer than three cannot be scored, not even for the
  // kinds whose row is there.
  if (rows.size() < 3) return SenseVoiceTagScores::empty();
  return {score(rows[0], candidates.language), score(rows[1], candidates.emotion), score(rows[2], candidates.event)};
}

}  // namespace dezerezizi
