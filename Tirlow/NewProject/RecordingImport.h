// The check of chosen recordings and the model of the New project window:
// links are followed, files chosen twice count once, every file is opened
// once with the engine's reader and released at once, and the first file
// that cannot be used becomes the one problem the window shows.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <QObject>
#include <QString>

#include "Tirlow/NewProject/ProjectTrack.h"
#include "Tirlow/Shared/Task.h"

namespace tirlow {

struct ImportProblem {
  enum class Kind { unsupported, damaged, missing, sampleRateTooLow };
  std::string fileName;  // as chosen, before links are resolved
  Kind kind = Kind::damaged;
  bool operator==(const ImportProblem&) const = default;

  // "“name” can’t be opened"
  QString title() const;
  static QString detail(Kind kind);
};

using RecordingCheck = std::variant<std::vector<std::filesystem::path>, ImportProblem>;

// Lexically standardised, then symbolic links resolved and standardised
// again; a broken link or a missing file stays as given, so the reader
// reports it.
std::filesystem::path resolvedRecordingURL(const std::filesystem::path& url);

// Blocking: opens each distinct file in turn; the first failure ends it.
RecordingCheck checkRecordings(const std::vector<std::filesystem::path>& urls);

// The file name without its extension, as a track's default speaker.
std::string trackName(const std::filesystem::path& url);

class NewProjectModel final : public QObject {
  Q_OBJECT
 public:
  // Runs `checkRecordings` on a thread of its own; the task resumes on the
  // GUI thread. Safe to call from any thread.
  using Check = std::function<Task<RecordingCheck>(std::vector<std::filesystem::path>)>;
  static Task<RecordingCheck> defaultCheck(std::vector<std::filesystem::path> urls);

  explicit NewProjectModel(Check check = defaultCheck, QObject* parent = nullptr);

  const std::optional<ImportProblem>& problem() const { return problem_; }
  void setProblem(std::optional<ImportProblem> problem);
  bool isOpening() const { return isOpening_; }
  const std::vector<ProjectTrack>& tracks() const { return tracks_; }
  void setTracks(std::vector<ProjectTrack> tracks);
  // One track's speaker name, as the sheet's field edits it.
  void setSpeaker(std::size_t index, std::string speaker);
  bool showsTracksSheet() const { return showsTracksSheet_; }
  void setShowsTracksSheet(bool shows);

  // The one track when exactly one usable file results; otherwise nothing
  // (a problem, several files for the sheet, or a refusal).
  Task<std::optional<std::vector<ProjectTrack>>> open(std::vector<std::filesystem::path> urls);
  // The sheet's tracks with trimmed speaker names; hides the sheet.
  std::vector<ProjectTrack> tracksToPrepare();

 Q_SIGNALS:
  void problemChanged();
  void isOpeningChanged();
  void tracksChanged();
  void showsTracksSheetChanged();

 private:
  void setOpening(bool opening);

  Check check_;
  std::optional<ImportProblem> problem_;
  bool isOpening_ = false;
  std::vector<ProjectTrack> tracks_;
  bool showsTracksSheet_ = false;
};

}  // namespace tirlow
