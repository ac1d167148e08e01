// A diagnostic behind the transcript: while it is in a shown window and has
// a log file, a precise timer at the screen's refresh rate stands in for the
// display link, and every frame that comes more than 20 ms after the one
// before appends "<wall-clock seconds> <gap in ms, one decimal>\n" to the
// file. Lines are only appended; failures to write lose the line.
#pragma once

#include <filesystem>
#include <optional>

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

namespace tirlow {

class FrameMonitor final : public QWidget {
  Q_OBJECT
 public:
  static constexpr double kHitchMilliseconds = 20;

  explicit FrameMonitor(std::optional<std::filesystem::path> file, QWidget* parent = nullptr);

  const std::optional<std::filesystem::path>& file() const { return file_; }
  bool isRunning() const { return timer_.isActive(); }
  std::optional<double> previous() const { return previous_; }
  // One frame at `timestamp` seconds of the monotonic clock.
  void tick(double timestamp);

  // The line for a gap, at a wall-clock time in seconds since 1970.
  static std::string line(double wallSeconds, double milliseconds);

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void restart();

  std::optional<std::filesystem::path> file_;
  QTimer timer_;
  QElapsedTimer clock_;
  std::optional<double> previous_;
};

}  // namespace tirlow
