/*
 * Waits run on single-shot precise timers tied to the application object: the timer's lambda holds
 * a copy of the completion and finishes it, which completes the returned task.
 */
#include "Tirlow/Editor/EditorClock.h"

#include <QCoreApplication>
#include <QTimer>

namespace tirlow {
namespace {

class SystemEditorClock final : public EditorClock {
 public:
  Task<void> sleep(std::chrono::milliseconds delay) override {
    Completion<void> done;
    QTimer::singleShot(delay, Qt::PreciseTimer, QCoreApplication::instance(), [done] { done.finish(); });
    return done.task();
  }
};

}  // namespace

std::shared_ptr<EditorClock> EditorClock::system() {
  static const auto clock = std::make_shared<SystemEditorClock>();
  return clock;
}

}  // namespace tirlow
