#include "Tirlow/tests/support/Screenshot.h"

#include <QApplication>
#include <QMenu>
#include <QPixmap>
#include <QWidget>

#include "Tirlow/Shared/Palette.h"

namespace tirlow::testing {

std::filesystem::path screenshotFolder() { return std::filesystem::path(TIRLOW_BINARY_DIR) / "screenshots"; }

bool saveScreenshot(QWidget* widget, const std::string& areaAndName) {
  const auto base = screenshotFolder() / areaAndName;
  std::filesystem::create_directories(base.parent_path());
  // Drawn in the application's style, which the test program installs for
  // every widget as the app does; none is set on single widgets.
  const QPalette original = widget->palette();
  bool ok = true;
  for (auto [suffix, palette] : {std::pair{"-light.png", Palette::lightPalette()}, std::pair{"-dark.png", Palette::darkPalette()}}) {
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
