/*
 * Works out which stored step records a run may keep, going through them in the order the steps
 * run and stopping at the first that no longer fits. The tracks and the installed models are
 * measured first, since the records are compared with those values. A field left empty after that
 * means its step, and those after it, have nothing to reuse.
 */
#include "TirlowEngine/Preparing/ResumePlan.h"

#include <algorithm>

namespace tirlow {

namespace {

// An aligned record survives its pack being absent, but not a pack of another version. An
// unaligned one survives while no pack is installed, or when the run goes on without one.
bool aligningReusable(const PrepareRun::Aligning& record, const AligningStep& step,
                      const std::optional<std::string>& requested, PrepareStep from, bool withoutPack) {
  if (from == PrepareStep::aligning) return false;
  if (requested && *requested != record.language) return false;
  const std::string& language = requested ? *requested : record.language;
  // With no language there is no pack to look up, so only a record made without alignment fits.
  if (language.empty()) return !record.aligned;
  std::optional<std::string> installed;
  try {
    installed = step.model(language);
  } catch (...) {
    // A failed pack lookup costs the reuse of this record, not the whole plan.
    return false;
  }
  if (record.aligned) return !installed || *installed == record.model;
  return !installed || withoutPack;
}

}  // namespace

ResumePlan ResumePlan::make(const AudioSources& sources, const Checkpoints& folder, const PrepareRun::Steps& steps,
                            const std::optional<std::string>& requestedLanguage, PrepareStep from, bool withoutPack) {
  ResumePlan plan;
  for (const auto& source : sources) {
    const auto& info = source->info();
    plan.expected = std::max(plan.expected, lengthAtRate(info, 16000));
    plan.duration = std::max(plan.duration, static_cast<double>(info.frames) / info.sampleRate);
  }
  plan.trackCount = static_cast<std::int64_t>(sources.size());
  plan.transcriptionModel = steps.transcribing->model();
  plan.fillerModel = steps.findingFillers->model();
  plan.speakerModel = steps.labellingSpeakers->model(plan.trackCount);

  // Each check runs only while every earlier record was reused.
  [&] {
    const auto reading = folder.load<PrepareRun::Reading>(PrepareStep::reading);
    if (!reading || *reading != PrepareRun::Reading{plan.expected, plan.duration, plan.trackCount}) return;
    plan.mix = MixFile::open(folder.folder, plan.expected);
    if (!plan.mix) return;

    auto transcribing = folder.load<PrepareRun::Transcribing>(PrepareStep::transcribing);
    // With no transcription model installed there is nothing to compare, so the stored transcript
    // is kept whatever model made it.
    if (!transcribing || (plan.transcriptionModel && *plan.transcriptionModel != transcribing->model)) return;
    plan.transcribing = std::move(transcribing);

    auto aligning = folder.load<PrepareRun::Aligning>(PrepareStep::aligning);
    if (!aligning || !aligningReusable(*aligning, *steps.aligning, requestedLanguage, from, withoutPack)) return;
    plan.aligning = std::move(aligning);

    auto fillers = folder.load<PrepareRun::Fillers>(PrepareStep::findingFillers);
    // Unlike the two optional models, the filler model is always compared. The aligning record is
    // set by now, so reading its language is valid.
    if (!fillers || fillers->language != plan.aligning->language || fillers->model != plan.fillerModel) return;
    plan.fillers = std::move(fillers);

    auto speakers = folder.load<PrepareRun::Speakers>(PrepareStep::labellingSpeakers);
    if (!speakers || speakers->language != plan.aligning->language ||
        (plan.speakerModel && *plan.speakerModel != speakers->model)) {
      return;
    }
    plan.speakers = std::move(speakers);
  }();

  plan.needed = Checkpoints::requiredSpace(plan.expected, plan.mix.has_value(), plan.duration);
  return plan;
}

}  // namespace tirlow
