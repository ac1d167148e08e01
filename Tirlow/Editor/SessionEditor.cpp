/*
 * Keeps an edit session written to its package while the project is being edited, and turns editor
 * commands into session calls. A project change raises a counter and starts a timer; the last
 * timer of a burst starts a save, whose result moves the save state to saved or failed, and a
 * failure schedules a retry. The counter ties the steps together, as it tells whether a timer or a
 * finished write still matches the newest change. Closing stops this cycle and writes once more if
 * needed.
 */
#include <QPointer>
#include <QTimer>

#include "Tirlow/Editor/ProjectEditor.h"
#include "Tirlow/Shared/MainExecutor.h"
#include "platform/foundation/Logging/Log.h"

namespace tirlow {
namespace {

platform::log::Logger& logger() {
  static platform::log::Logger log("com.tirlow.tirlow", "ProjectEditor");
  return log;
}

}  // namespace

SessionEditor::SessionEditor(std::shared_ptr<EditSession> session, std::filesystem::path package,
                             std::chrono::milliseconds autosaveDelay, std::chrono::milliseconds retryDelay,
                             BeforeSave beforeSave, QObject* parent)
    : ProjectEditor(parent),
      session_(std::move(session)),
      package_(std::move(package)),
      autosaveDelay_(autosaveDelay),
      retryDelay_(retryDelay),
      beforeSave_(std::move(beforeSave)) {
  resolveSources();
  QPointer<SessionEditor> self(this);
  subscription_ = session_->observe({EditSession::Property::project}, [self](auto) {
    if (self) self->noteChange();
  });
}

SessionEditor::~SessionEditor() = default;

void SessionEditor::resolveSources() {
  sourceURLs_.clear();
  sourceIssue_.reset();
  const auto& sources = session_->project().sources;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    std::optional<std::filesystem::path> url;
    try {
      // A source that throws counts as missing, just like one that returns no path, so one bad
      // source doesn't stop the rest from being resolved.
      url = sources[i].open();
    } catch (...) {
    }
    // Only the first missing source becomes the issue. The empty entry is still added below, so
    // indexes in sourceURLs_ match those of the project's sources.
    if (!url && !sourceIssue_) sourceIssue_ = SourceIssue{SourceIssue::Kind::missing, static_cast<std::int64_t>(i), sources[i].name};
    sourceURLs_.push_back(url);
  }
  if (!sourceURLs_.empty() && sourceURLs_[0]) sourceFolder_ = sourceURLs_[0]->parent_path();
}

void SessionEditor::setSaveState(SaveState state) {
  if (saveState_ == state) return;
  saveState_ = state;
  Q_EMIT saveStateChanged();
  Q_EMIT stateChanged();
}

void SessionEditor::noteChange() {
  if (closed_) return;
  ++changes_;
  setSaveState(SaveState::saving);
  QPointer<SessionEditor> self(this);
  const auto generation = changes_;
  // Each change starts its own timer, and only the newest one saves. With two quick edits, the
  // first timer carries 1 but finds changes_ at 2 and does nothing; the second carries 2 and
  // saves.
  QTimer::singleShot(autosaveDelay_, this, [self, generation] {
    if (self && !self->closed_ && self->changes_ == generation) self->startSave();
  });
}

void SessionEditor::cancelSaveTask() {
  saveTask_.cancel();
  saveTask_ = {};
}

void SessionEditor::startSave() {
  setSaveState(SaveState::saving);
  saveTask_ = save();
}

// Works only on its by-value parameters, not on members, so a running write doesn't need the
// editor to stay alive.
Task<bool> SessionEditor::write(QPointer<SessionEditor> self, std::shared_ptr<EditSession> session,
                                std::filesystem::path package, BeforeSave beforeSave) {
  if (beforeSave) co_await beforeSave();
  Completion<std::exception_ptr> written;
  try {
    std::error_code error;
    std::filesystem::create_directories(package.parent_path(), error);
    session->save(package, [written](std::exception_ptr e) { written.finish(e); });
  } catch (...) {
    // An exception thrown directly by the call ends the same completion as one reported through
    // the callback, so the wait below covers both.
    written.finish(std::current_exception());
  }
  auto error = co_await written.task();
  if (error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      logger().error("Saving the project failed: {}", platform::log::priv(std::string(e.what())));
    } catch (...) {
      logger().error("Saving the project failed: {}", platform::log::priv(std::string("unknown error")));
    }
    co_return false;
  }
  co_return true;
}

Task<bool> SessionEditor::save() {
  setSaveState(SaveState::saving);
  // If the counter goes from 4 to 5 during the write, success doesn't mark the project saved: the
  // state stays at saving until the save for change 5.
  const auto before = changes_;
  QPointer<SessionEditor> self(this);
  auto task = write(self, session_, package_, beforeSave_);
  task.whenDone([self, task, before] {
    if (!self) return;
    const bool ok = task.result();
    if (!ok) {
      self->setSaveState(SaveState::failed);
      if (!self->closed_)
        QTimer::singleShot(self->retryDelay_, self.data(), [self] {
          // An edit made during the delay has already moved the state to saving and started its
          // own timer, so this retry then drops out.
          if (self && !self->closed_ && self->saveState_ == SaveState::failed) self->startSave();
        });
    } else if (self->changes_ == before) {
      self->setSaveState(SaveState::saved);
    }
  });
  return task;
}

std::optional<Task<bool>> SessionEditor::close() {
  // Set first, so that pending autosave and retry timers do nothing when they fire.
  closed_ = true;
  cancelSaveTask();
  subscription_.cancel();
  if (saveState_ == SaveState::saved) {
    session_->close();
    return std::nullopt;
  }
  // Calls write directly rather than save, so this last attempt changes no save state and
  // schedules no retry. The session closes after it, whether it succeeded or not.
  auto task = write(QPointer<SessionEditor>(this), session_, package_, beforeSave_);
  auto session = session_;
  task.whenDone([session] { session->close(); });
  return task;
}

void SessionEditor::setShowsOpenPanel(bool shows) {
  if (showsOpenPanel_ == shows) return;
  showsOpenPanel_ = shows;
  Q_EMIT stateChanged();
}

Task<void> SessionEditor::openSources(std::filesystem::path, PlaybackOutput, LevelMeasure, std::filesystem::path) {
  resolveSources();
  Q_EMIT stateChanged();
  co_return;
}

Task<void> SessionEditor::reopenSources() {
  resolveSources();
  Q_EMIT stateChanged();
  co_return;
}

Task<void> SessionEditor::locateSource(std::int64_t, std::filesystem::path) {
  resolveSources();
  Q_EMIT stateChanged();
  co_return;
}

EditorCommandState SessionEditor::commandState() const {
  EditorCommandState state;
  state.showsModal = showsOpenPanel_;
  state.hasCurrentSuggestion = session_->currentID().has_value();
  state.hasSuggestions = !session_->suggestions().empty();
  state.hasUnreviewed = session_->unreviewedCount() > 0;
  return state;
}

void SessionEditor::perform(EditorCommand command) {
  switch (command) {
    case EditorCommand::keep:
    case EditorCommand::remove:
      if (auto id = session_->currentID()) session_->decide(*id, command == EditorCommand::keep ? Decision::keep : Decision::remove);
      break;
    case EditorCommand::previousSuggestion: session_->moveCurrent(-1); break;
    case EditorCommand::nextSuggestion: session_->moveCurrent(1); break;
    case EditorCommand::removeAllLeft: session_->removeAllUnreviewed(); break;
    default: break;
  }
  Q_EMIT stateChanged();
}

}  // namespace tirlow
