// What the transcript's views ask of the project editor and tell it: the
// layout and each paragraph's input, the selection, the word under the
// playhead, speaker names and renaming, the suggestion under review, the
// keyboard's focus and playback. `ProjectEditor` implements it; the views
// never see the editor itself, so they sit below it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>

#include "Tirlow/AppServices/EditorCommand.h"
#include "Tirlow/Transcript/TranscriptLayout.h"
#include "TirlowEngine/Model/TimeRange.h"

namespace tirlow {

class EditSession;
class PlaybackEngine;

// A request to scroll a paragraph into view; `serial` grows with every
// request, so asking twice for one block is still a change.
struct Reveal {
  std::int64_t block = 0;
  std::int64_t serial = 0;
  bool operator==(const Reveal&) const = default;
};

class TranscriptEditing {
 public:
  // The editor's observed values the views follow.
  enum class Change { selection, transcriptFontSize, renamingBlock, reveal, moment, playback };

  virtual ~TranscriptEditing() = default;

  // Calls `told` on every change of the value, while `context` lives (a
  // connection to the editor's signal with `context` as its context object).
  virtual void watch(Change change, QObject* context, std::function<void()> told) = 0;
  // The word under the playhead left or joined this block (-1: none).
  virtual void watchWordMarks(QObject* context, std::function<void(qint64 block)> told) = 0;

  virtual const std::shared_ptr<EditSession>& session() const = 0;
  virtual const TranscriptLayout& layout() = 0;
  // The input of one paragraph view: its tokens, selection and playhead word.
  virtual ParagraphInput paragraphInput(const TranscriptBlock& block, double fontSize) = 0;
  virtual double transcriptFontSize() const = 0;
  virtual const std::vector<Word>& words() const = 0;
  virtual std::optional<std::int64_t> markedWord() const = 0;
  virtual const std::optional<Reveal>& reveal() const = 0;

  virtual const std::optional<WordRange>& selection() const = 0;
  virtual std::optional<TimeRange> selectionTimes() const = 0;
  virtual void selectWord(std::int64_t index, bool extend) = 0;
  virtual void selectWords(std::int64_t first, std::int64_t last) = 0;
  // A click on a transcript token.
  virtual void activate(const TranscriptToken& token, bool extend) = 0;
  virtual void apply(TokenAction action, const std::string& id) = 0;
  virtual void keepCurrent() = 0;
  virtual void removeCurrent() = 0;

  virtual std::string speakerName(std::int64_t index) const = 0;
  virtual const std::vector<std::int64_t>& listedSpeakers() = 0;
  // Gives the whole turn (every paragraph of it) to `speaker`.
  virtual void assignSpeaker(std::optional<std::int64_t> turn, std::int64_t speaker) = 0;
  virtual std::optional<std::int64_t> renamingBlock() const = 0;
  virtual void setRenamingBlock(std::optional<std::int64_t> block) = 0;
  // What is typed in the open rename field, so that quitting or closing can
  // still confirm it; dropped when the field closes.
  virtual void setRenameDraft(std::int64_t speaker, std::string name) = 0;
  virtual std::optional<KeyFocus> keyFocus() const = 0;
  virtual void setKeyFocus(std::optional<KeyFocus> focus) = 0;

  virtual const std::shared_ptr<PlaybackEngine>& moment() const = 0;
  virtual const std::shared_ptr<PlaybackEngine>& playback() const = 0;
  virtual void playMoment() = 0;
  virtual void stopMoment() = 0;
  virtual void togglePlayback() = 0;
  virtual void backFiveSeconds() = 0;
  virtual void toggleListening() = 0;
};

}  // namespace tirlow
