// A Qt generic plugin the install test loads into the installed `tirlow`
// (QT_QPA_GENERIC_PLUGINS=tirlowdriver): it does what a person does with a
// new copy, by the controls' names only: drops the recording named by
// TIRLOW_DRIVER_RECORDING on New project, waits for the preparation, opens
// the export sheet, exports, and quits. Its last line in TIRLOW_DRIVER_RESULT
// is "ok" or "failed: <what was shown>"; the loaded libraries come before it.
// It links nothing of Tirlow's, so the program runs only what it installed.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QGenericPlugin>
#include <QLabel>
#include <QMimeData>
#include <QPixmap>
#include <QTimer>
#include <QUrl>
#include <QWidget>

namespace {

QWidget* shown(const char* name) {
  for (auto* top : QApplication::topLevelWidgets()) {
    if (!top->isVisible()) continue;
    if (top->objectName() == name) return top;
    for (auto* widget : top->findChildren<QWidget*>(name))
      if (widget->isVisible()) return widget;
  }
  return nullptr;
}

QString shownText(const char* name) {
  auto* label = qobject_cast<QLabel*>(shown(name));
  return label ? label->text() : QString();
}

bool clickIfReady(const char* name) {
  auto* button = qobject_cast<QAbstractButton*>(shown(name));
  if (!button || !button->isEnabled()) return false;
  button->click();
  return true;
}

class Driver final : public QObject {
 public:
  Driver() {
    // Checked on every turn of the event loop that has nothing else to do:
    // the driver follows the windows, it never waits for a time.
    connect(&turn_, &QTimer::timeout, this, [this] { step(); });
    turn_.start(20);
  }

 private:
  enum class Stage { drop, prepare, open, exporting, done };

  void step() {
    // Now and then it says where it is, with a picture of each window, so a
    // run that stalls shows why.
    if (++turns_ % 500 == 0) report();
    switch (stage_) {
      case Stage::drop: {
        auto* area = shown("drop-area");
        if (!area) return;
        auto* mime = new QMimeData;
        mime->setUrls({QUrl::fromLocalFile(qEnvironmentVariable("TIRLOW_DRIVER_RECORDING"))});
        const QPointF at(area->width() / 2.0, area->height() / 2.0);
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(area, &enter);
        QDropEvent drop(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(area, &drop);
        delete mime;
        if (!drop.isAccepted()) return finish("failed: the drop was refused");
        stage_ = Stage::prepare;
        return;
      }
      case Stage::prepare:
        if (shown("import-message")) return finish("failed: " + shownText("import-message-detail"));
        if (shown("preparing-message"))
          return finish("failed: " + shownText("preparing-message-title") + " / " +
                        shownText("preparing-message-detail"));
        if (clickIfReady("export")) stage_ = Stage::open;
        return;
      case Stage::open:
        if (clickIfReady("export-primary") || clickIfReady("export-remove-all")) stage_ = Stage::exporting;
        return;
      case Stage::exporting:
        if (shown("export-failure")) return finish("failed: " + shownText("export-failure"));
        if (shown("export-done")) return finish("ok");
        return;
      case Stage::done: return;
    }
  }

  void report() {
    const char* names[] = {"drop", "prepare", "open", "exporting", "done"};
    auto* primary = qobject_cast<QAbstractButton*>(shown("export-primary"));
    qWarning("tirlowdriver: stage %s; export-primary %s", names[int(stage_)],
             primary ? (primary->isEnabled() ? "enabled" : "disabled") : "not shown");
    int index = 0;
    for (auto* top : QApplication::topLevelWidgets()) {
      if (!top->isVisible()) continue;
      top->grab().save(qEnvironmentVariable("TIRLOW_DRIVER_RESULT") + "-" + QString::number(index++) + ".png");
    }
  }

  void finish(QString outcome) {
    stage_ = Stage::done;
    turn_.stop();
    // The program quits by its own Quit command, as a person's does: saving
    // and stopping its work first. Ending the event loop under it would
    // leave that work running as the program exits.
    QAction* quit = nullptr;
    for (auto* top : QApplication::topLevelWidgets())
      if (top->isVisible() && !quit) quit = top->findChild<QAction*>("quit");
    if (!quit && outcome == "ok") outcome = "failed: no window offers the Quit command";
    QFile result(qEnvironmentVariable("TIRLOW_DRIVER_RESULT"));
    if (result.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
      QFile maps("/proc/self/maps");
      if (maps.open(QIODevice::ReadOnly)) {
        for (const auto& line : maps.readAll().split('\n')) {
          const auto at = line.indexOf('/');
          if (at >= 0 && line.contains(".so")) result.write("library " + line.mid(at) + "\n");
        }
      }
      result.write(outcome.toUtf8() + "\n");
      result.close();
    }
    if (quit)
      quit->trigger();
    else
      QCoreApplication::quit();
  }

  QTimer turn_;
  Stage stage_ = Stage::drop;
  long turns_ = 0;
};

class DriverPlugin final : public QGenericPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "InstallDriverPlugin.json")
 public:
  QObject* create(const QString& key, const QString&) override {
    return key.compare("tirlowdriver", Qt::CaseInsensitive) == 0 ? new Driver : nullptr;
  }
};

}  // namespace

#include "InstallDriverPlugin.moc"
