// The transcribing and aligning steps over the transcriber, the language
// detector, the filler lexicon, the CTC aligner and the boundary refiner.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <queue>

#include "TirlowEngine/Analysis/BoundaryRefiner.h"
#include "TirlowEngine/Analysis/CtcAligner.h"
#include "TirlowEngine/Analysis/FillerLexicon.h"
#include "TirlowEngine/Analysis/LanguageDetector.h"
#include "TirlowEngine/Analysis/Transcriber.h"
#include "TirlowEngine/LanguagePacks/Layout.h"
#include "TirlowEngine/LanguagePacks/ModelManifest.h"
#include "TirlowEngine/Preparing/EngineSteps.h"

namespace tirlow::EngineSteps {

std::optional<std::string> Transcribing::model() const {
  return Layout{modelsRoot}.installedVersion(Transcriber::packID);
}

std::vector<Word> Transcribing::transcribe(const MixFile& mix, const ProgressSink& progress,
                                           std::stop_token token) const {
  return transcribeForeseeing(mix, progress, {}, token);
}

std::vector<Word> Transcribing::transcribeForeseeing(const MixFile& mix, const ProgressSink& progress,
                                                     const ProgressSink& workAhead, std::stop_token token) const {
  const Transcriber transcriber(modelsRoot, reducedPrecision);
  const auto samples = mix.read();
  if (!progress) return transcriber.transcribe(samples, std::nullopt, {}, token);
  // The models are loaded: the windows' pace counts from here.
  if (samples.size() >= Transcriber::minimumSamples) progress(0);
  constexpr double share = kTranscriptionWindowsShare;
  // Once per round of windows (or probe stretches) decoded side by side,
  // and at the last: a round's decodes end close together, so that a report
  // for each would show the pace of its first as though the rest were still
  // to come.
  const std::int64_t round = std::max<std::int64_t>(1, transcriber.manager->config().parallelChunkConcurrency());
  std::atomic<std::int64_t> windows{0};
  std::atomic<double> windowCount{0};
  const auto began = std::chrono::steady_clock::now();
  const auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(); };
  std::mutex windowsMutex;
  WindowRounds windowRounds(round, 0);
  const auto windowShare = [&](double f) {
    const std::int64_t done = ++windows;
    if (f > 0) windowCount = std::round(static_cast<double>(done) / f);
    double shared = 0;
    {
      std::lock_guard lock(windowsMutex);
      shared = windowRounds.heard(static_cast<std::int64_t>(windowCount.load()), seconds());
    }
    if (f >= 1 || done % round == 0) progress(share * shared);
  };
  // The probes' stretches are decoded on the same workers a round at a time
  // too: what they foresee is in rounds of the windows'.
  const auto probesAhead = [&](double windowsWorth) {
    if (!workAhead) return;
    const double count = windowCount;
    if (!(count > 0) || !(windowsWorth > 0)) return workAhead(windowsWorth);
    workAhead(probesShare(windowsWorth, static_cast<double>(windows.load()), count, round));
  };
  std::mutex probesMutex;
  ProbeStretches probeStretches(round);
  const auto probeShare = [&](std::int64_t done, std::int64_t planned) {
    double shared = 0;
    {
      std::lock_guard lock(probesMutex);
      shared = probeStretches.heard(done, planned, seconds());
    }
    if (done > 0 && (done % round == 0 || done >= planned)) progress(share + (1 - share) * shared);
  };
  const auto stretchEvents = [&](const dezerezizi::AsrManager::SeamProbeEvent& event) {
    using Kind = dezerezizi::AsrManager::SeamProbeEvent::Kind;
    std::lock_guard lock(probesMutex);
    switch (event.kind) {
      case Kind::started: probeStretches.started(event.stretch, seconds()); break;
      case Kind::decodingAgain: probeStretches.decodingAgain(event.stretch, event.retriesAfter, seconds()); break;
      case Kind::ended: probeStretches.ended(event.stretch, seconds()); break;
      case Kind::nextPassForeseen: probeStretches.foreseeNextPass(event.nextPassStretches); break;
    }
  };
  return transcriber.transcribe(samples, std::nullopt, windowShare, token, probeShare,
                                workAhead ? ProgressSink(probesAhead) : ProgressSink{}, stretchEvents);
}

double Transcribing::roundsOf(double decodes, std::int64_t perRound) {
  if (!(decodes > 0)) return 0;
  // Foreseen counts are estimates: a hair over a round is that round.
  return std::ceil(decodes / static_cast<double>(std::max<std::int64_t>(perRound, 1)) - 1e-6);
}

Transcribing::WindowRounds::WindowRounds(std::int64_t perRound, double began)
    : perRound_(std::max<std::int64_t>(perRound, 1)), began_(began) {
  started_ = perRound_;
  inFlight_.assign(static_cast<std::size_t>(perRound_), began);
}

double Transcribing::WindowRounds::heard(std::int64_t count, double now) {
  ++done_;
  if (!inFlight_.empty()) {
    spent_ += std::max(0.0, now - inFlight_.front());
    inFlight_.pop_front();
  }
  if (started_ < count) {
    inFlight_.push_back(now);
    ++started_;
  }
  // Fewer windows than workers: the ones never started are not in flight.
  while (count > 0 && static_cast<std::int64_t>(inFlight_.size()) > std::max<std::int64_t>(0, count - done_))
    inFlight_.pop_back();
  if (!(count > 0)) return shown_;
  if (done_ >= count) return shown_ = 1;
  const double each = spent_ / static_cast<double>(done_);
  std::vector<double> free;
  // A window past its time runs long for a time nothing shows: half a window.
  for (const double start : inFlight_) free.push_back(start + each > now ? start + each : now + each / 2);
  free.resize(static_cast<std::size_t>(perRound_), now);
  const double end = allEnded(std::move(free), count - started_, each);
  if (!(end > began_) || !(now > began_)) return shown_;
  // Never back: a window ending late says the others may run late too, but
  // a share done that falls would only hold the estimate where it was.
  shown_ = std::max(shown_, std::min(1.0, (now - began_) / (end - began_)));
  return shown_;
}

double Transcribing::allEnded(std::vector<double> free, std::int64_t jobs, double each) {
  if (free.empty()) return 0;
  std::sort(free.begin(), free.end());
  const auto workers = static_cast<std::int64_t>(free.size());
  double latest = free.back();
  // The k-th job left goes to the k-th worker to free, in turn.
  for (std::int64_t k = 0; k < std::min(jobs, workers); ++k) {
    const std::int64_t theirs = (jobs - k + workers - 1) / workers;
    latest = std::max(latest, free[static_cast<std::size_t>(k)] + static_cast<double>(theirs) * std::max(0.0, each));
  }
  return latest;
}

void Transcribing::ProbeStretches::started(std::int64_t stretch, double now) {
  if (began_ < 0) began_ = now;
  inFlight_[stretch] = {now, now, 1};
}

void Transcribing::ProbeStretches::decodingAgain(std::int64_t stretch, std::int64_t retriesAfter, double now) {
  const auto it = inFlight_.find(stretch);
  if (it == inFlight_.end()) return;
  it->second.decodeStarted = now;
  ++it->second.decodes;
  it->second.after = std::max<std::int64_t>(0, retriesAfter);
}

void Transcribing::ProbeStretches::ended(std::int64_t stretch, double now) {
  const auto it = inFlight_.find(stretch);
  if (it == inFlight_.end()) return;
  ++ended_;
  endedDecodes_ += it->second.decodes;
  const double seconds = std::max(0.0, now - it->second.started);
  endedSeconds_ += seconds;
  const double decode = seconds / static_cast<double>(it->second.decodes);
  quickest_ = quickest_ > 0 ? std::min(quickest_, decode) : decode;
  if (it->second.decodes == 1) {
    ++endedOnce_;
    endedOnceSeconds_ += seconds;
  }
  inFlight_.erase(it);
}

void Transcribing::ProbeStretches::foreseeNextPass(std::int64_t stretches) {
  nextPass_ = std::max<std::int64_t>(0, stretches);
}

double Transcribing::ProbeStretches::heard(std::int64_t done, std::int64_t planned, double now) {
  if (began_ < 0) began_ = now;
  if (planned > planned_) {
    // The pass foreseen is planned: it counts as planned from here.
    planned_ = planned;
    nextPass_ = 0;
  }
  done_ = std::max(done_, done);
  if (!(planned_ > 0)) return shown_;
  if (done_ >= planned_ && nextPass_ == 0) return shown_ = 1;
  if (!(ended_ > 0) || !(endedDecodes_ > 0)) return shown_;
  const double decode = endedSeconds_ / static_cast<double>(endedDecodes_);
  const double stretch = endedSeconds_ / static_cast<double>(ended_);
  std::vector<double> free;
  for (const auto& [number, s] : inFlight_) {
    // The first decode and the first retry may each be the last.
    const double after = s.decodes > 2 ? static_cast<double>(s.after) : 0;
    const double due = s.decodeStarted + decode * (1 + after);
    free.push_back(due > now ? due : now + decode / 2);
  }
  // More in flight than workers: the numbering is not the recogniser's.
  if (static_cast<std::int64_t>(free.size()) > perRound_) return shown_;
  free.resize(static_cast<std::size_t>(perRound_), now);
  const auto waiting = std::max<std::int64_t>(0, planned_ - done_ - static_cast<std::int64_t>(inFlight_.size()));
  // Each stretch waiting goes to the first worker to free: one held by a
  // stretch decoded again takes fewer.
  double end = *std::max_element(free.begin(), free.end());
  std::priority_queue<double, std::vector<double>, std::greater<>> workers(free.begin(), free.end());
  for (std::int64_t k = 0; k < waiting; ++k) {
    const double freed = workers.top() + stretch;
    workers.pop();
    workers.push(freed);
    end = std::max(end, freed);
  }
  // Until a stretch has ended at its first decode, the quickest decode.
  const double round = endedOnce_ > 0 ? endedOnceSeconds_ / static_cast<double>(endedOnce_)
                       : quickest_ > 0 ? quickest_
                                       : decode;
  end += roundsOf(static_cast<double>(nextPass_), perRound_) * round;
  if (!(end > began_) || !(now > began_)) return shown_;
  shown_ = std::max(shown_, std::min(1.0, (now - began_) / (end - began_)));
  return shown_;
}

double Transcribing::settledProbeWork(double windowsWorth, double searched, double count, std::int64_t perRound) {
  if (!(windowsWorth > 0)) return 0;
  if (!(count > 0)) return windowsWorth;
  const double seen = std::clamp(searched / count, 0.0, 1.0);
  const auto each = static_cast<double>(std::max<std::int64_t>(perRound, 1));
  const double settling = std::clamp(searched / (3 * each), 0.0, 1.0);
  return windowsWorth * (seen + (1 - seen) * settling);
}

double Transcribing::probesShare(double windowsWorth, double before, double count, std::int64_t perRound) {
  // A window's stretch is searched once its neighbours are decoded too: all
  // but the latest, until the last.
  const bool known = before + 1 >= count;
  const double settled = settledProbeWork(windowsWorth, known ? count : before, count, perRound);
  const double stretches = settled * count;
  // A count foreseen from some of the windows is uncertain by more than a
  // round: in whole rounds, a small over-count near a round's edge would add
  // a whole one. Whole rounds once every stretch is searched; until then
  // their expected share of rounds.
  const auto each = static_cast<double>(std::max<std::int64_t>(perRound, 1));
  double rounds = known ? roundsOf(stretches, perRound) : stretches / each;
  // Some stretches' decodes come back empty over speech and are decoded
  // again on their worker.
  rounds += kProbeRetries * stretches / each;
  return rounds / roundsOf(count, perRound);
}

double Transcribing::sharedInRounds(double done, double count, std::int64_t perRound) {
  if (!(count > 0) || done >= count) return 1;
  const auto each = static_cast<double>(std::max<std::int64_t>(perRound, 1));
  return std::floor(done / each) / std::ceil(count / each);
}

std::optional<std::string> Transcribing::detectLanguage(const std::string& text) const {
  return LanguageDetector::detect(text);
}

std::optional<std::string> Aligning::model(const std::string& language) const {
  try {
    (void)CTCAligner::locatePack(language, modelsRoot);
  } catch (const CTCAlignerError& error) {
    if (error.errorCase() == CTCAlignerError::Case::packNotInstalled) return std::nullopt;
    throw;
  }
  // A code from a stored project must not name a folder outside the root.
  const auto id = CTCAligner::packID(language);
  try {
    validateComponent(id);
  } catch (const ModelManifestError&) {
    return std::nullopt;
  }
  const auto marker = Layout::readMarker(Layout{modelsRoot}.packFolder(id));
  if (!marker) return std::nullopt;
  return marker->version;
}

bool Aligning::isLexiconFiller(const std::string& text, const std::string& language) {
  return !language.empty() && FillerLexicon::isFiller(text, language);
}

std::vector<Word> Aligning::align(const std::vector<Word>& words, const MixFile& mix, const std::string& language,
                                  bool aligned, const ProgressSink& progress, std::stop_token token) const {
  std::vector<Word> marked = words;
  for (auto& word : marked) word.isFillerWord = isLexiconFiller(word.text, language);
  if (!aligned) return marked;
  auto aligner = CTCAligner::load(CTCAligner::locatePack(language, modelsRoot), reducedPrecision);
  // A hum the recogniser spelt as a word is a filler.
  aligner.humSpellings = CTCAligner::humSpellingsFor(language);
  const auto samples = mix.read();
  // The model is loaded: the alignment's pace counts from here.
  if (!progress) return aligner.align(marked, samples, {}, token);
  progress(0);
  std::vector<double> work;
  for (const auto& job : aligner.jobs(marked, static_cast<std::int64_t>(samples.size())))
    work.push_back(static_cast<double>(std::max<std::int64_t>(0, job.sampleEnd - job.sampleBegin)));
  const auto began = std::chrono::steady_clock::now();
  const auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(); };
  const std::int64_t workers = work.size() < 2 || aligner.predictions < 2 ? 1 : aligner.predictions;
  std::mutex mutex;
  JobsInFlight inFlight(std::move(work), workers, seconds(), kAlignerJobSamples);
  return aligner.align(
      marked, samples,
      [&](double f) {
        double shared = 0;
        {
          std::lock_guard lock(mutex);
          shared = inFlight.heard(f, seconds());
        }
        progress(shared);
      },
      token);
}

Aligning::JobsInFlight::JobsInFlight(std::vector<double> work, std::int64_t workers, double now, double eachJob)
    : work_(std::move(work)), eachJob_(eachJob > 0 ? eachJob : 0) {
  for (double& w : work_) {
    w = w > 0 ? w : 0;
    total_ += w;
  }
  next_ = std::min(work_.size(), static_cast<std::size_t>(std::max<std::int64_t>(workers, 1)));
  for (std::size_t j = 0; j < next_; ++j) inFlight_.emplace_back(j, now);
}

double Aligning::JobsInFlight::heard(double answered, double now) {
  if (!(answered < 1)) return answered >= 1 ? 1 : shown_;
  if (!(total_ > 0)) return shown_ = std::max(shown_, answered);
  const double done = std::max(0.0, answered) * total_;
  if (done < answered_) return shown_;
  const auto finish = [&](std::vector<std::pair<std::size_t, double>>::iterator job) {
    spent_ += now - job->second;
    ended_ += work_[job->first] + eachJob_;
    ++endedJobs_;
    inFlight_.erase(job);
    if (next_ < work_.size()) inFlight_.emplace_back(next_++, now);
  };
  double left = done - answered_;
  if (!(left > 0)) {
    // Nothing more answered: a job of no work ended, if one is in flight.
    const auto none =
        std::find_if(inFlight_.begin(), inFlight_.end(), [&](const auto& job) { return work_[job.first] == 0; });
    if (none != inFlight_.end()) finish(none);
  }
  // The jobs that ended: the one in flight whose work is closest to what
  // was answered since, and more while more is left than half of the next.
  for (bool first = true; left > 0 && !inFlight_.empty(); first = false) {
    auto closest = inFlight_.begin();
    for (auto it = inFlight_.begin(); it != inFlight_.end(); ++it)
      if (std::abs(work_[it->first] - left) < std::abs(work_[closest->first] - left)) closest = it;
    const double w = work_[closest->first];
    if (!first && !(left > w / 2)) break;
    left -= w;
    finish(closest);
  }
  answered_ = done;
  double running = 0;
  if (ended_ > 0 && spent_ > 0) {
    const double pace = spent_ / ended_;
    for (const auto& [job, start] : inFlight_) {
      const double cost = work_[job] + eachJob_;
      if (work_[job] > 0) running += cost * std::min(0.9, (now - start) / (cost * pace));
    }
  }
  const double all = total_ + eachJob_ * static_cast<double>(work_.size());
  shown_ = std::max(shown_, std::min(1.0, (done + eachJob_ * static_cast<double>(endedJobs_) + running) / all));
  return shown_;
}

double Aligning::foreseenRefineSeconds(const AudioSources& sources, double readingSeconds) const {
  double rate = 0;
  for (const auto& source : sources) rate = std::max(rate, source->info().sampleRate);
  if (!(std::isfinite(rate) && rate > 0) || !(rate * 0.005 < std::numeric_limits<std::int32_t>::max()))
    return readingSeconds;
  const auto hop = BoundaryRefiner::hop(rate);
  if (!hop) return readingSeconds;
  std::int64_t total = 0;
  for (const auto& source : sources) total = std::max(total, lengthAtRate(source->info(), rate));
  const std::int64_t frames = total / *hop;
  using Meter = BoundaryRefiner::PresenceMeter;
  const double adding = std::max(0.0, readingSeconds) +
                        static_cast<double>(frames) * Meter::secondsPerFrame(*hop, rate);
  return adding / Meter::addedShare(frames);
}

std::vector<Word> Aligning::refine(const std::vector<Word>& words, const AudioSources& sources,
                                   const ProgressSink& progress, std::stop_token token) const {
  if (words.empty() || sources.empty()) return words;
  double rate = 0;
  for (const auto& source : sources) rate = std::max(rate, source->info().sampleRate);
  if (!(std::isfinite(rate) && rate > 0) || !(rate * 0.005 < std::numeric_limits<std::int32_t>::max())) return words;
  const auto hop = BoundaryRefiner::hop(rate);
  if (!hop) return words;
  // Presence against the recording's own noise floor rather than loudness:
  // in a room's noise a word's quiet onset and tail lie under the noise's
  // loudness but above its floor in the bands they fill.
  std::int64_t total = 0;
  for (const auto& source : sources) total = std::max(total, lengthAtRate(source->info(), rate));
  const double divisor = std::max(static_cast<double>(total), 1.0);
  BoundaryRefiner::PresenceMeter meter(*hop, rate);
  const double meteredShare = BoundaryRefiner::PresenceMeter::addedShare(total / *hop);
  if (progress) progress(0);
  std::int64_t done = 0;
  mixSources(
      sources, rate, kMixBlockFrames,
      [&](std::span<const float> block) {
        meter.add(block);
        done += static_cast<std::int64_t>(block.size());
        // The meter works out the levels once it has all the sound, which
        // takes nearly as long again and would otherwise come unforeseen.
        if (progress) progress(meteredShare * static_cast<double>(done) / divisor);
      },
      token);
  const auto smoothed = BoundaryRefiner::smooth(meter.levels());
  auto refined = BoundaryRefiner::refine(words, smoothed, static_cast<double>(*hop) / rate);
  if (progress) progress(1);
  return refined;
}

}  // namespace tirlow::EngineSteps
