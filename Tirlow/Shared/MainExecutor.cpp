#include "Tirlow/Shared/MainExecutor.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace tirlow {

namespace {

// The event queue hands the work to the GUI thread inside Qt, whose locks the
// thread sanitizer does not see: it would take what the posting thread did
// before posting and what the work then reads for a race. These say what the
// queue guarantees: everything before the post happens before the work runs,
// or before it is destroyed undelivered. The event is made here, before the
// release, so that Qt copies nothing of ours after it.
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
// The sanitizer only takes the address as a key; it writes nothing there.
void handOver(const void* sync) { __tsan_release(const_cast<void*>(sync)); }
void takeOver(const void* sync) { __tsan_acquire(const_cast<void*>(sync)); }
// Qt's application event filters read every event's type before the event
// reaches its receiver, where the hand-over is taken: the event is made
// unseen, so that those reads find no write of the poster's to race with.
template <class F>
auto unseen(F make) {
  __tsan_ignore_thread_begin();
  auto made = make();
  __tsan_ignore_thread_end();
  return made;
}
#else
void handOver(const void*) {}
void takeOver(const void*) {}
template <class F>
auto unseen(F make) {
  return make();
}
#endif

const QEvent::Type postedType = static_cast<QEvent::Type>(QEvent::registerEventType());

class PostedWork final : public QEvent {
 public:
  explicit PostedWork(std::function<void()> work) : QEvent(postedType), work_(std::move(work)) {}
  // Dropped undelivered (the application ended first): what the work holds
  // is released here.
  ~PostedWork() override {
    takeOver(this);
    work_ = nullptr;
  }
  void run() {
    takeOver(this);
    auto work = std::move(work_);
    work_ = nullptr;
    work();
  }

 private:
  std::function<void()> work_;
};

// Receives the posted work on the GUI thread.
class Receiver final : public QObject {
 public:
  bool event(QEvent* event) override {
    // Before the event's type is read: the poster wrote it.
    takeOver(event);
    if (event->type() != postedType) return QObject::event(event);
    static_cast<PostedWork*>(event)->run();
    return true;
  }
};

// Made on the first post, on whichever thread, and handed to the
// application's thread; it lives as long as the process.
QObject* receiver() {
  static QObject* const made = [] {
    auto* object = new Receiver;
    object->moveToThread(QCoreApplication::instance()->thread());
    return object;
  }();
  return made;
}

}  // namespace

void postToMain(std::function<void()> work) {
  if (!QCoreApplication::instance()) return;  // no application left to run it
  auto* event = unseen([&] { return new PostedWork(std::move(work)); });
  handOver(event);
  QCoreApplication::postEvent(receiver(), event);
}

QtMainExecutor& QtMainExecutor::shared() {
  static QtMainExecutor executor;
  return executor;
}

}  // namespace tirlow
