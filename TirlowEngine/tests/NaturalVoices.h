// Conversations with known speakers for the speaker tests: the natural-voice
// recordings beside the project (FLAC with a JSON list of turns) and
// espeak-ng conversations made here, and the score of a labelling: words
// and turns given to the right speaker under the best one-to-one mapping of
// found to true speakers.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "TirlowEngine/Model/Word.h"
#include "TirlowEngine/tests/RealSpeechSupport.h"
#include "TirlowEngine/tests/SignalFixtures.h"
#include "platform/foundation/Json/JsonCoding.h"

namespace tirlow::voices {

namespace fs = std::filesystem;

struct Turn {
  std::string speaker;
  std::string text;
  double start = 0;  // first and last audible sample, seconds
  double end = 0;
};

struct Conversation {
  std::vector<float> samples;  // 16 kHz mono
  std::vector<Turn> turns;
  // Where two voices speak at once, seconds.
  std::vector<std::pair<double, double>> overlaps = {};
};

// The folder of the natural-voice recordings: $TIRLOW_SHARED_SPEECH, else
// the one found when the tree was configured.
inline std::optional<fs::path> sharedSpeechFolder() {
  if (const char* folder = std::getenv("TIRLOW_SHARED_SPEECH"); folder && *folder) return fs::path(folder);
#ifdef TIRLOW_SHARED_SPEECH_DIR
  if (fs::is_directory(TIRLOW_SHARED_SPEECH_DIR)) return fs::path(TIRLOW_SHARED_SPEECH_DIR);
#endif
  return std::nullopt;
}

inline Conversation readShared(const fs::path& folder, const std::string& name) {
  Conversation c;
  tirlow::testing::ToolFolder tools;
  c.samples = tools.soxConvert(folder / (name + ".flac"), 16000, 1)[0];
  std::ifstream in(folder / (name + ".json"));
  std::stringstream text;
  text << in.rdbuf();
  const auto document = platform::json::parse(text.str());
  for (const auto& t : document.at("turns")) {
    c.turns.push_back({t.at("speaker").get<std::string>(), t.at("text").get<std::string>(), t.at("start").get<double>(),
                       t.at("end").get<double>()});
  }
  return c;
}

// One voice's part of a made conversation.
struct Voice {
  std::string name;    // the speaker's name in the truth
  std::string espeak;  // espeak-ng voice and variant, and any further options (-p)
  // sox effects cycled over this voice's turns ("" leaves a turn as read):
  // the same person slower, higher or louder from one turn to the next.
  std::vector<std::string> turnEffects = {};
};

// The samples through sox with `effects` (16 kHz mono floats both ways).
inline std::vector<float> soxEffects(const tirlow::testing::ToolFolder& tools, const std::vector<float>& samples,
                                     const std::string& effects) {
  if (effects.empty()) return samples;
  const auto in = tools.path("effects-in.f32"), out = tools.path("effects-out.f32");
  {
    std::ofstream file(in, std::ios::binary);
    file.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
  }
  const std::string raw = " -t raw -r 16000 -e floating-point -b 32 -c 1 ";
  tools.run("sox -R" + raw + "'" + in.string() + "'" + raw + "'" + out.string() + "' " + effects);
  return tirlow::testing::ToolFolder::readFloats(out);
}

// Sentences taken in turn by the voices (one to three sentences a turn),
// `pauses` cycled between the turns, until `seconds` are filled.
inline Conversation makeConversation(const std::vector<Voice>& voices, const std::vector<double>& pauses, double seconds,
                                     std::size_t firstSentence = 0) {
  tirlow::testing::ToolFolder tools;
  Conversation c;
  c.samples.assign(8000, 0.0f);
  constexpr std::size_t count = std::size(realspeech::sentenceTexts);
  std::size_t sentence = firstSentence, turn = 0;
  while (static_cast<double>(c.samples.size()) / 16000.0 < seconds) {
    // A fixed, uneven order of speakers and turn lengths.
    const Voice& v = voices[(turn * 7 + turn / 3) % voices.size()];
    const std::size_t sentences = 1 + (turn * 5) % 3;
    realspeech::Recording r;
    for (std::size_t s = 0; s < sentences; ++s) {
      realspeech::appendSentence(tools, r, v.espeak, realspeech::sentenceTexts[sentence++ % count], s == 0 ? 0.0 : 0.45);
    }
    const double offset = static_cast<double>(c.samples.size()) / 16000.0;
    std::string text;
    for (const auto& s : r.sentences) text += (text.empty() ? "" : " ") + s.text;
    double start = r.sentences.front().start, end = r.sentences.back().end;
    if (!v.turnEffects.empty()) {
      std::size_t own = 0;
      for (const Turn& t : c.turns) own += t.speaker == v.name ? 1 : 0;
      const std::string& effects = v.turnEffects[own % v.turnEffects.size()];
      if (!effects.empty()) {
        r.samples = soxEffects(tools, r.samples, effects);
        const auto [first, last] = realspeech::audibleSpan(r.samples);
        start = static_cast<double>(first) / 16000.0;
        end = static_cast<double>(last) / 16000.0;
      }
    }
    c.turns.push_back({v.name, text, offset + start, offset + end});
    c.samples.insert(c.samples.end(), r.samples.begin(), r.samples.end());
    c.samples.insert(c.samples.end(), static_cast<std::size_t>(pauses[turn % pauses.size()] * 16000), 0.0f);
    ++turn;
  }
  return c;
}

// Room noise added at a signal-to-noise ratio over the speech of the turns.
enum class Noise { pink, brown, pinkAndHum };

inline const char* noiseName(Noise n) {
  switch (n) {
    case Noise::pink: return "pink";
    case Noise::brown: return "brown";
    case Noise::pinkAndHum: return "pink and 50 Hz hum";
  }
  return "";
}

// The same noise on every run: the generator's integers made Gaussian here.
inline std::vector<float> noiseOf(Noise kind, std::size_t count, std::uint32_t seed) {
  std::mt19937 engine(seed);
  const auto uniform = [&] { return (static_cast<double>(engine()) + 0.5) / 4294967296.0; };
  const auto gaussian = [&] { return std::sqrt(-2.0 * std::log(uniform())) * std::cos(2 * M_PI * uniform()); };
  std::vector<float> out(count);
  // Pink: white noise through a sum of one-pole filters (-3 dB an octave).
  double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0, brown = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const double w = gaussian();
    double v = 0;
    if (kind == Noise::brown) {
      brown = 0.998 * brown + 0.05 * w;
      v = brown;
    } else {
      b0 = 0.99886 * b0 + w * 0.0555179;
      b1 = 0.99332 * b1 + w * 0.0750759;
      b2 = 0.96900 * b2 + w * 0.1538520;
      b3 = 0.86650 * b3 + w * 0.3104856;
      b4 = 0.55000 * b4 + w * 0.5329522;
      b5 = -0.7616 * b5 - w * 0.0168980;
      v = b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362;
      b6 = w * 0.115926;
    }
    out[i] = static_cast<float>(v);
  }
  if (kind == Noise::pinkAndHum) {
    // Mains hum and its odd harmonics, as much power as the pink noise.
    double pink = 0;
    for (float v : out) pink += static_cast<double>(v) * v;
    const double scale = std::sqrt(pink / static_cast<double>(std::max<std::size_t>(count, 1)) / (0.5 * (1 + 0.25 + 0.0625)));
    for (std::size_t i = 0; i < count; ++i) {
      const double t = static_cast<double>(i) / 16000.0;
      out[i] += static_cast<float>(scale * (std::sin(2 * M_PI * 50 * t) + 0.5 * std::sin(2 * M_PI * 150 * t + 0.3) +
                                            0.25 * std::sin(2 * M_PI * 250 * t + 0.7)));
    }
  }
  return out;
}

inline Conversation withNoise(Conversation c, Noise kind, double snrDb, std::uint32_t seed = 141) {
  double speech = 0;
  std::size_t speechSamples = 0;
  for (const Turn& t : c.turns) {
    const auto first = static_cast<std::size_t>(std::max(0.0, t.start * 16000));
    const auto last = std::min(c.samples.size(), static_cast<std::size_t>(t.end * 16000));
    for (std::size_t i = first; i < last; ++i) speech += static_cast<double>(c.samples[i]) * c.samples[i];
    speechSamples += last > first ? last - first : 0;
  }
  const std::vector<float> noise = noiseOf(kind, c.samples.size(), seed);
  double power = 0;
  for (float v : noise) power += static_cast<double>(v) * v;
  power /= static_cast<double>(std::max<std::size_t>(noise.size(), 1));
  const double target = speech / static_cast<double>(std::max<std::size_t>(speechSamples, 1)) / std::pow(10.0, snrDb / 10);
  const double gain = power > 0 ? std::sqrt(target / power) : 0;
  for (std::size_t i = 0; i < c.samples.size(); ++i) c.samples[i] += static_cast<float>(gain * noise[i]);
  return c;
}

// The same conversation with every third change of speaker made an
// overlap: the next speaker starts `leads` seconds (cycled) before the
// other ends, both voices mixed. A lead is held to half of either turn.
inline Conversation withOverlaps(const Conversation& c, const std::vector<double>& leads = {1.0, 1.6, 1.3, 2.0, 1.2, 1.8}) {
  constexpr double rate = 16000;
  const std::size_t n = c.turns.size();
  if (n == 0) return c;
  // Each turn's piece reaches halfway into the pauses on either side.
  std::vector<std::size_t> cuts(n + 1, 0);
  cuts[n] = c.samples.size();
  for (std::size_t i = 1; i < n; ++i)
    cuts[i] = std::min(c.samples.size(), static_cast<std::size_t>((c.turns[i - 1].end + c.turns[i].start) / 2 * rate));
  Conversation out;
  std::size_t changes = 0, overlapped = 0;
  double shift = 0;  // seconds each piece moves earlier than in the original
  for (std::size_t i = 0; i < n; ++i) {
    Turn t = c.turns[i];
    if (i > 0 && c.turns[i - 1].speaker != t.speaker && changes++ % 3 == 1) {
      const Turn& previous = out.turns.back();
      const double lead = std::min({leads[overlapped++ % leads.size()], (previous.end - previous.start) / 2,
                                    (t.end - t.start) / 2});
      // Start this turn `lead` before the previous one ends.
      shift = t.start - (previous.end - lead);
    }
    t.start -= shift;
    t.end -= shift;
    if (!out.turns.empty() && t.start < out.turns.back().end) out.overlaps.emplace_back(t.start, out.turns.back().end);
    const auto at = static_cast<std::size_t>(std::llround(static_cast<double>(cuts[i]) - shift * rate));
    const std::size_t length = cuts[i + 1] - cuts[i];
    if (out.samples.size() < at + length) out.samples.resize(at + length, 0.0f);
    for (std::size_t k = 0; k < length; ++k) out.samples[at + k] += c.samples[cuts[i] + k];
    out.turns.push_back(t);
  }
  return out;
}

// The words that do not touch an overlap.
inline std::vector<Word> outsideOverlaps(const Conversation& c, std::vector<Word> words) {
  std::erase_if(words, [&](const Word& w) {
    for (const auto& [from, to] : c.overlaps)
      if (w.end > from && w.start < to) return true;
    return false;
  });
  return words;
}

// The true words: each turn's words spread over it by their letters.
inline std::vector<Word> trueWords(const Conversation& c) {
  std::vector<Word> words;
  for (const Turn& t : c.turns) {
    const auto texts = realspeech::normalised(t.text);
    std::size_t letters = 0;
    for (const auto& w : texts) letters += w.size() + 1;
    double at = 0;
    for (const auto& w : texts) {
      const double share = static_cast<double>(w.size() + 1) / static_cast<double>(letters);
      Word word;
      word.text = w;
      word.start = t.start + at * (t.end - t.start);
      word.end = t.start + (at + share * w.size() / (w.size() + 1)) * (t.end - t.start);
      words.push_back(word);
      at += share;
    }
  }
  return words;
}

struct Score {
  double words = 0;  // share of words given to their speaker
  double turns = 0;  // share of turns whose words mostly are
  std::size_t found = 0;
  std::size_t truth = 0;
};

inline std::ostream& operator<<(std::ostream& out, const Score& s) {
  return out << s.found << " of " << s.truth << " speakers, " << 100 * s.words << " % of words, " << 100 * s.turns
             << " % of turns";
}

// Scores words with speakers against the truth: each word belongs to the
// turn holding its middle, or the nearest one; a turn is right when most of
// its words are.
inline Score score(const Conversation& c, const std::vector<Word>& labelled) {
  std::map<std::string, std::size_t> trueIndex;
  for (const auto& t : c.turns) trueIndex.try_emplace(t.speaker, trueIndex.size());
  std::map<std::int64_t, std::size_t> foundIndex;
  for (const Word& w : labelled) foundIndex.try_emplace(w.speaker, foundIndex.size());
  std::vector<std::size_t> turnOf;
  for (const Word& w : labelled) {
    const double middle = (w.start + w.end) / 2;
    std::size_t best = 0;
    double distance = INFINITY;
    for (std::size_t i = 0; i < c.turns.size(); ++i) {
      const double d = std::max({0.0, c.turns[i].start - middle, middle - c.turns[i].end});
      if (d < distance) {
        distance = d;
        best = i;
      }
    }
    turnOf.push_back(best);
  }
  const std::size_t T = trueIndex.size(), F = foundIndex.size();
  std::vector<std::vector<std::size_t>> counts(F, std::vector<std::size_t>(T, 0));
  for (std::size_t i = 0; i < labelled.size(); ++i)
    ++counts[foundIndex[labelled[i].speaker]][trueIndex[c.turns[turnOf[i]].speaker]];
  // Best one-to-one mapping over the permutations of the larger side.
  const std::size_t n = std::max(T, F);
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::size_t best = 0;
  std::vector<std::size_t> mapping;
  do {
    std::size_t total = 0;
    for (std::size_t f = 0; f < F; ++f)
      if (order[f] < T) total += counts[f][order[f]];
    if (total > best || mapping.empty()) {
      best = total;
      mapping.assign(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(F));
    }
  } while (std::next_permutation(order.begin(), order.end()));
  Score s;
  s.found = F;
  s.truth = T;
  s.words = static_cast<double>(best) / static_cast<double>(std::max<std::size_t>(labelled.size(), 1));
  std::vector<std::size_t> right(c.turns.size(), 0), all(c.turns.size(), 0);
  for (std::size_t i = 0; i < labelled.size(); ++i) {
    ++all[turnOf[i]];
    if (mapping[foundIndex[labelled[i].speaker]] == trueIndex[c.turns[turnOf[i]].speaker]) ++right[turnOf[i]];
  }
  std::size_t rightTurns = 0;
  for (std::size_t i = 0; i < c.turns.size(); ++i)
    if (2 * right[i] > all[i]) ++rightTurns;
  s.turns = static_cast<double>(rightTurns) / static_cast<double>(std::max<std::size_t>(c.turns.size(), 1));
  return s;
}

}  // namespace tirlow::voices
