// cleanup-probe ANALYSIS.json TRUTH.json RECORDING [--sensitivity S] [--quieter SPEAKER]
//
// Measures the clean-up half of a prepared recording against its truth (a
// JSON file of turns and fillers with their times): the filler suggestions
// at a sensitivity (recall per kind, precision), the filler sound and the
// other speech left or removed after every filler suggestion is removed,
// the silences over the pause limit that got no pause suggestion, the room
// tone's loudest 10 ms frame against the background, and, with --quieter,
// the loudness gap between the speakers after levelling with the analysis'
// own turns. Prints one JSON object.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "TirlowEngine/Audio/AudioSource.h"
#include "TirlowEngine/Model/Analysis.h"
#include "TirlowEngine/Model/EditPlanner.h"
#include "TirlowEngine/Model/Sensitivity.h"
#include "TirlowEngine/Model/SuggestionBuilder.h"
#include "TirlowEngine/Preparing/Checkpoints.h"
#include "TirlowEngine/SoundChain/Leveller.h"
#include "TirlowEngine/SoundChain/LoudnessMeter.h"
#include "TirlowEngine/SoundChain/RoomTone.h"
#include "platform/foundation/Json/JsonCoding.h"

namespace {

using platform::json::Value;
using tirlow::TimeRange;

// A file that cannot be opened gives an empty string here, not an error.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Ranges that only touch, or lie apart, give 0: 1 to 3 against 2 to 5 gives 1 second, 1 to 2
// against 2 to 5 gives none.
double overlap(const TimeRange& a, const TimeRange& b) {
  return std::max(0.0, std::min(a.end, b.end) - std::max(a.start, b.start));
}

// Seconds of `range` inside the kept segments of the plan.
double keptOf(const TimeRange& range, const tirlow::EditPlan& plan) {
  double kept = 0;
  for (const auto& segment : plan.kept) kept += overlap(range, segment.source);
  return kept;
}

// Takes a copy because it sorts, so the caller's list keeps its order. An even count gives the
// mean of the middle two: 3, 1, 2, 10 gives 2.5. An empty list gives 0.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A filler as the truth file states it, with its times in seconds in the recording.
struct Filler {
  std::string kind;
  std::string speaker;
  TimeRange range;
};

struct Turn {
  std::string speaker;
  TimeRange range;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: cleanup-probe ANALYSIS.json TRUTH.json RECORDING [--sensitivity S] [--quieter SPEAKER]\n";
    return 2;
  }
  double sensitivity = 0.5;
  std::optional<std::string> quieter;
  // Options come in pairs after the three paths; an unknown name, or a last option without a
  // value, is passed over silently.
  for (int i = 4; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--sensitivity") sensitivity = std::stod(argv[i + 1]);
    if (option == "--quieter") quieter = argv[i + 1];
  }
  const auto analysis = platform::json::decodeText<tirlow::Analysis>(readAll(argv[1]),
                                                                     tirlow::Checkpoints::codingOptions());
  const auto truth = platform::json::parse(readAll(argv[2]));
  std::vector<Filler> fillers;
  // A truth file may leave out the fillers, but the turns are required: at() throws when they are
  // absent.
  if (truth.contains("fillers")) {
    for (const auto& f : truth.at("fillers")) {
      fillers.push_back({f.at("kind").get<std::string>(), f.at("speaker").get<std::string>(),
                         TimeRange(f.at("start").get<double>(), f.at("end").get<double>())});
    }
  }
  std::vector<Turn> turns;
  for (const auto& t : truth.at("turns")) {
    turns.push_back({t.at("speaker").get<std::string>(), TimeRange(t.at("start").get<double>(), t.at("end").get<double>())});
  }

  // The suggestions, the edit plan and the count of long silences below share this limit in
  // seconds; with different values, silences would be counted as missed that were never due a
  // suggestion.
  constexpr double pauseLimit = 0.75;
  const auto suggestions =
      tirlow::SuggestionBuilder::build(analysis, tirlow::Sensitivity::threshold(sensitivity), pauseLimit);
  Value out = Value::object();

  // Fillers found, per kind, and suggestions that hold no filler.
  std::map<std::string, std::pair<int, int>> perKind;  // found, all
  int found = 0, falseFillers = 0, fillerSuggestions = 0;
  Value falseList = Value::array();
  Value missedFillers = Value::array();
  for (const auto& f : fillers) {
    auto& [hit, all] = perKind[f.kind];
    ++all;
    // Any overlap counts as found, however small, so one long suggestion can find several fillers.
    const bool any = std::any_of(suggestions.begin(), suggestions.end(), [&](const tirlow::Suggestion& s) {
      return s.kind == tirlow::SuggestionKind::filler && overlap(s.range, f.range) > 0;
    });
    if (any) {
      ++hit;
      ++found;
    } else {
      Value entry = Value::object();
      entry["kind"] = f.kind;
      entry["start"] = f.range.start;
      entry["end"] = f.range.end;
      missedFillers.push_back(entry);
    }
  }
  for (const auto& s : suggestions) {
    if (s.kind != tirlow::SuggestionKind::filler) continue;
    ++fillerSuggestions;
    // Precision is counted from the side of the suggestions, not from the fillers found: two
    // suggestions on one filler are both right.
    const bool real = std::any_of(fillers.begin(), fillers.end(), [&](const Filler& f) { return overlap(s.range, f.range) > 0; });
    if (!real) {
      ++falseFillers;
      std::string near;
      // The recognised words under a false suggestion show what was mistaken for a filler.
      for (const auto& w : analysis.transcript.words)
        if (overlap(s.range, TimeRange(w.start, w.end)) > 0) near += w.text + " ";
      Value entry = Value::object();
      entry["start"] = s.range.start;
      entry["end"] = s.range.end;
      entry["words"] = near;
      falseList.push_back(entry);
    }
  }
  out["fillers"] = int(fillers.size());
  out["fillerSuggestions"] = fillerSuggestions;
  out["recall"] = fillers.empty() ? 0.0 : double(found) / double(fillers.size());
  // With 8 suggestions of which 2 are false this is 0.75. No suggestions at all counts as 1, since
  // none was wrong, while recall without fillers is 0.
  out["precision"] = fillerSuggestions ? double(fillerSuggestions - falseFillers) / fillerSuggestions : 1.0;
  out["falseFillers"] = falseFillers;
  out["falseList"] = falseList;
  out["missedFillers"] = missedFillers;
  Value kinds = Value::object();
  // A kind gets its entry only when a filler of it is counted, so the divisor is at least 1.
  for (const auto& [kind, counts] : perKind) kinds[kind] = double(counts.first) / counts.second;
  out["recallPerKind"] = kinds;

  // Remove every filler suggestion.
  tirlow::Decisions decisions;
  // All other suggestions are kept explicitly, so whatever the plan cuts for suggestions comes
  // from the fillers alone.
  for (const auto& s : suggestions) {
    decisions[s.id] = s.kind == tirlow::SuggestionKind::filler ? tirlow::Decision::remove : tirlow::Decision::keep;
  }
  const auto plan = tirlow::EditPlanner::plan(analysis.transcript.words, suggestions, decisions, {}, analysis.sounds,
                                              pauseLimit, 0.12, analysis.duration);
  const auto track = tirlow::AudioSource::open(argv[3]);
  const auto samples = track->readMono16k();
  // Level in dB of the 10 ms from t, which is 160 samples at 16 kHz. The small addend keeps the
  // logarithm finite and puts digital silence at -300 dB. The sum is divided by 160 even where the
  // recording ends sooner, so a frame past the end reads as silence.
  const auto frameLevel = [&](double t) {
    const std::size_t at = std::size_t(std::max(0.0, t) * 16000);
    double sum = 0;
    for (std::size_t k = at; k < at + 160 && k < samples.size(); ++k) sum += double(samples[k]) * samples[k];
    return 10 * std::log10(sum / 160 + 1e-30);
  };
  std::vector<double> left;
  double leftTotal = 0;
  Value leftList = Value::array();
  for (const auto& f : fillers) {
    left.push_back(keptOf(f.range, plan));
    leftTotal += left.back();
    // The list names only fillers with more than 50 ms left, but the total and the median take in
    // the shorter remains too.
    if (left.back() > 0.05) {
      Value entry = Value::object();
      entry["kind"] = f.kind;
      entry["start"] = f.range.start;
      entry["end"] = f.range.end;
      entry["left"] = left.back();
      leftList.push_back(entry);
    }
  }
  out["fillersLeftList"] = leftList;
  // Speech other than fillers: the recognised words that hold no filler.
  double speechRemoved = 0;
  Value speechRemovedList = Value::array();
  for (const auto& w : analysis.transcript.words) {
    // The negated comparison skips words of no length and also words whose times are NaN.
    if (w.isFillerWord || !(w.end > w.start)) continue;
    const TimeRange range(w.start, w.end);
    // A word that touches a true filler is left out whole, because cutting the filler may rightly
    // take part of it.
    if (std::any_of(fillers.begin(), fillers.end(), [&](const Filler& f) { return overlap(range, f.range) > 0; })) continue;
    // What the plan does not keep was removed: a word of 0.40 s with 0.30 s inside kept segments
    // lost 0.10 s.
    const double removed = (w.end - w.start) - keptOf(range, plan);
    speechRemoved += removed;
    if (removed > 0.01) {
      Value entry = Value::object();
      entry["word"] = w.text;
      entry["start"] = w.start;
      entry["removed"] = removed;
      speechRemovedList.push_back(entry);
    }
  }
  out["speechRemovedList"] = speechRemovedList;
  out["fillerLeftMedian"] = median(left);
  out["fillerLeftTotal"] = leftTotal;
  out["fillersLeftOver100ms"] = int(std::count_if(left.begin(), left.end(), [](double l) { return l > 0.1; }));
  out["speechRemoved"] = speechRemoved;

  // Silences between turns over the limit by 30 ms or more without a pause suggestion.
  int longSilences = 0, missed = 0;
  Value missedList = Value::array();
  for (std::size_t i = 1; i < turns.size(); ++i) {
    const TimeRange gap(turns[i - 1].range.end, turns[i].range.start);
    // The 30 ms margin leaves out borderline gaps: one of 0.77 s is skipped, one of 0.80 s counts
    // as long.
    if (gap.end - gap.start < pauseLimit + 0.03) continue;
    // Fillers standing alone in the gap split it.
    bool split = std::any_of(fillers.begin(), fillers.end(), [&](const Filler& f) { return overlap(gap, f.range) > 0; });
    if (split) continue;
    ++longSilences;
    const bool any = std::any_of(suggestions.begin(), suggestions.end(), [&](const tirlow::Suggestion& s) {
      return s.kind == tirlow::SuggestionKind::pause && overlap(s.range, gap) > 0;
    });
    if (!any) {
      ++missed;
      Value entry = Value::array();
      entry.push_back(gap.start);
      entry.push_back(gap.end);
      missedList.push_back(entry);
    }
  }
  out["longSilences"] = longSilences;
  out["silencesMissed"] = missed;
  out["missedList"] = missedList;

  // Room tone against the background between the turns.
  std::vector<double> background;
  std::vector<TimeRange> quiet;
  // The scan below drops 0.3 s at both ends of a range, to stay clear of speech. The outer edges
  // of the recording have no speech beyond them, so these two ranges are widened by the same 0.3
  // s, and the scan starts exactly at 0, never at a negative time.
  if (!turns.empty()) quiet.emplace_back(-0.3, turns.front().range.start);
  for (std::size_t i = 1; i < turns.size(); ++i) quiet.emplace_back(turns[i - 1].range.end, turns[i].range.start);
  if (!turns.empty()) quiet.emplace_back(turns.back().range.end, double(samples.size()) / 16000 + 0.3);
  for (const auto& gap : quiet) {
    // A gap between turns must last about 0.61 s to give even one frame.
    for (double t = gap.start + 0.3; t + 0.01 <= gap.end - 0.3; t += 0.01) {
      const std::size_t at = std::size_t(t * 16000);
      double sum = 0;
      for (std::size_t k = at; k < at + 160 && k < samples.size(); ++k) sum += double(samples[k]) * samples[k];
      background.push_back(10 * std::log10(sum / 160 + 1e-30));
    }
  }
  // The median keeps a few loud frames, such as a breath or a click, from raising the background
  // level.
  const double floor = median(background);
  // Filler sound left: the kept 10 ms frames of each filler that are heard
  // (6 dB over the background), not the silence its phonemes end in.
  std::vector<double> heardLeft;
  double heardLeftTotal = 0;
  Value heardLeftList = Value::array();
  for (const auto& f : fillers) {
    double heard = 0;
    for (double t = f.range.start; t + 0.01 <= f.range.end; t += 0.01) {
      // A frame counts when it is loud enough and more than half of its 10 ms survives the plan,
      // so a cut through a frame counts it whole or not at all.
      if (frameLevel(t) > floor + 6 && keptOf(TimeRange(t, t + 0.01), plan) > 0.005) heard += 0.01;
    }
    heardLeft.push_back(heard);
    heardLeftTotal += heard;
    if (heard > 0.005) {
      Value entry = Value::object();
      entry["kind"] = f.kind;
      entry["start"] = f.range.start;
      entry["end"] = f.range.end;
      entry["heardLeft"] = heard;
      heardLeftList.push_back(entry);
    }
  }
  out["fillerSoundLeftList"] = heardLeftList;
  out["fillerSoundLeftMedian"] = median(heardLeft);
  out["fillerSoundLeftTotal"] = heardLeftTotal;
  const auto busy = tirlow::RoomTone::busyRanges(analysis);
  // The survey runs once without and once with the ranges the analysis marks as busy, so the two
  // entries show what that knowledge changes.
  for (const bool knowing : {false, true}) {
    const auto tone = knowing ? tirlow::RoomTone::survey(track, 16000.0, {}, busy) : tirlow::RoomTone::survey(track, 16000.0);
    Value entry = Value::object();
    if (tone.hasLoop()) {
      // Starts at the level of digital silence, the lowest a frame can reach. A tail of the loop
      // shorter than 160 samples is not measured.
      double loudest = -300;
      const auto& loop = tone.cycle[0];
      for (std::size_t at = 0; at + 160 <= loop.size(); at += 160) {
        double sum = 0;
        for (std::size_t k = at; k < at + 160; ++k) sum += double(loop[k]) * loop[k];
        loudest = std::max(loudest, 10 * std::log10(sum / 160 + 1e-30));
      }
      entry["start"] = double(*tone.sourceStart) / 16000;
      entry["seconds"] = double(tone.pieceFrames) / 16000;
      entry["loudestAboveBackground"] = loudest - floor;
    } else {
      // A null start tells the reader of the output that no loop was found; the other two values
      // are then absent.
      entry["start"] = nullptr;
    }
    out[knowing ? "roomTone" : "roomToneBlind"] = entry;
  }

  if (quieter) {
    // The gains come from the analysis' turns, while the loudness is measured over the truth's
    // turns, so a wrongly assigned turn shows up in the gap.
    const auto levels = tirlow::Leveller::plan(std::vector{track}, analysis.transcript.words, analysis.transcript.turns,
                                               analysis.music);
    std::map<std::string, tirlow::LoudnessMeter> before, after;
    for (const auto& t : turns) {
      // try_emplace leaves an existing meter alone, so all turns of a speaker add up in one meter.
      before.try_emplace(t.speaker, 1, 16000.0);
      after.try_emplace(t.speaker, 1, 16000.0);
      const auto a = std::size_t(std::max(0.0, t.range.start) * 16000);
      const auto b = std::min(samples.size(), std::size_t(t.range.end * 16000));
      // Skips turns that are empty or lie past the end of the samples, for which the copy below
      // would have a reversed range.
      if (b <= a) continue;
      std::vector<float> piece(samples.begin() + std::ptrdiff_t(a), samples.begin() + std::ptrdiff_t(b));
      before.at(t.speaker).add({piece});
      for (std::size_t k = 0; k < piece.size(); ++k) {
        // The gain is in dB and is asked for at the time in the whole recording, hence a + k. 6 dB
        // multiplies the sample by about 2.
        piece[k] *= float(std::pow(10.0, levels.gain(0, double(a + k) / 16000) / 20));
      }
      after.at(t.speaker).add({piece});
    }
    std::string other;
    for (const auto& [speaker, meter] : before)
      if (speaker != *quieter) other = speaker;
    // A positive gap means the other speaker is louder: -18 against -26 gives 8. The name given
    // must be a speaker of the truth's turns, since at() throws for an unknown one.
    out["gapBefore"] = before.at(other).integratedLoudness() - before.at(*quieter).integratedLoudness();
    out["gapAfter"] = after.at(other).integratedLoudness() - after.at(*quieter).integratedLoudness();
  }
  std::cout << platform::json::dump(out) << std::endl;
  return 0;
}
