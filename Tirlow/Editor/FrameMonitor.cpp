/*
 * Times the gap between timer ticks and logs the long ones. Showing or hiding the widget leads to
 * restart, which runs the timer just while there is a file and the widget is visible; each timeout
 * hands the clock's seconds to tick, which compares them with the tick before.
 */
#include "Tirlow/Editor/FrameMonitor.h"

#include <QScreen>

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace tirlow {

FrameMonitor::FrameMonitor(std::optional<std::filesystem::path> file, QWidget* parent)
    : QWidget(parent), file_(std::move(file)) {
  setObjectName("frame-monitor");
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  resize(0, 0);
  timer_.setTimerType(Qt::PreciseTimer);
  clock_.start();
  connect(&timer_, &QTimer::timeout, this, [this] { tick(double(clock_.nsecsElapsed()) / 1e9); });
}

void FrameMonitor::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  restart();
}

void FrameMonitor::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  restart();
}

void FrameMonitor::restart() {
  timer_.stop();
  if (!file_ || !isVisible() || window() == nullptr) return;
  const QScreen* screen = this->screen();
  const double rate = screen && screen->refreshRate() > 0 ? screen->refreshRate() : 60.0;
  // At 60 Hz the interval is 16.67 rounded to 17 ms. The lower bound matters above 2000 Hz, where
  // rounding would give 0 and the timer would fire whenever the event loop is idle.
  timer_.start(std::max(1, int(std::lround(1000.0 / rate))));
}

std::string FrameMonitor::line(double wallSeconds, double milliseconds) {
  char number[64];
  const auto end = std::to_chars(number, number + sizeof number, wallSeconds).ptr;
  char gap[64];
  std::snprintf(gap, sizeof gap, "%.1f", milliseconds);
  return std::string(number, end) + " " + gap + "\n";
}

void FrameMonitor::tick(double timestamp) {
  if (previous_ && file_) {
    const double ms = (timestamp - *previous_) * 1000;
    if (ms > kHitchMilliseconds) {
      // The gap comes from the monotonic clock, so a change of the system time can't fake one;
      // wall time is just the stamp.
      const double wall =
          std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
      const auto text = line(wall, ms);
      // Appends, and makes the file on the first hitch; a missing folder
      // loses the line.
      const int fd = ::open(file_->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
      if (fd >= 0) {
        [[maybe_unused]] const auto written = ::write(fd, text.data(), text.size());
        ::close(fd);
      }
    }
  }
  // The first tick has nothing to compare with and does no more than this.
  previous_ = timestamp;
}

}  // namespace tirlow

#include "moc_FrameMonitor.cpp"
