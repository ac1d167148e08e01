// An undo manager for document models: undo and redo stacks of groups of
// actions. An action registered while undoing goes to the redo stack, one
// registered while redoing to the undo stack, and an ordinary registration
// clears the redo stack. Registrations inside beginUndoGrouping() ..
// endUndoGrouping() form one step; outside a group each registration is a
// step of its own. Groups nest; the outermost one is the step.
//
// A step may carry a name for the Edit menu ("Undo Delete Words"); an undone
// step's name goes with it to the redo stack and back.
//
// Used from one thread (the main thread); it takes no locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace platform {

class UndoManager {
 public:
  using Target = const void*;
  using Handler = std::function<void()>;

  void registerUndo(Target target, Handler handler);

  void beginUndoGrouping();
  // Throws std::logic_error when no group is open.
  void endUndoGrouping();
  int groupingLevel() const noexcept { return level_; }

  bool canUndo() const noexcept { return !undoStack_.empty(); }
  bool canRedo() const noexcept { return !redoStack_.empty(); }
  // Run the newest step's actions, newest first. An open outermost group is
  // closed first; undoing inside a nested group or from inside a handler
  // throws std::logic_error.
  void undo();
  void redo();
  bool isUndoing() const noexcept { return state_ == State::undoing; }
  bool isRedoing() const noexcept { return state_ == State::redoing; }

  // Names the open outermost group, or without one the newest undo step;
  // ignored while an undo or redo runs (the step keeps its name).
  void setActionName(std::string name);
  // The newest step's name on each stack; empty without a step or a name.
  const std::string& undoActionName() const noexcept;
  const std::string& redoActionName() const noexcept;

  void removeAllActions();
  // Drops every action of `target` everywhere; steps left empty disappear.
  void removeAllActions(Target target);

  // Most steps kept on each stack, the oldest dropped first; 0 keeps all.
  void setLevelsOfUndo(std::size_t levels);
  std::size_t levelsOfUndo() const noexcept { return levels_; }

  std::size_t undoCount() const noexcept { return undoStack_.size(); }
  std::size_t redoCount() const noexcept { return redoStack_.size(); }

  // didUndo and didRedo: told after every undo or redo that ran a step.
  // didChange: told after the stacks or a step's name changed in any way (a
  // step filed, undone, redone, renamed or dropped), for menus that show them.
  enum class Notification { didUndo, didRedo, didChange };
  using ObserverToken = std::uint64_t;
  ObserverToken addObserver(Notification notification, std::function<void()> observer);
  void removeObserver(ObserverToken token);

 private:
  struct Action {
    Target target;
    Handler handler;
  };
  struct Group {
    std::vector<Action> actions;
    std::string name;
  };
  enum class State { normal, undoing, redoing };

  void push(std::deque<Group>& stack, Group group);
  void run(std::deque<Group>& from, std::deque<Group>& to, State state);
  void tell(Notification notification);

  std::deque<Group> undoStack_;
  std::deque<Group> redoStack_;
  Group open_;       // the outermost open group, or what an undo or redo collects
  int level_ = 0;
  State state_ = State::normal;
  std::size_t levels_ = 0;
  struct Observer {
    ObserverToken token;
    Notification notification;
    std::function<void()> observer;
  };
  std::vector<Observer> observers_;
  ObserverToken nextToken_ = 1;
};

}  // namespace platform
