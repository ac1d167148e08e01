// The editor's editing state: playhead and the word under it, selection,
// token clicks, review, sound settings, panels and text size, speakers, the
// derived values the transcript draws from, and the menu commands.
#include <QCoreApplication>
#include <QString>

#include <algorithm>
#include <cmath>

#include "Tirlow/Editor/ProjectEditor.h"
#include "Tirlow/Shared/TimeTexts.h"

namespace tirlow {

// ---- derived values ----

const std::vector<Word>& ProjectEditor::words() const {
  const auto& analysis = session_->project().analysis;
  // Without an analysis the reference goes to the shared empty list, so callers can hold it and
  // test its size without a null check.
  return analysis ? analysis->transcript.words : noWords_;
}

double ProjectEditor::editedLength() const { return session_->plan().duration(); }

double ProjectEditor::clampedPlayhead(double seconds) const {
  // std::clamp needs its upper bound to be no less than its lower one, so the length is held at
  // zero or above first. With an edit of 60 seconds, 75 becomes 60 and -3 becomes 0.
  return std::clamp(seconds, 0.0, std::max(0.0, editedLength()));
}

const TimeMap& ProjectEditor::timeMap() {
  // The quick way out: while no plan change has been noted, not even the plans are compared.
  // Whatever changes the plan has to clear planFresh_, or this keeps answering with the old map.
  if (cachedTimeMap_ && planFresh_) return cachedTimeMap_->map;
  const auto& plan = session_->plan();
  // A noted change may still leave an equal plan, and then the built map is kept. The returned
  // reference shows new contents after a rebuild, so values read from it should not be mixed
  // across an edit.
  if (!cachedTimeMap_ || !(cachedTimeMap_->plan == plan)) cachedTimeMap_ = TimeMapCache{plan, TimeMap(plan)};
  planFresh_ = true;
  return cachedTimeMap_->map;
}

const TranscriptLayout& ProjectEditor::layout() {
  const auto& analysis = session_->project().analysis;
  if (!analysis) {
    emptyLayout_ = TranscriptLayout{};
    return emptyLayout_;
  }
  const auto& shared = analysis.shared();
  // The same analysis object means the same transcript, so the usual call costs one pointer
  // comparison.
  if (cachedLayout_ && cachedLayout_->analysis == shared) return cachedLayout_->layout;
  // A new analysis object can carry an equal transcript. The layout is then kept and the new
  // pointer stored, so this word-by-word comparison runs once per replacement and not on each
  // call.
  if (cachedLayout_ && cachedLayout_->analysis->transcript == shared->transcript) {
    cachedLayout_->analysis = shared;
    return cachedLayout_->layout;
  }
  cachedLayout_ = LayoutCache{shared, TranscriptLayout::build(shared->transcript)};
  return cachedLayout_->layout;
}

// Gives every index from 0 to the highest one in use, without gaps, so a place in the list equals
// the speaker's index. With two speakers in the project and a turn by speaker 4, the list is 0, 1,
// 2, 3, 4. The cache holds while the number of speakers and the transcript stay the same; names
// are not part of it.
const std::vector<std::int64_t>& ProjectEditor::listedSpeakers() {
  const auto& project = session_->project();
  const auto listed = std::int64_t(project.speakers.size());
  const auto& shared = project.analysis.shared();
  if (cachedSpeakers_ && cachedSpeakers_->listed == listed) {
    // Two null pointers are equal too, so the list made without an analysis is also reused.
    if (cachedSpeakers_->analysis == shared) return cachedSpeakers_->indices;
    if (cachedSpeakers_->analysis && shared && cachedSpeakers_->analysis->transcript == shared->transcript) {
      cachedSpeakers_->analysis = shared;
      return cachedSpeakers_->indices;
    }
  }
  // Indices beyond the largest known speaker are a damaged file's, not a
  // reason to list ten thousand speakers.
  const auto usable = [](std::int64_t s) { return s >= 0 && s <= EditSession::kLargestSpeakerIndex; };
  // Becomes the last index, not a count: two listed speakers give 1, none gives -1, and the loop
  // below then adds nothing unless the transcript raises it.
  std::int64_t highest = std::min(listed, EditSession::kLargestSpeakerIndex + 1) - 1;
  if (shared) {
    const auto& transcript = shared->transcript;
    // The speakers of single words count only when the transcript has no turns at all; otherwise
    // the turns alone decide.
    if (!transcript.turns.empty()) {
      for (const auto& turn : transcript.turns)
        if (usable(turn.speaker)) highest = std::max(highest, turn.speaker);
    } else {
      for (const auto& word : transcript.words)
        if (usable(word.speaker)) highest = std::max(highest, word.speaker);
    }
  }
  std::vector<std::int64_t> indices;
  for (std::int64_t i = 0; i <= highest; ++i) indices.push_back(i);
  cachedSpeakers_ = SpeakersCache{shared, listed, std::move(indices)};
  return cachedSpeakers_->indices;
}

std::string ProjectEditor::speakerName(std::int64_t index) const {
  if (auto name = session_->speakerName(index)) return *name;
  return QCoreApplication::translate("ProjectEditor", "Speaker %1",
                                     "The name shown for a speaker who has not been named. The number is the "
                                     "speaker's place, starting at 1.")
      .arg(qlonglong(index + 1))
      .toStdString();
}

std::optional<std::int64_t> ProjectEditor::turnSpeaker(std::optional<std::int64_t> turn) const {
  const auto& turns = session_->turns();
  // The turn number is checked against the session's present turns, so one kept from before an
  // edit gives no speaker instead of reading past the end.
  if (!turn || *turn < 0 || *turn >= std::int64_t(turns.size())) return std::nullopt;
  return turns[std::size_t(*turn)].speaker;
}

void ProjectEditor::assignSpeaker(std::optional<std::int64_t> turn, std::int64_t speaker) {
  const auto& turns = session_->turns();
  if (!turn || *turn < 0 || *turn >= std::int64_t(turns.size())) return;
  // Copied out before the call, because turns refers to the session's own list and the edit may
  // replace that list while the range is still needed.
  const auto range = turns[std::size_t(*turn)].range;
  session_->assignTurn(speaker, range);
}

double ProjectEditor::wordEditedTime(std::int64_t index) {
  const auto& list = words();
  // An index outside the transcript maps to 0, the start of the edit, so a caller that must tell
  // the two apart checks the index itself, as selectWord does.
  if (index < 0 || index >= std::int64_t(list.size())) return 0;
  return timeMap().editedTime(list[std::size_t(index)].start);
}

std::optional<std::int64_t> ProjectEditor::blockOf(std::optional<std::int64_t> word) {
  if (!word) return std::nullopt;
  const auto& table = layout().blockOfWord;
  // The table comes from the layout and has its own length, so the word is checked against it and
  // not against the word list.
  if (*word < 0 || *word >= std::int64_t(table.size())) return std::nullopt;
  return table[std::size_t(*word)];
}

ParagraphInput ProjectEditor::paragraphInput(const TranscriptBlock& block, double fontSize) {
  ParagraphInput input;
  input.block = block;
  // A paragraph whose turn number is absent or out of range takes the speaker stored in the block.
  input.speaker = turnSpeaker(block.turn).value_or(block.fallbackSpeaker);
  input.name = speakerName(input.speaker);
  const auto& project = session_->project();
  input.tokens = TranscriptLayout::tokens(block, layout().blockOfWord, words(), session_->suggestions(),
                                          project.decisions, session_->currentID(), session_->plan(),
                                          project.settings.pauseLimit);
  input.selection = block.clippedSelection(selection_);
  // Registers the reader for this paragraph's mark before the mark is read. The shift by one must
  // match updateWordMarks, where 0 stands for no block; a reader of block 7 registers property 8
  // and hears only of marks leaving or entering block 7.
  wordMarks_.access(platform::ObservationRegistrar::Property(block.id + 1));
  if (markedWord_ && block.containsWord(*markedWord_)) input.playheadWord = markedWord_;
  input.fontSize = fontSize;
  return input;
}

// ---- playhead ----

void ProjectEditor::seek(double seconds) {
  // A NaN would pass through the clamp unchanged and then spoil every later comparison with the
  // playhead; infinities are turned away here as well.
  if (!std::isfinite(seconds)) return;
  playheadSource_.reset();  // a place chosen now wins over one kept from before an edit
  setPlayhead(clampedPlayhead(seconds));
  // Must follow setPlayhead, since the marks are worked out from the stored playhead.
  updateWordMarks();
  // While the engine seeks, a position it reports back within the call reaches followPlayer, which
  // ignores it under this flag. Without it such a report could overwrite the place just chosen.
  movingPlayer_ = true;
  if (playback_) playback_->seek(playhead_);
  movingPlayer_ = false;
}

// The opposite direction to seek: the engine leads and the playhead follows, so the engine is not
// told to seek and a source time kept in playheadSource_ stays.
void ProjectEditor::followPlayer(double seconds) {
  if (movingPlayer_ || !std::isfinite(seconds)) return;
  // Reports within 0.1 ms of the playhead are dropped, which spares the signal and the word search
  // for a move nobody could see.
  if (std::abs(seconds - playhead_) < 0.0001) return;
  setPlayhead(clampedPlayhead(seconds));
  updateWordMarks();
}

void ProjectEditor::updateWordMarks() {
  const auto& list = words();
  std::optional<std::int64_t> word;
  if (!list.empty()) {
    // The playhead went from source to edited time and comes back here, and rounding can land it a
    // hair before the word it was set to. The nudge makes 12.399999999999 count as 12.4, so the
    // word clicked is the one marked and not its predecessor.
    const double source = timeMap().sourceTime(playhead_) + 1e-9;
    // Counts the words that start at or before the playhead; the binary search relies on the words
    // being ordered by start time.
    const auto n = std::int64_t(std::upper_bound(list.begin(), list.end(), source,
                                                 [](double time, const Word& w) { return time < w.start; }) -
                                list.begin());
    // The last word already begun keeps the mark through the pause after it: with n at 3, word 2
    // is marked. Ahead of the first word n is 0, and word 0 is marked all the same.
    word = n <= 1 ? 0 : n - 1;
  }
  if (word == markedWord_) return;
  // Both blocks are looked up before the assignment below, as the old one comes from the value
  // about to be replaced.
  const std::int64_t oldBlock = blockOf(markedWord_).value_or(-1);
  const std::int64_t newBlock = blockOf(word).value_or(-1);
  using Property = platform::ObservationRegistrar::Property;
  // One assignment sits inside both mutations, so the readers of the losing and of the gaining
  // paragraph are both told of it. A missing block, -1, becomes property 0.
  wordMarks_.withMutation(Property(oldBlock + 1), [&] {
    wordMarks_.withMutation(Property(newBlock + 1), [&] { markedWord_ = word; });
  });
  Q_EMIT wordMarkChanged(oldBlock);
  // A move within one paragraph has already been told above, so it is not told twice.
  if (newBlock != oldBlock) Q_EMIT wordMarkChanged(newBlock);
}

// ---- selection ----

void ProjectEditor::selectWord(std::int64_t index, bool extend) {
  const auto count = std::int64_t(words().size());
  if (index < 0 || index >= count) return;
  // The anchor stays put while the selection is extended, so it can turn about it: from anchor 5,
  // extending to 9 gives 5 to 9, and then extending to 3 gives 3 to 5. With no anchor the click
  // counts as a plain one.
  if (extend && anchor_) {
    setSelection(WordRange{std::min(*anchor_, index), std::max(*anchor_, index)});
  } else {
    anchor_ = index;
    setSelection(WordRange{index, index});
  }
  seek(wordEditedTime(index));
}

void ProjectEditor::selectWords(std::int64_t first, std::int64_t last) {
  const auto count = std::int64_t(words().size());
  if (first < 0 || first >= count || last < 0 || last >= count) return;
  // The anchor is where the sweep began, even when it ran backwards: first 8 and last 4 select 4
  // to 8 with the anchor at 8. Unlike selectWord, this leaves the playhead where it is.
  anchor_ = first;
  setSelection(WordRange{std::min(first, last), std::max(first, last)});
}

std::string ProjectEditor::selectedText() const {
  const auto& list = words();
  if (!selection_) return {};
  const auto count = std::int64_t(list.size());
  std::string text;
  // The bounds are held to the present word list, since the selection may have been made on a
  // longer one.
  for (auto i = std::max<std::int64_t>(0, selection_->first); i <= selection_->last && i < count; ++i) {
    // Skipped before the space is added, so a word without text does not leave two spaces in a
    // row.
    if (list[std::size_t(i)].text.empty()) continue;
    if (!text.empty()) text += ' ';
    text += list[std::size_t(i)].text;
  }
  return text;
}

std::optional<TimeRange> ProjectEditor::selectionTimes() const {
  const auto& list = words();
  if (!selection_) return std::nullopt;
  const auto count = std::int64_t(list.size());
  // Here a selection that no longer fits the words gives nothing, where selectedText shortens it:
  // these times are used to cut, and a shortened range would cut something the user did not
  // choose.
  if (selection_->first < 0 || selection_->first >= count || selection_->last < 0 || selection_->last >= count)
    return std::nullopt;
  const auto first = std::size_t(std::min(selection_->first, selection_->last));
  const auto last = std::size_t(std::max(selection_->first, selection_->last));
  // Written as a negated comparison so that an end before the start, or a NaN, also counts as no
  // length.
  const auto empty = [&](std::size_t i) { return !(list[i].end > list[i].start); };
  bool allEmpty = true;
  for (std::size_t i = first; i <= last && allEmpty; ++i) allEmpty = empty(i);
  // Words of no length alone cut nothing.
  if (allEmpty) return std::nullopt;
  // A word of no length at an edge of the selection lies just inside the cut,
  // so it goes with its neighbours; one beside the selection stays at the
  // cut's edge, with the kept side. The cut reaches 0.1 ms past it.
  constexpr double edge = 1e-4;
  // With an empty word at 10.0 followed by one from 10.0 to 10.4, the cut starts at 9.9999 and so
  // takes in the empty one. At the very start of the recording it stays at 0.
  const double start = empty(first) ? std::max(0.0, list[first].start - edge) : list[first].start;
  const double end = empty(last) ? list[last].end + edge : list[last].end;
  return TimeRange(start, end);
}

void ProjectEditor::activate(const TranscriptToken& token, bool extend) {
  if (const auto* word = std::get_if<TranscriptToken::Word>(&token.kind)) {
    selectWord(word->index, extend);
    return;
  }
  if (const auto* filler = std::get_if<TranscriptToken::Filler>(&token.kind)) {
    // The suggestion becomes current first, whichever way the click goes on. A filler with written
    // words is then selected like a word; one without falls through to the end of the method.
    session_->select(filler->id);
    if (!filler->words.empty()) {
      selectWord(filler->words.front(), extend);
      return;
    }
  } else if (const auto* pause = std::get_if<TranscriptToken::Pause>(&token.kind)) {
    session_->select(pause->id);
  }
  // Reached by tokens with no word to select. The anchor goes together with the selection, or a
  // later extending click would stretch from a place no longer shown.
  anchor_.reset();
  setSelection(std::nullopt);
  // Token times are source seconds, while seek takes edited seconds.
  seek(timeMap().editedTime(token.start));
}

// ---- review ----

void ProjectEditor::endDrags() {
  if (draggingSensitivity_) {
    // Cleared before the setter runs, so whatever the setter sets off sees no open drag and cannot
    // commit it a second time.
    draggingSensitivity_ = false;
    session_->setSensitivity(session_->project().sensitivity);
  }
  if (draggingNoiseStrength_) {
    draggingNoiseStrength_ = false;
    session_->setNoiseStrength(session_->project().settings.noiseStrength);
  }
}

void ProjectEditor::apply(TokenAction action, const std::string& id) {
  if (action == TokenAction::play) {
    // playMoment takes no id, so the suggestion has to be made current before it.
    session_->select(id);
    playMoment();
    return;
  }
  // An open slider drag is committed ahead of the decision, which keeps the two as separate steps
  // in the order they were made. The other editing methods here start the same way.
  endDrags();
  stopMoment();
  session_->decide(id, action == TokenAction::keep ? Decision::keep : Decision::remove);
  revealCurrent();
}

void ProjectEditor::decideCurrent(Decision decision) {
  // A copy, because decide may move the review cursor while the id is still in use.
  const auto current = session_->currentID();
  if (!current) return;
  endDrags();
  stopMoment();
  session_->decide(*current, decision);
  revealCurrent();
}

void ProjectEditor::reviewFirstUndecided() {
  const auto& decisions = session_->project().decisions;
  for (const auto& suggestion : session_->suggestions()) {
    // Any stored decision counts, keep as well as remove. When every suggestion has one, the loop
    // ends without opening the panel or stopping a playing moment.
    if (decisions.contains(suggestion.id)) continue;
    endDrags();
    stopMoment();
    session_->select(suggestion.id);
    showPanelTab(PanelTab::cleanUp);
    revealCurrent();
    return;
  }
}

void ProjectEditor::removeAll() {
  endDrags();
  stopMoment();
  session_->removeAllUnreviewed();
}

void ProjectEditor::revealCurrent() {
  const auto& current = session_->currentID();
  if (!current) return;
  const auto& list = session_->suggestions();
  const auto found = std::find_if(list.begin(), list.end(), [&](const Suggestion& s) { return s.id == *current; });
  if (found == list.end()) return;
  const auto& lay = layout();
  const auto block = TranscriptLayout::blockForSuggestion(found->kind, words(), lay.blocks, lay.blockOfWord,
                                                          found->range.start, found->range.end);
  if (!block) return;
  // The count makes each request a new value. setReveal tells only of real changes, so asking for
  // block 12 twice in a row would otherwise scroll once; as 12 with 4 and then 12 with 5 it
  // scrolls again.
  ++revealCount_;
  setReveal(Reveal{*block, revealCount_});
}

std::optional<std::int64_t> ProjectEditor::blockAtSourceTime(double seconds) {
  const auto& list = words();
  if (list.empty()) return std::nullopt;
  // The first word that ends after the time, else the last one.
  auto found = std::find_if(list.begin(), list.end(), [&](const Word& word) { return word.end > seconds; });
  // Safe to step back, as an empty list has returned above.
  if (found == list.end()) --found;
  return blockOf(std::int64_t(found - list.begin()));
}

void ProjectEditor::revealUndoneChange() {
  // undoOrRedo fills the snapshot, and taking it here empties it, so it serves one reveal. A step
  // made by another route has none and shows the suggestion under review.
  std::optional<ProjectFile> before = std::exchange(beforeUndo_, std::nullopt);
  if (!before) return revealCurrent();
  const auto& now = session_->project();
  std::optional<std::int64_t> block;
  // The earliest crossed-out range or speaker override that one side has and the other not.
  std::optional<double> changedAt;
  const auto note = [&](double start) {
    if (!changedAt || start < *changedAt) changedAt = start;
  };
  const auto ranges = [&](const std::vector<TimeRange>& one, const std::vector<TimeRange>& other) {
    for (const auto& range : one)
      if (std::find(other.begin(), other.end(), range) == other.end()) note(range.start);
  };
  // Compared both ways, since a step may add ranges or take them away. Ranges match only when
  // equal: going from 4–6 to 5–6 notes 4 in the first pass and 5 in the second, and the earlier
  // one wins.
  ranges(before->deleted, now.deleted);
  ranges(now.deleted, before->deleted);
  const auto overrides = [&](const SpeakerOverrides& one, const SpeakerOverrides& other) {
    for (const auto& [range, speaker] : one) {
      const auto found = other.find(range);
      if (found == other.end() || found->second != speaker) note(range.start);
    }
  };
  overrides(before->speakerOverrides, now.speakerOverrides);
  overrides(now.speakerOverrides, before->speakerOverrides);
  // Names are looked at only when no range or override differed. A renamed speaker without a turn
  // has no paragraph to show, so the search goes on to the next one.
  for (std::size_t i = 0; i < std::max(before->speakers.size(), now.speakers.size()) && !changedAt; ++i) {
    // A speaker that one side lacks counts as unnamed there, so adding an unnamed speaker is not
    // taken for a rename.
    const auto name = [i](const ProjectFile& file) { return i < file.speakers.size() ? file.speakers[i].name : ""; };
    if (name(*before) == name(now)) continue;
    for (const auto& turn : session_->turns())
      if (turn.speaker == std::int64_t(i)) {
        changedAt = turn.range.start;
        break;
      }
  }
  if (changedAt) block = blockAtSourceTime(*changedAt);
  if (!block && before->decisions != now.decisions) {
    const auto& lay = layout();
    for (const auto& suggestion : session_->suggestions()) {
      const auto was = before->decisions.find(suggestion.id);
      const auto is = now.decisions.find(suggestion.id);
      // Same means absent on both sides, or present on both with equal decisions. The first half
      // has to hold before the second reads either entry, since an end iterator must not be
      // followed.
      const bool same = (was == before->decisions.end()) == (is == now.decisions.end()) &&
                        (was == before->decisions.end() || was->second == is->second);
      if (same) continue;
      block = TranscriptLayout::blockForSuggestion(suggestion.kind, words(), lay.blocks, lay.blockOfWord,
                                                   suggestion.range.start, suggestion.range.end);
      break;
    }
  }
  // Steps that touch none of these, such as a pause limit or a sound setting, end here.
  if (!block) return revealCurrent();
  ++revealCount_;
  setReveal(Reveal{*block, revealCount_});
}

QString ProjectEditor::stepName(EditSession::Edit edit) {
  using E = EditSession::Edit;
  const auto text = [](const char* source) {
    return QCoreApplication::translate("ProjectEditor", source, "The step named in the Edit menu's Undo and Redo.");
  };
  // There is no default case, so a compiler that warns about switches can point out a new kind of
  // edit; a value outside the list gives an empty name.
  switch (edit) {
    case E::crossOut: return text("Delete Words");
    case E::restore: return text("Restore Words");
    case E::rename: return text("Rename Speaker");
    case E::assignTurn: return text("Move Paragraph");
    case E::mergeSpeakers: return text("Merge Speakers");
    case E::keep: return text("Keep");
    case E::remove: return text("Remove");
    case E::removeAll: return text("Remove All Suggestions Left");
    case E::sensitivity: return text("Filler Sensitivity");
    case E::noiseStrength: return text("Noise Reduction Strength");
    case E::pauseLimit: return text("Pause Limit");
    case E::noiseReduction: return text("Reduce Background Noise");
    case E::evenVoices: return text("Even Out Voices");
    case E::roomTone: return text("Fill Cuts with Room Tone");
    case E::newAnalysis: return text("Prepare Again");
  }
  return {};
}

std::optional<ReviewCardModel> ProjectEditor::reviewCard() const {
  const auto& current = session_->currentID();
  if (!current) return std::nullopt;
  const auto& list = session_->suggestions();
  const auto found = std::find_if(list.begin(), list.end(), [&](const Suggestion& s) { return s.id == *current; });
  if (found == list.end()) return std::nullopt;
  const auto& suggestion = *found;
  ReviewCardModel card;
  card.id = suggestion.id;
  card.isPause = suggestion.kind == SuggestionKind::pause;
  card.speaker = speakerName(session_->speaker(suggestion));
  card.length = secondsText(suggestion.range.end - suggestion.range.start);
  card.context = ReviewContext::build(suggestion.kind, words(), pauseContextText(), suggestion.range.start,
                                      suggestion.range.end);
  // The single ellipsis is how the context shows a filler with no written word, so this text has
  // to stay equal to what ReviewContext::build puts there.
  if (card.isPause)
    card.title = QCoreApplication::translate("ReviewCard", "Pause",
                                             "Title of the review card when the suggestion is a long pause.")
                     .toStdString();
  else if (card.context.marked == "\u2026")
    card.title = QCoreApplication::translate("ReviewCard", "Filler sound",
                                             "Title of the review card for a filler that the sound model found and "
                                             "the speech engine did not write.")
                     .toStdString();
  else
    card.title = "\u201c" + card.context.marked + "\u201d";
  // Both times are source times, so they do not shift as cuts are made before the suggestion.
  card.time = clockText(suggestion.range.start);
  card.spokenTime = spokenTimeText(suggestion.range.start);
  // Counted from 1 for display: the first of 20 suggestions reads 1 of 20.
  card.position = std::int64_t(found - list.begin()) + 1;
  card.total = std::int64_t(list.size());
  return card;
}

// ---- settings, panels, text ----

void ProjectEditor::setPauseLimit(double seconds) {
  endDrags();
  session_->setPauseLimit(seconds);
}

void ProjectEditor::setNoiseReduction(bool on) {
  endDrags();
  session_->setNoiseReduction(on);
}

void ProjectEditor::setEvenVoices(bool on) {
  endDrags();
  session_->setEvenVoices(on);
}

void ProjectEditor::setRoomTone(bool on) {
  endDrags();
  session_->setRoomTone(on);
}

void ProjectEditor::showPanelTab(PanelTab tab) {
  // The tab is set before the panel shows, so it does not open on the old tab first.
  setPanelTab(tab);
  setShowsPanel(true);
}

void ProjectEditor::changeTextSize(double step) {
  // The menu steps by 2 points. From the starting size of 17 that meets both limits exactly, 31
  // after seven steps up and 11 after three down; other steps stop at the limit.
  setTranscriptFontSize(std::clamp(transcriptFontSize_ + step, kSmallestFontSize, kLargestFontSize));
}

// ---- export and commands ----

ExportRequest ProjectEditor::exportRequest() {
  ExportRequest request;
  request.graphs = graphs_;
  // The plan and the settings are copied into the request, so later edits do not reach it, while
  // the graphs stay shared with the editor.
  request.plan = session_->plan();
  request.settings = session_->project().settings;
  for (auto index : listedSpeakers()) request.speakerNames.push_back(speakerName(index));
  // The playback failure is only the first answer; a source issue, where there is one, replaces it
  // below.
  request.unavailableReason = playbackFailure_;
  // The status line's sentence is about playback; the sheet says what it means for the export.
  if (sourceIssue_ && sourceIssue_->kind == SourceIssue::Kind::missing)
    request.unavailableReason = "\u201C" + sourceIssue_->name +
                                "\u201D can\u2019t be found, so the project can\u2019t be exported until it\u2019s found. "
                                "Locate it from the project window.";
  else if (sourceIssue_ && sourceIssue_->kind == SourceIssue::Kind::changed)
    request.unavailableReason = "\u201C" + sourceIssue_->name +
                                "\u201D has changed since this project was prepared, so the project can\u2019t be "
                                "exported.";
  return request;
}

CommandState ProjectEditor::commandState() const {
  CommandState state;
  state.isRenaming = renamingBlock_.has_value();
  state.showsSheet = showsExport_ || showsOpenPanel();
  state.keyFocus = keyFocus_;
  state.hasPlayback = playback_ != nullptr;
  state.isPlaying = playback_ && playback_->isPlaying();
  state.hasCurrent = session_->currentID().has_value();
  state.hasSuggestions = !session_->suggestions().empty();
  state.hasUnreviewed = session_->unreviewedCount() > 0;
  state.hasSelection = selection_.has_value();
  state.showsPanel = showsPanel_;
  state.isOriginal = playback_ && playback_->mode() == RenderMode::original;
  // Strict comparisons, so the menu item is disabled exactly where changeTextSize would no longer
  // change anything.
  state.canEnlarge = transcriptFontSize_ < kLargestFontSize;
  state.canShrink = transcriptFontSize_ > kSmallestFontSize;
  if (undoManager_ && !isClosed_) {
    state.canUndo = undoManager_->canUndo();
    state.canRedo = undoManager_->canRedo();
    if (state.canUndo) state.undoName = undoManager_->undoActionName();
    if (state.canRedo) state.redoName = undoManager_->redoActionName();
  }
  return state;
}

void ProjectEditor::selectNeighbourWord(std::int64_t step) {
  const auto count = std::int64_t(words().size());
  // Besides having nothing to select, an empty list would give the clamp below an upper bound of
  // -1, under its lower one.
  if (count == 0) return;
  // Steps from the word under the playhead, not from the selection, and counts no mark as word 0.
  // At either end the index stays, but the word is still selected and the playhead goes to its
  // start.
  selectWord(std::clamp(markedWord_.value_or(0) + step, std::int64_t(0), count - 1), false);
}

void ProjectEditor::undoOrRedo(bool undo) {
  if (!undoManager_ || isClosed_) return;
  // A slider held while the key is pressed is committed first: it is the step undone.
  endDrags();
  session_->endDrag();
  // Asked only after the drag is committed, since that commit may itself add the step to undo, or
  // leave nothing to redo.
  if (undo ? !undoManager_->canUndo() : !undoManager_->canRedo()) return;
  stopMoment();
  // Taken after the commit as well, so that the comparison in revealUndoneChange sees this step
  // alone and not the slider's change.
  beforeUndo_ = session_->project();
  if (undo)
    undoManager_->undo();
  else
    undoManager_->redo();
  // Drops a snapshot that nothing took during the step, so a later reveal is not compared with an
  // outdated project.
  beforeUndo_.reset();
}

void ProjectEditor::perform(EditorCommand command) {
  switch (command) {
    case EditorCommand::newProject: break;
    case EditorCommand::export_: setShowsExport(true); break;
    case EditorCommand::deleteWords:
      // The cut is one stretch from the first selected word to the last, pauses between them
      // included. Without a selection, or with only words of no length, nothing is cut.
      if (auto times = selectionTimes()) session_->crossOut(times->start, times->end);
      break;
    case EditorCommand::restoreWords:
      if (auto times = selectionTimes()) session_->restore(times->start, times->end);
      break;
    case EditorCommand::cleanUpTab: showPanelTab(PanelTab::cleanUp); break;
    case EditorCommand::soundTab: showPanelTab(PanelTab::sound); break;
    case EditorCommand::toggleSidePanel: setShowsPanel(!showsPanel_); break;
    case EditorCommand::bigger: changeTextSize(2); break;
    case EditorCommand::smaller: changeTextSize(-2); break;
    case EditorCommand::playPause: togglePlayback(); break;
    case EditorCommand::backFiveSeconds: backFiveSeconds(); break;
    case EditorCommand::previousWord: selectNeighbourWord(-1); break;
    case EditorCommand::nextWord: selectNeighbourWord(1); break;
    case EditorCommand::toggleListening: toggleListening(); break;
    case EditorCommand::keep: decideCurrent(Decision::keep); break;
    case EditorCommand::remove: decideCurrent(Decision::remove); break;
    case EditorCommand::playSuggestion: playMoment(); break;
    case EditorCommand::previousSuggestion:
      // The cursor moves first, because revealCurrent scrolls to whichever suggestion is current
      // when it is called.
      session_->moveCurrent(-1);
      revealCurrent();
      break;
    case EditorCommand::nextSuggestion:
      session_->moveCurrent(1);
      revealCurrent();
      break;
    case EditorCommand::removeAllLeft: removeAll(); break;
    case EditorCommand::undo: undoOrRedo(true); break;
    case EditorCommand::redo: undoOrRedo(false); break;
  }
}

}  // namespace tirlow
