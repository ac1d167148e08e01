#include "platform/foundation/Undo/UndoManager.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace platform {

void UndoManager::registerUndo(Target target, Handler handler) {
  Action action{target, std::move(handler)};
  if (state_ != State::normal || level_ > 0) {
    if (state_ == State::normal) redoStack_.clear();
    open_.actions.push_back(std::move(action));
    return;
  }
  redoStack_.clear();
  push(undoStack_, Group{{std::move(action)}, {}});
  tell(Notification::didChange);
}

void UndoManager::beginUndoGrouping() {
  if (level_ == 0 && state_ == State::normal) open_ = {};
  ++level_;
}

void UndoManager::endUndoGrouping() {
  if (level_ == 0) throw std::logic_error("endUndoGrouping without an open group");
  --level_;
  if (level_ == 0 && state_ == State::normal && !open_.actions.empty()) {
    push(undoStack_, std::exchange(open_, {}));
    tell(Notification::didChange);
  }
}

void UndoManager::setActionName(std::string name) {
  if (state_ != State::normal) return;
  if (level_ > 0)
    open_.name = std::move(name);
  else if (!undoStack_.empty() && undoStack_.back().name != name) {
    undoStack_.back().name = std::move(name);
    tell(Notification::didChange);
  }
}

const std::string& UndoManager::undoActionName() const noexcept {
  static const std::string none;
  return undoStack_.empty() ? none : undoStack_.back().name;
}

const std::string& UndoManager::redoActionName() const noexcept {
  static const std::string none;
  return redoStack_.empty() ? none : redoStack_.back().name;
}

void UndoManager::undo() { run(undoStack_, redoStack_, State::undoing); }

void UndoManager::redo() { run(redoStack_, undoStack_, State::redoing); }

void UndoManager::run(std::deque<Group>& from, std::deque<Group>& to, State state) {
  if (state_ != State::normal) throw std::logic_error("undo or redo from inside an undo handler");
  if (level_ > 1) throw std::logic_error("undo or redo inside a nested undo group");
  if (level_ == 1) endUndoGrouping();
  if (from.empty()) return;
  Group group = std::move(from.back());
  from.pop_back();

  {
    state_ = state;
    open_ = {};
    struct Reset {
      UndoManager& manager;
      ~Reset() {
        manager.state_ = State::normal;
        manager.level_ = 0;
      }
    } reset{*this};
    for (auto it = group.actions.rbegin(); it != group.actions.rend(); ++it) {
      if (it->handler) it->handler();
    }
    Group collected = std::exchange(open_, {});
    collected.name = std::move(group.name);
    if (!collected.actions.empty()) push(to, std::move(collected));
  }
  tell(state == State::undoing ? Notification::didUndo : Notification::didRedo);
  tell(Notification::didChange);
}

void UndoManager::tell(Notification notification) {
  // A copy: an observer may add or remove observers.
  auto observers = observers_;
  for (auto& entry : observers)
    if (entry.notification == notification && entry.observer) entry.observer();
}

UndoManager::ObserverToken UndoManager::addObserver(Notification notification, std::function<void()> observer) {
  const auto token = nextToken_++;
  observers_.push_back({token, notification, std::move(observer)});
  return token;
}

void UndoManager::removeObserver(ObserverToken token) {
  std::erase_if(observers_, [token](const Observer& entry) { return entry.token == token; });
}

void UndoManager::removeAllActions() {
  const bool had = !undoStack_.empty() || !redoStack_.empty();
  undoStack_.clear();
  redoStack_.clear();
  open_ = {};
  if (had) tell(Notification::didChange);
}

void UndoManager::removeAllActions(Target target) {
  const auto drop = [target](Group& group) {
    return std::erase_if(group.actions, [target](const Action& action) { return action.target == target; }) > 0;
  };
  bool dropped = false;
  for (auto* stack : {&undoStack_, &redoStack_}) {
    for (auto& group : *stack) dropped = drop(group) || dropped;
    std::erase_if(*stack, [](const Group& group) { return group.actions.empty(); });
  }
  drop(open_);
  if (dropped) tell(Notification::didChange);
}

void UndoManager::setLevelsOfUndo(std::size_t levels) {
  levels_ = levels;
  if (levels_ == 0) return;
  const bool over = undoStack_.size() > levels_ || redoStack_.size() > levels_;
  while (undoStack_.size() > levels_) undoStack_.pop_front();
  while (redoStack_.size() > levels_) redoStack_.pop_front();
  if (over) tell(Notification::didChange);
}

void UndoManager::push(std::deque<Group>& stack, Group group) {
  stack.push_back(std::move(group));
  if (levels_ > 0 && stack.size() > levels_) stack.pop_front();
}

}  // namespace platform
