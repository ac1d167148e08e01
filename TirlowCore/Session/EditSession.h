// The document model of one open project: the current ProjectFile, the
// values the editor derives from it (suggestions, the review cursor, the
// edit plan, seconds saved, review counts, speaker turns), every edit with
// undo, slider drags, saving, source access and adopting a new analysis.
//
// A session lives on the main thread: every operation and every property is
// for that thread only. Its observable properties notify through
// `registrar()` and only on real changes. Work that leaves the main thread
// (saving, opening sources) comes back through the main executor given at
// creation.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "TirlowCore/Project/ProjectError.h"
#include "TirlowCore/Project/ProjectFile.h"
#include "TirlowCore/Project/ProjectSaver.h"
#include "TirlowCore/Project/SourceRef.h"
#include "TirlowCore/Session/Spans.h"
#include "TirlowEngine/Model/Analysis.h"
#include "TirlowEngine/Model/EditPlan.h"
#include "TirlowEngine/Model/SpeakerTurn.h"
#include "TirlowEngine/Model/Suggestion.h"
#include "platform/foundation/Concurrency/Executor.h"
#include "platform/foundation/Observation/ObservationRegistrar.h"
#include "platform/foundation/Undo/UndoManager.h"

namespace tirlow {

class EditSession final : public std::enable_shared_from_this<EditSession> {
 public:
  // The state one undo step returns to.
  struct Snapshot {
    ProjectFile project;
    std::optional<std::string> currentID;
    bool operator==(const Snapshot&) const = default;
  };

  enum class Slider { sensitivity, noiseStrength };

  // What an undo step did, for the name the Edit menu gives it.
  enum class Edit {
    crossOut, restore, rename, assignTurn, mergeSpeakers, keep, remove, removeAll, sensitivity, noiseStrength,
    pauseLimit, noiseReduction, evenVoices, roomTone, newAnalysis
  };
  // The text a step of each kind is named with; without one steps are unnamed.
  using StepNaming = std::function<std::string(Edit)>;

  struct Drag {
    Slider slider;
    Snapshot start;  // the state from before the drag began
  };

  // The outcome of opening one source: a location and no error, a location
  // and sourceChanged (a file is there but not this recording), or no
  // location and the error.
  struct OpenedSource {
    std::optional<std::filesystem::path> url;
    std::optional<ProjectError> error;
    bool operator==(const OpenedSource&) const = default;
  };

  struct OpenAnswer {
    OpenedSource source;
    std::optional<SourceRef> refreshed;  // a corrected reference to store
  };

  // How the session reaches files. `open` may run anywhere and answers from
  // any thread, one answer per reference in order; `stop` releases the
  // access `open` started for one location and is called on the main thread.
  struct SourceAccess {
    std::function<void(std::vector<SourceRef>, std::function<void(std::vector<OpenAnswer>)>)> open;
    std::function<void(const std::filesystem::path&)> stop;

    // Verifies each source on a thread of its own.
    static SourceAccess standard();
  };

  // The observable properties.
  enum class Property : platform::ObservationRegistrar::Property {
    project,
    suggestions,
    currentID,
    plan,
    timeSaved,
    unreviewedCount,
    removedCount,
    turns,
  };

  // Speaker indices above this are unknown, so that a damaged file cannot
  // make renaming allocate without bound.
  static constexpr std::int64_t kLargestSpeakerIndex = 10'000;
  static constexpr double kMinimumPause = 0.12;

  static std::shared_ptr<EditSession> make(ProjectFile project, std::shared_ptr<platform::UndoManager> undoManager,
                                           platform::Executor& mainExecutor,
                                           SourceAccess sourceAccess = SourceAccess::standard());

  EditSession(const EditSession&) = delete;
  EditSession& operator=(const EditSession&) = delete;

  // ---- observable state ----
  // Reading one registers the reader with the registrar for that property.
  const ProjectFile& project() const;
  const std::vector<Suggestion>& suggestions() const;
  const std::optional<std::string>& currentID() const;
  const EditPlan& plan() const;
  double timeSaved() const;
  std::int64_t unreviewedCount() const;
  std::int64_t removedCount() const;
  const std::vector<SpeakerTurn>& turns() const;
  platform::ObservationRegistrar& registrar() const { return registrar_; }
  // `onChange` after every real change of one of `properties`.
  [[nodiscard]] platform::ObservationRegistrar::Subscription observe(std::vector<Property> properties,
                                                                     std::function<void(Property)> onChange) const;

  // ---- plain state ----
  const std::shared_ptr<platform::UndoManager>& undoManager() const { return undoManager_; }
  void setStepNaming(StepNaming naming) { stepNaming_ = std::move(naming); }
  const std::unordered_map<std::string, std::int64_t>& index() const { return index_; }
  const std::optional<Drag>& drag() const { return drag_; }
  std::uint64_t saveGeneration() const { return saveGeneration_; }
  const std::vector<std::filesystem::path>& accessed() const { return accessed_; }
  std::int64_t openGeneration() const { return openGeneration_; }
  bool isClosed() const { return isClosed_; }
  const std::map<std::int64_t, std::vector<TimeRange>>& turnsBySpeaker() const { return turnsBySpeaker_; }

  // ---- derived values ----
  void rebuild(bool rebuildSuggestions, std::optional<std::vector<Suggestion>> list = std::nullopt);
  // The first suggestion without a decision after `position`, wrapping.
  std::optional<std::string> nextUnreviewed(std::int64_t position) const;
  EditPlan makePlan(const std::vector<TimeRange>& deleted) const;

  // ---- saving and closing ----
  // Writes a copy of the project as it is now; `done` runs on the main
  // executor with the write's error, if any.
  void save(const std::filesystem::path& package, std::function<void(std::exception_ptr)> done = {});
  // Ends the use of sources and undo; the values stay usable.
  void close();

  // ---- edit operations ----
  std::optional<std::string> speakerName(std::int64_t index) const;
  // The speaker a suggestion belongs to once overrides are applied.
  std::int64_t speaker(const Suggestion& suggestion) const;
  void decide(const std::string& id, Decision decision);
  void removeAllUnreviewed();
  void moveCurrent(std::int64_t steps);
  void select(const std::optional<std::string>& id);
  // The plan that plays one suggestion as if removed, `context` seconds each side.
  std::optional<EditPlan> momentPlan(const std::string& id, double context) const;
  void crossOut(double start, double end);
  void uncross(double start, double end);
  void restore(double start, double end);
  void renameSpeaker(std::int64_t index, const std::string& name);
  bool isKnownSpeaker(std::int64_t index) const;
  void assignTurn(std::int64_t speaker, const TimeRange& turn);
  void mergeSpeaker(std::int64_t from, std::int64_t into);
  void setPauseLimit(double seconds);
  void setNoiseReduction(bool on);
  void setEvenVoices(bool on);
  void setRoomTone(bool on);

  // Crossed-out ranges kept finite and forward, sorted, touching ones merged.
  static std::vector<TimeRange> normalised(std::vector<TimeRange> ranges);
  // The ranges left when the span (a, b) is taken out of them.
  static std::vector<TimeRange> subtracting(const std::vector<TimeRange>& ranges, double a, double b);

  // ---- undo steps and slider drags ----
  // One step back to `snapshot`, named for `edit` (the step an undo or redo
  // files keeps the name of the step it reverses).
  void registerUndo(const Snapshot& snapshot, std::optional<Edit> edit = std::nullopt);
  void applySnapshot(const Snapshot& snapshot);
  void dragSensitivity(double value);
  void setSensitivity(double value);
  void dragNoiseStrength(double value);
  void setNoiseStrength(double value);
  void endDrag();
  void beginDrag(Slider slider);
  void refreshSuggestions(std::optional<std::vector<Suggestion>> list = std::nullopt);

  // ---- adopting a new analysis ----
  // After a re-preparation: new sources and analysis; the edit is carried
  // over and the undo history of this session is cleared.
  void replaceAnalysis(std::vector<SourceRef> sources, Analysis analysis);
  void adopt(Analysis analysis);
  static std::vector<Suggestion> candidateSuggestions(const std::vector<Suggestion>& list, const Analysis& analysis);
  static Decisions carryDecisions(const Decisions& decisions, const std::vector<Suggestion>& oldCandidates,
                                  const std::vector<Suggestion>& newCandidates);
  static std::vector<TimeRange> carryCrossedOut(const std::vector<TimeRange>& deleted, const std::vector<Word>* oldWords,
                                                const std::vector<Word>& newWords);
  static SpeakerOverrides carrySpeakerOverrides(const SpeakerOverrides& overrides,
                                                const std::vector<SpeakerTurn>& newTurns);
  std::optional<std::string> carryCurrentID(const std::string& id, const std::vector<Suggestion>& newList) const;
  static std::optional<std::int64_t> matchSuggestion(const Suggestion& suggestion, const std::vector<Suggestion>& list);

  // ---- source access ----
  // Opens every source of the project; `done` runs on the main executor
  // with one outcome per source, in order.
  void openSources(std::function<void(std::vector<OpenedSource>)> done = {});
  void stopAccess();
  void replaceSource(std::int64_t position, SourceRef source);

 private:
  EditSession(ProjectFile project, std::shared_ptr<platform::UndoManager> undoManager,
              platform::Executor& mainExecutor, SourceAccess sourceAccess);

  enum class After { rebuild, refresh, nothing };
  // The edit transaction: ends a drag, changes a copy of the project and,
  // when it differs, stores it, updates what depends on it, runs `beforeUndo`
  // and registers one undo step. Returns whether the project changed.
  bool commit(Edit edit, const std::function<void(ProjectFile&)>& change, After after,
              const std::function<void()>& beforeUndo = {});
  Snapshot snapshot() const { return Snapshot{project_, currentID_}; }
  void checkMainThread() const;
  void finishOpening(std::int64_t generation, const std::vector<SourceRef>& opened, std::vector<OpenAnswer> answers,
                     const std::function<void(std::vector<OpenedSource>)>& done);

  // Setters of the observable properties: they notify only on a real change.
  void setProject(ProjectFile value);
  void changeProjectNotifying(const std::function<void(ProjectFile&)>& change);
  void setSuggestions(std::vector<Suggestion> value);
  void setCurrentID(std::optional<std::string> value);
  void setPlan(EditPlan value);
  void setTimeSaved(double value);
  void setUnreviewedCount(std::int64_t value);
  void setRemovedCount(std::int64_t value);
  void setTurns(std::vector<SpeakerTurn> value);

  // Observable.
  ProjectFile project_;
  std::vector<Suggestion> suggestions_;
  std::optional<std::string> currentID_;
  EditPlan plan_;
  double timeSaved_ = 0;
  std::int64_t unreviewedCount_ = 0;
  std::int64_t removedCount_ = 0;
  std::vector<SpeakerTurn> turns_;

  // Plain.
  std::shared_ptr<platform::UndoManager> undoManager_;
  StepNaming stepNaming_;
  std::unordered_map<std::string, std::int64_t> index_;
  std::optional<Drag> drag_;
  std::unique_ptr<ProjectSaver> saver_ = std::make_unique<ProjectSaver>();
  std::uint64_t saveGeneration_ = 0;
  std::vector<std::filesystem::path> accessed_;
  std::int64_t openGeneration_ = 0;
  bool isClosed_ = false;
  SourceAccess sourceAccess_;
  std::map<std::int64_t, std::vector<TimeRange>> turnsBySpeaker_;
  mutable platform::ObservationRegistrar registrar_;
  platform::Executor& mainExecutor_;
  std::thread::id mainThread_ = std::this_thread::get_id();
};

}  // namespace tirlow
