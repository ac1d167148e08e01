#include "Tirlow/Shared/MainExecutor.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace tirlow {

void postToMain(std::function<void()> work) {
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

QtMainExecutor& QtMainExecutor::shared() {
  static QtMainExecutor executor;
  return executor;
}

}  // namespace tirlow
