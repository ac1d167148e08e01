#include "platform/foundation/Undo/UndoManager.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace platform {

void UndoManager::registerUndo(Target target, Handler handler) {
  Action action{target, std::move(handler)};
  if (state_ != State::normal || level_ > 0) {
    if (state_ == State::normal) redoStack_.clear();
    open_.push_back(std::move(action));
    return;
  }
  redoStack_.clear();
  push(undoStack_, Group{std::move(action)});
}

void UndoManager::beginUndoGrouping() {
  if (level_ == 0 && state_ == State::normal) open_.clear();
  ++level_;
}

void UndoManager::endUndoGrouping() {
  if (level_ == 0) throw std::logic_error("endUndoGrouping without an open group");
  --level_;
  if (level_ == 0 && state_ == State::normal && !open_.empty()) push(undoStack_, std::exchange(open_, {}));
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
    open_.clear();
    struct Reset {
      UndoManager& manager;
      ~Reset() {
        manager.state_ = State::normal;
        manager.level_ = 0;
      }
    } reset{*this};
    for (auto it = group.rbegin(); it != group.rend(); ++it) {
      if (it->handler) it->handler();
    }
    Group collected = std::exchange(open_, {});
    if (!collected.empty()) push(to, std::move(collected));
  }
  const auto notification = state == State::undoing ? Notification::didUndo : Notification::didRedo;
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
  undoStack_.clear();
  redoStack_.clear();
  open_.clear();
}

void UndoManager::removeAllActions(Target target) {
  const auto drop = [target](Group& group) {
    std::erase_if(group, [target](const Action& action) { return action.target == target; });
  };
  for (auto* stack : {&undoStack_, &redoStack_}) {
    for (auto& group : *stack) drop(group);
    std::erase_if(*stack, [](const Group& group) { return group.empty(); });
  }
  drop(open_);
}

void UndoManager::setLevelsOfUndo(std::size_t levels) {
  levels_ = levels;
  if (levels_ == 0) return;
  while (undoStack_.size() > levels_) undoStack_.pop_front();
  while (redoStack_.size() > levels_) redoStack_.pop_front();
}

void UndoManager::push(std::deque<Group>& stack, Group group) {
  stack.push_back(std::move(group));
  if (levels_ > 0 && stack.size() > levels_) stack.pop_front();
}

}  // namespace platform
