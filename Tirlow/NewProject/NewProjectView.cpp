/*
 * Builds the New project page and carries recordings from a drop or the file chooser to a running
 * preparation. Files go to the NewProjectModel, whose `open` is awaited; tracks it returns go
 * straight to startPreparing, while tracks that need confirming come back through the TracksSheet.
 * The model's signals drive the rest: the message, the button and the sheet follow its state and
 * are not set by the handlers that change it. Both ways end in startPreparing, which has the host
 * begin, opens the project and dismisses this window. Steps that run later hold a QPointer, as the
 * view may be gone by then.
 */
#include "Tirlow/NewProject/NewProjectView.h"

#include <QBoxLayout>
#include <QDragEnterEvent>
#include <QFrame>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include "Tirlow/NewProject/FlowWidgets.h"
#include "Tirlow/NewProject/TracksSheet.h"
#include "Tirlow/Shared/FileChoosing.h"
#include "Tirlow/Shared/Palette.h"
#include "Tirlow/Shared/SharedControls.h"
#include "Tirlow/Shared/StatusBar.h"

namespace tirlow {

// ---- import message ----

ImportMessage::ImportMessage(std::function<void()> dismiss, QWidget* parent)
    : QWidget(parent), dismiss_(std::move(dismiss)) {
  setObjectName("import-message");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  box_ = new ProblemBox("import-message-box", this);
  box_->title()->setObjectName("import-message-title");
  box_->detail()->setObjectName("import-message-detail");
  box_->row()->addSpacing(8);
  auto* ok = new QuietButton(tr("OK"), box_);
  ok->setObjectName("import-message-ok");
  box_->row()->addWidget(ok, 0, Qt::AlignTop);
  // The button doesn't hide the message itself. The view's callback clears the model's problem,
  // and `refresh` then hides the message.
  connect(ok, &QAbstractButton::clicked, this, [this] {
    if (dismiss_) dismiss_();
  });
  layout->addWidget(box_);
}

void ImportMessage::show(const ImportProblem& problem) {
  box_->title()->setText(problem.title());
  box_->detail()->setText(ImportProblem::detail(problem.kind));
  // This overload hides QWidget's own show(), so the base has to be named.
  QWidget::show();
}

// ---- drop area ----

namespace {

// Keeps only addresses of local files; links dragged from a browser are dropped, so the result can
// be empty even when there were URLs.
std::vector<std::filesystem::path> fileURLs(const QMimeData* mime) {
  std::vector<std::filesystem::path> files;
  if (!mime || !mime->hasUrls()) return files;
  for (const auto& url : mime->urls())
    if (url.isLocalFile()) files.emplace_back(url.toLocalFile().toStdString());
  return files;
}

}  // namespace

DropArea::DropArea(QWidget* parent) : QWidget(parent) {
  setObjectName("drop-area");
  setAcceptDrops(true);
  setFixedSize(520, 300);
}

void DropArea::setTargeted(bool targeted) {
  if (isTargeted_ == targeted) return;
  isTargeted_ = targeted;
  update();
}

void DropArea::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double width = isTargeted_ ? 2 : 1.5;
  // Moves in by half the pen's width so the outline isn't clipped at the widget's edge: 1 for the
  // 2 wide pen, 0.75 for the other.
  const QRectF box = QRectF(rect()).adjusted(width / 2, width / 2, -width / 2, -width / 2);
  QPen pen(isTargeted_ ? Palette::resolve(Palette::coral(), palette()) : Palette::separator(palette()), width);
  // Dash 6, gap 5, in points of the line.
  pen.setDashPattern({6 / width, 5 / width});
  // Other caps would lengthen each dash and eat into the gaps.
  pen.setCapStyle(Qt::FlatCap);
  pen.setJoinStyle(Qt::MiterJoin);
  pen.setMiterLimit(10);
  painter.setPen(pen);
  painter.drawRoundedRect(box, 14, 14);
}

void DropArea::dragEnterEvent(QDragEnterEvent* event) {
  // Any URL is accepted here; whether one is a local file is looked at only on the drop.
  if (event->mimeData()->hasUrls()) {
    setTargeted(true);
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

void DropArea::dragMoveEvent(QDragMoveEvent* event) {
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void DropArea::dragLeaveEvent(QDragLeaveEvent*) { setTargeted(false); }

void DropArea::dropEvent(QDropEvent* event) {
  // A drop ends the drag without a leave event, so the highlight must be taken back here too.
  setTargeted(false);
  auto files = fileURLs(event->mimeData());
  // The drop counts as accepted only if there are local files, a handler is set and the handler
  // returns true; otherwise the event is ignored.
  if (!files.empty() && onDrop && onDrop(std::move(files)))
    event->acceptProposedAction();
  else
    event->ignore();
}

// ---- the view ----

QString NewProjectView::openProjectsText(std::size_t count) {
  if (count == 0) return tr("No project open");
  if (count == 1) return tr("1 project open");
  return tr("%1 projects open").arg(count);
}

NewProjectView::NewProjectView(NewProjectHost& model, WindowActions actions, NewProjectModel* importer, QWidget* parent)
    : QWidget(parent), model_(model), actions_(std::move(actions)), importer_(importer) {
  setObjectName("newProject");
  // The view takes ownership of the importer, which must not be null: it is used here and
  // throughout without a test.
  importer_->setParent(this);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  auto* area = new QWidget(this);
  area->setAutoFillBackground(true);
  area->setBackgroundRole(QPalette::Window);
  auto* centre = new QVBoxLayout(area);
  centre->addStretch(1);
  auto* column = new QWidget(area);
  column->setFixedWidth(520);
  auto* columnLayout = new QVBoxLayout(column);
  columnLayout->setContentsMargins(0, 0, 0, 0);
  columnLayout->setSpacing(24);
  message_ = new ImportMessage([this] { importer_->setProblem(std::nullopt); }, column);
  message_->hide();
  columnLayout->addWidget(message_);

  dropArea_ = new DropArea(column);
  auto* drop = new QVBoxLayout(dropArea_);
  drop->setContentsMargins(24, 24, 24, 24);
  drop->setSpacing(12);
  drop->addStretch(1);
  drop->addWidget(new SymbolView(Symbol::waveform, 34, secondaryColour(), dropArea_), 0, Qt::AlignHCenter);
  auto* title = textLabel(tr("Drop your recording here"), 17, QFont::DemiBold, dropArea_);
  title->setObjectName("drop-title");
  title->setAlignment(Qt::AlignCenter);
  drop->addWidget(title);
  auto* detail = textLabel(tr("One file, or one file per speaker recorded at the same time."), 12, QFont::Normal,
                           dropArea_, secondaryColour(), true);
  detail->setObjectName("drop-detail");
  detail->setAlignment(Qt::AlignCenter);
  drop->addWidget(detail);
  drop->addSpacing(4);
  choose_ = new PrimaryButton(tr("Choose files\u2026"), dropArea_);
  choose_->setObjectName("choose-files");
  drop->addWidget(choose_, 0, Qt::AlignHCenter);
  auto* formats = textLabel(QStringLiteral("WAV \u00b7 AIFF \u00b7 CAF \u00b7 MP3 \u00b7 M4A \u00b7 FLAC"), 11,
                            QFont::Normal, dropArea_, secondaryColour());
  formats->setObjectName("formats");
  formats->setAlignment(Qt::AlignCenter);
  drop->addWidget(formats);
  drop->addStretch(1);
  columnLayout->addWidget(dropArea_);
  // Not aligned: the column then gets the height its wrapped message needs.
  auto* middle = new QHBoxLayout;
  middle->addStretch(1);
  middle->addWidget(column);
  middle->addStretch(1);
  centre->addLayout(middle);
  centre->addStretch(1);
  outer->addWidget(area, 1);

  auto* divider = separatorLine(this);
  divider->setObjectName("divider");
  outer->addWidget(divider);
  auto* status = new StatusBar(this);
  const auto showOpen = [this, status] { status->setNoteText(openProjectsText(model_.openProjectCount())); };
  // Called once by hand for the first text, as the watch reports only later changes.
  showOpen();
  model_.watchOpenProjects(this, showOpen);
  outer->addWidget(status);

  dropArea_->onDrop = [this](std::vector<std::filesystem::path> files) {
    // One set of recordings at a time: while files are being opened or the sheet is up, false
    // makes the drop area refuse the drop.
    if (files.empty() || importer_->isOpening() || importer_->showsTracksSheet()) return false;
    openFiles(std::move(files));
    return true;
  };
  connect(choose_, &QAbstractButton::clicked, this, [this] {
    // The view and the chooser are passed as parameters and not captured: a coroutine keeps copies
    // of its parameters, but captures stay in the lambda object, which is gone once the click
    // handler returns.
    auto run = [](QPointer<NewProjectView> self, FileChoosing* chooser) -> Task<void> {
      if (!chooser) co_return;
      auto files = co_await chooser->chooseRecordingFiles();
      // The view can be closed while the chooser is open, so it is tested after each wait before
      // it is used again.
      if (!self) co_return;
      auto tracks = co_await self->importer_->open(std::move(files));
      if (self && tracks) self->startPreparing(*tracks);
    };
    run(QPointer<NewProjectView>(this), model_.recordingChooser());
  });
  connect(importer_, &NewProjectModel::problemChanged, this, &NewProjectView::refresh);
  connect(importer_, &NewProjectModel::isOpeningChanged, this, &NewProjectView::refresh);
  connect(importer_, &NewProjectModel::showsTracksSheetChanged, this,
          [this] { showSheet(importer_->showsTracksSheet()); });
  // Brings the message and the button in line with the importer's present state, before its first
  // signal.
  refresh();
}

void NewProjectView::refresh() {
  if (const auto& problem = importer_->problem())
    message_->show(*problem);
  else
    message_->hide();
  // The button is off while files are opening, in step with the drop area's own refusal.
  choose_->setEnabled(!importer_->isOpening());
}

// Opens dropped files as the button's handler does with chosen ones. If no tracks come back
// nothing is started here; the sheet or the message then appears through the model's signals.
void NewProjectView::openFiles(std::vector<std::filesystem::path> urls) {
  auto run = [](QPointer<NewProjectView> self, std::vector<std::filesystem::path> urls) -> Task<void> {
    auto tracks = co_await self->importer_->open(std::move(urls));
    if (self && tracks) self->startPreparing(*tracks);
  };
  run(QPointer<NewProjectView>(this), std::move(urls));
}

void NewProjectView::startPreparing(const std::vector<ProjectTrack>& tracks) {
  // Without tracks no project is made and the window stays open.
  if (tracks.empty()) return;
  const auto id = model_.prepareNewProject(tracks);
  // Either action may be unset, so each is tested. The new project's window is asked for before
  // this one is dismissed.
  if (actions_.open) actions_.open("project", id);
  if (actions_.dismiss) actions_.dismiss("new-project");
}

void NewProjectView::showSheet(bool shows) {
  if (!shows) {
    // Closed after the current change has run its course (Continue first
    // keeps the confirmed tracks).
    QPointer<TracksSheet> sheet = sheet_;
    QTimer::singleShot(0, this, [sheet] {
      // By the time this runs the sheet may be deleted or already closed; the two tests keep it
      // from being finished twice.
      if (sheet && sheet->isVisible()) sheet->done(QDialog::Rejected);
    });
    return;
  }
  // A sheet that is already up is kept, so there is never a second one.
  if (sheet_) return;
  // The first callback ends the showing in the model, which comes back here with false. The second
  // copies the confirmed tracks into confirmed_, and they have to be there before the sheet
  // finishes, as sheetClosed reads them.
  sheet_ = new TracksSheet(
      *importer_, [this] { importer_->setShowsTracksSheet(false); },
      [this] { confirmed_ = importer_->tracksToPrepare(); }, this);
  connect(sheet_, &QDialog::finished, this, [this] {
    // This runs inside the sheet's own signal, so it can't be deleted on the spot. sheet_ is
    // cleared before sheetClosed, so a new sheet can be shown from then on.
    sheet_->deleteLater();
    sheet_ = nullptr;
    sheetClosed();
  });
  sheet_->setWindowModality(Qt::WindowModal);
  // open() returns at once, unlike exec(); the outcome arrives through `finished`.
  sheet_->open();
}

void NewProjectView::sheetClosed() {
  // However the sheet closed: a sheet shown no more leaves no tracks behind.
  if (!importer_->showsTracksSheet()) importer_->setTracks({});
  // Set only if the tracks were confirmed. The copy in confirmed_ isn't touched by emptying the
  // importer above, and it is reset here so that a later sheet closed without confirming doesn't
  // start the same tracks again.
  if (confirmed_) {
    auto tracks = std::move(*confirmed_);
    confirmed_.reset();
    // After the close has finished, not inside it.
    QPointer<NewProjectView> self(this);
    QTimer::singleShot(0, this, [self, tracks] {
      if (self) self->startPreparing(tracks);
    });
  }
}

void NewProjectView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A widget gets a show event each time it is shown again, but the preparations of a former run
  // must be resumed only once.
  if (appeared_) return;
  appeared_ = true;
  auto ids = model_.resumePreparing();
  // With nothing to resume the page stays for a new project; otherwise each resumed project is
  // opened and this window dismissed.
  if (ids.empty()) return;
  for (const auto& id : ids)
    if (actions_.open) actions_.open("project", id);
  if (actions_.dismiss) actions_.dismiss("new-project");
}

}  // namespace tirlow

#include "moc_NewProjectView.cpp"
