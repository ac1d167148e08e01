/*
 * Asks for files either through dialogs or from prepared list files, behind the same coroutine
 * interface. Each dialog method connects its finished handler, opens the dialog without blocking
 * and suspends on a Completion; the handler turns the result into paths and finishes it, which
 * lets the coroutine return. Cancelling finishes it too, with an empty answer, so the caller is
 * not left waiting. The listed chooser reads its file on each call and gives the same kinds of
 * answer, empty ones included.
 */
#include "Tirlow/Shared/FileChoosing.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include <QApplication>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QStringDecoder>

namespace tirlow {
namespace {

const char* kAudioFilter = "Audio (*.wav *.aif *.aiff *.caf *.mp3 *.m4a *.flac *.WAV *.AIF *.AIFF *.MP3 *.M4A *.FLAC)";

// The extension is compared without regard to case, so "Song.TIRLOW" counts as a package.
bool isPackageName(const std::filesystem::path& path) {
  auto extension = path.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == ".tirlow";
}

// Open on a chosen *.tirlow folder takes it as the project: the file dialog
// itself would go into the folder, which shows nothing under the filter, and
// the person would be left looking at an empty list.
class ProjectDialog final : public QFileDialog {
 public:
  using QFileDialog::QFileDialog;
  // Calling QDialog::accept skips QFileDialog's own handling of folders but still emits finished
  // with Accepted, so chooseProject gets its answer in the usual way. The error_code overload of
  // is_directory does not throw; a path that cannot be examined counts as no folder and takes the
  // normal route.
  void accept() override {
    const auto files = selectedFiles();
    if (files.size() == 1) {
      const std::filesystem::path chosen = files.first().toStdString();
      std::error_code error;
      if (isPackageName(chosen) && std::filesystem::is_directory(chosen, error)) {
        QDialog::accept();
        return;
      }
    }
    QFileDialog::accept();
  }
};

// The dialog deletes itself once closed, so nobody else may delete it. Its selection has to be
// read inside the finished handler; code after the co_await must not touch the dialog.
template <class Dialog = QFileDialog>
QFileDialog* makeDialog() {
  auto* dialog = new Dialog(QApplication::activeWindow());
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setOption(QFileDialog::DontUseNativeDialog, false);
  return dialog;
}

// Wider names are elided in the middle, so the dialog keeps a usual width.
constexpr int kLongestShownName = 420;

}  // namespace

QString SystemFileChooser::locateMessage(const std::string& name) {
  return QObject::tr("Locate \u201c%1\u201d, the audio file of this project.").arg(QString::fromStdString(name));
}

// Without a callback, or when the folder is empty, missing or unreadable, the dialog keeps its own
// starting folder.
void SystemFileChooser::startInProjectsFolder(QFileDialog* dialog) const {
  std::error_code error;
  if (const auto start = projectsFolder ? projectsFolder() : std::filesystem::path();
      !start.empty() && std::filesystem::is_directory(start, error))
    dialog->setDirectory(QString::fromStdString(start.string()));
}

Task<std::vector<std::filesystem::path>> SystemFileChooser::chooseRecordingFiles() {
  Completion<std::vector<std::filesystem::path>> answer;
  auto* dialog = makeDialog();
  dialog->setFileMode(QFileDialog::ExistingFiles);
  dialog->setNameFilter(kAudioFilter);
  // In the projects folder (Documents unless Settings names another), not
  // in whatever folder the program was started from.
  startInProjectsFolder(dialog);
  // Runs for a cancelled dialog as well, and then hands over an empty list.
  QObject::connect(dialog, &QFileDialog::finished, [dialog, answer](int result) {
    std::vector<std::filesystem::path> urls;
    if (result == QDialog::Accepted)
      for (const auto& file : dialog->selectedFiles()) urls.emplace_back(file.toStdString());
    answer.finish(std::move(urls));
  });
  dialog->open();
  auto chosen = co_await answer.task();
  co_return chosen;
}

QString SystemFileChooser::openProjectTitle() { return QObject::tr("Open Project"); }

// "/p/Song.tirlow" stays as it is, "/p/Song.tirlow/notes.txt" gives "/p/Song.tirlow", and
// "/p/notes.txt" is returned unchanged.
std::filesystem::path SystemFileChooser::projectOf(const std::filesystem::path& chosen) {
  if (chosen.extension() == ".tirlow") return chosen;
  if (chosen.parent_path().extension() == ".tirlow") return chosen.parent_path();
  return chosen;
}

Task<std::optional<std::filesystem::path>> SystemFileChooser::chooseProject() {
  Completion<std::optional<std::filesystem::path>> answer;
  auto* dialog = makeDialog<ProjectDialog>();
  // A project package is a folder named *.tirlow, opened as one item: a
  // file chooser that goes into a package has chosen it.
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setWindowTitle(openProjectTitle());
  dialog->setNameFilter(QObject::tr("Tirlow projects (*.tirlow)"));
  startInProjectsFolder(dialog);
  // Shared by both handlers below: the first records the package that was entered, the second
  // reads it. It lives on the heap so that the two captured copies refer to the same value.
  auto entered = std::make_shared<std::optional<std::filesystem::path>>();
  QObject::connect(dialog, &QFileDialog::directoryEntered, dialog, [dialog, entered](const QString& folder) {
    const std::filesystem::path path = folder.toStdString();
    // Ordinary folders can be browsed freely. Once a package is recorded, further signals are
    // ignored, so the dialog is finished only once from here.
    if (path.extension() != ".tirlow" || *entered) return;
    *entered = path;
    static_cast<QDialog*>(dialog)->done(QDialog::Accepted);  // QFileDialog hides it, QDialog has it public
  });
  // An entered package comes before the dialog's selection, which is used only when the person
  // accepted without going into a package.
  QObject::connect(dialog, &QFileDialog::finished, [dialog, answer, entered](int result) {
    std::optional<std::filesystem::path> url;
    if (result == QDialog::Accepted && *entered)
      url = **entered;
    else if (result == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
      url = projectOf(std::filesystem::path(dialog->selectedFiles().first().toStdString()));
    answer.finish(url);
  });
  dialog->open();
  auto chosen = co_await answer.task();
  co_return chosen;
}

Task<std::optional<std::filesystem::path>> SystemFileChooser::chooseSource(const std::string& name) {
  Completion<std::optional<std::filesystem::path>> answer;
  auto* dialog = makeDialog();
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setNameFilter(kAudioFilter);
  // The dialog of our own, so the message stands above the files: the title
  // and "Look in:" stay short, and a long name is elided in its middle.
  dialog->setOption(QFileDialog::DontUseNativeDialog, true);
  dialog->setWindowTitle(QObject::tr("Locate Audio File"));
  auto* message = new QLabel(dialog);
  message->setObjectName("locate-message");
  message->setTextFormat(Qt::PlainText);
  const auto full = QString::fromStdString(name);
  // The name is shortened to at most 420 pixels before it is put into the sentence, so the words
  // around it stay whole; the tooltip carries the full name.
  message->setText(locateMessage(
      QFontMetrics(message->font()).elidedText(full, Qt::ElideMiddle, kLongestShownName).toStdString()));
  message->setToolTip(locateMessage(name));
  // QGridLayout cannot insert a row, so all items are taken out and put back one row lower, which
  // frees row 0 for the message. If the dialog has some other layout, the cast gives null and the
  // rearranging is skipped.
  if (auto* grid = qobject_cast<QGridLayout*>(dialog->layout())) {
    struct Placed {
      QLayoutItem* item;
      int row, column, rows, columns;
    };
    std::vector<Placed> placed;
    while (grid->count() > 0) {
      Placed entry{nullptr, 0, 0, 0, 0};
      // The position must be read before takeAt, which removes the item from the grid along with
      // its place. Index 0 is right each time because the remaining items move up.
      grid->getItemPosition(0, &entry.row, &entry.column, &entry.rows, &entry.columns);
      entry.item = grid->takeAt(0);
      placed.push_back(entry);
    }
    const int columns = std::max(1, grid->columnCount());
    // An item at row 2, column 1 goes to row 3, column 1, with its spans unchanged.
    for (const auto& entry : placed) grid->addItem(entry.item, entry.row + 1, entry.column, entry.rows, entry.columns);
    grid->addWidget(message, 0, 0, 1, columns);
  }
  QObject::connect(dialog, &QFileDialog::finished, [dialog, answer](int result) {
    std::optional<std::filesystem::path> url;
    if (result == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
      url = std::filesystem::path(dialog->selectedFiles().first().toStdString());
    answer.finish(url);
  });
  dialog->open();
  auto chosen = co_await answer.task();
  co_return chosen;
}

// No file named, a file that cannot be opened and bytes that are not UTF-8 all give an empty list,
// which the choosers pass on as if the person had cancelled.
std::vector<std::filesystem::path> ListedFileChooser::read(const std::optional<std::filesystem::path>& file) {
  if (!file) return {};
  std::ifstream in(*file, std::ios::binary);
  if (!in) return {};
  std::stringstream bytes;
  bytes << in.rdbuf();
  auto raw = bytes.str();
  QStringDecoder decoder(QStringDecoder::Utf8);
  QString text = decoder(QByteArray::fromStdString(raw));
  // One bad sequence rejects the whole file, so no path with replacement characters gets through.
  if (decoder.hasError()) return {};
  std::vector<std::filesystem::path> paths;
  QString piece;
  auto flush = [&] {
    int begin = 0, end = piece.size();
    while (begin < end && (piece[begin] == ' ' || piece[begin] == '\t')) ++begin;
    while (end > begin && (piece[end - 1] == ' ' || piece[end - 1] == '\t')) --end;
    // A relative path is resolved against the process's working directory, not the folder of the
    // list file.
    if (end > begin) paths.emplace_back(std::filesystem::absolute(piece.mid(begin, end - begin).toStdString()));
    piece.clear();
  };
  for (QChar c : text) {
    const char16_t u = c.unicode();
    // "\r\n" flushes twice, but the second piece is empty and adds nothing: "a.wav\r\n  b.wav "
    // gives two paths, the second without its spaces. Spaces inside a name are kept.
    if (u == '\n' || u == '\v' || u == '\f' || u == '\r' || u == 0x85 || u == 0x2028 || u == 0x2029)
      flush();
    else
      piece.append(c);
  }
  // Takes the last line when the file does not end with a line break.
  flush();
  return paths;
}

Task<std::vector<std::filesystem::path>> ListedFileChooser::chooseRecordingFiles() {
  co_return read(list);
}

// Only the first path counts; later lines are ignored.
Task<std::optional<std::filesystem::path>> ListedFileChooser::chooseProject() {
  auto paths = read(projectList);
  if (paths.empty()) co_return std::nullopt;
  co_return paths.front();
}

// The name sought plays no part: the first listed path answers for any source.
Task<std::optional<std::filesystem::path>> ListedFileChooser::chooseSource(const std::string&) {
  auto paths = read(locateList);
  if (paths.empty()) co_return std::nullopt;
  co_return paths.front();
}

}  // namespace tirlow
