/*
 * Holds the choices of an export sheet and runs the export they describe. Setters ignore unchanged
 * values and otherwise emit their signal, while the estimate and the run share one cached job,
 * remade when the plan or the render settings differ. A run moves the phase from exporting to
 * finished, failed or back to editing. Its progress comes from other threads through a shared box
 * that posts to the GUI thread. The coroutines hold a QPointer and check it after waiting, since
 * the model can be deleted meanwhile.
 */
#include "Tirlow/Export/ExportModel.h"
#include "Tirlow/AppServices/ErrorReason.h"
#include "platform/foundation/Errors/ExceptionText.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <locale.h>

#include "Tirlow/Shared/MainExecutor.h"
#include "TirlowEngine/Audio/AudioError.h"
#include "TirlowEngine/Export/FileNames.h"
#include "platform/foundation/Logging/Log.h"

namespace tirlow {

namespace {

platform::log::Logger& exportLogger() {
  static platform::log::Logger log("com.tirlow.tirlow", "ExportModel");
  return log;
}

// Strips spaces and tabs only; a text of nothing else becomes empty.
std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

std::string lowered(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string extension(ExportFormat format) { return "." + std::string(rawValue(format)); }

// Rethrowing is how the type behind the pointer is read, so the pointer must not be null.
bool isCancellation(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const AudioError& audio) {
    return audio.kind() == AudioError::Kind::cancelled;
  } catch (...) {
    return false;
  }
}

}  // namespace

// The highest report not yet shown, and whether the GUI thread has been
// asked to show it.
struct ExportModel::ProgressBox {
  // Starts below zero so that a first report of 0 is stored as well.
  std::atomic<double> highest{-1};
  std::atomic<bool> posted{false};
  // Expires with the model's life_, which tells a late post that there is no model to update.
  std::weak_ptr<ExportModel*> life;
};

// Compares just the field that belongs to the kind, so setPhase can drop a change that shows
// nothing new.
bool ExportModel::Phase::operator==(const Phase& other) const {
  if (kind != other.kind) return false;
  switch (kind) {
    case Kind::editing: return true;
    case Kind::exporting: return fraction == other.fraction;
    case Kind::finished: return outcome == other.outcome;
    case Kind::failed: return message == other.message;
  }
  return true;
}

ExportModel::ExportModel(ProjectEditor* editor, std::shared_ptr<ExportJobMaking> maker,
                         std::shared_ptr<FileRevealing> revealer, Setup setup, QObject* parent)
    : QObject(parent),
      freeSpace(std::move(setup.freeSpace)),
      onFolderChange(std::move(setup.onFolderChange)),
      onChoiceChange(std::move(setup.onChoiceChange)),
      editor_(editor),
      maker_(std::move(maker)),
      revealer_(std::move(revealer)),
      formats_(std::move(setup.formats)),
      loudness_(setup.loudness),
      customText_(std::move(setup.customText)),
      folder_(std::move(setup.folder)),
      loudnessFollowsChannels_(setup.loudnessFollowsChannels),
      now_(std::move(setup.now)),
      life_(std::make_shared<ExportModel*>(this)),
      progressBox_(std::make_shared<ProgressBox>()) {
  progressBox_->life = life_;
  if (formats_.empty()) formats_ = {ExportFormat::wav, ExportFormat::m4a, ExportFormat::flac};
  const auto offered = [this](ExportFormat format) {
    return std::find(formats_.begin(), formats_.end(), format) != formats_.end();
  };
  // The last picked format wins if it is offered, then M4A, then the first in the list. With wav
  // and flac offered and m4a picked last, the result is wav.
  format_ = setup.format && offered(*setup.format) ? *setup.format
            : offered(ExportFormat::m4a)           ? ExportFormat::m4a
                                                   : formats_.front();
  fileName_ = FileNames::editedName(setup.projectName) + extension(format_);
  // Without a way to ask, the space counts as unlimited and spaceWarning stays empty.
  if (!freeSpace) freeSpace = [](const std::filesystem::path&) { return std::numeric_limits<std::int64_t>::max(); };
  if (!now_)
    now_ = [] { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); };
  followChannels();
}

// The run may still be waiting somewhere. It is told to stop, and ends by itself when it finds the
// model gone.
ExportModel::~ExportModel() {
  if (task_) task_->cancel();
}

void ExportModel::setFormat(ExportFormat format) {
  if (format == format_) return;
  const auto old = format_;
  format_ = format;
  Q_EMIT formatChanged();
  choiceChanged();
  // The name follows the format: a name with the old extension swaps it, a
  // name without one gains the new one.
  const auto name = trimmed(fileName_);
  // Going from .wav to .m4a, "Talk.WAV" becomes "Talk.m4a" and "Talk.v2" becomes "Talk.v2.m4a". An
  // empty name stays empty.
  const auto oldExtension = extension(old);
  if (lowered(name).ends_with(oldExtension))
    setFileName(name.substr(0, name.size() - oldExtension.size()) + extension(format));
  else if (!name.empty())
    setFileName(name + extension(format));
  reestimate();
}

void ExportModel::setLoudness(Loudness loudness) {
  if (loudness == loudness_) return;
  loudness_ = loudness;
  // A picked target stays, whatever the recording's channels are. This is cleared before
  // choiceChanged, which would otherwise report no pick.
  loudnessFollowsChannels_ = false;
  Q_EMIT loudnessChanged();
  choiceChanged();
}

// Does nothing until the editor has graphs to count channels in. It does not call choiceChanged,
// since the person picked nothing.
void ExportModel::followChannels() {
  if (!loudnessFollowsChannels_ || !editor_ || !editor_->graphs()) return;
  const auto target = editor_->graphs()->channelCount() == 1 ? Loudness::podcastMono : Loudness::podcastStereo;
  if (target == loudness_) return;
  loudness_ = target;
  Q_EMIT loudnessChanged();
}

void ExportModel::choiceChanged() {
  if (!onChoiceChange) return;
  std::optional<Loudness> picked;
  if (!loudnessFollowsChannels_) picked = loudness_;
  onChoiceChange(Choice{format_, picked, customText_});
}

void ExportModel::setCustomText(std::string text) {
  if (text == customText_) return;
  customText_ = std::move(text);
  Q_EMIT customTextChanged();
  choiceChanged();
}

void ExportModel::setPerSpeaker(bool on) {
  if (on == perSpeaker_) return;
  perSpeaker_ = on;
  Q_EMIT perSpeakerChanged();
}

void ExportModel::setFileName(std::string name) {
  if (name == fileName_) return;
  fileName_ = std::move(name);
  Q_EMIT fileNameChanged();
}

void ExportModel::setFolder(std::filesystem::path folder) {
  if (folder == folder_) return;
  folder_ = std::move(folder);
  Q_EMIT folderChanged();
  if (onFolderChange) onFolderChange(folder_);
}

void ExportModel::setEstimatedBytes(std::optional<std::int64_t> bytes) {
  if (bytes == estimatedBytes_) return;
  estimatedBytes_ = bytes;
  Q_EMIT estimatedBytesChanged();
}

void ExportModel::setUnavailable(std::optional<std::string> text) {
  if (text == unavailable_) return;
  unavailable_ = std::move(text);
  Q_EMIT unavailableChanged();
}

void ExportModel::setPhase(Phase phase) {
  if (phase == phase_) return;
  phase_ = std::move(phase);
  // The note about unshown files belongs to the phase being left, so it goes with it.
  if (notShownFolder_) {
    notShownFolder_.reset();
    Q_EMIT notShownFolderChanged();
  }
  Q_EMIT phaseChanged();
}

// Accepts a decimal comma and the typographic minus: " −16,5 " is read as -16.5, while "16" and
// "-31" are out of range and give none.
std::optional<double> ExportModel::parseCustomLevel(const std::string& text) {
  std::string value = trimmed(text);
  std::string normal;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // U+2212 takes three bytes in UTF-8; two are skipped here and the third by the loop.
    if (value.compare(i, 3, "\u2212") == 0) {
      normal += '-';
      i += 2;
    } else {
      normal += value[i] == ',' ? '.' : value[i];
    }
  }
  // strtod would skip leading white space such as a newline, which trimming leaves in place, so it
  // is refused first.
  if (normal.empty() || std::isspace(static_cast<unsigned char>(normal.front()))) return std::nullopt;
  // In a locale with a decimal comma, plain strtod would stop at the dot. This one is made once
  // and kept.
  static const locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
  char* end = nullptr;
  const double level = strtod_l(normal.c_str(), &end, c);
  // The whole text must be a number: "-16 dB" stops at the space and gives none.
  if (end != normal.c_str() + normal.size()) return std::nullopt;
  // strtod also reads "nan", which would pass both range comparisons.
  if (!std::isfinite(level) || level < -30 || level > -10) return std::nullopt;
  return level;
}

std::optional<double> ExportModel::customLoudness() const { return parseCustomLevel(customText_); }

std::optional<std::string> ExportModel::customLoudnessProblem() const {
  if (loudness_ == Loudness::custom && !customLoudness()) return customLoudnessProblemText();
  return std::nullopt;
}

// With .wav as the extension, "Talk.WAV " gives "Talk", and ".wav" gives an empty name, which
// canExport refuses.
std::string ExportModel::baseName() const {
  auto name = trimmed(fileName_);
  const auto ext = extension(format_);
  if (lowered(name).ends_with(ext)) name.resize(name.size() - ext.size());
  return name;
}

bool ExportModel::hasSeveralSources() const {
  return editor_ && editor_->session()->project().sources.size() > 1;
}

ExportOptions ExportModel::options() const {
  ExportOptions options;
  options.format = format_;
  switch (loudness_) {
    case Loudness::podcastStereo: options.loudness = LoudnessTarget::podcastStereo(); break;
    case Loudness::podcastMono: options.loudness = LoudnessTarget::podcastMono(); break;
    // The fallback keeps the size estimate working while the level is unreadable; canExport blocks
    // an export in that state.
    case Loudness::custom: options.loudness = LoudnessTarget::custom(customLoudness().value_or(-16)); break;
  }
  // The choice itself is kept, but counts only with more than one source.
  options.perSpeaker = perSpeaker_ && hasSeveralSources();
  options.folder = folder_;
  options.baseName = baseName();
  return options;
}

std::optional<std::string> ExportModel::spaceWarning() const {
  if (!estimatedBytes_) return std::nullopt;
  const std::int64_t free = freeSpace(folder_);
  // Free space equal to the estimate gives no warning.
  if (free < *estimatedBytes_) return spaceWarningText(*estimatedBytes_, free);
  return std::nullopt;
}

bool ExportModel::canExport() const {
  return phase_.kind != Phase::Kind::exporting && !unavailable_ && !customLoudnessProblem() && !baseName().empty();
}

double ExportModel::shortenedBy() const {
  if (!editor_) return 0;
  const auto& session = *editor_->session();
  const auto& analysis = session.project().analysis;
  if (!analysis) return 0;
  // A 600 s recording with a 540 s plan gives 60; a plan that is no shorter gives 0.
  const double saved = analysis->duration - session.plan().duration();
  return std::isfinite(saved) && saved > 0 ? saved : 0;
}

Task<std::shared_ptr<ExportJob>> ExportModel::currentJob() { return jobFor(QPointer<ExportModel>(this)); }

// Static, with a guarded pointer, because the model may be deleted while the job is being made. A
// cached job is reused only if both plan and settings are equal.
Task<std::shared_ptr<ExportJob>> ExportModel::jobFor(QPointer<ExportModel> self) {
  auto request = self->editor_->exportRequest();
  if (self->job_ && self->job_->plan == request.plan && self->job_->settings == request.settings)
    co_return self->job_->job;
  auto maker = self->maker_;  // the maker outlives a model dropped meanwhile
  const auto plan = request.plan;
  const auto settings = request.settings;
  auto job = co_await maker->makeJob(std::move(request));
  // Without the model there is nowhere to cache the job, but the caller still gets it.
  if (self) self->job_ = CachedJob{plan, settings, job};
  co_return job;
}

Task<void> ExportModel::estimate() { return estimateFor(QPointer<ExportModel>(this)); }

Task<void> ExportModel::estimateFor(QPointer<ExportModel> self) {
  std::exception_ptr failure;
  std::shared_ptr<ExportJob> job;
  try {
    job = co_await jobFor(self);
  } catch (...) {
    failure = std::current_exception();
  }
  // Checked before either result is used, as both change the model.
  if (!self) co_return;
  if (failure) {
    self->setUnavailable(unavailableText(failure));
    co_return;
  }
  // The sources are open by now: the recording's channels are known.
  self->followChannels();
  // Read after followChannels, so the estimate is for the target just chosen.
  self->setEstimatedBytes(job->estimatedBytes(self->options()));
  self->setUnavailable(std::nullopt);
}

// Without a cached job the estimate is left as it is.
void ExportModel::reestimate() {
  if (job_) setEstimatedBytes(job_->job->estimatedBytes(options()));
}

void ExportModel::startExport() {
  if (!canExport()) return;
  startedAt_ = now_();
  secondsLeft_.reset();
  setPhase(Phase::exporting(0));
  // A late report from the run before still points to the old box and is ignored. Reusing that box
  // would also start this run at the old highest value.
  progressBox_ = std::make_shared<ProgressBox>();
  progressBox_->life = life_;
  task_ = runExport(QPointer<ExportModel>(this));
}

Task<void> ExportModel::runExport(QPointer<ExportModel> self) {
  const auto stop = co_await currentStopToken;
  // The run starts on a later turn, so a stop right after the start comes
  // before the job is asked for.
  co_await yieldToMain();
  if (!self) co_return;
  // Taken once, so later changes on the sheet do not reach this run.
  const auto options = self->options();
  const auto progress = self->progressReporter();
  std::exception_ptr failure;
  std::optional<ExportOutcome> outcome;
  try {
    auto job = co_await jobFor(self);
    // A stop that came while the job was being made ends the run before any file is written.
    if (stop.stop_requested()) throw AudioError::cancelled();
    outcome = co_await job->exportFiles(options, progress, stop);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (outcome) {
    // An outcome counts even if a stop was requested late, because the export had already
    // completed.
    self->setPhase(Phase::finished(std::move(*outcome)));
  } else if (isCancellation(failure) || stop.stop_requested()) {
    // After a requested stop, any error counts as the stop, and no failure is shown.
    self->setPhase(Phase::editing());
  } else {
    exportLogger().error("The export failed: {} ({})", platform::log::pub(errorReason(failure)),
                        platform::log::priv(platform::exceptionText(failure)));
    self->setPhase(Phase::failed(exportFailureText(failure)));
  }
}

// If 0.3, 0.2 and 0.5 arrive before the GUI thread gets its turn, it is asked once and shows 0.5.
void ExportModel::report(const std::shared_ptr<ProgressBox>& box, double fraction) {
  if (std::isnan(fraction)) return;
  double seen = box->highest.load();
  // A failed exchange reloads seen, so the loop ends as soon as another thread has stored an equal
  // or higher value.
  while (fraction > seen && !box->highest.compare_exchange_weak(seen, fraction)) {
  }
  // True means a post is already waiting, and it will read the value just stored.
  if (box->posted.exchange(true)) return;
  postToMain([box] {
    // Cleared before reading, so a report arriving meanwhile asks again.
    box->posted.store(false);
    auto alive = box->life.lock();
    if (!alive || (*alive)->progressBox_ != box) return;  // the model or its run is gone
    (*alive)->applyProgress(box->highest.load());
  });
}

ExportProgress ExportModel::progressReporter() const {
  // Holds the box and not the model, so it can still be called after the model is gone.
  return [box = progressBox_](double fraction) { report(box, fraction); };
}

void ExportModel::progressed(double fraction) { report(progressBox_, fraction); }

void ExportModel::applyProgress(double fraction) {
  if (phase_.kind != Phase::Kind::exporting || std::isnan(fraction)) return;
  // Progress never goes back within a run.
  if (fraction <= phase_.fraction) return;
  fraction = std::min(fraction, 1.0);
  // The pace so far, once there is enough of it to go by.
  const double elapsed = now_() - startedAt_;
  // A quarter done after 10 s gives 10 * 0.75 / 0.25 = 30 s to go. Before both thresholds are met,
  // secondsLeft_ stays empty.
  if (fraction >= 0.02 && elapsed >= 2 && std::isfinite(elapsed))
    secondsLeft_ = elapsed * (1 - fraction) / fraction;
  // Comes after secondsLeft_ is set, which has no signal of its own: listeners to phaseChanged
  // then read the new value.
  setPhase(Phase::exporting(fraction));
}

void ExportModel::reveal() {
  if (phase_.kind != Phase::Kind::finished) return;
  std::vector<std::filesystem::path> files;
  for (const auto& file : phase_.outcome.files) files.push_back(file.url);
  if (files.empty()) return;
  auto setNotShown = [this](std::optional<std::filesystem::path> folder) {
    if (folder == notShownFolder_) return;
    notShownFolder_ = std::move(folder);
    Q_EMIT notShownFolderChanged();
  };
  // Cleared before asking, since a revealer may report back before its reveal returns.
  setNotShown(std::nullopt);
  QPointer<ExportModel> self(this);
  revealer_->reveal(files, [self, setNotShown, folder = files.front().parent_path()] {
    // setNotShown uses the model directly, so a late answer must find it alive.
    if (self) setNotShown(folder);
  });
}

}  // namespace tirlow

#include "moc_ExportModel.cpp"
