// The analysis of a long two-speaker recording, the same every run: words
// spread evenly with pauses between them, turns of 20 to 60 words, fillers
// now and then, filler probabilities with bursts, a few hesitations. Sized
// for a one-hour project by default.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "TirlowEngine/Model/Analysis.h"

namespace tirlow::testing {

// One generator with a fixed seed feeds every choice in sequence, so adding, dropping or
// reordering a draw changes those after it. Needs at least one word, since the last turn is closed
// with words.back().
inline Analysis hourAnalysis(std::size_t wordCount = 6000, double duration = 3600) {
  std::mt19937_64 random(20261216);
  const auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(random); };
  static const char* vocabulary[] = {"we", "talked", "about", "the", "garden", "and", "then", "it", "rained",
                                     "for", "weeks", "so", "nothing", "grew", "really", "which", "was", "odd"};
  std::vector<Word> words;
  std::vector<SpeakerTurn> turns;
  words.reserve(wordCount);
  const double slot = duration / double(wordCount);
  std::int64_t speaker = 0;
  std::size_t turnLeft = 0;
  double turnStart = 0;
  for (std::size_t i = 0; i < wordCount; ++i) {
    // With the defaults a slot is 3600 / 6000 = 0.6 s: word 10 starts at 6.1 s and lasts 0.3 to
    // 0.48 s, so it ends before word 11 starts at 6.7 s.
    const double start = slot * double(i) + 0.1;
    if (turnLeft == 0) {
      // The new word isn't in the list yet, so words.back() is the last word of the turn being
      // closed.
      if (i > 0) turns.emplace_back(speaker, TimeRange(turnStart, words.back().end));
      speaker = 1 - speaker;
      turnLeft = 20 + random() % 40;
      turnStart = start;
    }
    --turnLeft;
    const bool filler = random() % 30 == 0;
    std::string text = filler ? (random() % 2 ? "um" : "uh") : vocabulary[random() % std::size(vocabulary)];
    if (!filler && random() % 12 == 0) text += ".";
    words.emplace_back(std::move(text), start, start + slot * uniform(0.5, 0.8), 0.9f, filler, speaker);
  }
  // The loop closes a turn only when the next begins, so the last is closed here, before words is
  // moved away.
  turns.emplace_back(speaker, TimeRange(turnStart, words.back().end));
  Analysis analysis;
  analysis.transcript = Transcript("en", std::move(words), std::move(turns));
  const std::size_t frames = std::size_t(duration * 100);
  analysis.fillerProbabilities.resize(frames);
  for (auto& p : analysis.fillerProbabilities) p = float(uniform(0, 0.2));
  for (std::size_t burst = 0; burst < frames / 240; ++burst) {
    // Fewer than 240 frames give no bursts, so the subtraction can't wrap. The latest start is
    // frames - 81 and the longest burst 69 frames, which keeps the writes inside the array.
    const std::size_t start = random() % (frames - 80);
    const std::size_t length = 10 + random() % 60;
    const float level = float(uniform(0.35, 0.95));
    for (std::size_t i = start; i < start + length; ++i) analysis.fillerProbabilities[i] = level;
  }
  for (std::size_t i = 0; i < wordCount / 10; ++i) {
    const double start = uniform(0, duration - 1);
    analysis.hesitations.emplace_back(start, start + uniform(0.2, 0.6));
  }
  std::sort(analysis.hesitations.begin(), analysis.hesitations.end(), TimeRangeNanLastLess{});
  analysis.duration = duration;
  analysis.trackCount = 1;
  analysis.fillerModel = "trees-2";
  return analysis;
}

}  // namespace tirlow::testing
