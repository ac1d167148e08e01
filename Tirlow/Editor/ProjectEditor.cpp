// The editor's document side: creation, autosave, the explicit save, closing,
// and the sources with the waveform and playback built from them.
#include "Tirlow/Editor/ProjectEditor.h"
#include "Tirlow/AppServices/ErrorReason.h"
#include "platform/foundation/Errors/ExceptionText.h"

#include <QCoreApplication>
#include <QString>

#include <cmath>
#include <system_error>
#include <utility>

#include "Tirlow/Shared/MainExecutor.h"
#include "TirlowEngine/Audio/AudioError.h"
#include "TirlowEngine/SoundChain/RenderGraph.h"
#include "platform/foundation/Logging/Log.h"

namespace tirlow {
namespace {

platform::log::Logger& editorLogger() {
  // Made on first use and shared by the functions of this file.
  static platform::log::Logger log("com.tirlow.tirlow", "ProjectEditor");
  return log;
}

std::string fill(const char* text, const char* comment, const std::string& first) {
  return QCoreApplication::translate("ProjectEditor", text, comment).arg(QString::fromStdString(first)).toStdString();
}

// One clock serves all editors that were not given their own.
std::shared_ptr<PlaybackClock> systemPlaybackClock() {
  static const auto clock = std::make_shared<SystemPlaybackClock>();
  return clock;
}

}  // namespace

const std::vector<Word> ProjectEditor::noWords_;

ProjectEditor::ProjectEditor(std::shared_ptr<EditSession> session, std::filesystem::path packageURL,
                             std::shared_ptr<platform::UndoManager> undoManager, std::chrono::milliseconds autosaveDelay,
                             std::chrono::milliseconds retryDelay, BeforeSave beforeWrite, QObject* parent,
                             Environment environment)
    : QObject(parent),
      session_(std::move(session)),
      packageURL_(std::move(packageURL)),
      undoManager_(std::move(undoManager)),
      autosaveDelay_(autosaveDelay),
      beforeWrite_(std::move(beforeWrite)),
      retryDelay_(retryDelay),
      environment_(std::move(environment)) {
  // Parts left out of the environment get the system's versions, so the code below can use them
  // without checking for null.
  if (!environment_.clock) environment_.clock = EditorClock::system();
  if (!environment_.playbackClock) environment_.playbackClock = systemPlaybackClock();
  if (!environment_.main) environment_.main = &QtMainExecutor::shared();

  planSubscription_ = session_->observe({EditSession::Property::plan}, [this](auto) {
    // The playhead stays on the sound it was on: taken in source time through
    // the map of the plan it was placed on, before that map goes.
    if (!playheadSource_ && cachedTimeMap_ && planFresh_) playheadSource_ = cachedTimeMap_->map.sourceTime(playhead_);
    // Marks the cached map as outdated. If the plan changes again before afterProjectChange has
    // run, the source time already stored is kept, because it belongs to the position the user
    // last saw.
    planFresh_ = false;
  });
  using P = EditSession::Property;
  sessionSubscription_ =
      session_->observe({P::project, P::suggestions, P::currentID, P::plan, P::unreviewedCount, P::turns},
                        [this](P property) {
                          // The current suggestion and the list of suggestions send both signals.
                          // The unreviewed count changes nothing in the document and sends
                          // stateChanged alone; project, plan and turns send documentChanged
                          // alone.
                          if (property == P::currentID || property == P::suggestions ||
                              property == P::unreviewedCount)
                            Q_EMIT stateChanged();
                          if (property != P::unreviewedCount) Q_EMIT documentChanged();
                        });

  watchProject();
  updateWordMarks();
  if (undoManager_) {
    session_->setStepNaming([](EditSession::Edit edit) { return stepName(edit).toStdString(); });
    // The observers hold a guarded pointer, which turns null with the editor, so a late
    // notification does nothing.
    QPointer<ProjectEditor> self(this);
    for (auto kind : {platform::UndoManager::Notification::didUndo, platform::UndoManager::Notification::didRedo})
      undoObservers_.push_back(undoManager_->addObserver(kind, [self] {
        if (self) self->revealUndoneChange();
      }));
    // The Edit menu's Undo and Redo follow the history.
    undoObservers_.push_back(undoManager_->addObserver(platform::UndoManager::Notification::didChange, [self] {
      if (self) Q_EMIT self->stateChanged();
    }));
  }
}

// Ends what is running but saves nothing: the pending autosave is cancelled here, so unsaved edits
// need close() first. After close() the list of observers is empty and no token is removed twice.
ProjectEditor::~ProjectEditor() {
  if (watching_) *watching_ = false;
  if (undoManager_)
    for (auto token : undoObservers_) undoManager_->removeObserver(token);
  if (moment_) {
    // Cleared before closing, so that the engine can't report a position to an editor that is
    // being destroyed.
    moment_->onPosition = nullptr;
    moment_->close();
  }
  if (playback_) {
    playback_->onPosition = nullptr;
    playback_->close();
  }
  saveTask_.cancel();
  waveformTask_.cancel();
}

// ---- observed state ----

void ProjectEditor::setSaveState(SaveState state) {
  // The setters that compare first return here without a signal when nothing changes, which also
  // stops loops between views that write back what they are told. The value is stored before the
  // signal, so a slot that reads it sees the new one.
  if (saveState_ == state) return;
  saveState_ = state;
  Q_EMIT saveStateChanged();
}

void ProjectEditor::setPlayhead(double seconds) {
  if (playhead_ == seconds) return;
  playhead_ = seconds;
  Q_EMIT playheadChanged();
}

void ProjectEditor::setSelection(std::optional<WordRange> selection) {
  if (selection_ == selection) return;
  selection_ = selection;
  Q_EMIT selectionChanged();
  Q_EMIT stateChanged();
}

void ProjectEditor::setRenamingBlock(std::optional<std::int64_t> block) {
  if (renamingBlock_ == block) return;
  renamingBlock_ = block;
  // A draft belongs to one renaming, so opening, moving or ending it throws the draft away.
  renameDraft_.reset();
  Q_EMIT renamingBlockChanged();
  Q_EMIT stateChanged();
}

void ProjectEditor::setRenameDraft(std::int64_t speaker, std::string name) {
  // Text that arrives when no renaming is open, such as a last change from a closing field, is
  // ignored.
  if (renamingBlock_) renameDraft_.emplace(speaker, std::move(name));
}

// Applies the draft and ends the renaming. With no draft it returns false and leaves the renaming
// open, so the caller has to end it.
bool ProjectEditor::confirmRename() {
  if (!renamingBlock_ || !renameDraft_) return false;
  auto [speaker, name] = std::move(*renameDraft_);
  // Taken out before the session is called, so a nested confirmation from one of its observers
  // finds no draft and can't rename twice. Those observers might also destroy the editor, hence
  // the guarded pointer.
  renameDraft_.reset();
  QPointer<ProjectEditor> self(this);
  session()->renameSpeaker(speaker, name);
  if (self) setRenamingBlock(std::nullopt);
  return true;
}

void ProjectEditor::setShowsPanel(bool shows) {
  if (showsPanel_ == shows) return;
  showsPanel_ = shows;
  Q_EMIT showsPanelChanged();
  Q_EMIT stateChanged();
}

void ProjectEditor::setPanelTab(PanelTab tab) {
  if (panelTab_ == tab) return;
  panelTab_ = tab;
  Q_EMIT panelTabChanged();
}

void ProjectEditor::setKeyFocus(std::optional<KeyFocus> focus) {
  if (keyFocus_ == focus) return;
  keyFocus_ = focus;
  Q_EMIT keyFocusChanged();
  Q_EMIT stateChanged();
}

void ProjectEditor::setTranscriptFontSize(double size) {
  if (transcriptFontSize_ == size) return;
  transcriptFontSize_ = size;
  Q_EMIT transcriptFontSizeChanged();
  Q_EMIT stateChanged();
}

void ProjectEditor::setMoment(std::shared_ptr<PlaybackEngine> engine) {
  // Signals without comparing, so passing null also tells the views that the moment is over.
  moment_ = std::move(engine);
  Q_EMIT momentChanged();
}

void ProjectEditor::setReveal(std::optional<Reveal> reveal) {
  if (reveal_ == reveal) return;
  reveal_ = reveal;
  Q_EMIT revealChanged();
}

void ProjectEditor::setPlayback(std::shared_ptr<PlaybackEngine> engine) {
  playback_ = std::move(engine);
  // Comes before the signals, so that the remembered playing state and mode already belong to the
  // new engine when listeners react.
  observeEngine();
  Q_EMIT playbackChanged();
  Q_EMIT stateChanged();
}

void ProjectEditor::observeEngine() {
  // Lets go of the former engine's notifications first; with a null engine nothing replaces them.
  engineSubscription_ = {};
  if (!playback_) return;
  engineWasPlaying_ = playback_->isPlaying();
  engineMode_ = playback_->mode();
  engineSubscription_ = playback_->observation().observe(
      {PlaybackEngine::isPlayingProperty, PlaybackEngine::modeProperty}, [this](auto) {
        if (!playback_) return;
        // Passes on real changes of the pair only. Two notifications that leave both values as
        // remembered, for example, cause no signals at all.
        if (playback_->isPlaying() == engineWasPlaying_ && playback_->mode() == engineMode_) return;
        engineWasPlaying_ = playback_->isPlaying();
        engineMode_ = playback_->mode();
        Q_EMIT playbackStateChanged();
        Q_EMIT stateChanged();
      });
}

void ProjectEditor::setPlaybackFailure(std::optional<std::string> text) {
  if (playbackFailure_ == text) return;
  playbackFailure_ = std::move(text);
  Q_EMIT playbackFailureChanged();
}

void ProjectEditor::setWaveform(WaveformState state) {
  if (waveform_ == state) return;
  waveform_ = std::move(state);
  Q_EMIT waveformChanged();
}

void ProjectEditor::setShowsExport(bool shows) {
  if (showsExport_ == shows) return;
  showsExport_ = shows;
  Q_EMIT showsExportChanged();
  Q_EMIT stateChanged();
}

void ProjectEditor::setShowsOpenPanel(bool shows) {
  if (showsOpenPanel_ == shows) return;
  showsOpenPanel_ = shows;
  Q_EMIT showsOpenPanelChanged();
  Q_EMIT stateChanged();
}

void ProjectEditor::setSourceIssue(std::optional<SourceIssue> issue) {
  if (sourceIssue_ == issue) return;
  sourceIssue_ = std::move(issue);
  Q_EMIT sourceIssueChanged();
}

void ProjectEditor::setSourceIssueDismissed(bool dismissed) {
  if (sourceIssueDismissed_ == dismissed) return;
  sourceIssueDismissed_ = dismissed;
  Q_EMIT sourceIssueDismissedChanged();
}

void ProjectEditor::setLocateProblem(std::optional<std::string> text) {
  if (locateProblem_ == text) return;
  locateProblem_ = std::move(text);
  Q_EMIT locateProblemChanged();
}

// ---- autosave ----

void ProjectEditor::watchProject() {
  // Switches off the former watch through its shared flag, so that a callback still held by the
  // tracking does nothing. afterProjectChange sets the next watch once the new project is in
  // place.
  if (watching_) *watching_ = false;
  auto alive = std::make_shared<bool>(true);
  watching_ = alive;
  QPointer<ProjectEditor> self(this);
  // Reading the project inside the first function is what registers the interest in it; the value
  // itself isn't needed.
  platform::withObservationTracking([this] { (void)session_->project(); },
                                    [self, alive] {
                                      if (*alive && self) self->projectDidChange();
                                    });
}

// Runs inside the change notification, before the new project is in place:
// counting and scheduling now means an edit followed by `close` in the same
// turn is still seen as unsaved.
void ProjectEditor::projectDidChange() {
  if (isClosed_) return;
  // Lets saveImpl find out whether an edit came while it was writing.
  ++changes_;
  setSaveState(SaveState::saving);
  scheduleSave(autosaveDelay_);
  QPointer<ProjectEditor> self(this);
  // Whatever needs the new project waits for a later turn of the main thread, as the session still
  // holds the old one here.
  postToMain([self] {
    if (self) self->afterProjectChange();
  });
}

void ProjectEditor::afterProjectChange() {
  if (isClosed_) return;
  watchProject();
  // Taken out even while the engine plays, when it isn't used, so that an old source time can't
  // move the playhead after a later edit. For example, with the playhead at 10 s, an edit that
  // removes 2 s before it leads to 8 s, the same sound on the new map.
  if (const auto source = std::exchange(playheadSource_, std::nullopt);
      source && !(playback_ && playback_->isPlaying())) {
    const double moved = clampedPlayhead(timeMap().editedTime(*source));
    // Going to source time and back can differ by rounding alone; such a difference must not cause
    // a seek.
    if (std::abs(moved - playhead_) > 1e-9) {
      setPlayhead(moved);
      movingPlayer_ = true;
      // The seek uses the playhead just set, so engine and playhead agree before the engine gets
      // the new plan below.
      if (playback_) playback_->seek(playhead_);
      movingPlayer_ = false;
    }
  }
  updateWordMarks();
  if (playback_) playback_->update(session_->plan(), session_->project().settings);
}

// Each call starts the wait again, so quick edits share one save: with a delay of 2 s, edits at 0
// s and 1 s are written at 3 s. A retry uses the same slot, and a newer edit replaces it.
void ProjectEditor::scheduleSave(std::chrono::milliseconds delay) {
  saveTask_.cancel();
  saveTask_ = waitThenSave(QPointer<ProjectEditor>(this), environment_.clock, delay);
}

// Static, with its own hold on the clock and a guarded pointer to the editor, because the wait can
// outlast the editor.
Task<void> ProjectEditor::waitThenSave(QPointer<ProjectEditor> self, std::shared_ptr<EditorClock> clock,
                                       std::chrono::milliseconds delay) {
  const auto token = co_await currentStopToken;
  co_await clock->sleep(delay);
  // Checked after the sleep, since the wait may have been cancelled or the editor destroyed in the
  // meantime. Past this point the stop token isn't looked at again, so a save that has begun is
  // carried through.
  if (token.stop_requested() || !self) co_return;
  co_await saveImpl(self);
}

Task<void> ProjectEditor::saveNow(QPointer<ProjectEditor> self) { co_await saveImpl(self); }

void ProjectEditor::startSave() {
  setSaveState(SaveState::saving);
  // Kept in the autosave's slot, so hasSaveTask and cancelSaveTask cover this save as well.
  saveTask_ = saveNow(QPointer<ProjectEditor>(this));
}

// A finished task stays in the slot and is still valid, so validity alone would report a save long
// after its end.
bool ProjectEditor::hasSaveTask() const { return saveTask_.isValid() && !saveTask_.isDone(); }

void ProjectEditor::cancelSaveTask() {
  saveTask_.cancel();
  saveTask_ = {};
}

Task<bool> ProjectEditor::save() { return saveImpl(QPointer<ProjectEditor>(this)); }

namespace {

// Writes a copy of the session's project; the write's error, if any.
Task<std::exception_ptr> writePackage(BeforeSave beforeWrite, std::shared_ptr<EditSession> session,
                                      std::filesystem::path package) {
  std::error_code error;
  // An existing folder is no error here; just a real failure fills the error code, and then
  // neither the hook nor the session is called.
  std::filesystem::create_directories(package.parent_path(), error);
  if (error)
    co_return std::make_exception_ptr(std::system_error(error, "Creating the project's folder failed"));
  std::exception_ptr failure;
  if (beforeWrite) {
    try {
      co_await beforeWrite();
    } catch (...) {
      // A hook that throws stops the save before the session is asked to write anything.
      failure = std::current_exception();
    }
    if (failure) co_return failure;
  }
  // Only the session's callback keeps the completion: should the session
  // drop it unanswered (the application ending first), this frame is ended
  // instead of waiting for ever on a completion it holds itself.
  Task<std::exception_ptr> written;
  {
    Completion<std::exception_ptr> done;
    written = done.task();
    try {
      session->save(package, [done](std::exception_ptr e) { done.finish(std::move(e)); });
    } catch (...) {
      // If save throws instead of taking the callback, the completion is answered here, so the
      // wait below still ends and the caller gets the error as a value.
      done.finish(std::current_exception());
    }
  }
  co_return co_await written;
}

}  // namespace

Task<bool> ProjectEditor::saveImpl(QPointer<ProjectEditor> self) {
  if (!self) co_return false;
  // Suppose the count is 5 here and an edit during the write makes it 6. The write succeeds and
  // returns true, but the state stays at saving, because the save scheduled by that edit has yet
  // to store it.
  const auto remembered = self->changes_;
  const auto error = co_await writePackage(self->beforeWrite_, self->session_, self->packageURL_);
  if (!error) {
    // The editor may have been destroyed during the write, so the pointer is tested again before
    // each use below.
    if (self && self->changes_ == remembered && self->saveState_ != SaveState::saved)
      self->setSaveState(SaveState::saved);
    co_return true;
  }
  // The short reason is logged as public, while the full text of the exception is marked private.
  editorLogger().error("Saving the project failed: {} ({})", platform::log::pub(errorReason(error)),
                      platform::log::priv(platform::exceptionText(error)));
  // A failed save repeats after the retry delay until one succeeds or the editor closes. A closed
  // editor schedules nothing more.
  if (self && !self->isClosed_) {
    self->setSaveState(SaveState::failed);
    self->scheduleSave(self->retryDelay_);
  }
  co_return false;
}

// Works from its own copies of the hook, the session and the path, so it can finish after the
// editor is gone. A failure is reported by the result alone: there is no retry.
Task<bool> ProjectEditor::finalSave(BeforeSave beforeWrite, std::shared_ptr<EditSession> session,
                                    std::filesystem::path package) {
  const auto error = co_await writePackage(std::move(beforeWrite), std::move(session), std::move(package));
  co_return !error;
}

// Returns a task just when something is left to write; its result tells whether the last save
// worked. A second call, or a call with everything saved, returns nothing.
std::optional<Task<bool>> ProjectEditor::close() {
  if (isClosed_) return std::nullopt;
  // A failed save counts as pending, and so does one still waiting out its delay, since the next
  // line cancels that wait.
  const bool pending = saveState_ != SaveState::saved;
  saveTask_.cancel();
  // Set before the engines and tasks are stopped, so that callbacks and resumed coroutines see a
  // closed editor and leave its state alone.
  isClosed_ = true;
  if (watching_) *watching_ = false;
  if (undoManager_)
    for (auto token : undoObservers_) undoManager_->removeObserver(token);
  undoObservers_.clear();
  stopMoment();
  if (playback_) playback_->close();
  waveformTask_.cancel();
  std::optional<Task<bool>> final;
  // Comes before the session is closed, because the save needs its project.
  if (pending) final = finalSave(beforeWrite_, session_, packageURL_);
  session_->close();
  return final;
}

// ---- sources ----

PlaybackEngine::Environment ProjectEditor::engineEnvironment() const {
  return PlaybackEngine::Environment{environment_.main, environment_.playbackClock};
}

// Ends a waveform that would otherwise show as building for ever: for the exits of openSourcesImpl
// that come before a build has started. A waveform that is ready, or has a task, is left as it is.
void ProjectEditor::waveformFallback() {
  if (playbackSetup_ && playbackSetup_->waveform && !waveformTask_.isValid() &&
      waveform_.kind == WaveformState::Kind::building)
    setWaveform(WaveformState::failed());
}

Task<void> ProjectEditor::openSources(std::filesystem::path models, PlaybackEngine::Output output,
                                      LevelMeasure measure, std::optional<WaveformCache> waveform) {
  std::error_code error;
  // The overload with an error code makes an unreadable folder count as a missing model instead of
  // throwing.
  noiseModelMissing_ = !std::filesystem::is_regular_file(RenderGraph::noiseModelLocation(models), error);
  // Kept so that reopenSources can repeat the opening with the same choices.
  playbackSetup_ = PlaybackSetup{std::move(models), std::move(output), std::move(measure), std::move(waveform)};
  return openSourcesImpl(QPointer<ProjectEditor>(this));
}

Task<void> ProjectEditor::openSourcesImpl(QPointer<ProjectEditor> self) {
  // An engine already in place also ends the call here, so reopenSourcesImpl has to remove it
  // first.
  if (self->playback_ || self->isClosed_ || !self->session_->project().analysis) {
    self->waveformFallback();
    co_return;
  }
  // Copies, because the coroutine is suspended several times and the stored setup may be replaced
  // meanwhile.
  const auto setup = *self->playbackSetup_;
  const auto analysis = self->session_->project().analysis.shared();

  Completion<std::vector<EditSession::OpenedSource>> openedSources;
  self->session_->openSources([openedSources](std::vector<EditSession::OpenedSource> list) {
    openedSources.finish(std::move(list));
  });
  const auto opened = co_await openedSources.task();
  // Each wait in this function is followed by this test, as the editor can be closed or destroyed
  // during it.
  if (!self || self->isClosed_) co_return;

  self->sourceURLs_.clear();
  // Keeps an empty entry for a recording that wasn't found, so that positions still match the
  // project's sources.
  for (const auto& source : opened) self->sourceURLs_.push_back(source.url);
  const auto& stored = self->session_->project().sources;
  const auto storedName = [&](std::size_t i) { return i < stored.size() ? stored[i].name : std::string(); };

  // Missing recordings are looked for in the whole list before changed ones: if the first has
  // changed and the second is missing, the second is reported. One issue is shown at a time.
  for (std::size_t i = 0; i < opened.size(); ++i) {
    if (opened[i].url) continue;
    const auto name = storedName(i);
    self->setSourceIssue(SourceIssue::missing(std::int64_t(i), name));
    self->setPlaybackFailure(PlaybackEngine::stoppedText(std::make_exception_ptr(AudioError::missing(name))));
    self->waveformFallback();
    co_return;
  }
  for (std::size_t i = 0; i < opened.size(); ++i) {
    // Errors of other kinds pass through here; if the file can't be opened as audio, that shows
    // further down.
    if (!opened[i].error || opened[i].error->kind() != ProjectError::Kind::sourceChanged) continue;
    const auto name = storedName(i);
    self->setSourceIssue(SourceIssue::changed(name));
    self->setPlaybackFailure(fill("\u201c%1\u201d has changed since this project was prepared.",
                                  "The status line when a recording is no longer the one the project was prepared "
                                  "from. The part is the recording's file name.",
                                  name));
    self->waveformFallback();
    co_return;
  }

  self->setSourceIssue(std::nullopt);
  self->setLocateProblem(std::nullopt);
  std::vector<std::filesystem::path> urls;
  for (const auto& source : opened)
    if (source.url) urls.push_back(*source.url);
  if (urls.empty()) {
    self->waveformFallback();
    co_return;
  }

  // Runs beside the opening of the audio, so a playback failure below doesn't stop the waveform.
  if (setup.waveform) self->waveformTask_ = buildWaveform(self, *setup.waveform, urls);

  PlaybackGraphs::Tracks tracks;
  std::exception_ptr failure;
  // Runs in the background and so captures its own list of paths instead of reaching into the
  // editor.
  auto openAll = [urls] {
    PlaybackGraphs::Tracks list;
    for (const auto& url : urls) list.push_back(AudioSource::open(url));
    return list;
  };
  try {
    tracks = co_await onBackground(std::move(openAll));
  } catch (...) {
    // Kept until the editor has been tested below, since there may no longer be one to show the
    // failure.
    failure = std::current_exception();
  }
  if (!self || self->isClosed_) co_return;
  if (failure) {
    self->setPlaybackFailure(PlaybackEngine::stoppedText(failure));
    co_return;
  }
  try {
    self->graphs_ = std::make_shared<PlaybackGraphs>(tracks, *analysis, setup.models,
                                                     setup.measure ? setup.measure : PlaybackGraphs::chainLevels(),
                                                     PlaybackGraphs::chainRoomTone(*analysis));
  } catch (...) {
    self->setPlaybackFailure(PlaybackEngine::stoppedText(std::current_exception()));
    co_return;
  }
  // The list was found not to be empty above, so front() is valid.
  self->sourceFolder_ = urls.front().parent_path();
  // Plan, settings and playhead are read now and not before the waits, so edits made while the
  // files were opening are included.
  auto engine = PlaybackEngine::make(self->graphs_, self->session_->plan(), self->session_->project().settings,
                                     setup.output, std::max(0.0, self->playhead_), self->engineEnvironment());
  self->installPlayback(std::move(engine));
}

// Puts an engine in place of the current one. The old engine loses its callback before it closes,
// and the new one has its callback before setPlayback announces it.
void ProjectEditor::installPlayback(std::shared_ptr<PlaybackEngine> engine) {
  if (playback_) {
    playback_->onPosition = nullptr;
    playback_->close();
  }
  QPointer<ProjectEditor> self(this);
  engine->onPosition = [self](double seconds) {
    if (self) self->followPlayer(seconds);
  };
  setPlayback(std::move(engine));
}

Task<void> ProjectEditor::buildWaveform(QPointer<ProjectEditor> self, WaveformCache cache,
                                        std::vector<std::filesystem::path> urls) {
  if (!self || self->isClosed_) co_return;
  self->setWaveform(WaveformState::building());
  const auto token = co_await currentStopToken;
  std::vector<WaveformPeaks> peaks;
  std::exception_ptr failure;
  try {
    peaks = co_await cache.peaks(std::move(urls), token);
  } catch (...) {
    failure = std::current_exception();
  }
  // A cancelled build must not write its result: reopenSourcesImpl may already have started
  // another, whose state this would overwrite.
  if (!self || self->isClosed_ || token.stop_requested()) co_return;
  if (failure) {
    editorLogger().error("The waveform could not be made: {} ({})", platform::log::pub(errorReason(failure)),
                        platform::log::priv(platform::exceptionText(failure)));
    self->setWaveform(WaveformState::failed());
    co_return;
  }
  self->setWaveform(WaveformState::ready(std::move(peaks)));
}

Task<void> ProjectEditor::reopenSources() { return reopenSourcesImpl(QPointer<ProjectEditor>(this)); }

Task<void> ProjectEditor::reopenSourcesImpl(QPointer<ProjectEditor> self) {
  // Does nothing until openSources has been called once, as there is no setup to repeat.
  if (self->isClosed_ || !self->playbackSetup_) co_return;
  self->stopMoment();
  if (self->playback_) {
    self->playback_->onPosition = nullptr;
    self->playback_->close();
    // Leaves playback_ empty; otherwise openSourcesImpl would take the sources as open and return
    // at once.
    self->setPlayback(nullptr);
  }
  self->graphs_.reset();
  self->setPlaybackFailure(std::nullopt);
  self->setSourceIssue(std::nullopt);
  self->setSourceIssueDismissed(false);
  self->waveformTask_.cancel();
  // Emptied as well as cancelled, because waveformFallback takes a valid task as a sign that a
  // build is under way.
  self->waveformTask_ = {};
  self->setWaveform(WaveformState::building());
  const auto setup = *self->playbackSetup_;
  co_await self->openSources(setup.models, setup.output, setup.measure, setup.waveform);
}

Task<bool> ProjectEditor::locateSource(std::int64_t index, std::filesystem::path url) {
  return locateSourceImpl(QPointer<ProjectEditor>(this), index, std::move(url));
}

Task<bool> ProjectEditor::locateSourceImpl(QPointer<ProjectEditor> self, std::int64_t index,
                                           std::filesystem::path url) {
  const auto& sources = self->session_->project().sources;
  // An index outside the list is refused without a message.
  if (self->isClosed_ || index < 0 || index >= std::int64_t(sources.size())) co_return false;
  // A copy, as the session's list may change while the chosen file is checked in the background.
  const SourceRef missing = sources[std::size_t(index)];
  std::optional<SourceRef> accepted;
  std::exception_ptr refusal;
  auto check = [missing, url] { return missing.relocated(url); };
  try {
    accepted = co_await onBackground(std::move(check));
  } catch (...) {
    refusal = std::current_exception();
  }
  if (!self || self->isClosed_) co_return false;
  const auto chosen = url.filename().string();
  if (accepted) {
    self->session_->replaceSource(index, std::move(*accepted));
    self->setLocateProblem(std::nullopt);
    // Everything is opened again, since graphs, waveform and engine were built from the former
    // files. The result stays true even if playback then fails, which is shown by its own message.
    co_await self->reopenSources();
    co_return true;
  }
  bool changed = false;
  try {
    // Thrown again just to learn its type: sourceChanged means a different recording, and anything
    // else is told as a file that can't be read.
    std::rethrow_exception(refusal);
  } catch (const ProjectError& error) {
    changed = error.kind() == ProjectError::Kind::sourceChanged;
  } catch (...) {
  }
  // Both names go in through one call of arg, so a chosen file called "%2.wav" isn't taken for the
  // second placeholder.
  if (changed)
    self->setLocateProblem(QCoreApplication::translate("ProjectEditor",
                                                       "\u201c%1\u201d isn\u2019t the recording of this project. "
                                                       "Choose \u201c%2\u201d.",
                                                       "Why a chosen file was refused for a missing recording. The "
                                                       "parts are the chosen file's name and the missing one's.")
                               .arg(QString::fromStdString(chosen), QString::fromStdString(missing.name))
                               .toStdString());
  else
    self->setLocateProblem(fill("\u201c%1\u201d can\u2019t be read.",
                                "Why a chosen file was refused for a missing recording: it can't be read. The part "
                                "is the chosen file's name.",
                                chosen));
  co_return false;
}

void ProjectEditor::dismissSourceIssue() {
  // A missing recording can't be dismissed; its issue stays until the sources are opened again.
  if (sourceIssue_ && sourceIssue_->kind == SourceIssue::Kind::changed) setSourceIssueDismissed(true);
}

// ---- playback ----

void ProjectEditor::togglePlayback() {
  // A playing moment takes the command for itself: it stops, and the main engine stays paused
  // until the next call.
  if (moment_) {
    stopMoment();
    return;
  }
  if (!playback_) return;
  if (playback_->isPlaying())
    playback_->pause();
  else
    playback_->play();
}

void ProjectEditor::backFiveSeconds() {
  stopMoment();
  // From 12 s this goes to 7 s, and from 3 s to the start.
  if (playback_) playback_->seek(std::max(0.0, playback_->position() - 5));
}

void ProjectEditor::toggleListening() {
  if (!playback_) return;
  playback_->setMode(playback_->mode() == RenderMode::cleaned ? RenderMode::original : RenderMode::cleaned);
}

void ProjectEditor::playMoment() {
  if (isClosed_ || !playback_) return;
  const auto& current = session_->currentID();
  if (!current) return;
  auto plan = session_->momentPlan(*current, kMomentContext);
  // Tested before anything is stopped, so a request with nothing to play leaves the current
  // playback running.
  if (!plan || plan->kept.empty()) return;
  stopMoment();
  playback_->pause();
  auto engine = playback_->momentEngine(std::move(*plan));
  QPointer<ProjectEditor> self(this);
  // The engine holds the callback, so a strong pointer in it would keep the engine alive through
  // itself.
  std::weak_ptr<PlaybackEngine> weak = engine;
  // Ends the moment once it stops playing or fails. Never from inside the
  // engine's own callback, which stopping clears.
  const auto check = [self, weak] {
    auto engine = weak.lock();
    // A late report from an earlier moment is ignored, so it can't end the one that replaced it.
    if (!self || !engine || self->moment_ != engine) return;
    if (engine->isPlaying() && !engine->error()) return;
    postToMain([self, weak] {
      // Tested once more, because another moment may have begun before the posted call runs.
      if (self && self->moment_ && self->moment_ == weak.lock()) self->stopMoment();
    });
  };
  engine->onPosition = [check](double) { check(); };
  // The engine may tell its last position while still playing and then stop
  // without another report: its playing state is watched as well.
  momentSubscription_ = engine->observation().observe(
      {PlaybackEngine::isPlayingProperty, PlaybackEngine::errorProperty}, [check](auto) { check(); });
  // Has to come before play(): check ignores an engine that isn't yet the current moment, and
  // would miss one that fails at once.
  setMoment(engine);
  engine->play();
}

void ProjectEditor::stopMoment() {
  if (!moment_) return;
  // Moved out first, so a nested call from a listener finds no moment and returns, while the local
  // pointer keeps the engine alive until it is closed.
  auto engine = std::move(moment_);
  setMoment(nullptr);
  momentSubscription_ = {};
  engine->onPosition = nullptr;
  engine->close();
}

// Ties a view's callback to the one signal for that change. Qt drops the connection when the
// context object is destroyed, so the callback may use the context without unsubscribing.
void ProjectEditor::watch(TranscriptEditing::Change change, QObject* context, std::function<void()> told) {
  using C = TranscriptEditing::Change;
  switch (change) {
    case C::selection: connect(this, &ProjectEditor::selectionChanged, context, std::move(told)); break;
    case C::transcriptFontSize:
      connect(this, &ProjectEditor::transcriptFontSizeChanged, context, std::move(told));
      break;
    case C::renamingBlock: connect(this, &ProjectEditor::renamingBlockChanged, context, std::move(told)); break;
    case C::reveal: connect(this, &ProjectEditor::revealChanged, context, std::move(told)); break;
    case C::moment: connect(this, &ProjectEditor::momentChanged, context, std::move(told)); break;
    case C::playback: connect(this, &ProjectEditor::playbackChanged, context, std::move(told)); break;
  }
}

void ProjectEditor::watchWordMarks(QObject* context, std::function<void(qint64 block)> told) {
  // The signal's block number is passed on, so a listener can refresh that block alone.
  connect(this, &ProjectEditor::wordMarkChanged, context, std::move(told));
}

void ProjectEditor::watch(WaveformEditing::Change change, QObject* context, std::function<void()> told) {
  using C = WaveformEditing::Change;
  switch (change) {
    case C::playhead: connect(this, &ProjectEditor::playheadChanged, context, std::move(told)); break;
    case C::waveform: connect(this, &ProjectEditor::waveformChanged, context, std::move(told)); break;
  }
}

}  // namespace tirlow

#include "moc_ProjectEditor.cpp"
