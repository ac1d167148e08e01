/*
 * Assembles the tabbed settings window from three pages and gives each tab an icon drawn in the
 * current text colour. The constructor adds the tabs first and paints the icons last, because
 * paintTabIcons works on the tabs that exist; changeEvent paints them again when the palette
 * changes.
 */
#include "Tirlow/Settings/SettingsView.h"

#include <QEvent>
#include <QVBoxLayout>

#include "Tirlow/AppServices/Bundle.h"
#include "Tirlow/Settings/GeneralSettings.h"
#include "Tirlow/Settings/LanguageSettings.h"
#include "Tirlow/Settings/SettingsHost.h"
#include "Tirlow/Settings/UpdateSettings.h"
#include "Tirlow/Shared/Glyphs.h"
#include "Tirlow/Shared/Palette.h"

namespace tirlow {

namespace {

QWidget* page(QWidget* content, QWidget* parent) {
  auto* holder = new QWidget(parent);
  auto* layout = new QVBoxLayout(holder);
  layout->setContentsMargins(20, 16, 20, 16);
  content->setParent(holder);
  layout->addWidget(content);
  return holder;
}

}  // namespace

// The Info dictionary is filled in the initialiser list because the Updates page is given its
// address in the body.
SettingsView::SettingsView(SettingsHost& app, std::function<void()> switchToWelcome, QWidget* parent)
    : QTabWidget(parent), info_(Bundle::info()) {
  setObjectName("settings");
  setFixedSize(620, 640);
  setDocumentMode(true);
  addTab(page(new GeneralSettings(app.appSettings(), app.networkRequests(), app.folderChoosing()), this), tr("General"));
  addTab(page(new LanguageSettings(app, std::move(switchToWelcome)), this), tr("Languages"));
  addTab(page(new UpdateSettings(app.updateControlling(), &info_), this), tr("Updates"));
  setIconSize(QSize(16, 16));
  paintTabIcons();
}

void SettingsView::changeEvent(QEvent* event) {
  QTabWidget::changeEvent(event);
  // The pixmaps have their colour fixed when drawn, so they would keep the old appearance's colour
  // without this.
  if (event->type() == QEvent::PaletteChange) paintTabIcons();
}

void SettingsView::paintTabIcons() {
  // The order must match that of the addTab calls in the constructor.
  static constexpr Glyph pictures[] = {Glyph::gear, Glyph::globe, Glyph::circleArrows};
  const QColor colour = Palette::label(palette());
  for (int i = 0; i < count() && i < 3; ++i) {
    QIcon icon;
    // One pixmap for normal and one for double pixel density, so the icon stays sharp on both.
    for (qreal ratio : {1.0, 2.0}) icon.addPixmap(glyphPixmap(pictures[i], 16, colour, ratio));
    setTabIcon(i, icon);
  }
}

}  // namespace tirlow

#include "moc_SettingsView.cpp"
