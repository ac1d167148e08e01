/*
 * Keeps one window's content in step with the app model. A change the model tells of runs
 * update(), which reads the project's editor, preparation and readiness, picks a phase and shows
 * the matching page of the stack. It then has watch() follow the objects now current, whose
 * signals lead back to update() or a refresh method. A ready project without an editor gets one
 * through a queued call. Closing sets closed_, after which update() and reportKey() do nothing.
 */
#include "Tirlow/ProjectWindow/ProjectWindow.h"

#include <QAccessible>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "Tirlow/Editor/EditorView.h"
#include "Tirlow/Editor/ProjectEditor.h"
#include "Tirlow/Editor/ProjectToolbar.h"
#include "Tirlow/Export/ExportModel.h"
#include "Tirlow/Export/ExportSheet.h"
#include "Tirlow/NewProject/Preparation.h"
#include "Tirlow/NewProject/PreparingView.h"
#include "Tirlow/Shared/Palette.h"
#include "Tirlow/Shared/SharedControls.h"
#include "Tirlow/Shared/StatusBar.h"
#include "Tirlow/Transcript/TranscriptView.h"

namespace tirlow {

namespace {

// The colour is read from the palette at each paint, so no stored colour can go stale when the
// palette changes.
class Hairline final : public QWidget {
 public:
  explicit Hairline(QWidget* parent) : QWidget(parent) {
    setObjectName("divider");
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), Palette::separator(palette()));
  }
};

// The slot must have a layout. takeAt() hands over the item, which is deleted here; the widget is
// hidden at once but freed later by the event loop, so until then it is still a child that
// findChild() can return.
void clear(QWidget* slot) {
  auto* layout = slot->layout();
  while (auto* item = layout->takeAt(0)) {
    if (auto* widget = item->widget()) {
      widget->hide();
      widget->deleteLater();
    }
    delete item;
  }
}

}  // namespace

ProjectWindow::ProjectWindow(ProjectWindowHost& model, std::optional<std::string> projectID, WindowActions actions)
    : ShellWindow("project", std::move(projectID)), model_(model), actions_(std::move(actions)) {
  setMinimumSize(640, 400);
  ownFolders_ = std::make_unique<SystemFolderChooser>();
  // Borrowed: setFolderChooser() can replace it with a chooser that must not be null and must
  // outlive its use. A change reaches the next export sheet, not an open one.
  folders_ = ownFolders_.get();

  auto* content = new QWidget(this);
  content->setObjectName("project");
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  stack_ = new QStackedWidget(content);
  column->addWidget(stack_);
  setCentralWidget(content);

  waiting_ = new QWidget(stack_);
  waiting_->setObjectName("project-waiting");
  auto* waitingColumn = new QVBoxLayout(waiting_);
  waitingColumn->setContentsMargins(0, 0, 0, 0);
  waitingColumn->setSpacing(0);
  waitingSlot_ = new QWidget(waiting_);
  auto* slotLayout = new QVBoxLayout(waitingSlot_);
  slotLayout->setContentsMargins(0, 0, 0, 0);
  waitingColumn->addWidget(waitingSlot_, 1);
  waitingColumn->addWidget(new Hairline(waiting_));
  waitingStatus_ = new StatusBar(waiting_);
  waitingColumn->addWidget(waitingStatus_);
  stack_->addWidget(waiting_);

  preparingAgain_ = new QWidget(stack_);
  preparingAgain_->setObjectName("project-preparing-again");
  auto* againLayout = new QVBoxLayout(preparingAgain_);
  againLayout->setContentsMargins(0, 0, 0, 0);
  stack_->addWidget(preparingAgain_);

  // The watch reports later changes only, so the first state is read by hand.
  model_.watchProjects(this, [this] { update(); });
  update();
}

ProjectWindow::~ProjectWindow() = default;

QString ProjectWindow::preparingNote() {
  return QCoreApplication::translate("ProjectWindow", "Nothing is uploaded. All steps run on this computer.");
}

// Looks the editor up in the map instead of calling the model's editor(), which would make one on
// first use.
ProjectEditor* ProjectWindow::editor() const {
  if (!projectID()) return nullptr;
  auto found = model_.editors().find(*projectID());
  return found == model_.editors().end() ? nullptr : found->second;
}

QString ProjectWindow::subtitle() const {
  auto* editor = this->editor();
  if (!editor) return {};
  const auto& analysis = editor->session()->project().analysis;
  if (!analysis) return {};
  return subtitleText(analysis->transcript.language, std::int64_t(editor->listedSpeakers().size()), QLocale(),
                      analysis->duration);
}

void ProjectWindow::update() {
  if (closed_) return;
  auto* editor = this->editor();
  Preparation* preparation = nullptr;
  std::optional<OpenProject> open;
  bool ready = false;
  bool again = false;
  if (const auto& id = projectID()) {
    if (auto found = model_.preparations().find(*id); found != model_.preparations().end())
      preparation = found->second;
    for (const auto& project : model_.openProjects())
      if (project.id == *id) open = project;
    ready = model_.hasReadyProject(*id);
    again = model_.repreparing().contains(*id);
  }

  // An existing editor decides first. While the project is prepared again its view stays in the
  // stack, hidden, and the same view comes back afterwards.
  if (editor) {
    if (again && preparation) {
      phase_ = Phase::preparingAgain;
      showPreparingAgain(preparation);
    } else {
      phase_ = Phase::editing;
      // shownEditor_ turns null when its editor is destroyed, so a new editor at the same address
      // still counts as different and gets a fresh view.
      if (!editorView_ || shownEditor_ != editor) {
        delete editorView_.data();
        QPointer<ProjectWindow> self(this);
        const auto id = *projectID();
        editorView_ = new EditorView(
            editor, model_.frameLogFile(),
            [self, id] {
              if (self) self->model_.locateMissingSource(id);
            },
            [self, id] {
              if (self) self->model_.prepareAgain(id);
            },
            stack_);
        editorView_->transcript()->setScrollLog(model_.scrollLogFile());
        shownEditor_ = editor;
        stack_->addWidget(editorView_);
      }
      stack_->setCurrentWidget(editorView_);
    }
  } else {
    // At once: the editor the view reads is on its way out.
    delete editorView_.data();
    // A finished run whose project is not ready keeps its preparing view, only without the note. A
    // run still going is shown even when the project is already ready.
    if (preparation && (!preparation->isFinished() || !ready)) {
      phase_ = Phase::preparing;
      showWaiting(preparation, !preparation->isFinished());
    } else {
      phase_ = open && ready ? Phase::ready : Phase::none;
      showName(open ? QString::fromStdString(open->name) : QString());
    }
    // Several updates can come before the queued call runs; opening_ keeps them to one request.
    if (ready && !opening_) {
      // The editor is made once the window has shown the project's name.
      opening_ = true;
      QPointer<ProjectWindow> self(this);
      QMetaObject::invokeMethod(
          this,
          [self] {
            if (!self) return;
            self->opening_ = false;
            // Checked again because the window may have closed, or the editor been made, since the
            // call was queued.
            if (self->closed_ || !self->projectID() || self->editor()) return;
            if (self->model_.hasReadyProject(*self->projectID()))
              self->model_.editor(*self->projectID(), self->undoManager_);
          },
          Qt::QueuedConnection);
    }
  }
  // These come last: the titles go to the editor view made above, and the sheet depends on the new
  // phase.
  watch();
  refreshTitles();
  refreshSheet();
}

void ProjectWindow::watch() {
  Preparation* preparation = nullptr;
  if (const auto& id = projectID())
    if (auto found = model_.preparations().find(*id); found != model_.preparations().end()) preparation = found->second;
  // A watched object that was destroyed reads as null here and took its connections with it, so
  // only a living one is disconnected.
  if (preparation != watchedPreparation_) {
    if (watchedPreparation_) disconnect(watchedPreparation_, nullptr, this, nullptr);
    watchedPreparation_ = preparation;
    if (preparation) {
      // Only the end of the run changes this window; progress is the view's.
      auto finished = std::make_shared<bool>(preparation->isFinished());
      // The last seen state is shared because the lambda's own captures are const. It is stored
      // before update(), so a signal raised during that call does not start another.
      connect(preparation, &Preparation::changed, this, [this, preparation, finished] {
        if (preparation->isFinished() == *finished) return;
        *finished = preparation->isFinished();
        update();
      });
    }
  }
  auto* editor = this->editor();
  if (editor != watchedEditor_) {
    if (watchedEditor_) disconnect(watchedEditor_, nullptr, this, nullptr);
    watchedEditor_ = editor;
    if (editor) {
      connect(editor, &ProjectEditor::showsExportChanged, this, &ProjectWindow::refreshSheet);
      connect(editor, &ProjectEditor::documentChanged, this, &ProjectWindow::refreshTitles);
    }
  }
}

QWidget* ProjectWindow::preparingScroll(Preparation* preparation) {
  // Stands in, with the id and the preparation's tracks, when the project is not among the open
  // ones. The window must have a project id.
  OpenProject project{*projectID(), {}, preparation->tracks()};
  for (const auto& open : model_.openProjects())
    if (open.id == *projectID()) project = open;
  QPointer<ProjectWindow> self(this);
  auto* view = new PreparingView(model_, actions_, project, preparation, [self] {
    if (self) self->close();
  });
  return new PreparingScroll(view);
}

void ProjectWindow::showWaiting(Preparation* preparation, bool note) {
  stack_->setCurrentWidget(waiting_);
  // Repeated updates for the same preparation keep the view that is there, and with it its scroll
  // position.
  if (shownPreparation_ != preparation || !waitingSlot_->findChild<PreparingScroll*>()) {
    clear(waitingSlot_);
    waitingSlot_->layout()->addWidget(preparingScroll(preparation));
    shownPreparation_ = preparation;
  }
  const auto text = note ? preparingNote() : QString();
  auto* label = waitingStatus_->note().empty() ? nullptr : qobject_cast<QLabel*>(waitingStatus_->note().front());
  // A missing label counts as empty text, so the status bar is touched only when the note really
  // changes.
  if ((label ? label->text() : QString()) != text) waitingStatus_->setNoteText(text);
}

void ProjectWindow::showName(const QString& name) {
  stack_->setCurrentWidget(waiting_);
  auto* label = waitingSlot_->findChild<QLabel*>("project-name", Qt::FindDirectChildrenOnly);
  if (!label) {
    clear(waitingSlot_);
    // The cleared view is still a child until the event loop frees it; forgetting its preparation
    // makes the next showWaiting() build a new one.
    shownPreparation_ = nullptr;
    label = new QLabel(waitingSlot_);
    label->setObjectName("project-name");
    // A name such as <b>Demo</b> is shown as typed, not read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setFont(uiFont(17, QFont::DemiBold));
    waitingSlot_->layout()->addWidget(label);
  }
  label->setText(name);
  if (!waitingStatus_->note().empty()) waitingStatus_->setNote({});
}

void ProjectWindow::showPreparingAgain(Preparation* preparation) {
  stack_->setCurrentWidget(preparingAgain_);
  // The page itself remembers, in a dynamic property, which preparation it shows.
  if (preparingAgain_->property("preparation").value<QObject*>() != preparation ||
      !preparingAgain_->findChild<PreparingScroll*>()) {
    clear(preparingAgain_);
    preparingAgain_->layout()->addWidget(preparingScroll(preparation));
    preparingAgain_->setProperty("preparation", QVariant::fromValue<QObject*>(preparation));
  }
}

void ProjectWindow::refreshTitles() {
  QString title;
  if (const auto& id = projectID())
    for (const auto& project : model_.openProjects())
      if (project.id == *id) title = QString::fromStdString(project.name);
  if (title.isEmpty()) title = QCoreApplication::translate("ProjectWindow", "Project");
  if (windowTitle() != title) setWindowTitle(title);
  const auto sub = subtitle();
  if (accessibleDescription() != sub) {
    setAccessibleDescription(sub);
    QAccessibleEvent event(this, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&event);
  }
  // Set even when the description is unchanged, since a view just made has not been given the text
  // yet.
  if (editorView_) editorView_->toolbar()->setSubtitle(sub);
}

void ProjectWindow::refreshSheet() {
  auto* editor = this->editor();
  const bool shows = editor && editor->showsExport() && phase_ == Phase::editing;
  if (shows && !sheet_) {
    QPointer<ProjectEditor> held(editor);
    const auto id = *projectID();
    std::string name;
    // The name is copied when the sheet opens; a later rename does not reach it.
    for (const auto& project : model_.openProjects())
      if (project.id == id) name = project.name;
    QPointer<ProjectWindow> self(this);
    sheet_ = new ExportSheetHost(
        [self, held, id, name]() -> ExportModel* {
          if (!self || !held) return nullptr;
          return self->model_.exportModel(id, held, name);
        },
        [self, id] {
          if (!self) return;
          // An export still running is left alone; one in another phase is dropped.
          auto found = self->model_.exports().find(id);
          if (found != self->model_.exports().end() &&
              found->second->phase().kind != ExportModel::Phase::Kind::exporting)
            self->model_.discardExport(id);
        },
        *folders_, this);
    sheet_->setObjectName("export-sheet-host");
    sheet_->setPalette(Palette::tinted(palette()));
    connect(sheet_, &QDialog::finished, this, [self, held] {
      if (!self) return;
      if (self->sheet_) self->sheet_->deleteLater();
      // Cleared before the flag is written back: the editor's signal can re-enter refreshSheet(),
      // which must not find a sheet to close again.
      self->sheet_ = nullptr;
      // The person closed the sheet: the binding writes back.
      if (held) held->setShowsExport(false);
    });
    sheet_->open();
  } else if (!shows && sheet_) {
    // done() emits finished, so the handler above runs too. With sheet_ already null it only
    // writes the flag back, which also keeps the sheet from reopening by itself after the project
    // was prepared again.
    auto* closing = sheet_.data();
    sheet_ = nullptr;
    static_cast<QDialog*>(closing)->done(QDialog::Accepted);
    closing->deleteLater();
  }
}

void ProjectWindow::reportKey(bool key) {
  const auto& id = projectID();
  if (!id || closed_) return;
  // On losing key, the id is withdrawn only if it is still this window's; another window may have
  // reported itself first.
  if (key)
    model_.setKeyProjectID(*id);
  else if (model_.keyProjectID() == *id)
    model_.setKeyProjectID(std::nullopt);
}

void ProjectWindow::changeEvent(QEvent* event) {
  ShellWindow::changeEvent(event);
  if (event->type() == QEvent::ActivationChange) reportKey(isActiveWindow());
}

void ProjectWindow::showEvent(QShowEvent* event) {
  ShellWindow::showEvent(event);
  // A window already key when shown reports so at once.
  if (isActiveWindow()) reportKey(true);
}

void ProjectWindow::closeEvent(QCloseEvent* event) {
  ShellWindow::closeEvent(event);
  // The base class may refuse the close, and then everything stays as it is. A second close does
  // nothing.
  if (!event->isAccepted() || closed_) return;
  if (sheet_) {
    auto* closing = sheet_.data();
    sheet_ = nullptr;
    // hide() does not emit finished, so the editor's export flag is not written back here.
    closing->hide();
    closing->deleteLater();
  }
  // Set before the model is told, so changes it reports while letting go cannot rebuild the
  // content.
  closed_ = true;
  // The views go before the app model lets go of the editor they read.
  delete editorView_.data();
  if (const auto& id = projectID()) model_.projectWindowClosed(*id);
}

}  // namespace tirlow

#include "moc_ProjectWindow.cpp"
