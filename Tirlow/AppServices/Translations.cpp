/*
 * Loads the locale's translation, or else the English one, and installs it on the running Qt
 * application, remembering success in a static pointer.
 */
#include "Tirlow/AppServices/Translations.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTranslator>

#include "Tirlow/AppServices/Bundle.h"

namespace tirlow {

bool installTranslations() {
  static QTranslator* installed = nullptr;
  if (installed) return true;
  const auto folder = Bundle::resourcesFolder();
  // Nothing is remembered on failure, so a call made before the application object exists can be
  // repeated later.
  if (!folder || !QCoreApplication::instance()) return false;
  auto* translator = new QTranslator(QCoreApplication::instance());
  const auto path = QString::fromStdString(folder->string());
  if (!translator->load(QLocale(), "tirlow", "_", path) && !translator->load("tirlow_en", path)) {
    delete translator;
    return false;
  }
  QCoreApplication::installTranslator(translator);
  installed = translator;
  return true;
}

}  // namespace tirlow
