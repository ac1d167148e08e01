#include "Tirlow/Shared/MainExecutor.h"

#include <memory>

#include <QCoreApplication>
#include <QMetaObject>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace tirlow {

namespace {

// The event queue hands the work to the GUI thread inside Qt, whose locks the
// thread sanitizer does not see: it would take what the posting thread did
// before posting and what the work then reads for a race. These say what the
// queue guarantees: everything before the post happens before the work runs,
// or before it is destroyed undelivered.
#if defined(__SANITIZE_THREAD__)
// The sanitizer only takes the address as a key; it writes nothing there.
void handOver(const void* sync) { __tsan_release(const_cast<void*>(sync)); }
void takeOver(const void* sync) { __tsan_acquire(const_cast<void*>(sync)); }
#else
void handOver(const void*) {}
void takeOver(const void*) {}
#endif

struct Posted {
  explicit Posted(std::function<void()> w) : work(std::move(w)) {}
  ~Posted() {
    // Dropped undelivered (the application ended first): what the work
    // holds is released here.
    takeOver(this);
    work = nullptr;
  }
  Posted(const Posted&) = delete;
  Posted& operator=(const Posted&) = delete;
  std::function<void()> work;
};

}  // namespace

void postToMain(std::function<void()> work) {
  auto posted = std::make_shared<Posted>(std::move(work));
  handOver(posted.get());
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [posted] {
        takeOver(posted.get());
        auto work = std::move(posted->work);
        posted->work = nullptr;
        work();
      },
      Qt::QueuedConnection);
}

QtMainExecutor& QtMainExecutor::shared() {
  static QtMainExecutor executor;
  return executor;
}

}  // namespace tirlow
