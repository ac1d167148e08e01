#include "Tirlow/tests/support/Screenshot.h"

#include <QApplication>
#include <QMenu>
#include <QPixmap>
#include <QStyleFactory>
#include <QWidget>

#include "Tirlow/Shared/Palette.h"

namespace tirlow::testing {

std::filesystem::path screenshotFolder() { return std::filesystem::path(TIRLOW_BINARY_DIR) / "screenshots"; }

bool saveScreenshot(QWidget* widget, const std::string& areaAndName) {
  const auto base = screenshotFolder() / areaAndName;
  std::filesystem::create_directories(base.parent_path());
  // Plain Fusion: a proxy style set on single widgets corrupted the heap
  // once those widgets went away (the editor window tests aborted).
  static QStyle* fusion = QStyleFactory::create("Fusion");
  const QPalette original = widget->palette();
  bool ok = true;
  for (auto [suffix, palette] : {std::pair{"-light.png", Palette::lightPalette()}, std::pair{"-dark.png", Palette::darkPalette()}}) {
    widget->setStyle(fusion);
    for (auto* child : widget->findChildren<QWidget*>()) child->setStyle(fusion);
    widget->setPalette(palette);
    for (auto* child : widget->findChildren<QWidget*>()) child->setPalette(palette);
    widget->ensurePolished();
    // Layouts asked for by the latest changes are done before the grab.
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    if (qobject_cast<QMenu*>(widget)) widget->adjustSize();
    QPixmap pixmap = widget->grab();
    ok = pixmap.save(QString::fromStdString(base.string() + suffix)) && ok;
  }
  widget->setPalette(original);
  return ok;
}

}  // namespace tirlow::testing
