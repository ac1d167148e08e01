// Undo steps and slider drags of EditSession: every change becomes one undo
// step, and a slider drag becomes one step from where it began.
#include <cmath>

#include "TirlowCore/Session/EditSession.h"

namespace tirlow {

namespace {
// NaN is filtered out before; -0 and -inf become 0, +inf becomes 1.
double clampToUnit(double value) {
  if (value <= 0) return 0;
  if (value > 1) return 1;
  return value;
}
}  // namespace

void EditSession::registerUndo(const Snapshot& state, std::optional<Edit> edit) {
  if (!undoManager_) return;
  if (state.project == project_) return;  // a cursor move alone is no step
  std::weak_ptr<EditSession> weak = weak_from_this();
  auto handler = [weak, state] {
    if (auto self = weak.lock()) {
      self->checkMainThread();
      self->applySnapshot(state);
    }
  };
  platform::UndoManager& undo = *undoManager_;
  if (!undo.isUndoing() && !undo.isRedoing()) {
    undo.beginUndoGrouping();
    if (stepNaming_ && edit) undo.setActionName(stepNaming_(*edit));
    undo.registerUndo(this, std::move(handler));
    undo.endUndoGrouping();
  } else {
    // The manager files it as the redo step of an undo, or the reverse.
    undo.registerUndo(this, std::move(handler));
  }
}

void EditSession::applySnapshot(const Snapshot& state) {
  const Snapshot reverse = drag_ ? drag_->start : snapshot();
  drag_.reset();
  ProjectFile restored = state.project;
  restored.sources = project_.sources;  // sources never go back
  setProject(std::move(restored));
  rebuild(true);
  std::optional<std::string> id = state.currentID;
  if (id && !index_.contains(*id)) id = nextUnreviewed(-1);
  setCurrentID(std::move(id));
  registerUndo(reverse);  // an undo's or redo's step keeps the reversed step's name
}

void EditSession::beginDrag(Slider slider) {
  if (drag_ && drag_->slider != slider) endDrag();
  if (drag_) return;
  drag_ = Drag{slider, snapshot()};
}

void EditSession::dragSensitivity(double value) {
  if (std::isnan(value)) return;
  beginDrag(Slider::sensitivity);
  changeProjectNotifying([&](ProjectFile& project) { project.sensitivity = clampToUnit(value); });
  refreshSuggestions();
}

void EditSession::setSensitivity(double value) {
  if (std::isnan(value)) return;
  if (drag_ && drag_->slider == Slider::noiseStrength) endDrag();
  const Snapshot start = drag_ && drag_->slider == Slider::sensitivity ? drag_->start : snapshot();
  drag_.reset();
  changeProjectNotifying([&](ProjectFile& project) { project.sensitivity = clampToUnit(value); });
  refreshSuggestions();
  registerUndo(start, Edit::sensitivity);
}

void EditSession::dragNoiseStrength(double value) {
  if (std::isnan(value)) return;
  beginDrag(Slider::noiseStrength);
  changeProjectNotifying([&](ProjectFile& project) { project.settings.noiseStrength = clampToUnit(value); });
}

void EditSession::setNoiseStrength(double value) {
  if (std::isnan(value)) return;
  if (drag_ && drag_->slider == Slider::sensitivity) endDrag();
  const Snapshot start = drag_ && drag_->slider == Slider::noiseStrength ? drag_->start : snapshot();
  drag_.reset();
  changeProjectNotifying([&](ProjectFile& project) { project.settings.noiseStrength = clampToUnit(value); });
  registerUndo(start, Edit::noiseStrength);
}

void EditSession::endDrag() {
  if (!drag_) return;
  if (drag_->slider == Slider::noiseStrength) {
    setNoiseStrength(project_.settings.noiseStrength);
  } else {
    setSensitivity(project_.sensitivity);
  }
}

void EditSession::refreshSuggestions(std::optional<std::vector<Suggestion>> list) {
  std::optional<double> rememberedStart;
  if (currentID_) {
    if (auto found = index_.find(*currentID_); found != index_.end()) {
      rememberedStart = suggestions_[static_cast<std::size_t>(found->second)].range.start;
    }
  }
  rebuild(true, std::move(list));
  if (currentID_ && index_.contains(*currentID_)) return;
  if (rememberedStart) {
    for (const auto& suggestion : suggestions_) {
      if (suggestion.range.start >= *rememberedStart && !project_.decisions.contains(suggestion.id)) {
        setCurrentID(suggestion.id);
        return;
      }
    }
  }
  setCurrentID(nextUnreviewed(-1));
}

}  // namespace tirlow
