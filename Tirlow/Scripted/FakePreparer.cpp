/*
 * Simulates preparing a recording by waiting through its steps while keeping a record of the
 * finished ones, on disk when a folder is given and in memory otherwise. start and
 * restartFromAligning both go through begin, which replaces the current job with a thread that
 * first joins the old one and then calls run. run reads the record, skips steps that still hold,
 * and rewrites it around each step it performs. mutex_ guards the job, events, run count, language
 * and in-memory record; it is not held while waiting or joining, because the run takes it too.
 */
#include "Tirlow/Scripted/FakePreparer.h"

#include <condition_variable>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "Tirlow/AppServices/ActionLog.h"
#include "Tirlow/Scripted/FakeAnalysis.h"
#include "TirlowEngine/LanguagePacks/Layout.h"
#include "TirlowEngine/LanguagePacks/PackKinds.h"
#include "platform/foundation/Concurrency/Cancellation.h"
#include "platform/foundation/Crypto/Sha256.h"
#include "platform/foundation/Files/AtomicFile.h"

namespace tirlow {
namespace {

void sleepFor(std::chrono::nanoseconds duration, const std::stop_token& stop) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  wake.wait_for(lock, stop, duration, [] { return false; });
  platform::throwIfCancelled(stop);
}

}  // namespace

std::string FakePreparer::Kept::encode() const {
  nlohmann::json value = nlohmann::json::object();
  auto list = nlohmann::json::array();
  for (auto step : steps) list.push_back(std::string(rawValue(step)));
  value["steps"] = list;
  if (language) value["language"] = *language;
  value["withoutPack"] = withoutPack;
  return value.dump();
}

FakePreparer::Kept FakePreparer::Kept::decode(std::string_view text) {
  auto value = nlohmann::json::parse(text);
  Kept kept;
  for (const auto& step : value.at("steps")) {
    auto parsed = prepareStepFromRawValue(step.get<std::string>());
    // One unknown step rejects the whole record; readMemory then treats it as empty and every step
    // runs again.
    if (!parsed) throw std::runtime_error("unknown step");
    kept.steps.push_back(*parsed);
  }
  if (auto found = value.find("language"); found != value.end() && !found->is_null())
    kept.language = found->get<std::string>();
  const auto& flag = value.at("withoutPack");
  if (!flag.is_boolean()) throw std::runtime_error("withoutPack is not a boolean");
  kept.withoutPack = flag.get<bool>();
  return kept;
}

std::string FakePreparer::workingFolderName(const std::vector<std::filesystem::path>& tracks) {
  std::string joined;
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    // The separator keeps different lists apart: "a", "bc" and "ab", "c" would otherwise join to
    // the same text. Order counts too, so the same tracks rearranged get another folder.
    if (i) joined.push_back('\n');
    joined += tracks[i].string();
  }
  auto digest = platform::Sha256::of(std::string_view(joined));
  static const char* hex = "0123456789abcdef";
  std::string name = "fake-";
  for (std::size_t i = 0; i < 8; ++i) {
    // High half first, so the byte 0xA7 becomes "a7"; 8 bytes give the 16 digits.
    name.push_back(hex[digest[i] >> 4]);
    name.push_back(hex[digest[i] & 15]);
  }
  return name;
}

// folder_ is computed from tracks_, so tracks_ must stay declared before it in the class.
FakePreparer::FakePreparer(std::vector<std::filesystem::path> tracks, std::optional<std::filesystem::path> folder,
                           std::optional<std::filesystem::path> models, std::function<std::int64_t()> freeSpace,
                           FakeScript script, std::optional<std::filesystem::path> log)
    : tracks_(std::move(tracks)),
      folder_(folder ? std::optional(*folder / workingFolderName(tracks_)) : std::nullopt),
      models_(std::move(models)),
      freeSpace_(std::move(freeSpace)),
      script_(std::move(script)),
      log_(std::move(log)) {}

FakePreparer::~FakePreparer() {
  std::jthread job;
  {
    std::lock_guard lock(mutex_);
    // Moved out so that the join happens after the lock is released. The run locks mutex_ in note,
    // and joining with it held would deadlock.
    job = std::move(job_);
  }
  // jthread's destructor requests the stop and joins.
}

// Takes mutex_ itself, so it must not be called with the lock held. The log is appended after the
// lock is released.
void FakePreparer::note(const std::string& line) {
  {
    std::lock_guard lock(mutex_);
    events_.push_back(line);
  }
  if (log_) appendLogLine(*log_, line);
}

std::vector<std::string> FakePreparer::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

int FakePreparer::runs() const {
  std::lock_guard lock(mutex_);
  return runs_;
}

std::optional<std::string> FakePreparer::language() const {
  std::lock_guard lock(mutex_);
  return language_;
}

Analysis FakePreparer::analysis() const {
  switch (script_.transcript.kind) {
    case FakeTranscript::Kind::synthetic: return FakeAnalysis::synthetic(script_.transcript.words);
    case FakeTranscript::Kind::sample: return FakeAnalysis::sample().analysis;
    case FakeTranscript::Kind::review: return FakeAnalysis::review();
  }
  return {};
}

PrepareStream FakePreparer::start(std::optional<std::string> language, bool withoutPack) {
  note(withoutPack ? "prepare run without pack" : "prepare run");
  return begin(std::move(language), withoutPack, false);
}

PrepareStream FakePreparer::restartFromAligning(std::optional<std::string> language, bool withoutPack) {
  note("prepare rerun " + language.value_or("") + (withoutPack ? " without pack" : ""));
  return begin(std::move(language), withoutPack, true);
}

PrepareStream FakePreparer::begin(std::optional<std::string> language, bool withoutPack, bool rerun) {
  auto channel = platform::Channel<PrepareProgress>::make();
  std::lock_guard lock(mutex_);
  ++runs_;
  // Emptying job_ first matters: assigning over a running jthread would join it right here, under
  // the lock the old run may need.
  std::jthread previous = std::move(job_);
  previous.request_stop();
  language_.reset();
  job_ = std::jthread([this, channel, language = std::move(language), withoutPack, rerun,
                       previous = std::move(previous)](std::stop_token stop) mutable {
    // Waiting here instead of in begin keeps the caller from blocking, and two runs never work on
    // the record at once. On the first run there is nothing to join.
    if (previous.joinable()) previous.join();
    try {
      run(language, rerun ? PrepareStep::aligning : PrepareStep::reading, withoutPack, *channel, stop);
      channel->finish();
    } catch (const platform::Cancelled&) {
      // Unlike other errors, a stop is translated, so the reader receives a PrepareError.
      channel->finish(std::make_exception_ptr(PrepareError::cancelled()));
    } catch (...) {
      channel->finish(std::current_exception());
    }
  });
  std::stop_source source = job_.get_stop_source();
  channel->onTermination([source](platform::ChannelTermination how) mutable {
    // Only a reader that cancels stops the run; a stream that finished needs nothing.
    if (how == platform::ChannelTermination::cancelled) source.request_stop();
  });
  return PrepareStream(channel);
}

void FakePreparer::cancel() {
  std::lock_guard lock(mutex_);
  // The job stays in job_, so a later begin, discard or the destructor still joins it.
  job_.request_stop();
}

std::future<void> FakePreparer::discard() {
  std::jthread job;
  {
    std::lock_guard lock(mutex_);
    job = std::move(job_);
  }
  job.request_stop();
  // The work uses this object, so the preparer must outlive it. Failures surface through the
  // future, and dropping that future blocks until the work is done.
  return std::async(std::launch::async, [this, job = std::move(job)]() mutable {
    // Must come before the record is cleared, or the old run could still write its steps and
    // create the folder again.
    if (job.joinable()) job.join();
    note("prepare discard");
    {
      std::lock_guard lock(mutex_);
      memory_ = Kept{};
    }
    if (folder_) {
      std::error_code error;
      if (std::filesystem::exists(*folder_, error)) {
        std::filesystem::remove_all(*folder_, error);
        if (error) throw std::filesystem::filesystem_error("discarding the scripted checkpoints", *folder_, error);
      }
    }
  });
}

FakePreparer::Kept FakePreparer::readMemory() {
  if (!folder_) {
    std::lock_guard lock(mutex_);
    return memory_;
  }
  std::ifstream in(*folder_ / "steps.json", std::ios::binary);
  // A missing file means that no step is finished yet.
  if (!in) return {};
  std::stringstream text;
  text << in.rdbuf();
  try {
    return Kept::decode(text.str());
  } catch (const std::exception&) {
    return {};
  }
}

void FakePreparer::remember(const Kept& kept) {
  if (!folder_) {
    std::lock_guard lock(mutex_);
    memory_ = kept;
    return;
  }
  std::filesystem::create_directories(*folder_);
  platform::files::writeFileAtomically(*folder_ / "steps.json", kept.encode());
}

bool FakePreparer::hasAlignmentPack(const std::string& language) const {
  // With no models folder set, every alignment pack counts as present.
  if (!models_) return true;
  return Layout{*models_}.installedFolder(std::string(PackKinds::alignerPrefix) + language).has_value();
}

void FakePreparer::run(std::optional<std::string> requested, PrepareStep from, bool withoutPack,
                       platform::Channel<PrepareProgress>& channel, std::stop_token stop) {
  Kept memory = readMemory();
  // Room is needed only while steps are missing. Without a freeSpace function it counts as 0 and
  // the run is refused.
  if (memory.steps.size() < kAllPrepareSteps.size()) {
    const auto free = freeSpace_ ? freeSpace_() : 0;
    if (free < kNeededSpace) throw PrepareError::notEnoughSpace(kNeededSpace, free);
  }
  std::string language = requested ? *requested : memory.language.value_or("");
  const bool rerun = from == PrepareStep::aligning;
  const auto has = [&](PrepareStep step) {
    return std::find(memory.steps.begin(), memory.steps.end(), step) != memory.steps.end();
  };
  for (auto step : kAllPrepareSteps) {
    platform::throwIfCancelled(stop);
    bool mustRun = false;
    if (step == PrepareStep::aligning) {
      language = requested ? *requested : (memory.language ? *memory.language : script_.detected);
      const bool sameLanguage = memory.language && *memory.language == language;
      // Kept aligning holds for the same language unless it was done without the pack and the pack
      // is now wanted. Done with the pack, it also serves a request without one; "de" kept and
      // "en" requested runs again.
      mustRun = !(sameLanguage && (!memory.withoutPack || withoutPack));
    }
    // A rerun forces aligning and everything after it, even in an unchanged language; earlier
    // steps can still be kept.
    if (rerun && stepIndex(step) >= stepIndex(PrepareStep::aligning)) mustRun = true;
    if (!mustRun && has(step)) {
      note("prepare kept " + std::string(rawValue(step)));
      if (step == PrepareStep::aligning) {
        std::lock_guard lock(mutex_);
        language_ = language;
      }
      channel.send({step, 1.0, 0.0});
      continue;
    }
    // Running the step.
    if (step == PrepareStep::aligning) {
      // Checked before the record is cut below, so a missing pack leaves the finished steps as
      // they were.
      if (models_ && !language.empty() && !withoutPack && !hasAlignmentPack(language))
        throw PrepareError::missingPack(language);
      std::lock_guard lock(mutex_);
      language_ = language;
    }
    // Later steps build on this one and fall with it: with five steps kept, redoing the fourth
    // leaves the first three.
    std::erase_if(memory.steps, [&](PrepareStep s) { return stepIndex(s) >= stepIndex(step); });
    if (stepIndex(step) >= stepIndex(PrepareStep::aligning)) {
      // Stored before the step is done, so after a cancelled aligning a start without a language
      // picks the same one again.
      memory.language = language;
      memory.withoutPack = withoutPack;
    }
    // Written before the work begins, so an interrupted run cannot leave an outdated step marked
    // as finished.
    remember(memory);
    note("prepare " + std::string(rawValue(step)));
    channel.send({step, 0.0, std::nullopt});
    // A held step never completes; only a stop, thrown as Cancelled from sleepFor, leaves the
    // loop.
    if (script_.hold == step) {
      channel.send({step, 0.4, 40.0});
      while (true) sleepFor(std::chrono::hours(1), stop);
    }
    sleepFor(script_.stepTime / 2, stop);
    channel.send({step, 0.5, 1.0});
    // The remainder, not a second half, so an odd time is kept in full: 5 units split into 2 and
    // 3.
    sleepFor(script_.stepTime - script_.stepTime / 2, stop);
    memory.steps.push_back(step);
    // Recorded before completion is reported, so a step the reader sees as done is kept by the
    // next run.
    remember(memory);
    channel.send({step, 1.0, 0.0});
  }
  std::lock_guard lock(mutex_);
  language_ = language;
}

}  // namespace tirlow
