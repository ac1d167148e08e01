// What the waveform strip of one project window shows: the stretch of the
// recording in view (source time, including what the edit removes), the
// conversion between strip positions and times, scrubbing, pinch zoom,
// keeping the playhead in view, one lane per track or speaker, and the
// marks of removed stretches and undecided suggestions. A QObject without
// widgets; the views only draw what it gives and pass gestures to it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QObject>

#include "TirlowEngine/Model/SpeakerTurn.h"
#include "TirlowEngine/Model/TimeRange.h"
#include "platform/foundation/Observation/ObservationRegistrar.h"

namespace tirlow {

class WaveformEditing;

struct WaveformLane {
  std::int64_t id = 0;  // position from the top
  std::int64_t speaker = 0;
  std::string name;
  std::int64_t track = 0;                       // the source whose peaks it draws
  std::optional<std::vector<TimeRange>> turns;  // present: the speaker speaks only here
  bool operator==(const WaveformLane&) const = default;
};

struct WaveformMark {
  enum class Style { removed, suggested };
  TimeRange range;  // source seconds
  Style style = Style::removed;
  std::optional<std::int64_t> speaker;  // none: every lane
  bool operator==(const WaveformMark&) const = default;
};

class WaveformModel : public QObject {
  Q_OBJECT
 public:
  static constexpr double kDefaultSpan = 60;
  static constexpr double kShortestSpan = 0.5;
  // The strip's geometry: a ruler on top, one band per lane, a margin below.
  static constexpr int kRulerHeight = 20;
  static constexpr int kLaneHeight = 30;
  static constexpr int kBottomMargin = 8;
  static int stripHeight(std::int64_t laneCount) {
    return kLaneHeight * int(std::max<std::int64_t>(1, laneCount)) + kRulerHeight + kBottomMargin;
  }

  struct LaneGroup {
    std::int64_t speaker = 0;
    std::int64_t track = 0;
    std::optional<std::vector<TimeRange>> turns;
    bool operator==(const LaneGroup&) const = default;
  };
  struct ZoomStart {
    double span = 0;
    double start = 0;
  };

  explicit WaveformModel(WaveformEditing* editor, QObject* parent = nullptr);
  ~WaveformModel() override;

  WaveformEditing* editor() const { return editor_; }
  double start() const { return start_; }
  const std::optional<double>& scrubTime() const { return scrubTime_; }
  void setScrubTime(std::optional<double> time);
  const std::optional<double>& chosenSpan() const { return chosenSpan_; }
  const std::optional<ZoomStart>& zoomStart() const { return zoomStart_; }
  void clearZoomStart() { zoomStart_.reset(); }

  double duration() const;
  double span() const;
  double timeAtX(double x, double width) const;
  double xForTime(double time, double width) const;
  // Ends a scrub and moves the editor's playhead to the time under x.
  void seek(double x, double width);
  void beginZoom();
  // `magnification` is the total factor since the pinch began (> 1 zooms in).
  void zoom(double magnification, double anchorX, double width);
  // Scrolls so that the playhead stays in view.
  void follow();
  // The playhead in source time: the scrub time while dragging.
  double playheadTime() const;

  const std::vector<LaneGroup>& groups();
  std::vector<WaveformLane> lanes();
  // The marks touching the window from `from` to `to` (source seconds):
  // removed ones in time order, then undecided suggestions.
  std::vector<WaveformMark> marks(double from, double to) const;

 Q_SIGNALS:
  void startChanged();
  void scrubTimeChanged();
  void chosenSpanChanged();
  // Lanes or marks may have changed: the project, its plan, suggestions,
  // turns or speaker names, or the waveform.
  void contentChanged();

 private:
  void setStart(double start);
  void setChosenSpan(double span);
  double limitedSpan(double span) const;

  struct GroupsCache {
    std::vector<SpeakerTurn> turns;
    std::int64_t trackCount = 0;
    std::vector<LaneGroup> groups;
  };

  WaveformEditing* editor_;
  double start_ = 0;
  std::optional<double> scrubTime_;
  std::optional<double> chosenSpan_;
  std::optional<ZoomStart> zoomStart_;
  std::optional<GroupsCache> cachedGroups_;
  platform::ObservationRegistrar::Subscription sessionSubscription_;
};

}  // namespace tirlow
