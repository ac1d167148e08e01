/*
 * Checks chosen recordings and turns them into tracks. NewProjectModel::open awaits the check,
 * which by default runs checkRecordings in the background, and then takes one of three ways: a
 * problem is stored, a single track is returned at once, or several tracks go to the sheet. In the
 * last case tracksToPrepare later gives the edited list and closes the sheet.
 */
#include "Tirlow/NewProject/RecordingImport.h"

#include <set>

#include <QPointer>

#include "TirlowEngine/Audio/AudioError.h"
#include "TirlowEngine/Audio/AudioSource.h"

namespace tirlow {

QString ImportProblem::title() const {
  //: The title of the import message: the file name as the person chose it.
  return QObject::tr("\u201c%1\u201d can\u2019t be opened").arg(QString::fromStdString(fileName));
}

QString ImportProblem::detail(Kind kind) {
  switch (kind) {
    case Kind::unsupported:
      return QObject::tr("Tirlow opens WAV, AIFF, CAF, MP3, M4A (AAC) and FLAC files. Convert the file to one of "
                         "these, then try again.");
    case Kind::damaged:
      return QObject::tr("The file is damaged or is not audio. Tirlow opens WAV, AIFF, CAF, MP3, M4A (AAC) and FLAC "
                         "files.");
    case Kind::missing:
      return QObject::tr("The file is no longer there. Check that its drive is connected, then try again.");
    case Kind::sampleRateTooLow:
      return QObject::tr("The file\u2019s sample rate is below 8 kHz, which Tirlow can\u2019t open. Convert it to 8 "
                         "kHz or more, then try again.");
  }
  return {};
}

// A path that can't be resolved, such as one that doesn't exist, comes back merely normalised, so
// the open that follows can report the failure.
std::filesystem::path resolvedRecordingURL(const std::filesystem::path& url) {
  // Linux has no alias files; links are resolved by the file system.
  auto standard = url.lexically_normal();
  std::error_code error;
  auto resolved = std::filesystem::canonical(standard, error);
  if (error) return standard;
  return resolved.lexically_normal();
}

// Stops at the first file that fails, so the result is either one problem or the full list in the
// order chosen.
RecordingCheck checkRecordings(const std::vector<std::filesystem::path>& urls) {
  std::set<std::string> seen;
  std::vector<std::filesystem::path> result;
  for (const auto& url : urls) {
    auto resolved = resolvedRecordingURL(url);
    // Compared after resolving, so a file and a link to it count once, at the first place.
    if (!seen.insert(resolved.string()).second) continue;
    try {
      // Opened and released at once: the check keeps nothing open.
      (void)AudioSource::open(resolved);
    } catch (const AudioError& error) {
      ImportProblem::Kind kind = ImportProblem::Kind::damaged;
      switch (error.kind()) {
        case AudioError::Kind::unsupported: kind = ImportProblem::Kind::unsupported; break;
        case AudioError::Kind::missing: kind = ImportProblem::Kind::missing; break;
        case AudioError::Kind::sampleRateTooLow: kind = ImportProblem::Kind::sampleRateTooLow; break;
        default: kind = ImportProblem::Kind::damaged; break;
      }
      // Names the file by the path as chosen, not by the link's target.
      return ImportProblem{url.filename().string(), kind};
    } catch (...) {
      return ImportProblem{url.filename().string(), ImportProblem::Kind::damaged};
    }
    result.push_back(resolved);
  }
  return result;
}

// Only the last extension goes: "talk.part1.wav" gives "talk.part1".
std::string trackName(const std::filesystem::path& url) { return url.stem().string(); }

Task<RecordingCheck> NewProjectModel::defaultCheck(std::vector<std::filesystem::path> urls) {
  auto work = [urls] { return checkRecordings(urls); };
  auto result = co_await onBackground(std::move(work));
  co_return result;
}

NewProjectModel::NewProjectModel(Check check, QObject* parent) : QObject(parent), check_(std::move(check)) {}

void NewProjectModel::setProblem(std::optional<ImportProblem> problem) {
  if (problem_ == problem) return;
  problem_ = std::move(problem);
  Q_EMIT problemChanged();
}

void NewProjectModel::setOpening(bool opening) {
  if (isOpening_ == opening) return;
  isOpening_ = opening;
  Q_EMIT isOpeningChanged();
}

void NewProjectModel::setTracks(std::vector<ProjectTrack> tracks) {
  if (tracks_ == tracks) return;
  tracks_ = std::move(tracks);
  Q_EMIT tracksChanged();
}

// An index past the end is ignored, as is an unchanged name.
void NewProjectModel::setSpeaker(std::size_t index, std::string speaker) {
  if (index >= tracks_.size() || tracks_[index].speaker == speaker) return;
  tracks_[index].speaker = std::move(speaker);
  Q_EMIT tracksChanged();
}

void NewProjectModel::setShowsTracksSheet(bool shows) {
  if (showsTracksSheet_ == shows) return;
  showsTracksSheet_ = shows;
  Q_EMIT showsTracksSheetChanged();
}

// Returns nothing at once for an empty list, while a check is running or while the sheet is
// showing. Otherwise tracks come back only for a single recording.
Task<std::optional<std::vector<ProjectTrack>>> NewProjectModel::open(std::vector<std::filesystem::path> urls) {
  if (urls.empty() || isOpening_ || showsTracksSheet_) return Task<std::optional<std::vector<ProjectTrack>>>::ready(std::nullopt);
  setOpening(true);
  // Captures nothing, because the lambda object is gone when open returns; the parameters live on
  // in the coroutine.
  auto run = [](QPointer<NewProjectModel> self, Task<RecordingCheck> check) -> Task<std::optional<std::vector<ProjectTrack>>> {
    RecordingCheck result;
    try {
      result = co_await check;
    } catch (...) {
      // A check that fails in itself reads as a damaged file: nothing opens.
      result = ImportProblem{};
    }
    // The model may have been destroyed during the wait.
    if (!self) co_return std::nullopt;
    if (auto* problem = std::get_if<ImportProblem>(&result)) {
      self->setProblem(*problem);
      self->setOpening(false);
      co_return std::nullopt;
    }
    // A successful check clears the problem left by an earlier one.
    self->setProblem(std::nullopt);
    std::vector<ProjectTrack> tracks;
    for (const auto& url : std::get<std::vector<std::filesystem::path>>(result)) tracks.push_back({url, trackName(url)});
    if (tracks.size() == 1) {
      self->setOpening(false);
      co_return tracks;
    }
    // The tracks are set before the sheet shows, so its listeners find them. isOpening_ falls
    // last, so no signal handler in between finds both guards of open down.
    self->setTracks(std::move(tracks));
    self->setShowsTracksSheet(true);
    self->setOpening(false);
    co_return std::nullopt;
  };
  return run(QPointer<NewProjectModel>(this), check_(std::move(urls)));
}

// Speaker names are trimmed, and a blank one falls back to the file's: "  " for "ep1.wav" gives
// "ep1". tracks_ itself keeps the text as typed.
std::vector<ProjectTrack> NewProjectModel::tracksToPrepare() {
  std::vector<ProjectTrack> list;
  for (const auto& track : tracks_) {
    auto speaker = QString::fromStdString(track.speaker).trimmed().toStdString();
    if (speaker.empty()) speaker = trackName(track.url);
    list.push_back({track.url, std::move(speaker)});
  }
  setShowsTracksSheet(false);
  return list;
}

}  // namespace tirlow

#include "moc_RecordingImport.cpp"
