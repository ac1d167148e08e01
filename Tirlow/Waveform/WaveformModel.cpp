/*
 * Holds the view of the strip as a start and a chosen span in source seconds, and derives lanes
 * and marks from the editor's session on request. Gestures come in as x positions, become source
 * times, and reach the editor as edited time through its time map; the playhead comes back the
 * other way. A scrub time or an open zoom suspends `follow`, so both have to be cleared when a
 * gesture ends. Setters signal real changes only, while changes in the session or the peaks arrive
 * as `contentChanged`.
 */
#include "Tirlow/Waveform/WaveformModel.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "Tirlow/Waveform/WaveformEditing.h"
#include "TirlowCore/Session/EditSession.h"

namespace tirlow {
namespace {

// Neighbouring kept segments may differ by a rounding error; a gap this small is not a cut.
constexpr double kSmallestGap = 0.000001;
// Suggestions are found by their start, yet one that began before the window can reach into it.
// For a window from 300 s the search begins at 180 s.
constexpr double kSuggestionLookBack = 120;

double finiteOr(double value, double fallback) { return std::isfinite(value) ? value : fallback; }

}  // namespace

WaveformModel::WaveformModel(WaveformEditing* editor, QObject* parent) : QObject(parent), editor_(editor) {
  using Property = EditSession::Property;
  sessionSubscription_ = editor_->session()->observe(
      {Property::project, Property::suggestions, Property::plan, Property::turns},
      [this](Property) { Q_EMIT contentChanged(); });
  editor_->watch(WaveformEditing::Change::waveform, this, [this] { Q_EMIT contentChanged(); });
}

WaveformModel::~WaveformModel() = default;

void WaveformModel::setScrubTime(std::optional<double> time) {
  if (time == scrubTime_) return;
  scrubTime_ = time;
  Q_EMIT scrubTimeChanged();
}

void WaveformModel::setStart(double start) {
  if (start == start_) return;
  start_ = start;
  Q_EMIT startChanged();
}

void WaveformModel::setChosenSpan(double span) {
  if (chosenSpan_ == span) return;
  chosenSpan_ = span;
  Q_EMIT chosenSpanChanged();
}

// Takes the analysed length first, then the longest source once the peaks are ready, then 1. The
// result is above zero in each case, which the clamps in `seek` and the views rely on.
double WaveformModel::duration() const {
  const auto& project = editor_->session()->project();
  if (project.analysis && project.analysis->duration > 0) return project.analysis->duration;
  const WaveformState& waveform = editor_->waveform();
  if (waveform.kind == WaveformState::Kind::ready) {
    double longest = 0;
    for (const auto& peaks : waveform.peaks)
      longest = std::max(longest, peaks.sampleRate > 0 ? double(peaks.frames) / peaks.sampleRate : 0.0);
    if (longest > 0) return longest;
  }
  return 1;
}

// A 20 s recording shows 20 s instead of the default 60; one of 0.2 s still gets the shortest
// span. `span` applies this on each read, so a chosen span adapts when the duration changes. It
// also keeps the divisor in `xForTime` above zero.
double WaveformModel::limitedSpan(double span) const {
  span = std::max(finiteOr(span, kDefaultSpan), kShortestSpan);
  return std::min(span, std::max(duration(), kShortestSpan));
}

double WaveformModel::span() const { return limitedSpan(chosenSpan_.value_or(kDefaultSpan)); }

double WaveformModel::timeAtX(double x, double width) const {
  if (!(width > 0)) return start_;
  return start_ + x / width * span();
}

double WaveformModel::xForTime(double time, double width) const { return width * (time - start_) / span(); }

void WaveformModel::seek(double x, double width) {
  // Cleared before the editor moves, because `follow` does nothing while a scrub time is set.
  setScrubTime(std::nullopt);
  const double t = std::clamp(finiteOr(timeAtX(x, width), 0), 0.0, duration());
  editor_->seek(editor_->timeMap().editedTime(t));
}

void WaveformModel::beginZoom() { zoomStart_ = ZoomStart{span(), start_}; }

void WaveformModel::zoom(double magnification, double anchorX, double width) {
  if (!std::isfinite(magnification) || !(magnification > 0) || !(width > 0)) return;
  if (!zoomStart_) beginZoom();
  // Each step is worked out from the state at the start of the pinch, so rounding and limits don't
  // add up over many small steps.
  const ZoomStart from = *zoomStart_;
  const double newSpan = limitedSpan(from.span / magnification);
  setChosenSpan(newSpan);
  const double f = std::clamp(finiteOr(anchorX / width, 0), 0.0, 1.0);
  // Keeps the time under the anchor in place. From start 10 and span 60, doubling at the middle (f
  // = 0.5) gives span 30 and start 10 + 30 - 15 = 25: the middle stays at 40 s.
  double newStart = finiteOr(from.start + f * from.span - f * newSpan, 0);
  newStart = std::min(std::max(newStart, 0.0), std::max(0.0, duration() - newSpan));
  setStart(newStart);
}

double WaveformModel::playheadTime() const {
  if (scrubTime_) return *scrubTime_;
  return editor_->timeMap().sourceTime(editor_->playhead());
}

void WaveformModel::follow() {
  if (scrubTime_ || zoomStart_) return;
  const double p = editor_->timeMap().sourceTime(editor_->playhead());
  const double s = span();
  double candidate = start_;
  // Past 95 % of the view the playhead is put back at a quarter of it: with start 0 and span 60, a
  // playhead at 58 s moves the start to 43. Near the end of the recording the limit below wins and
  // the view stays put.
  if (p < start_ || p > start_ + 0.95 * s) candidate = p - 0.25 * s;
  candidate = finiteOr(candidate, 0);
  if (candidate < 0) candidate = 0;
  candidate = std::min(candidate, std::max(0.0, duration() - s));
  setStart(candidate);
}

// Several tracks give one lane each, with the track number as speaker. A single track is split by
// speaker turns, or without turns by the speakers in the transcript, with speaker 0 if there are
// none; all those lanes draw track 0. The returned reference points into the cache and holds until
// a later call rebuilds it.
const std::vector<WaveformModel::LaneGroup>& WaveformModel::groups() {
  const auto& session = *editor_->session();
  const auto& project = session.project();
  const std::int64_t n = std::max<std::int64_t>(1, project.analysis ? project.analysis->trackCount : 1);
  const auto& turns = session.turns();
  if (cachedGroups_ && cachedGroups_->trackCount == n && cachedGroups_->turns == turns) return cachedGroups_->groups;

  std::vector<LaneGroup> groups;
  if (n >= 2) {
    for (std::int64_t i = 0; i < n; ++i) groups.push_back({i, i, std::nullopt});
  } else if (!turns.empty()) {
    std::map<std::int64_t, std::vector<TimeRange>> bySpeaker;
    for (const auto& turn : turns) bySpeaker[turn.speaker].push_back(turn.range);
    for (auto& [speaker, ranges] : bySpeaker) {
      std::stable_sort(ranges.begin(), ranges.end(), [](const TimeRange& a, const TimeRange& b) { return a.start < b.start; });
      groups.push_back({speaker, 0, std::move(ranges)});
    }
  } else {
    std::set<std::int64_t> speakers;
    if (project.analysis)
      for (const auto& word : project.analysis->transcript.words) speakers.insert(word.speaker);
    if (speakers.empty()) speakers.insert(0);
    for (auto speaker : speakers) groups.push_back({speaker, 0, std::nullopt});
  }
  cachedGroups_ = GroupsCache{turns, n, std::move(groups)};
  return cachedGroups_->groups;
}

std::vector<WaveformLane> WaveformModel::lanes() {
  std::vector<WaveformLane> lanes;
  const auto& list = groups();
  lanes.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto& group = list[i];
    // Names are asked for on each call and stay out of the cache, so a renamed speaker needs no
    // new groups.
    lanes.push_back({std::int64_t(i), group.speaker, editor_->speakerName(group.speaker), group.track, group.turns});
  }
  return lanes;
}

std::vector<WaveformMark> WaveformModel::marks(double a, double b) const {
  const auto& session = *editor_->session();
  const double d = duration();
  const auto& kept = session.plan().kept;
  std::vector<WaveformMark> marks;
  auto addGap = [&](double f, double g) {
    if (g - f > kSmallestGap && a <= g && f <= b) marks.push_back({TimeRange(f, g), WaveformMark::Style::removed, std::nullopt});
  };
  if (kept.empty()) {
    if (d > kSmallestGap && a <= d && b >= 0) marks.push_back({TimeRange(0, d), WaveformMark::Style::removed, std::nullopt});
  } else {
    const auto first = std::partition_point(kept.begin(), kept.end(), [&](const KeptSegment& s) { return s.source.end < a; });
    // The gap before the first segment that reaches the window; the loop then adds the gap after
    // each. With kept 0–10 and 15–30 of 40 s and a window 12–35, that is 10–15, then 30–40. Gaps
    // are given whole, not cut to the window.
    addGap(first == kept.begin() ? 0.0 : std::prev(first)->source.end, first == kept.end() ? d : first->source.start);
    for (auto it = first; it != kept.end() && it->source.start <= b; ++it) {
      const auto next = std::next(it);
      addGap(it->source.end, next == kept.end() ? d : next->source.start);
    }
  }

  const auto& project = session.project();
  const bool perTrack = project.analysis && project.analysis->trackCount > 1;
  const auto& suggestions = session.suggestions();
  auto it = std::partition_point(suggestions.begin(), suggestions.end(),
                                 [&](const Suggestion& s) { return s.range.start < a - kSuggestionLookBack; });
  for (; it != suggestions.end() && it->range.start <= b; ++it) {
    if (it->range.end < a || project.decisions.contains(it->id)) continue;
    marks.push_back({it->range, WaveformMark::Style::suggested, perTrack ? it->speaker : session.speaker(*it)});
  }
  return marks;
}

}  // namespace tirlow

#include "moc_WaveformModel.cpp"
