/*
 * Turns recorded samples into timed words with a recogniser loaded from an installed pack.
 * Construction narrows the root to one complete revision folder, loads the models from it and
 * divides the cores between windows and threads. A transcription then hangs the caller's handlers
 * on the shared manager, runs it, takes the handlers off again and joins the returned tokens into
 * words. The handlers belong to the manager and not to the call, so setting and removing them must
 * stay paired on every way out.
 */
#include "TirlowEngine/Analysis/Transcriber.h"

#include <algorithm>

#include <unicode/uchar.h>

#include "Dezerezizi/ASR/AsrModels.h"
#include "Dezerezizi/ASR/TdtDecoderState.h"
#include "Dezerezizi/Foundation/ASRConstants.h"
#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/Vocabulary/WordMarker.h"
#include "TirlowEngine/Analysis/FillerLexicon.h"
#include "TirlowEngine/Analysis/PackRevisions.h"
#include "TirlowEngine/LanguagePacks/Layout.h"
#include "TirlowEngine/LanguagePacks/PackKinds.h"
#include "platform/foundation/Text/Unicode.h"
#include "platform/onnxrt/Exec/Parallel.h"

namespace tirlow {

namespace fs = std::filesystem;
using dezerezizi::AsrManager;
using dezerezizi::TokenTiming;

namespace {

// The fixed names are compared with the raw token, the bracket test with the piece after its
// word-start marker is stripped, so a marker in front does not hide a special token.
bool isSkipped(const std::string& text, const std::string& piece) {
  if (text.empty() || text == "<blank>" || text == "<pad>" || text == dezerezizi::ASRConstants::unknownToken) return true;
  return piece.starts_with("<|") && piece.ends_with("|>");
}

// Unicode white space (line breaks among it) cut from both ends.
std::string trimmed(const std::string& text) {
  // These starting values make text of white space alone end with first >= last, which gives an
  // empty string. For " ab " the loop leaves first = 1 and last = 3, so two bytes are kept; last
  // is taken after decoding, so a multi-byte final character stays whole.
  std::size_t first = text.size(), last = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    const char32_t c = platform::unicode::decodeNext(text, at);
    if (!u_isUWhiteSpace(static_cast<UChar32>(c))) {
      first = std::min(first, start);
      last = at;
    }
  }
  return first < last ? text.substr(first, last - first) : std::string();
}

bool hasLetterOrNumber(const std::string& text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto c = static_cast<UChar32>(platform::unicode::decodeNext(text, at));
    if ((U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> Transcriber::requiredFiles() { return PackKinds::recogniser().requiredFiles; }

fs::path Transcriber::locateModels(const fs::path& root) {
  const auto pack = Layout{root}.installedFolder(packID);
  if (!pack) throw TranscriberError::modelsNotInstalled(root);
  auto search = PackRevisions::firstComplete(*pack / PackKinds::recogniser().candidates, requiredFiles());
  if (!search.folder) throw TranscriberError::modelFilesMissing(std::move(search.missing));
  return *search.folder;
}

Transcriber::Transcriber(const fs::path& root, std::optional<bool> reducedPrecision) {
  const fs::path folder = locateModels(root);
  using Level = dezerezizi::AppLogger::Level;
  // The level is static to the logger, so it is only ever raised here; a stricter one set
  // elsewhere stays.
  if (dezerezizi::AppLogger::minimumLevel() < Level::warning) dezerezizi::AppLogger::setMinimumLevel(Level::warning);
  // Loaded on this thread: nothing cancels a load, so a task of its own
  // would only be waited for.
  auto configuration = dezerezizi::AsrModels::defaultLoadConfiguration();
  configuration.reducedPrecision = reducedPrecision;
  // Both halves of the split come from one call: the threads go into the load configuration, the
  // windows into the manager's, so that together they stay within the core count.
  const Concurrency concurrency = concurrencyFor(platform::onnxrt::processCores());
  configuration.intraOpThreads = concurrency.threadsEach;
  auto models = dezerezizi::AsrModels::loadFromFolder(folder, dezerezizi::AsrModelVersion::v3, configuration,
                                                      dezerezizi::ParakeetEncoderPrecision::int8, std::nullopt);
  manager = std::make_shared<AsrManager>(
      dezerezizi::ASRConfig::defaultConfig().withParallelChunkConcurrency(concurrency.windows), std::move(models));
}

// Division rounds down, so windows times threads never exceeds the cores: 4 cores give 4 windows
// of 1 thread, 20 give 8 of 2 with four cores left over, and 0 counts as 1.
Transcriber::Concurrency Transcriber::concurrencyFor(int cores) {
  constexpr int mostWindows = 8;
  cores = std::max(cores, 1);
  const int windows = std::min(cores, mostWindows);
  return {windows, cores / windows};
}

Transcriber::Transcriber(std::shared_ptr<AsrManager> recogniser) : manager(std::move(recogniser)) {}

AsrManager::WindowHandler Transcriber::windowHandler(std::shared_ptr<WindowCount> count, Progress progress,
                                                    Progress workAhead) {
  return [count = std::move(count), progress = std::move(progress),
          workAhead = std::move(workAhead)](const AsrManager::WindowProgress& window) {
    std::int64_t done = 0;
    {
      // The new count is copied out under the lock, so each report uses its own number even when
      // another thread counts a window straight after.
      std::lock_guard lock(count->mutex);
      done = ++count->count;
    }
    // Before the window's own share, so that its estimate counts it.
    if (workAhead) workAhead(window.seamProbeWorkAhead);
    if (progress)
      progress(static_cast<double>(done) / static_cast<double>(std::max<std::int64_t>(window.windowCount, 1)));
  };
}

std::vector<Word> Transcriber::transcribe(const std::vector<float>& samples, std::optional<std::string> language,
                                          Progress progress, std::stop_token stop, Stretches seamProbes,
                                          Progress workAhead, StretchEvents stretchEvents) const {
  if (samples.size() < minimumSamples) return {};
  auto state = dezerezizi::TdtDecoderState::make(manager->decoderLayerCount());
  // Noted before the functions are moved into the manager, because a moved-from function no longer
  // tells whether it was set; removeHandlers needs the answer later.
  const bool reports = static_cast<bool>(progress) || static_cast<bool>(workAhead);
  const bool probes = static_cast<bool>(seamProbes);
  if (reports)
    manager->setWindowHandler(
        windowHandler(std::make_shared<WindowCount>(), std::move(progress), std::move(workAhead)));
  // In stretches decoded rather than probes ended: a probe tries one to
  // three, so that a count of probes ended runs ahead of the time.
  if (probes)
    manager->setSeamProbeStretchesHandler(std::move(seamProbes));
  const bool events = static_cast<bool>(stretchEvents);
  if (events) manager->setSeamProbeEventHandler(std::move(stretchEvents));
  const auto removeHandlers = [&] {
    if (reports) manager->setWindowHandler(std::nullopt);
    if (probes) manager->setSeamProbeStretchesHandler(std::nullopt);
    if (events) manager->setSeamProbeEventHandler(std::nullopt);
  };
  dezerezizi::ASRResult result;
  try {
    // The language is not passed on here; it only decides the filler flags in words().
    result = manager->transcribe(samples, state, std::nullopt, stop);
  } catch (...) {
    removeHandlers();
    throw;
  }
  removeHandlers();
  if (!result.tokenTimings) return {};
  return words(*result.tokenTimings, language ? std::optional<std::string_view>(*language) : std::nullopt);
}

std::vector<Word> Transcriber::words(const std::vector<TokenTiming>& tokens, std::optional<std::string_view> language) {
  std::vector<Word> out;
  struct Current {
    std::string text;
    double start = 0;
    double end = 0;
    std::vector<float> confidences;
  };
  std::optional<Current> current;
  // Ends the open word, if there is one. Its confidence is the plain mean of its pieces, so 0.9
  // and 0.7 give 0.8.
  const auto close = [&] {
    if (!current) return;
    std::string text = trimmed(current->text);
    if (hasLetterOrNumber(text)) {
      float confidence = 0;
      if (!current->confidences.empty()) {
        float sum = 0;
        for (float c : current->confidences) sum += c;
        confidence = sum / static_cast<float>(current->confidences.size());
      }
      // Must come before the text is moved into the word on the next line.
      const bool filler = language && FillerLexicon::isFiller(text, *language);
      out.emplace_back(std::move(text), current->start, current->end, confidence, filler, 0);
    }
    current.reset();
  };
  for (const TokenTiming& token : tokens) {
    const std::string piece = dezerezizi::strippingWordStartMarker(token.token);
    // Skipping leaves the open word open, so pieces on both sides of a blank still join.
    if (isSkipped(token.token, piece)) continue;
    // The first kept token opens a word even without a marker, so leading pieces are not lost.
    if (!current || dezerezizi::isWordStartPiece(token.token)) {
      close();
      current = Current{{}, token.startTime, token.endTime, {}};
    }
    current->text += piece;
    // A token that was only a marker adds no confidence, though it still sets the word's start or
    // end.
    if (!piece.empty()) current->confidences.push_back(token.confidence);
    current->end = token.endTime;
  }
  // No later token closes the last word, so it is closed here.
  close();
  return out;
}

}  // namespace tirlow
