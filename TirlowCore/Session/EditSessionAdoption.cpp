// Adopting a re-prepared analysis: decisions, crossed-out ranges, speaker
// overrides and the review cursor are carried over to the new analysis by
// matching time ranges; whatever finds no counterpart is kept as it was.
#include <algorithm>
#include <set>
#include <unordered_set>

#include "TirlowCore/Session/EditSession.h"
#include "TirlowEngine/Model/Sensitivity.h"
#include "TirlowEngine/Model/SuggestionBuilder.h"
#include "platform/foundation/Ordering/TotalOrder.h"

namespace tirlow {

namespace {

std::vector<TimeRange> wordRanges(const std::vector<Word>& words) {
  std::vector<TimeRange> ranges;
  ranges.reserve(words.size());
  for (const auto& word : words) ranges.emplace_back(word.start, word.end);
  return ranges;
}

}  // namespace

std::vector<Suggestion> EditSession::candidateSuggestions(const std::vector<Suggestion>& list,
                                                          const Analysis& analysis) {
  std::vector<Suggestion> candidates = SuggestionBuilder::build(analysis, Sensitivity::threshold(1), 0);
  std::unordered_set<std::string> built;
  built.reserve(candidates.size());
  for (const auto& suggestion : candidates) built.insert(suggestion.id);
  for (const auto& suggestion : list) {
    if (!built.contains(suggestion.id)) candidates.push_back(suggestion);
  }
  std::sort(candidates.begin(), candidates.end(), [](const Suggestion& a, const Suggestion& b) {
    const auto order = platform::compareNanLastSeq(a.range.start, b.range.start, a.range.end, b.range.end);
    if (order != 0) return order < 0;
    return a.id < b.id;
  });
  return candidates;
}

Decisions EditSession::carryDecisions(const Decisions& decisions, const std::vector<Suggestion>& oldCandidates,
                                      const std::vector<Suggestion>& newCandidates) {
  std::unordered_set<std::string> newIds;
  newIds.reserve(newCandidates.size());
  for (const auto& suggestion : newCandidates) newIds.insert(suggestion.id);

  Decisions result;
  std::unordered_set<std::string> claimedNew;
  std::unordered_set<std::string> claimedOld;
  for (const auto& [id, decision] : decisions) {
    if (newIds.contains(id)) {
      result.emplace(id, decision);
      claimedNew.insert(id);
    }
  }

  const Spans fillers = Spans::of(newCandidates, SuggestionKind::filler);
  const Spans pauses = Spans::of(newCandidates, SuggestionKind::pause);
  const auto isClaimed = [&](std::int64_t position) {
    return claimedNew.contains(newCandidates[static_cast<std::size_t>(position)].id);
  };
  for (const auto& old : oldCandidates) {
    if (newIds.contains(old.id)) continue;
    const auto decided = decisions.find(old.id);
    if (decided == decisions.end()) continue;
    const Spans& spans = old.kind == SuggestionKind::filler ? fillers : pauses;
    if (const auto match = spans.match(old.range, isClaimed)) {
      const std::string& target = newCandidates[static_cast<std::size_t>(*match)].id;
      result[target] = decided->second;
      claimedNew.insert(target);
      claimedOld.insert(old.id);
    }
  }

  // No decision is ever dropped.
  for (const auto& [id, decision] : decisions) {
    if (!result.contains(id) && !claimedOld.contains(id) && !newIds.contains(id)) result.emplace(id, decision);
  }
  return result;
}

std::vector<TimeRange> EditSession::carryCrossedOut(const std::vector<TimeRange>& deleted,
                                                    const std::vector<Word>* oldWords,
                                                    const std::vector<Word>& newWords) {
  if (!oldWords) return deleted;
  const std::vector<TimeRange> oldRanges = wordRanges(*oldWords);
  const Spans oldSpans = Spans::of(oldRanges);
  const Spans newSpans = Spans::of(wordRanges(newWords));

  std::vector<TimeRange> carried;
  carried.reserve(deleted.size());
  for (const auto& r : deleted) {
    const auto [lo, hi] = oldSpans.window(r);
    bool found = false;
    TimeRange span;
    for (std::size_t i = lo; i < hi; ++i) {
      const TimeRange& w = oldSpans.ranges[i];
      const double length = w.end - w.start;
      const bool covered = length > 0 ? std::min(r.end, w.end) - std::max(r.start, w.start) >= length * 0.5
                                      : length == 0 && r.start <= w.start && w.start <= r.end;
      if (!covered) continue;
      const auto match = newSpans.match(w);
      if (!match) continue;
      const Word& counterpart = newWords[static_cast<std::size_t>(*match)];
      if (!found) {
        span = TimeRange(counterpart.start, counterpart.end);
        found = true;
      } else {
        span.start = std::min(span.start, counterpart.start);
        span.end = std::max(span.end, counterpart.end);
      }
    }
    carried.push_back(found ? span : r);
  }
  return normalised(std::move(carried));
}

SpeakerOverrides EditSession::carrySpeakerOverrides(const SpeakerOverrides& overrides,
                                                    const std::vector<SpeakerTurn>& newTurns) {
  std::vector<TimeRange> ranges;
  ranges.reserve(newTurns.size());
  for (const auto& turn : newTurns) ranges.push_back(turn.range);
  const Spans spans = Spans::of(ranges);

  SpeakerOverrides result;
  std::unordered_set<std::int64_t> claimed;
  const auto isClaimed = [&](std::int64_t position) { return claimed.contains(position); };
  // The map already holds its entries by start, then end.
  for (const auto& [range, speaker] : overrides) {
    if (const auto match = spans.match(range, isClaimed)) {
      claimed.insert(*match);
      const SpeakerTurn& turn = newTurns[static_cast<std::size_t>(*match)];
      // Dropped when the new analysis already gives that speaker.
      if (turn.speaker != speaker) result.insert_or_assign(turn.range, speaker);
    } else {
      result.insert_or_assign(range, speaker);
    }
  }
  return result;
}

std::optional<std::int64_t> EditSession::matchSuggestion(const Suggestion& suggestion,
                                                         const std::vector<Suggestion>& list) {
  return Spans::of(list, suggestion.kind).match(suggestion.range);
}

std::optional<std::string> EditSession::carryCurrentID(const std::string& id,
                                                       const std::vector<Suggestion>& newList) const {
  const auto found = index_.find(id);
  if (found == index_.end()) return std::nullopt;
  const Suggestion& old = suggestions_[static_cast<std::size_t>(found->second)];
  const auto match = matchSuggestion(old, newList);
  if (!match) return std::nullopt;
  return newList[static_cast<std::size_t>(*match)].id;
}

void EditSession::adopt(Analysis analysis) {
  const ProjectFile& current = project_;
  std::vector<Suggestion> next =
      SuggestionBuilder::build(analysis, Sensitivity::threshold(current.sensitivity), current.settings.pauseLimit);
  const std::vector<Suggestion> oldCandidates =
      current.analysis ? candidateSuggestions(suggestions_, *current.analysis) : suggestions_;
  const std::vector<Suggestion> newCandidates = candidateSuggestions(next, analysis);
  Decisions decisions = carryDecisions(current.decisions, oldCandidates, newCandidates);
  std::vector<TimeRange> deleted = carryCrossedOut(
      current.deleted, current.analysis ? &current.analysis->transcript.words : nullptr, analysis.transcript.words);
  SpeakerOverrides overrides = carrySpeakerOverrides(current.speakerOverrides, analysis.transcript.turns);
  const std::optional<std::string> mappedCursor =
      currentID_ ? carryCurrentID(*currentID_, next) : std::optional<std::string>();

  endDrag();
  const Snapshot before = snapshot();
  ProjectFile adopted = project_;
  adopted.analysis = std::move(analysis);
  adopted.decisions = std::move(decisions);
  adopted.deleted = std::move(deleted);
  adopted.speakerOverrides = std::move(overrides);

  const bool changed = !(adopted == project_);
  if (changed) {
    setProject(std::move(adopted));
    refreshSuggestions(std::move(next));
  }
  if (mappedCursor && index_.contains(*mappedCursor)) setCurrentID(mappedCursor);
  if (changed) registerUndo(before, Edit::newAnalysis);
}

void EditSession::replaceAnalysis(std::vector<SourceRef> sources, Analysis analysis) {
  changeProjectNotifying([&](ProjectFile& project) { project.sources = std::move(sources); });
  adopt(std::move(analysis));
  drag_.reset();
  if (undoManager_) undoManager_->removeAllActions(this);
}

}  // namespace tirlow
