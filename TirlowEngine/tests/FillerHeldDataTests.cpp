// The shipped filler models on held-out synthetic speech: voices, sentences
// and filler forms the training never saw, made now by the training script's
// generator (espeak-ng, no training).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "TirlowEngine/Analysis/EngineResources.h"
#include "TirlowEngine/Analysis/FillerDetector.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include <nlohmann/json.hpp>

using namespace tirlow;

namespace {

// Both rates rest on filtered counts: fillers holds just those within the length limits, and is
// the denominator of fillersFound.
struct Figures {
  double auc = 0;
  double fillersFound = 0;  // share of fillers of 0.25 to 1 s overlapped by a region
  double falsePerMinute = 0;
  int fillers = 0;
};

// A file that can't be opened gives an empty string, and parsing that as JSON throws, so a failed
// generator run can't pass as an empty set.
std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Area under the ROC curve, ties counted half.
double rocAuc(std::vector<std::pair<float, bool>> scored) {
  std::sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  double positives = 0, negatives = 0, rankSum = 0;
  for (std::size_t i = 0; i < scored.size();) {
    std::size_t j = i;
    while (j < scored.size() && scored[j].first == scored[i].first) ++j;
    // Tied scores share the mean of their one-based ranks. A tie at indices 2 and 3 has i = 2 and
    // j = 4, so both get (2 + 3) / 2 + 1 = 3.5.
    const double rank = (static_cast<double>(i) + static_cast<double>(j - 1)) / 2 + 1;
    for (std::size_t k = i; k < j; ++k) {
      if (scored[k].second) {
        rankSum += rank;
        ++positives;
      } else {
        ++negatives;
      }
    }
    i = j;
  }
  // The rank-sum form of the area: subtracting the lowest sum the positives could have leaves the
  // number of pairs where the positive scores higher. Negatives at 0.2 and 0.5 with positives at
  // 0.5 and 0.9 give ranks 2.5 + 4 = 6.5, less 3 is 3.5, over 4 pairs is 0.875. Both classes must
  // occur, or 0 / 0 gives NaN, which fails the tests' comparisons.
  return (rankSum - positives * (positives + 1) / 2) / (positives * negatives);
}

// Generates the named set into a temporary folder, scores each recording listed in its index, and
// pools frames, fillers and minutes over all of them, so long recordings weigh more than short
// ones.
Figures evaluate(const std::string& set, const FillerDetector& detector, bool wordCheck) {
  auto folder = platform::PrivateTempFolder::create("filler-held-");
  const std::string command = "/usr/bin/python3 '" + std::string(TIRLOW_SOURCE_DIR) +
                              "/scripts/train-filler-models' --held-data '" + folder.path().string() + "' --set " + set;
  // EXPECT and not ASSERT, since gtest's fatal assertions need a function returning void.
  EXPECT_EQ(std::system(command.c_str()), 0);
  const auto index = nlohmann::json::parse(readAll(folder.path() / "index.json"));
  std::vector<std::pair<float, bool>> scored;
  Figures figures;
  int found = 0;
  int falseRegions = 0;
  double minutes = 0;
  for (const auto& name : index) {
    const auto base = folder.path() / name.get<std::string>();
    const std::string bytes = readAll(base.string() + ".f32");
    std::vector<float> samples(bytes.size() / sizeof(float));
    // Copying bytes into a float vector avoids reading floats through a char pointer that may not
    // be aligned for them.
    std::copy_n(bytes.data(), samples.size() * sizeof(float), reinterpret_cast<char*>(samples.data()));
    const auto meta = nlohmann::json::parse(readAll(base.string() + ".json"));
    std::vector<Word> words;
    for (const auto& w : meta.at("words")) {
      words.emplace_back(w.at("text").get<std::string>(), w.at("start").get<double>(), w.at("end").get<double>(), 1.0f,
                         false, 0);
    }
    const auto scores = detector.frameProbabilities(std::span<const float>(samples), words);
    EXPECT_FALSE(scores.networkFailure);
    const auto& p = scores.probabilities;
    std::vector<bool> filler(p.size(), false);
    std::vector<TimeRange> fillers;
    for (const auto& f : meta.at("fillers")) {
      const TimeRange range(f.at(0).get<double>(), f.at(1).get<double>());
      fillers.push_back(range);
      // Frames come 100 to the second, and the end is exclusive: a filler from 1.234 to 1.5 s
      // marks frames 123 to 149. The bound on p.size() covers a label that runs past the last
      // whole frame.
      for (auto i = static_cast<std::size_t>(range.start * 100); i < static_cast<std::size_t>(range.end * 100) && i < p.size(); ++i)
        filler[i] = true;
    }
    const auto& audible = meta.at("audible");
    // Frames not flagged audible stay out of the area, so easy silence can't raise it.
    for (std::size_t i = 0; i < p.size() && i < audible.size(); ++i)
      if (audible[i].get<int>()) scored.emplace_back(p[i], filler[i]);
    const auto regions = FillerDetector::regions(p, words, wordCheck, 0.5f);
    for (const auto& f : fillers) {
      const double length = f.end - f.start;
      // Fillers outside these lengths are not counted as found or missed, but they stay in the
      // list, so a region over one is not counted as false below.
      if (length < 0.25 || length > 1.0) continue;
      ++figures.fillers;
      // Any overlap is enough, but ranges that merely touch do not count. One region may account
      // for several fillers.
      if (std::any_of(regions.begin(), regions.end(), [&](const auto& r) { return r.range.end > f.start && r.range.start < f.end; }))
        ++found;
    }
    for (const auto& r : regions) {
      if (std::none_of(fillers.begin(), fillers.end(), [&](const auto& f) { return r.range.end > f.start && r.range.start < f.end; }))
        ++falseRegions;
    }
    // At 16000 samples a second, 960000 samples make one minute.
    minutes += static_cast<double>(samples.size()) / 16000 / 60;
  }
  figures.auc = rocAuc(std::move(scored));
  figures.fillersFound = figures.fillers ? static_cast<double>(found) / figures.fillers : 0;
  figures.falsePerMinute = falseRegions / minutes;
  return figures;
}

void report(const char* model, const Figures& f) {
  std::printf("%s held data: ROC AUC %.4f, fillers found %.1f %% of %d, false regions %.2f per minute\n", model, f.auc,
              100 * f.fillersFound, f.fillers, f.falsePerMinute);
}

}  // namespace

TEST(FillerHeldData, ShippedTreesOnHeldVoices) {
  const FillerDetector detector;
  const auto figures = evaluate("trees", detector, true);
  report("filler-model.json", figures);
  EXPECT_GE(figures.auc, 0.90);
  EXPECT_GE(figures.fillersFound, 0.85);
  EXPECT_LE(figures.falsePerMinute, 2.0);
  // A floor on the sample size, so the share above can't pass on a handful of fillers.
  EXPECT_GE(figures.fillers, 10);
}

TEST(FillerHeldData, ShippedRussianUkrainianNetworkOnHeldVoices) {
  const FillerDetector detector("ru");
  // Checked before the costly generation: figures from any other model would say nothing about
  // this one.
  ASSERT_EQ(detector.networkIdentifier(), "ruuk-synthetic-1");
  // The suggestion builder turns the word check off for this model.
  const auto figures = evaluate("ruuk", detector, false);
  report("filler-ruuk", figures);
  EXPECT_GE(figures.auc, 0.90);
  EXPECT_GE(figures.fillersFound, 0.85);
  EXPECT_LE(figures.falsePerMinute, 2.0);
  EXPECT_GE(figures.fillers, 8);
}
