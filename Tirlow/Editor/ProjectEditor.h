// The controller of one open project window. It saves the project by itself
// (a short while after the last change, again after a failure, once more when
// the window closes), opens and checks the source recordings, builds the
// waveform and the playback engines from them, and carries the window's
// editing state: playhead, word selection, review moves, panels, text size,
// scroll requests and the menu commands.
//
// A QObject on the GUI thread. Every observed property has a signal that
// fires only when the value really changes (`moment` and `playback` on every
// set). The word under the playhead has a channel of its own,
// `wordMarkChanged(block)`, told only for the paragraph that loses the mark
// and the one that gains it (-1 for no paragraph), so a playhead move
// repaints two paragraphs, not the transcript.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>

#include "Tirlow/AppServices/EditorCommand.h"
#include "Tirlow/Editor/EditorClock.h"
#include "Tirlow/Playback/PlaybackEngine.h"
#include "Tirlow/Playback/PlaybackGraphs.h"
#include "Tirlow/Shared/Task.h"
#include "Tirlow/Transcript/ReviewCardModel.h"
#include "Tirlow/Transcript/TranscriptEditing.h"
#include "Tirlow/Transcript/TranscriptLayout.h"
#include "Tirlow/Waveform/WaveformCache.h"
#include "Tirlow/Waveform/WaveformEditing.h"
#include "TirlowCore/Session/EditSession.h"
#include "TirlowEngine/Audio/AudioSource.h"
#include "TirlowEngine/Model/TimeMap.h"
#include "TirlowEngine/SoundChain/LevelPlan.h"
#include "platform/foundation/Observation/ObservationRegistrar.h"

namespace tirlow {

// The first problem found with the sources: one cannot be found (`index` is
// its place in the project's source list), or one is no longer the recording
// the project was prepared from.
struct SourceIssue {
  enum class Kind { missing, changed };
  Kind kind = Kind::missing;
  std::int64_t index = 0;  // with missing
  std::string name;        // the source's stored name

  static SourceIssue missing(std::int64_t index, std::string name) { return {Kind::missing, index, std::move(name)}; }
  static SourceIssue changed(std::string name) { return {Kind::changed, 0, std::move(name)}; }
  bool operator==(const SourceIssue&) const = default;
};

enum class PanelTab { cleanUp, sound };

// Measures the speakers' levels of the opened tracks for an analysis.
using LevelMeasure = PlaybackGraphs::MeasureLevels;
using BeforeSave = std::function<Task<void>()>;

// What the export sheet starts from.
struct ExportRequest {
  std::shared_ptr<PlaybackGraphs> graphs;  // none until the sources are open
  EditPlan plan;
  RenderSettings settings;
  std::vector<std::string> speakerNames;
  std::optional<std::string> unavailableReason;
};

// What the app model hands to `openSources`, kept to open them again.
struct PlaybackSetup {
  std::filesystem::path models;
  PlaybackEngine::Output output;
  LevelMeasure measure;  // empty: the sound chain's levelling
  std::optional<WaveformCache> waveform;
};

// Where the editor's waits and its engines run. Defaults (empty): the system
// clocks and the GUI thread's executor.
struct EditorEnvironment {
  std::shared_ptr<EditorClock> clock;
  std::shared_ptr<PlaybackClock> playbackClock;
  platform::Executor* main = nullptr;
};

class ProjectEditor : public QObject, public TranscriptEditing, public WaveformEditing {
  Q_OBJECT
 public:
  enum class SaveState { saved, saving, failed };

  using Environment = EditorEnvironment;

  static constexpr double kSmallestFontSize = 11;
  static constexpr double kLargestFontSize = 31;
  static constexpr double kMomentContext = 2.0;

  ProjectEditor(std::shared_ptr<EditSession> session, std::filesystem::path packageURL,
                std::shared_ptr<platform::UndoManager> undoManager, std::chrono::milliseconds autosaveDelay,
                std::chrono::milliseconds retryDelay, BeforeSave beforeWrite, QObject* parent = nullptr,
                Environment environment = {});
  ~ProjectEditor() override;

  // ---- plain state ----
  const std::shared_ptr<EditSession>& session() const override { return session_; }
  const std::filesystem::path& packageURL() const { return packageURL_; }
  const std::vector<std::optional<std::filesystem::path>>& sourceURLs() const { return sourceURLs_; }
  const std::shared_ptr<PlaybackGraphs>& graphs() const { return graphs_; }
  const std::optional<std::filesystem::path>& sourceFolder() const { return sourceFolder_; }
  const std::optional<PlaybackSetup>& playbackSetup() const { return playbackSetup_; }
  bool isClosed() const { return isClosed_; }
  std::int64_t changes() const { return changes_; }
  std::optional<std::int64_t> anchor() const { return anchor_; }
  // The word under the playhead; read per paragraph through paragraphInput.
  std::optional<std::int64_t> markedWord() const override { return markedWord_; }
  bool draggingSensitivity() const { return draggingSensitivity_; }
  void setDraggingSensitivity(bool on) { draggingSensitivity_ = on; }
  bool draggingNoiseStrength() const { return draggingNoiseStrength_; }
  void setDraggingNoiseStrength(bool on) { draggingNoiseStrength_ = on; }

  // ---- observed state ----
  // The app model's view of saving and sources; virtual so its tests can
  // stand in for an editor whose saves answer as they say.
  virtual SaveState saveState() const { return saveState_; }
  double playhead() const override { return playhead_; }
  const std::optional<WordRange>& selection() const override { return selection_; }
  std::optional<std::int64_t> renamingBlock() const override { return renamingBlock_; }
  void setRenamingBlock(std::optional<std::int64_t> block) override;
  void setRenameDraft(std::int64_t speaker, std::string name) override;
  // Confirms the open rename field's typed name, as Return does; false when
  // nothing was typed there.
  bool confirmRename();
  bool showsPanel() const { return showsPanel_; }
  void setShowsPanel(bool shows);
  PanelTab panelTab() const { return panelTab_; }
  std::optional<KeyFocus> keyFocus() const override { return keyFocus_; }
  void setKeyFocus(std::optional<KeyFocus> focus) override;
  double transcriptFontSize() const override { return transcriptFontSize_; }
  const std::shared_ptr<PlaybackEngine>& moment() const override { return moment_; }
  const std::optional<Reveal>& reveal() const override { return reveal_; }
  const std::shared_ptr<PlaybackEngine>& playback() const override { return playback_; }
  const std::optional<std::string>& playbackFailure() const { return playbackFailure_; }
  // No noise model archive lies where the sources were opened to find one.
  bool noiseModelMissing() const { return noiseModelMissing_; }
  const WaveformState& waveform() const override { return waveform_; }
  bool showsExport() const { return showsExport_; }
  void setShowsExport(bool shows);
  virtual bool showsOpenPanel() const { return showsOpenPanel_; }
  virtual void setShowsOpenPanel(bool shows);
  virtual std::optional<SourceIssue> sourceIssue() const { return sourceIssue_; }
  bool sourceIssueDismissed() const { return sourceIssueDismissed_; }
  const std::optional<std::string>& locateProblem() const { return locateProblem_; }

  // ---- saving and closing ----
  // Marks the project as being saved and starts a save at once.
  virtual void startSave();
  // True when the package was written.
  virtual Task<bool> save();
  // The final save when changes were unsaved; none when nothing was left to
  // save or the editor was already closed.
  virtual std::optional<Task<bool>> close();
  // A save is waiting or running (the app model cancels it before its own).
  virtual bool hasSaveTask() const;
  virtual void cancelSaveTask();

  // ---- sources, waveform and playback ----
  virtual Task<void> openSources(std::filesystem::path models, PlaybackEngine::Output output, LevelMeasure measure,
                                 std::optional<WaveformCache> waveform);
  virtual Task<void> reopenSources();
  // True when the file was accepted, the source replaced and the sources opened again.
  virtual Task<bool> locateSource(std::int64_t index, std::filesystem::path url);
  void dismissSourceIssue();
  void togglePlayback() override;
  void backFiveSeconds() override;
  void toggleListening() override;
  void playMoment() override;
  void stopMoment() override;

  // ---- playhead and selection ----
  void seek(double seconds) override;
  // The main engine's position report.
  void followPlayer(double seconds);
  void updateWordMarks();
  void selectWord(std::int64_t index, bool extend) override;
  void selectWords(std::int64_t first, std::int64_t last) override;
  // The selected words' text, one space between words; empty without a selection.
  std::string selectedText() const;
  // Start of the first and end of the last selected word, source seconds.
  std::optional<TimeRange> selectionTimes() const override;
  // A click on a transcript token.
  void activate(const TranscriptToken& token, bool extend) override;

  // ---- review ----
  void apply(TokenAction action, const std::string& id) override;
  void decideCurrent(Decision decision);
  void keepCurrent() override { decideCurrent(Decision::keep); }
  void removeCurrent() override { decideCurrent(Decision::remove); }
  void reviewFirstUndecided();
  void removeAll();
  void revealCurrent();
  // After an undo or redo: the paragraph the step changed, else the
  // suggestion under review.
  void revealUndoneChange();
  // The Edit menu's name of an undo step of each kind.
  static QString stepName(EditSession::Edit edit);
  // Commits an open slider drag at its current value (its undo step).
  void endDrags();
  // The card of the suggestion under review; none without one.
  std::optional<ReviewCardModel> reviewCard() const;

  // ---- sound settings, panels, text ----
  void setPauseLimit(double seconds);
  void setNoiseReduction(bool on);
  void setEvenVoices(bool on);
  void setRoomTone(bool on);
  void showPanelTab(PanelTab tab);
  void changeTextSize(double step);

  // ---- speakers ----
  std::string speakerName(std::int64_t index) const override;
  const std::vector<std::int64_t>& listedSpeakers() override;
  std::optional<std::int64_t> turnSpeaker(std::optional<std::int64_t> turn) const;
  // Gives the whole turn (every paragraph of it) to `speaker`.
  void assignSpeaker(std::optional<std::int64_t> turn, std::int64_t speaker) override;

  // ---- derived values (cached; cheap while their inputs stay) ----
  const TimeMap& timeMap() override;
  const TranscriptLayout& layout() override;
  // The input of one paragraph view: its tokens, selection and playhead word.
  ParagraphInput paragraphInput(const TranscriptBlock& block, double fontSize) override;
  double wordEditedTime(std::int64_t index);
  // The words of the analysis transcript (empty without one).
  const std::vector<Word>& words() const override;

  ExportRequest exportRequest();
  virtual CommandState commandState() const;
  virtual void perform(EditorCommand command);

  // The per-paragraph channel of the word under the playhead as an
  // observation registrar: property block + 1 (0 for no block).
  platform::ObservationRegistrar& wordMarks() { return wordMarks_; }

  // ---- the views' watching (the signals below) ----
  void watch(TranscriptEditing::Change change, QObject* context, std::function<void()> told) override;
  void watchWordMarks(QObject* context, std::function<void(qint64 block)> told) override;
  void watch(WaveformEditing::Change change, QObject* context, std::function<void()> told) override;

 Q_SIGNALS:
  void saveStateChanged();
  void playheadChanged();
  void selectionChanged();
  void renamingBlockChanged();
  void showsPanelChanged();
  void panelTabChanged();
  void keyFocusChanged();
  void transcriptFontSizeChanged();
  void momentChanged();
  void revealChanged();
  void playbackChanged();
  void playbackFailureChanged();
  void waveformChanged();
  void showsExportChanged();
  void showsOpenPanelChanged();
  void sourceIssueChanged();
  void sourceIssueDismissedChanged();
  void locateProblemChanged();
  // The word under the playhead left or joined this block (-1: none).
  void wordMarkChanged(qint64 block);
  // The main engine's playing state or mode changed.
  void playbackStateChanged();
  // Anything the command state reads changed (for the menus).
  void stateChanged();
  // The session's project, suggestions, review cursor, plan or turns changed:
  // paragraph inputs and the review card may differ. One edit may tell
  // several times: views gather them into one update.
  void documentChanged();

 private:
  struct TimeMapCache {
    EditPlan plan;
    TimeMap map;
  };
  struct LayoutCache {
    std::shared_ptr<const Analysis> analysis;  // identity first, then its transcript
    TranscriptLayout layout;
  };
  struct SpeakersCache {
    std::shared_ptr<const Analysis> analysis;  // none without an analysis
    std::int64_t listed = 0;
    std::vector<std::int64_t> indices;
  };

  // Autosave.
  void watchProject();
  void projectDidChange();
  void afterProjectChange();
  void scheduleSave(std::chrono::milliseconds delay);
  static Task<void> waitThenSave(QPointer<ProjectEditor> self, std::shared_ptr<EditorClock> clock,
                                 std::chrono::milliseconds delay);
  static Task<void> saveNow(QPointer<ProjectEditor> self);
  static Task<bool> saveImpl(QPointer<ProjectEditor> self);
  static Task<void> openSourcesImpl(QPointer<ProjectEditor> self);
  static Task<void> reopenSourcesImpl(QPointer<ProjectEditor> self);
  static Task<bool> locateSourceImpl(QPointer<ProjectEditor> self, std::int64_t index, std::filesystem::path url);
  static Task<bool> finalSave(BeforeSave beforeWrite, std::shared_ptr<EditSession> session,
                              std::filesystem::path package);
  void setSaveState(SaveState state);

  // Sources.
  static Task<void> buildWaveform(QPointer<ProjectEditor> self, WaveformCache cache,
                                  std::vector<std::filesystem::path> urls);
  void installPlayback(std::shared_ptr<PlaybackEngine> engine);
  void waveformFallback();
  PlaybackEngine::Environment engineEnvironment() const;

  // Setters of the observed state.
  void setPlayhead(double seconds);
  void setSelection(std::optional<WordRange> selection);
  void setPanelTab(PanelTab tab);
  void setTranscriptFontSize(double size);
  void setMoment(std::shared_ptr<PlaybackEngine> engine);
  void setReveal(std::optional<Reveal> reveal);
  void setPlayback(std::shared_ptr<PlaybackEngine> engine);
  void setPlaybackFailure(std::optional<std::string> text);
  void setWaveform(WaveformState state);
  void setSourceIssue(std::optional<SourceIssue> issue);
  void setSourceIssueDismissed(bool dismissed);
  void setLocateProblem(std::optional<std::string> text);

  double editedLength() const;
  double clampedPlayhead(double seconds) const;
  std::optional<std::int64_t> blockOf(std::optional<std::int64_t> word);
  void selectNeighbourWord(std::int64_t step);
  void undoOrRedo(bool undo);
  std::optional<std::int64_t> blockAtSourceTime(double seconds);
  void observeEngine();

  std::shared_ptr<EditSession> session_;
  std::filesystem::path packageURL_;
  SaveState saveState_ = SaveState::saved;
  double playhead_ = 0;
  std::optional<WordRange> selection_;
  std::optional<std::int64_t> renamingBlock_;
  std::optional<std::pair<std::int64_t, std::string>> renameDraft_;
  bool showsPanel_ = true;
  PanelTab panelTab_ = PanelTab::cleanUp;
  std::optional<KeyFocus> keyFocus_;
  double transcriptFontSize_ = 17;
  std::shared_ptr<PlaybackEngine> moment_;
  std::optional<Reveal> reveal_;
  std::shared_ptr<PlaybackEngine> playback_;
  std::optional<std::string> playbackFailure_;
  bool noiseModelMissing_ = false;
  WaveformState waveform_ = WaveformState::building();
  bool showsExport_ = false;
  bool showsOpenPanel_ = false;
  std::optional<SourceIssue> sourceIssue_;
  bool sourceIssueDismissed_ = false;
  std::optional<std::string> locateProblem_;
  std::vector<std::optional<std::filesystem::path>> sourceURLs_;
  std::shared_ptr<PlaybackGraphs> graphs_;
  std::optional<std::filesystem::path> sourceFolder_;
  std::shared_ptr<platform::UndoManager> undoManager_;
  std::vector<platform::UndoManager::ObserverToken> undoObservers_;
  std::optional<ProjectFile> beforeUndo_;  // the project an undo or redo of the menus starts from
  std::chrono::milliseconds autosaveDelay_;
  BeforeSave beforeWrite_;
  std::chrono::milliseconds retryDelay_;
  std::optional<std::int64_t> anchor_;
  std::optional<LayoutCache> cachedLayout_;
  std::optional<TimeMapCache> cachedTimeMap_;
  std::optional<SpeakersCache> cachedSpeakers_;
  Task<void> saveTask_;
  Task<void> waveformTask_;
  std::int64_t changes_ = 0;
  bool isClosed_ = false;
  std::optional<std::int64_t> markedWord_;
  platform::ObservationRegistrar wordMarks_;
  bool movingPlayer_ = false;
  std::int64_t revealCount_ = 0;
  bool draggingSensitivity_ = false;
  bool draggingNoiseStrength_ = false;
  std::optional<PlaybackSetup> playbackSetup_;

  Environment environment_;
  std::shared_ptr<bool> watching_;  // the one-shot project observation in flight
  std::optional<double> playheadSource_;  // the playhead in source time while a plan change is pending
  bool planFresh_ = false;          // no plan change since cachedTimeMap_ was checked
  platform::ObservationRegistrar::Subscription planSubscription_;
  platform::ObservationRegistrar::Subscription engineSubscription_;
  platform::ObservationRegistrar::Subscription sessionSubscription_;
  platform::ObservationRegistrar::Subscription momentSubscription_;
  TranscriptLayout emptyLayout_;
  bool engineWasPlaying_ = false;
  RenderMode engineMode_ = RenderMode::cleaned;
  static const std::vector<Word> noWords_;
};

}  // namespace tirlow
