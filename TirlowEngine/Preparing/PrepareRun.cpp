#include "TirlowEngine/Preparing/PrepareRun.h"

#include <chrono>
#include <cmath>

#include "TirlowEngine/Audio/AudioError.h"
#include "TirlowEngine/Preparing/ResumePlan.h"

namespace tirlow {

namespace json = platform::json;

// ---- records ----

json::Value PrepareRun::Reading::toJson(const json::Encoder& encoder) const {
  return json::ObjectWriter(encoder)
      .field("sampleCount", sampleCount)
      .field("duration", duration)
      .field("trackCount", trackCount)
      .done();
}

PrepareRun::Reading PrepareRun::Reading::fromJson(const json::Decoder& decoder) {
  decoder.expectObject();
  return {decoder.required<std::int64_t>("sampleCount"), decoder.required<double>("duration"),
          decoder.required<std::int64_t>("trackCount")};
}

json::Value PrepareRun::Transcribing::toJson(const json::Encoder& encoder) const {
  return json::ObjectWriter(encoder)
      .field("model", model)
      .field("words", words)
      .optionalField("detectedLanguage", detectedLanguage)
      .done();
}

PrepareRun::Transcribing PrepareRun::Transcribing::fromJson(const json::Decoder& decoder) {
  decoder.expectObject();
  return {decoder.required<std::string>("model"), decoder.required<std::vector<Word>>("words"),
          decoder.optional<std::string>("detectedLanguage")};
}

json::Value PrepareRun::Aligning::toJson(const json::Encoder& encoder) const {
  return json::ObjectWriter(encoder)
      .field("model", model)
      .field("language", language)
      .field("aligned", aligned)
      .field("words", words)
      .done();
}

PrepareRun::Aligning PrepareRun::Aligning::fromJson(const json::Decoder& decoder) {
  decoder.expectObject();
  return {decoder.required<std::string>("model"), decoder.required<std::string>("language"),
          decoder.required<bool>("aligned"), decoder.required<std::vector<Word>>("words")};
}

json::Value PrepareRun::Fillers::toJson(const json::Encoder& encoder) const {
  return json::ObjectWriter(encoder)
      .field("model", model)
      .field("language", language)
      .field("findings", findings)
      .done();
}

PrepareRun::Fillers PrepareRun::Fillers::fromJson(const json::Decoder& decoder) {
  decoder.expectObject();
  return {decoder.required<std::string>("model"), decoder.required<std::string>("language"),
          decoder.required<FillerFindings>("findings")};
}

json::Value PrepareRun::Speakers::toJson(const json::Encoder& encoder) const {
  return json::ObjectWriter(encoder)
      .field("model", model)
      .field("language", language)
      .field("findings", findings)
      .done();
}

PrepareRun::Speakers PrepareRun::Speakers::fromJson(const json::Decoder& decoder) {
  decoder.expectObject();
  return {decoder.required<std::string>("model"), decoder.required<std::string>("language"),
          decoder.required<SpeakerFindings>("findings")};
}

std::int64_t lengthAtRate(const AudioInfo& info, double rate) {
  return static_cast<std::int64_t>(std::round(rate * static_cast<double>(info.frames) / info.sampleRate));
}

// ---- the run ----

namespace {

// The longest track (the first of equally long ones), which a mix of the
// wrong length is blamed on.
std::string longestTrackName(const AudioSources& sources) {
  const AudioSource* longest = nullptr;
  double longestDuration = 0;
  for (const auto& source : sources) {
    const double duration = static_cast<double>(source->info().frames) / source->info().sampleRate;
    if (longest == nullptr || duration > longestDuration) {
      longest = source.get();
      longestDuration = duration;
    }
  }
  return longest != nullptr ? longest->fileName() : std::string();
}

std::string detectionText(const std::vector<Word>& words) {
  std::string text;
  const std::size_t count = std::min(words.size(), kLanguageDetectionWords);
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += ' ';
    text += words[i].text;
  }
  return text;
}

}  // namespace

Analysis runPreparation(const PrepareRun& work, ProgressReporter& reporter, const PrepareCallbacks& callbacks,
                        const std::optional<std::string>& requestedLanguage, PrepareStep from, bool withoutPack,
                        std::stop_token token) {
  const auto& steps = work.steps;
  auto sink = [&](PrepareStep step, double lower, double upper, double laterSeconds = 0,
                  ProgressReporter::Pace pace = ProgressReporter::Pace::latestHalf) {
    return ProgressSink([&reporter, step, lower, upper, laterSeconds, pace](double f) {
      reporter.reportWithin(step, f, lower, upper, laterSeconds, pace);
    });
  };
  // How long reading the tracks took on this machine in this run: the word
  // edges read them again the same way, after the alignment.
  std::optional<double> readingSeconds;
  auto compute = [&](const Checkpoints& folder, PrepareStep step) {
    folder.clear(step);
    reporter.begin(step);
  };

  AudioSources sources;
  sources.reserve(work.tracks.size());
  for (const auto& track : work.tracks) sources.push_back(AudioSource::open(track));

  const Checkpoints folder{work.cache / Checkpoints::folderName(work.tracks)};
  if (callbacks.setFolder) callbacks.setFolder(folder);

  // Two runs over one folder would truncate each other's mix and clear
  // each other's records; the second plans from what the first left. Lock
  // files that processes left when they died are cleared first.
  CheckpointLock::removeUnheld(CheckpointLock::lockFile(folder).parent_path());
  const CheckpointLock lock(folder, token);

  const auto plan = ResumePlan::make(sources, folder, steps, requestedLanguage, from, withoutPack);
  if (!plan.speakers) {
    const std::int64_t free = work.freeSpace ? work.freeSpace() : 0;
    if (free < plan.needed) throw PrepareError::notEnoughSpace(plan.needed, free);
  }

  // Reading.
  MixFile mix;
  if (plan.mix) {
    mix = *plan.mix;
    reporter.finish(PrepareStep::reading);
  } else {
    compute(folder, PrepareStep::reading);
    {
      const auto began = std::chrono::steady_clock::now();
      MixWriter writer(folder.folder / std::string(kMixFileName));
      steps.reading->read(sources, writer, sink(PrepareStep::reading, 0, 1), token);
      mix = writer.finish();
      readingSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    }
    if (mix.count != plan.expected) throw AudioError::damaged(longestTrackName(sources));
    folder.save(PrepareRun::Reading{plan.expected, plan.duration, plan.trackCount}, PrepareStep::reading);
    reporter.finish(PrepareStep::reading);
  }

  // Speaker finding reads only the mix: with one track it runs beside the
  // transcribing, aligning and filler steps, and the labelling step (still
  // computed, saved and reported in its turn) takes its turns. Leaving the
  // run any way stops it.
  std::unique_ptr<SpeakerStep::EarlyWork> earlySpeakers;
  if (!plan.speakers && steps.labellingSpeakers) earlySpeakers = steps.labellingSpeakers->beginEarly(mix, plan.trackCount, token);

  // Transcribing.
  PrepareRun::Transcribing transcribing;
  if (plan.transcribing) {
    transcribing = *plan.transcribing;
    reporter.finish(PrepareStep::transcribing);
  } else {
    compute(folder, PrepareStep::transcribing);
    // The windows and then the seam probes, as two parts of their own pace.
    const ProgressSink transcribingSink = [&reporter](double f) {
      constexpr double share = kTranscriptionWindowsShare;
      if (f < share) {
        reporter.reportWithin(PrepareStep::transcribing, f / share, 0, share);
      } else if (f == share) {
        // The windows' end is their part's last report, so that the probes'
        // foreseen work counts at the windows' pace up to their last round
        // rather than the round before; then where the probes' work starts.
        reporter.reportWithin(PrepareStep::transcribing, 1, 0, share);
        reporter.reportWithin(PrepareStep::transcribing, 0, share, 1);
      } else
        reporter.reportShareOfTime(PrepareStep::transcribing, (f - share) / (1 - share), share, 1);
    };
    const ProgressSink probesAhead = [&reporter](double share) {
      reporter.foreseeAfterPart(PrepareStep::transcribing, share);
    };
    auto words = steps.transcribing->transcribeForeseeing(mix, transcribingSink, probesAhead, token);
    auto detected = steps.transcribing->detectLanguage(detectionText(words));
    transcribing = {plan.transcriptionModel.value_or(""), std::move(words), std::move(detected)};
    folder.save(transcribing, PrepareStep::transcribing);
    reporter.finish(PrepareStep::transcribing);
  }

  if (transcribing.words.empty()) throw PrepareError::noSpeech();

  const std::string language = requestedLanguage ? *requestedLanguage
                               : plan.aligning   ? plan.aligning->language
                                                 : transcribing.detectedLanguage.value_or("");

  // Aligning.
  PrepareRun::Aligning aligning;
  if (plan.aligning) {
    aligning = *plan.aligning;
    if (callbacks.setLanguage) callbacks.setLanguage(language);
    reporter.finish(PrepareStep::aligning);
  } else {
    std::optional<std::string> aligner;
    if (!language.empty()) aligner = steps.aligning->model(language);
    if (!aligner && !language.empty() && !withoutPack) throw PrepareError::missingPack(language);
    if (callbacks.setLanguage) callbacks.setLanguage(language);
    compute(folder, PrepareStep::aligning);
    const bool aligned = aligner.has_value();
    // The word edges after the alignment read the tracks again and meter them.
    const double refineSeconds =
        aligned ? steps.aligning->foreseenRefineSeconds(sources, readingSeconds.value_or(0)) : 0;
    // The aligner's jobs are runs of speech whose seconds take unequal
    // times: its pace is that of all its jobs so far, not the few of its
    // latest half.
    const double alignedUpTo = aligned ? kAlignmentProgressSplit : 1;
    auto words = steps.aligning->align(
        transcribing.words, mix, language, aligned,
        sink(PrepareStep::aligning, 0, alignedUpTo, refineSeconds, ProgressReporter::Pace::sinceStart), token);
    words = steps.aligning->refine(words, sources,
                                   aligned ? sink(PrepareStep::aligning, kAlignmentProgressSplit, 1)
                                           : sink(PrepareStep::aligning, 0, 1),
                                   token);
    aligning = {aligner.value_or(std::string(kNoAlignmentModel)), language, aligned, std::move(words)};
    folder.save(aligning, PrepareStep::aligning);
    reporter.finish(PrepareStep::aligning);
  }

  // Finding fillers.
  PrepareRun::Fillers fillers;
  if (plan.fillers) {
    fillers = *plan.fillers;
    reporter.finish(PrepareStep::findingFillers);
  } else {
    compute(folder, PrepareStep::findingFillers);
    auto findings =
        steps.findingFillers->find(mix, aligning.words, language, sink(PrepareStep::findingFillers, 0, 1), token);
    fillers = {plan.fillerModel, language, std::move(findings)};
    folder.save(fillers, PrepareStep::findingFillers);
    reporter.finish(PrepareStep::findingFillers);
  }

  // Labelling speakers.
  PrepareRun::Speakers speakers;
  if (plan.speakers) {
    speakers = *plan.speakers;
    reporter.finish(PrepareStep::labellingSpeakers);
  } else {
    compute(folder, PrepareStep::labellingSpeakers);
    auto findings = steps.labellingSpeakers->label(aligning.words, sources, mix,
                                                   sink(PrepareStep::labellingSpeakers, 0, 1), token,
                                                   earlySpeakers.get());
    speakers = {steps.labellingSpeakers->model(plan.trackCount).value_or(""), language, std::move(findings)};
    folder.save(speakers, PrepareStep::labellingSpeakers);
    reporter.finish(PrepareStep::labellingSpeakers);
  }

  Analysis analysis;
  analysis.transcript.language = language;
  analysis.transcript.words = std::move(speakers.findings.words);
  analysis.transcript.turns = std::move(speakers.findings.turns);
  analysis.fillerProbabilities = std::move(fillers.findings.probabilities);
  analysis.music = std::move(fillers.findings.music);
  analysis.crossTalk = std::move(speakers.findings.crossTalk);
  analysis.sounds = std::move(fillers.findings.sounds);
  analysis.hesitations = std::move(fillers.findings.hesitations);
  analysis.fillerModel = std::move(fillers.findings.fillerModel);
  analysis.duration = plan.duration;
  analysis.trackCount = plan.trackCount;
  return analysis;
}

}  // namespace tirlow
