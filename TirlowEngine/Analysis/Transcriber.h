// The step "Writing the text": the installed recogniser pack
// (PackKinds::recogniserID) turns the 16 kHz mono mix into timed words (speaker 0,
// filler flags only when a language is given). Nothing is downloaded here.
//
//   Transcriber transcriber(modelsRoot);           // TranscriberError, load errors
//   auto words = transcriber.transcribe(mix, std::nullopt, [](double f) { … });
//
// Copies share one recogniser. The progress handler may be called from
// several threads at once, and its fractions need not arrive in order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "Dezerezizi/ASR/AsrManager.h"
#include "TirlowEngine/Analysis/TranscriberError.h"
#include "TirlowEngine/LanguagePacks/PackKinds.h"
#include "TirlowEngine/Model/Word.h"

namespace tirlow {

class Transcriber {
 public:
  static constexpr std::string_view packID = PackKinds::recogniserID;
  // Shorter recordings (0.3 s) give no words; the recogniser is not asked.
  static constexpr std::size_t minimumSamples = 4800;

  using Progress = std::function<void(double)>;
  // The seam probes' stretches decoded and planned so far.
  using Stretches = std::function<void(std::int64_t done, std::int64_t planned)>;
  // The same stretches' starts, decodes again, ends and the next pass's
  // stretches foreseen, as the recogniser tells them.
  using StretchEvents = dezerezizi::AsrManager::SeamProbeEventHandler;

  // The recogniser windows reported so far in one transcription.
  struct WindowCount {
    std::mutex mutex;
    std::int64_t count = 0;
  };

  // How many recogniser windows run at once on `cores` cores and how many
  // threads each window's models split their work over: a window per core,
  // each on one thread (a product split over every core while other windows
  // do the same keeps fewer of them busy), up to eight windows, whose
  // sessions' memory bounds the count; more cores go to those eight.
  struct Concurrency {
    std::int64_t windows = 1;
    int threadsEach = 1;
    bool operator==(const Concurrency&) const = default;
  };
  static Concurrency concurrencyFor(int cores);

  // The four model folders of the int8 encoder and the vocabulary file.
  static std::vector<std::string> requiredFiles();
  // The first revision folder (by name) of the installed pack that holds
  // every required file. Throws TranscriberError.
  static std::filesystem::path locateModels(const std::filesystem::path& root);

  // Locates and loads the pack's models under the models root, for the
  // concurrency of the cores the process may run on. Throws
  // TranscriberError, and the recogniser's load errors unchanged.
  // `reducedPrecision` overrides the models' own metadata.
  explicit Transcriber(const std::filesystem::path& root, std::optional<bool> reducedPrecision = std::nullopt);
  // Over a recogniser made elsewhere.
  explicit Transcriber(std::shared_ptr<dezerezizi::AsrManager> manager);

  // Words in time order. The recogniser's errors (platform::Cancelled among
  // them) pass through; its handlers are removed again either way.
  // `seamProbes` hears the seam probes' stretches of audio decoded and
  // planned after the windows, as each ends and as each pass plans;
  // `workAhead`, with each window's report, the probes' work foreseen after
  // the windows, in shares of the windows' own (0.5: half as long again);
  // `stretchEvents`, what the recogniser tells of the stretches between
  // their counts.
  std::vector<Word> transcribe(const std::vector<float>& samples, std::optional<std::string> language = std::nullopt,
                               Progress progress = {}, std::stop_token stop = {}, Stretches seamProbes = {},
                               Progress workAhead = {}, StretchEvents stretchEvents = {}) const;

  // Word pieces joined into words: a piece starting with "▁" or a space
  // opens a word; blank, padding, unknown and "<|…|>" pieces are skipped;
  // a word without a letter or number is dropped.
  static std::vector<Word> words(const std::vector<dezerezizi::TokenTiming>& tokens,
                                 std::optional<std::string_view> language);

  // What transcribe installs on the recogniser: counts each reported window
  // and reports count / max(windowCount, 1), outside the count's lock, and
  // before it the seam probes' work foreseen to `workAhead`.
  static dezerezizi::AsrManager::WindowHandler windowHandler(std::shared_ptr<WindowCount> count, Progress progress,
                                                             Progress workAhead = {});

  std::shared_ptr<dezerezizi::AsrManager> manager;
};

}  // namespace tirlow
