// The edit operations of EditSession: decisions and the review cursor,
// crossing out and restoring, speakers, and the sound settings.
#include <algorithm>
#include <cmath>
#include <limits>

#include "TirlowCore/Session/EditSession.h"
#include "TirlowEngine/Model/EditPlanner.h"
#include "TirlowEngine/Model/TimeMap.h"
#include "platform/foundation/Ordering/TotalOrder.h"

namespace tirlow {

namespace {

bool validSpan(double start, double end) { return std::isfinite(start) && std::isfinite(end) && start <= end; }

// Decodes the code point that starts at `at`; 0 length for a broken sequence.
std::pair<char32_t, std::size_t> codePointAt(const std::string& text, std::size_t at) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char c = byte(at);
  std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || at + length > text.size()) return {0, 0};
  char32_t code = length == 1 ? c : c & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(at + k) & 0xC0) != 0x80) return {0, 0};
    code = (code << 6) | (byte(at + k) & 0x3F);
  }
  return {code, length};
}

// White space and line ends, as the Unicode White_Space property lists them.
bool isSpaceOrNewline(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string trimmed(const std::string& text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto [code, length] = codePointAt(text, begin);
    if (length == 0 || !isSpaceOrNewline(code)) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last code point.
    std::size_t at = end - 1;
    while (at > begin && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    const auto [code, length] = codePointAt(text, at);
    if (length == 0 || at + length != end || !isSpaceOrNewline(code)) break;
    end = at;
  }
  return text.substr(begin, end - begin);
}

}  // namespace

bool EditSession::commit(Edit edit, const std::function<void(ProjectFile&)>& change, After after,
                         const std::function<void()>& beforeUndo) {
  endDrag();
  const Snapshot before = snapshot();
  ProjectFile copy = project_;
  change(copy);
  if (copy == project_) return false;
  setProject(std::move(copy));
  switch (after) {
    case After::rebuild: rebuild(false); break;
    case After::refresh: refreshSuggestions(); break;
    case After::nothing: break;
  }
  if (beforeUndo) beforeUndo();
  registerUndo(before, edit);
  return true;
}

std::optional<std::string> EditSession::speakerName(std::int64_t index) const {
  if (index < 0 || index >= static_cast<std::int64_t>(project_.speakers.size())) return std::nullopt;
  const auto& name = project_.speakers[static_cast<std::size_t>(index)].name;
  if (name.empty()) return std::nullopt;
  return name;
}

std::int64_t EditSession::speaker(const Suggestion& suggestion) const {
  if (project_.speakerOverrides.empty()) return suggestion.speaker;
  const auto found = turnsBySpeaker_.find(suggestion.speaker);
  if (found == turnsBySpeaker_.end() || found->second.empty()) return suggestion.speaker;
  const auto& ranges = found->second;
  const double t = suggestion.kind == SuggestionKind::pause ? suggestion.range.start
                                                            : (suggestion.range.start + suggestion.range.end) * 0.5;
  // The first range that starts after t, in the ranges' own NaN-last order.
  const auto after = std::partition_point(ranges.begin(), ranges.end(), [t](const TimeRange& range) {
    return platform::compareNanLast(range.start, t) <= 0;
  });
  const auto k = static_cast<std::size_t>(after - ranges.begin());
  const auto distance = [t](const TimeRange& range) {
    if (range.start <= t && t <= range.end) return 0.0;
    if (range.start > t) return range.start - t;
    return t - range.end;
  };
  std::optional<TimeRange> chosen;
  if (k > 0) chosen = ranges[k - 1];
  if (k < ranges.size() && (!chosen || distance(ranges[k]) < distance(*chosen))) chosen = ranges[k];
  if (!chosen) return suggestion.speaker;
  return overrideFor(project_.speakerOverrides, *chosen).value_or(suggestion.speaker);
}

void EditSession::decide(const std::string& listedId, Decision decision) {
  // Callers pass identifiers of listed suggestions, and ending a drag
  // stores a fresh list: hold a copy.
  const std::string id = listedId;
  const auto found = index_.find(id);
  if (found == index_.end()) return;
  const std::int64_t position = found->second;
  const auto moveCursor = [&] { setCurrentID(nextUnreviewed(position)); };
  const bool changed = commit(decision == Decision::keep ? Edit::keep : Edit::remove,
                              [&](ProjectFile& project) { project.decisions[id] = decision; }, After::rebuild,
                              moveCursor);
  if (!changed) moveCursor();
}

void EditSession::removeAllUnreviewed() {
  const bool anyUnreviewed = std::any_of(suggestions_.begin(), suggestions_.end(), [&](const Suggestion& suggestion) {
    return !project_.decisions.contains(suggestion.id);
  });
  if (!anyUnreviewed) return;
  const auto clearCursor = [&] { setCurrentID(std::nullopt); };
  const bool changed = commit(
      Edit::removeAll,
      [&](ProjectFile& project) {
        // The list as it is after the drag was ended.
        for (const auto& suggestion : suggestions_) project.decisions.try_emplace(suggestion.id, Decision::remove);
      },
      After::rebuild, clearCursor);
  if (!changed) clearCursor();
}

void EditSession::moveCurrent(std::int64_t steps) {
  if (suggestions_.empty() || steps == 0) return;
  const auto count = static_cast<std::int64_t>(suggestions_.size());
  std::int64_t target = 0;
  const auto found = currentID_ ? index_.find(*currentID_) : index_.end();
  if (found != index_.end()) {
    if (__builtin_add_overflow(found->second, steps, &target)) {
      target = steps > 0 ? std::numeric_limits<std::int64_t>::max() : 0;
    }
  } else {
    target = steps > 0 ? steps - 1 : count + steps;
  }
  target = std::clamp<std::int64_t>(target, 0, count - 1);
  setCurrentID(suggestions_[static_cast<std::size_t>(target)].id);
}

void EditSession::select(const std::optional<std::string>& id) {
  if (!id) {
    setCurrentID(std::nullopt);
    return;
  }
  if (index_.contains(*id)) setCurrentID(*id);
}

std::optional<EditPlan> EditSession::momentPlan(const std::string& id, double context) const {
  const auto found = index_.find(id);
  if (found == index_.end() || !project_.analysis) return std::nullopt;
  const Analysis& analysis = *project_.analysis;
  Decisions decisions = project_.decisions;
  decisions[id] = Decision::remove;
  const EditPlan whole =
      EditPlanner::plan(analysis.transcript.words, suggestions_, decisions, project_.deleted, analysis.sounds,
                        project_.settings.pauseLimit, kMinimumPause, analysis.duration);
  const TimeRange& range = suggestions_[static_cast<std::size_t>(found->second)].range;
  const double middle = TimeMap(whole).editedTime((range.start + range.end) * 0.5);
  const double c = std::isfinite(context) && context > 0 ? context : 0;
  return EditPlan(whole.excerpt(middle - c, middle + c));
}

std::vector<TimeRange> EditSession::normalised(std::vector<TimeRange> ranges) {
  std::erase_if(ranges, [](const TimeRange& range) { return !validSpan(range.start, range.end); });
  std::stable_sort(ranges.begin(), ranges.end(), TimeRangeNanLastLess{});
  std::vector<TimeRange> merged;
  merged.reserve(ranges.size());
  for (const auto& range : ranges) {
    if (!merged.empty() && range.start <= merged.back().end) {
      merged.back().end = std::max(merged.back().end, range.end);
    } else {
      merged.push_back(range);
    }
  }
  return merged;
}

std::vector<TimeRange> EditSession::subtracting(const std::vector<TimeRange>& ranges, double a, double b) {
  std::vector<TimeRange> result;
  result.reserve(ranges.size() + 1);
  for (const auto& range : ranges) {
    const double s = range.start;
    const double e = range.end;
    if (e <= s) {
      if (!(a <= s && s <= b)) result.push_back(range);
    } else if (a < b && a < e && s < b) {
      if (s < a) result.emplace_back(s, a);
      if (b < e) result.emplace_back(b, e);
    } else {
      result.push_back(range);
    }
  }
  return result;
}

void EditSession::crossOut(double start, double end) {
  // An empty span cuts nothing; stored, it would only be noise in the file.
  if (!validSpan(start, end) || !(start < end)) return;
  commit(
      Edit::crossOut,
      [&](ProjectFile& project) {
        project.deleted.emplace_back(start, end);
        project.deleted = normalised(std::move(project.deleted));
      },
      After::rebuild);
}

void EditSession::uncross(double start, double end) {
  if (!validSpan(start, end)) return;
  commit(Edit::restore, [&](ProjectFile& project) { project.deleted = subtracting(project.deleted, start, end); },
         After::rebuild);
}

void EditSession::restore(double start, double end) {
  if (!validSpan(start, end)) return;
  std::vector<std::string> restored;
  for (const auto& suggestion : suggestions_) {
    const auto found = project_.decisions.find(suggestion.id);
    if (found == project_.decisions.end() || found->second != Decision::remove) continue;
    if (suggestion.range.start < end && start < suggestion.range.end) restored.push_back(suggestion.id);
  }
  commit(
      Edit::restore,
      [&](ProjectFile& project) {
        project.deleted = subtracting(project.deleted, start, end);
        for (const auto& id : restored) project.decisions[id] = Decision::keep;
      },
      After::rebuild);
}

bool EditSession::isKnownSpeaker(std::int64_t index) const {
  if (index < 0) return false;
  if (index < static_cast<std::int64_t>(project_.speakers.size())) return true;
  if (index > kLargestSpeakerIndex || !project_.analysis) return false;
  const auto& transcript = project_.analysis->transcript;
  if (std::any_of(transcript.turns.begin(), transcript.turns.end(),
                  [index](const SpeakerTurn& turn) { return turn.speaker == index; })) {
    return true;
  }
  return std::any_of(transcript.words.begin(), transcript.words.end(),
                     [index](const Word& word) { return word.speaker == index; });
}

void EditSession::renameSpeaker(std::int64_t index, const std::string& name) {
  const std::string clean = trimmed(name);
  if (clean.empty() || !isKnownSpeaker(index)) return;
  commit(
      Edit::rename,
      [&](ProjectFile& project) {
        const auto at = static_cast<std::size_t>(index);
        if (project.speakers.size() <= at) project.speakers.resize(at + 1);
        project.speakers[at].name = clean;
      },
      After::rebuild);
}

void EditSession::assignTurn(std::int64_t speaker, const TimeRange& turn) {
  if (!isKnownSpeaker(speaker) || !project_.analysis) return;
  const auto& turns = project_.analysis->transcript.turns;
  const auto found =
      std::find_if(turns.begin(), turns.end(), [&](const SpeakerTurn& analysed) { return analysed.range == turn; });
  if (found == turns.end()) return;
  const SpeakerTurn analysed = *found;
  commit(
      Edit::assignTurn,
      [&](ProjectFile& project) {
        if (speaker == analysed.speaker) {
          if (overrideFor(project.speakerOverrides, analysed.range)) project.speakerOverrides.erase(analysed.range);
        } else {
          project.speakerOverrides.insert_or_assign(analysed.range, speaker);
        }
      },
      After::rebuild);
}

void EditSession::mergeSpeaker(std::int64_t from, std::int64_t into) {
  if (from == into || !isKnownSpeaker(from) || !isKnownSpeaker(into)) return;
  commit(
      Edit::mergeSpeakers,
      [&](ProjectFile& project) {
        for (auto& [range, speaker] : project.speakerOverrides) {
          if (speaker == from) speaker = into;
        }
        if (!project.analysis) return;
        const auto& turns = project.analysis->transcript.turns;
        for (const auto& turn : turns) {
          const std::int64_t effective = overrideFor(project.speakerOverrides, turn.range).value_or(turn.speaker);
          if (effective == from) project.speakerOverrides.insert_or_assign(turn.range, into);
        }
        for (const auto& turn : turns) {
          const auto assigned = overrideFor(project.speakerOverrides, turn.range);
          if (assigned && *assigned == turn.speaker) project.speakerOverrides.erase(turn.range);
        }
      },
      After::rebuild);
}

void EditSession::setPauseLimit(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) return;
  commit(Edit::pauseLimit, [&](ProjectFile& project) { project.settings.pauseLimit = seconds; }, After::refresh);
}

void EditSession::setNoiseReduction(bool on) {
  commit(Edit::noiseReduction, [&](ProjectFile& project) { project.settings.noiseReduction = on; }, After::nothing);
}

void EditSession::setEvenVoices(bool on) {
  commit(Edit::evenVoices, [&](ProjectFile& project) { project.settings.evenVoices = on; }, After::nothing);
}

void EditSession::setRoomTone(bool on) {
  commit(Edit::roomTone, [&](ProjectFile& project) { project.settings.roomTone = on; }, After::nothing);
}

}  // namespace tirlow
