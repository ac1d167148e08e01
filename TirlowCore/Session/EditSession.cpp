#include "TirlowCore/Session/EditSession.h"

#include <algorithm>
#include <stdexcept>

#include "TirlowEngine/Model/EditPlanner.h"
#include "TirlowEngine/Model/Sensitivity.h"
#include "TirlowEngine/Model/SuggestionBuilder.h"
#include "platform/foundation/Ordering/TotalOrder.h"

namespace tirlow {

namespace {
constexpr auto key(EditSession::Property property) {
  return static_cast<platform::ObservationRegistrar::Property>(property);
}
}  // namespace

std::shared_ptr<EditSession> EditSession::make(ProjectFile project, std::shared_ptr<platform::UndoManager> undoManager,
                                               platform::Executor& mainExecutor, SourceAccess sourceAccess) {
  std::shared_ptr<EditSession> session(
      new EditSession(std::move(project), std::move(undoManager), mainExecutor, std::move(sourceAccess)));
  session->rebuild(true);
  session->setCurrentID(session->nextUnreviewed(-1));
  return session;
}

EditSession::EditSession(ProjectFile project, std::shared_ptr<platform::UndoManager> undoManager,
                         platform::Executor& mainExecutor, SourceAccess sourceAccess)
    : project_(std::move(project)),
      undoManager_(std::move(undoManager)),
      sourceAccess_(std::move(sourceAccess)),
      mainExecutor_(mainExecutor) {}

// ---- observable properties ----

const ProjectFile& EditSession::project() const {
  registrar_.access(key(Property::project));
  return project_;
}
const std::vector<Suggestion>& EditSession::suggestions() const {
  registrar_.access(key(Property::suggestions));
  return suggestions_;
}
const std::optional<std::string>& EditSession::currentID() const {
  registrar_.access(key(Property::currentID));
  return currentID_;
}
const EditPlan& EditSession::plan() const {
  registrar_.access(key(Property::plan));
  return plan_;
}
double EditSession::timeSaved() const {
  registrar_.access(key(Property::timeSaved));
  return timeSaved_;
}
std::int64_t EditSession::unreviewedCount() const {
  registrar_.access(key(Property::unreviewedCount));
  return unreviewedCount_;
}
std::int64_t EditSession::removedCount() const {
  registrar_.access(key(Property::removedCount));
  return removedCount_;
}
const std::vector<SpeakerTurn>& EditSession::turns() const {
  registrar_.access(key(Property::turns));
  return turns_;
}

platform::ObservationRegistrar::Subscription EditSession::observe(std::vector<Property> properties,
                                                                  std::function<void(Property)> onChange) const {
  std::vector<platform::ObservationRegistrar::Property> keys;
  for (auto property : properties) keys.push_back(key(property));
  return registrar_.observe(std::move(keys), [onChange = std::move(onChange)](auto changed) {
    onChange(static_cast<Property>(changed));
  });
}

void EditSession::setProject(ProjectFile value) {
  if (value == project_) {
    project_ = std::move(value);
    return;
  }
  registrar_.withMutation(key(Property::project), [&] { project_ = std::move(value); });
}

void EditSession::changeProjectNotifying(const std::function<void(ProjectFile&)>& change) {
  registrar_.withMutation(key(Property::project), [&] { change(project_); });
}

void EditSession::setSuggestions(std::vector<Suggestion> value) {
  if (value == suggestions_) {
    suggestions_ = std::move(value);
    return;
  }
  registrar_.withMutation(key(Property::suggestions), [&] { suggestions_ = std::move(value); });
}

void EditSession::setCurrentID(std::optional<std::string> value) {
  if (value == currentID_) return;
  registrar_.withMutation(key(Property::currentID), [&] { currentID_ = std::move(value); });
}

void EditSession::setPlan(EditPlan value) {
  if (value == plan_) {
    plan_ = std::move(value);
    return;
  }
  registrar_.withMutation(key(Property::plan), [&] { plan_ = std::move(value); });
}

void EditSession::setTimeSaved(double value) {
  // A NaN on either side always counts as a change.
  if (!(value != timeSaved_)) {
    timeSaved_ = value;
    return;
  }
  registrar_.withMutation(key(Property::timeSaved), [&] { timeSaved_ = value; });
}

void EditSession::setUnreviewedCount(std::int64_t value) {
  if (value == unreviewedCount_) return;
  registrar_.withMutation(key(Property::unreviewedCount), [&] { unreviewedCount_ = value; });
}

void EditSession::setRemovedCount(std::int64_t value) {
  if (value == removedCount_) return;
  registrar_.withMutation(key(Property::removedCount), [&] { removedCount_ = value; });
}

void EditSession::setTurns(std::vector<SpeakerTurn> value) {
  if (value == turns_) {
    turns_ = std::move(value);
    return;
  }
  registrar_.withMutation(key(Property::turns), [&] { turns_ = std::move(value); });
}

// ---- derived values ----

void EditSession::rebuild(bool rebuildSuggestions, std::optional<std::vector<Suggestion>> list) {
  if (!project_.analysis) {
    setSuggestions({});
    index_.clear();
    turnsBySpeaker_.clear();
    setTurns({});
    setPlan(EditPlan{});
    setTimeSaved(0);
    setUnreviewedCount(0);
    setRemovedCount(0);
    return;
  }
  const Analysis& analysis = *project_.analysis;
  if (rebuildSuggestions) {
    if (list) {
      setSuggestions(std::move(*list));
    } else {
      setSuggestions(SuggestionBuilder::build(analysis, Sensitivity::threshold(project_.sensitivity),
                                              project_.settings.pauseLimit));
    }
    turnsBySpeaker_.clear();
    for (const auto& turn : analysis.transcript.turns) turnsBySpeaker_[turn.speaker].push_back(turn.range);
    for (auto& [speaker, ranges] : turnsBySpeaker_) {
      std::stable_sort(ranges.begin(), ranges.end(), TimeRangeNanLastLess{});
    }
    index_.clear();
    index_.reserve(suggestions_.size());
    for (std::size_t p = 0; p < suggestions_.size(); ++p) {
      index_.try_emplace(suggestions_[p].id, static_cast<std::int64_t>(p));
    }
  }

  std::vector<SpeakerTurn> withOverrides;
  withOverrides.reserve(analysis.transcript.turns.size());
  for (const auto& turn : analysis.transcript.turns) {
    const auto assigned = project_.speakerOverrides.empty() ? std::nullopt
                                                            : overrideFor(project_.speakerOverrides, turn.range);
    withOverrides.emplace_back(assigned.value_or(turn.speaker), turn.range);
  }
  setTurns(std::move(withOverrides));

  std::int64_t unreviewed = 0;
  std::int64_t removed = 0;
  for (const auto& suggestion : suggestions_) {
    const auto found = project_.decisions.find(suggestion.id);
    if (found == project_.decisions.end()) {
      ++unreviewed;
    } else if (found->second == Decision::remove) {
      ++removed;
    }
  }
  setUnreviewedCount(unreviewed);
  setRemovedCount(removed);

  setPlan(makePlan(project_.deleted));

  if (removed == 0) {
    setTimeSaved(0);
  } else {
    // Crossed-out ranges never count toward the seconds saved.
    const double edited = project_.deleted.empty() ? plan_.duration() : makePlan({}).duration();
    setTimeSaved(analysis.duration - edited);
  }
}

std::optional<std::string> EditSession::nextUnreviewed(std::int64_t position) const {
  const auto count = static_cast<std::int64_t>(suggestions_.size());
  if (count == 0) return std::nullopt;
  for (std::int64_t step = 1; step <= count; ++step) {
    std::int64_t at = 0;
    if (__builtin_add_overflow(position, step, &at)) continue;
    at %= count;
    if (at < 0) continue;
    const auto& id = suggestions_[static_cast<std::size_t>(at)].id;
    if (!project_.decisions.contains(id)) return id;
  }
  return std::nullopt;
}

EditPlan EditSession::makePlan(const std::vector<TimeRange>& deleted) const {
  if (!project_.analysis) return EditPlan{};
  const Analysis& analysis = *project_.analysis;
  return EditPlanner::plan(analysis.transcript.words, suggestions_, project_.decisions, deleted, analysis.sounds,
                           project_.settings.pauseLimit, kMinimumPause, analysis.duration);
}

// ---- saving and closing ----

void EditSession::save(const std::filesystem::path& package, std::function<void(std::exception_ptr)> done) {
  checkMainThread();
  ++saveGeneration_;
  const std::uint64_t generation = saveGeneration_;
  platform::Executor& main = mainExecutor_;
  saver_->save(project_, generation, package, [&main, done = std::move(done)](bool, std::exception_ptr error) {
    main.post([done, error] {
      if (done) done(error);
    });
  });
}

void EditSession::close() {
  isClosed_ = true;
  drag_.reset();
  stopAccess();
  if (undoManager_) undoManager_->removeAllActions(this);
}

void EditSession::checkMainThread() const {
  if (std::this_thread::get_id() != mainThread_) {
    throw std::logic_error("an edit session is used on the main thread only");
  }
}

}  // namespace tirlow
