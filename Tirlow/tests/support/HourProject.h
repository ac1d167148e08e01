// A one-hour interview of two speakers (10,000 words in turns of 20 to 60,
// sentence ends now and then, fillers among them, 360,000 filler frames with
// bursts, 1,000 hesitations), the same on every run.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "TirlowCore/Project/ProjectFile.h"

namespace tirlow::testing {

inline Analysis hourAnalysis(std::size_t wordCount = 10000, double duration = 3600) {
  std::mt19937_64 random(20261216);
  const auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(random); };
  static const char* vocabulary[] = {"we", "talked", "about", "the", "garden", "and", "then", "it", "rained",
                                     "for", "weeks", "so", "nothing", "grew", "really", "which", "was", "odd"};
  Analysis analysis;
  std::vector<Word> words;
  std::vector<SpeakerTurn> turns;
  words.reserve(wordCount);
  const double slot = duration / double(wordCount);
  std::int64_t speaker = 0;
  std::size_t turnLeft = 0;
  double turnStart = 0;
  for (std::size_t i = 0; i < wordCount; ++i) {
    if (turnLeft == 0) {
      if (i > 0) turns.emplace_back(speaker, TimeRange(turnStart, words.back().end));
      speaker = 1 - speaker;
      turnLeft = 20 + random() % 40;
      turnStart = slot * double(i) + 0.1;
    }
    --turnLeft;
    const double start = slot * double(i) + 0.1;
    const bool filler = random() % 30 == 0;
    std::string text = filler ? (random() % 2 ? "um" : "uh") : vocabulary[random() % std::size(vocabulary)];
    if (!filler && random() % 12 == 0) text += ".";
    words.emplace_back(std::move(text), start, start + slot * uniform(0.5, 0.8), 0.9f, filler, speaker);
  }
  turns.emplace_back(speaker, TimeRange(turnStart, words.back().end));
  analysis.transcript = Transcript("en", std::move(words), std::move(turns));
  const std::size_t frames = std::size_t(duration * 100);
  analysis.fillerProbabilities.resize(frames);
  for (auto& p : analysis.fillerProbabilities) p = float(uniform(0, 0.2));
  for (int burst = 0; burst < 1500; ++burst) {
    const std::size_t start = random() % (frames - 80);
    const std::size_t length = 10 + random() % 60;
    const float level = float(uniform(0.35, 0.95));
    for (std::size_t i = start; i < start + length; ++i) analysis.fillerProbabilities[i] = level;
  }
  for (int i = 0; i < 1000; ++i) {
    const double start = uniform(0, duration - 1);
    analysis.hesitations.emplace_back(start, start + uniform(0.2, 0.6));
  }
  std::sort(analysis.hesitations.begin(), analysis.hesitations.end(), TimeRangeNanLastLess{});
  analysis.duration = duration;
  analysis.trackCount = 1;
  analysis.fillerModel = "trees-2";
  return analysis;
}

// The hour as a project of Ana and Ben with one recording.
inline ProjectFile hourProject() {
  ProjectFile project;
  project.speakers = {SpeakerInfo{"Ana"}, SpeakerInfo{"Ben"}};
  project.analysis = hourAnalysis();
  project.sensitivity = 0.5;
  return project;
}

// A mono 16-bit WAV recording of the analysis at `rate`: a voiced tone
// under each word, near silence between them, written in one pass.
inline void writeRecording(const std::filesystem::path& file, const Analysis& analysis, int rate = 8000) {
  const auto count = std::size_t(analysis.duration * rate);
  const auto& words = analysis.transcript.words;
  std::ofstream out(file, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const auto bytes = std::uint32_t(count * 2);
  out.write("RIFF", 4);
  u32(36 + bytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(1);
  u32(std::uint32_t(rate));
  u32(std::uint32_t(rate * 2));
  u16(2);
  u16(16);
  out.write("data", 4);
  u32(bytes);
  std::vector<std::int16_t> block;
  block.reserve(65536);
  std::size_t next = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const double t = double(i) / rate;
    while (next < words.size() && words[next].end <= t) ++next;
    double amplitude = 0.01;
    if (next < words.size() && t >= words[next].start) {
      const auto& word = words[next];
      const double shape = std::sin(M_PI * (t - word.start) / std::max(0.01, word.end - word.start));
      amplitude = 0.15 + 0.6 * std::abs(shape * std::sin(t * 23.0 + double(next)));
    }
    block.push_back(std::int16_t(32767 * amplitude * std::sin(t * 2 * M_PI * 180)));
    if (block.size() == block.capacity()) {
      out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(block.size() * 2));
      block.clear();
    }
  }
  out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(block.size() * 2));
}

}  // namespace tirlow::testing
