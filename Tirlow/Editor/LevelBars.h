// How loud each speaker was measured and how much evening out changes each
// voice, as the sound panel shows it: the levelling plan of the playback
// engine turned into `SoundLevels`, and one `LevelBar` per speaker (name,
// change in dB, a bar on a fixed scale from −45 to −15 LUFS with a marker
// at the common target).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QWidget>

#include "TirlowEngine/SoundChain/LevelPlan.h"

namespace tirlow {

class EditSession;

struct SoundLevels {
  static constexpr double kQuietest = -45;  // LUFS of an empty bar
  static constexpr double kScale = 30;      // LUFS from empty to full

  struct Bar {
    std::int64_t speaker = 0;
    std::string name;
    float loudness = 0;
    float changeDB = 0;
    std::optional<float> target;
    double fraction = 0;
    std::optional<double> targetFraction;
    bool operator==(const Bar&) const = default;
  };
  enum class Kind { bars, notMeasured, oneSpeaker };

  Kind kind = Kind::notMeasured;
  std::vector<Bar> bars;  // with Kind::bars

  bool operator==(const SoundLevels&) const = default;

  static SoundLevels make(const std::optional<LevelPlan>& levels, const std::vector<std::int64_t>& speakers,
                          bool evened, const EditSession& session);
  // Where a loudness stands on the scale, 0…1.
  static double fractionOf(double loudness);
};

// Tenths, halves away from zero, in the current locale; zero and anything
// not finite read +0 (never −0.0).
std::string formatLoudness(double value);  // only a minus sign: "-23.0"
std::string formatChange(double value);    // always a sign: "+7.0"
std::string changeText(double changeDB);   // "+7.0 dB"
std::string levelBarLabel(const std::string& name, double loudness, double changeDB);

class LevelBar : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kBarHeight = 10;
  static constexpr int kMarkerHeight = 16;
  static constexpr double kStub = 8;

  LevelBar(SoundLevels::Bar bar, bool evened, QWidget* parent = nullptr);
  const SoundLevels::Bar& bar() const { return bar_; }
  bool evened() const { return evened_; }
  void setBar(SoundLevels::Bar bar, bool evened);

  // The bar's geometry for a width w.
  static double fillWidth(double w, double fraction);
  static double markerLeft(double w, double targetFraction);
  QColor changeColour() const;
  // Where the bar itself sits in the widget.
  QRectF barRect() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void describe();
  int rowHeight() const;

  SoundLevels::Bar bar_;
  bool evened_ = false;
};

}  // namespace tirlow
