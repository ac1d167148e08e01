// What the waveform's model and views ask of the project editor and tell
// it: the session and its time map, the peaks' state, the playhead and
// playback. `ProjectEditor` implements it; the waveform never sees the
// editor itself, so it sits below it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <QObject>

#include "Tirlow/Waveform/WaveformCache.h"
#include "TirlowEngine/Model/TimeMap.h"

namespace tirlow {

class EditSession;

class WaveformEditing {
 public:
  // The editor's observed values the waveform follows.
  enum class Change { playhead, waveform };

  virtual ~WaveformEditing() = default;

  // Calls `told` on every change of the value, while `context` lives (a
  // connection to the editor's signal with `context` as its context object).
  virtual void watch(Change change, QObject* context, std::function<void()> told) = 0;

  virtual const std::shared_ptr<EditSession>& session() const = 0;
  virtual const TimeMap& timeMap() = 0;
  virtual const WaveformState& waveform() const = 0;
  virtual std::string speakerName(std::int64_t index) const = 0;
  virtual double playhead() const = 0;
  virtual void seek(double seconds) = 0;
  virtual void togglePlayback() = 0;
};

}  // namespace tirlow
