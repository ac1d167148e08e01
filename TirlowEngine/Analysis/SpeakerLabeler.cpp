/*
 * Gives each word a speaker number, either from a diarizer's segments over one mix or from the
 * loudness of one track per speaker. For a mix, the models and settings of a complete pack
 * revision are loaded, the diarizer's segments become numbered turns, and each word takes the
 * speaker whose turns overlap it most. For separate tracks no model is loaded: the mean square
 * under each word is compared across the tracks. Both ways end in turnsFromWords, which builds
 * turns from the labelled words. Apart from the cached repository name nothing is kept between
 * calls, so each diarization loads its models anew.
 */
#include "TirlowEngine/Analysis/SpeakerLabeler.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <unordered_map>

#include "Dezerezizi/Diarization/Offline/OfflineDiarizationError.h"
#include "Dezerezizi/Diarization/Offline/OfflineDiarizerManager.h"
#include "Dezerezizi/ModelRegistry/ModelNames.h"
#include "Dezerezizi/ModelRegistry/Repo.h"
#include "TirlowEngine/Analysis/EngineResources.h"
#include "TirlowEngine/Analysis/PackRevisions.h"
#include "platform/foundation/Concurrency/Cancellation.h"
#include "platform/foundation/Json/Base64.h"
#include "platform/foundation/Json/JsonCoding.h"

namespace tirlow::SpeakerLabeler {

namespace fs = std::filesystem;
namespace names = dezerezizi::ModelNames::OfflineDiarizer;
using dezerezizi::OfflineDiarizationError;

namespace {

// wordEnergies turns seconds into sample indices with this rate, so a track at another rate would
// be measured in the wrong places.
constexpr double sampleRate = 16000;

// The word's window: [start, end], or 0.05 s around its middle when shorter.
std::pair<double, double> window(double start, double end) {
  // A word from 1.00 to 1.02 s has its middle at 1.01 and is judged on 0.985 to 1.035. A word with
  // no length, or with its end before its start, also takes this branch and gets a usable window.
  // The result may begin below 0, so callers that index samples must clamp it.
  if (end - start < shortestWindow) {
    const double middle = (start + end) / 2;
    return {middle - shortestWindow / 2, middle + shortestWindow / 2};
  }
  return {start, end};
}

bool isBase64Character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
         c == '=';
}

// A sample index of a time, clamped to 0 … count before any conversion.
std::size_t sampleIndex(double value, std::size_t count) {
  // Converting a negative or too large double to an unsigned integer is undefined in C++, so the
  // clamp has to work on the double and come before the cast.
  return static_cast<std::size_t>(std::clamp(value, 0.0, static_cast<double>(count)));
}

platform::ml::Model loadModel(const fs::path& revision, std::string_view name, platform::ml::ComputeUnits units,
                              std::optional<bool> reducedPrecision) {
  platform::ml::ModelConfiguration configuration;
  configuration.computeUnits = units;
  configuration.allowLowPrecisionAccumulationOnGPU = true;
  configuration.reducedPrecision = reducedPrecision;
  return platform::ml::Model::load(revision / std::string(name), configuration);
}

}  // namespace

// The static is initialised once, even with several threads calling, and the returned reference
// stays valid for the rest of the program.
const std::string& repositoryID() {
  static const std::string id(dezerezizi::Repo(dezerezizi::Repo::diarizer).remotePath());
  return id;
}

std::vector<std::string> requiredFiles() { return PackKinds::speakers().requiredFiles; }

// The two failures are kept apart: no installed pack reports the root that was searched, while a
// pack without a complete revision reports the names of the missing files.
fs::path locateModels(const Layout& layout) {
  const auto pack = layout.installedFolder(packID);
  if (!pack) throw SpeakerLabelerError::modelsNotInstalled(layout.root);
  auto search = PackRevisions::firstComplete(*pack / PackKinds::speakers().candidates, requiredFiles());
  if (!search.folder) throw SpeakerLabelerError::modelFilesMissing(std::move(search.missing));
  return *search.folder;
}

std::vector<double> readPldaPsi(const fs::path& file) {
  const std::string text = EngineResources::readFile(file);
  const platform::json::Value document = platform::json::parse(text);
  // Builds the error without throwing it, so each check below keeps its own visible throw and all
  // faults in the content share one message naming the file.
  const auto unreadable = [&] {
    return OfflineDiarizationError::processingFailed("The PLDA parameters in " + file.filename().string() +
                                                     " cannot be read");
  };
  if (!document.is_object()) throw unreadable();
  const auto tensors = document.find("tensors");
  if (tensors == document.end() || !tensors->is_object()) throw unreadable();
  const auto psi = tensors->find("psi");
  if (psi == tensors->end() || !psi->is_object()) throw unreadable();
  const auto data = psi->find("data_base64");
  if (data == psi->end() || !data->is_string()) throw unreadable();
  std::string encoded;
  for (const char c : data->get_ref<const std::string&>()) {
    // Characters outside the base64 alphabet, such as line breaks in a wrapped text, are dropped
    // before decoding.
    if (isBase64Character(c)) encoded += c;
  }
  const auto bytes = platform::base64Decode(encoded);
  // Fewer than 4 bytes cannot hold a single float, so the result has at least one value whenever
  // this function returns.
  if (!bytes || bytes->size() < 4) throw unreadable();
  std::vector<double> values;
  values.reserve(bytes->size() / 4);
  // The bound admits whole groups of four only: 12 bytes give 3 values, and an index past the end
  // is never read.
  for (std::size_t i = 0; i + 4 <= bytes->size(); i += 4) {
    // Putting the bytes together by shifts gives the same value on a host of either byte order: 00
    // 00 80 3F becomes 0x3F800000, which is 1.0.
    const std::uint32_t bits = std::uint32_t((*bytes)[i]) | std::uint32_t((*bytes)[i + 1]) << 8 |
                               std::uint32_t((*bytes)[i + 2]) << 16 | std::uint32_t((*bytes)[i + 3]) << 24;
    float value = 0;
    // memcpy reinterprets the bits without breaking the aliasing rules, as a pointer cast would.
    std::memcpy(&value, &bits, sizeof value);
    values.push_back(value);
  }
  return values;
}

// Values are layered: the configuration's own defaults, then the two set here, then those in the
// file. The file can therefore replace pieceSeconds, while shortTurnSeconds has no key below and
// stays at 0.3.
dezerezizi::OfflineDiarizerConfig configurationFor(const fs::path& revision) {
  dezerezizi::OfflineDiarizerConfig config;
  // A window's run of speech may join two voices (an overlap, a change the
  // segmentation missed): long local speakers are also embedded in pieces.
  config.embedding.pieceSeconds = 1.5;
  // A turn too short for the diarizer's least segment, apart from the other
  // voices by pauses, keeps its words instead of leaving them to a neighbour.
  config.postProcessing.shortTurnSeconds = 0.3;
  const fs::path file = revision / std::string(clusteringFile);
  std::error_code error;
  // The file is optional. The error_code overload does not throw, so a check that fails counts as
  // no file and the defaults are returned.
  if (!fs::exists(file, error)) return config;
  const platform::json::Value document = platform::json::parse(EngineResources::readFile(file));
  const auto unreadable = [&] {
    return OfflineDiarizationError::processingFailed("The clustering settings in " + file.filename().string() +
                                                     " cannot be read");
  };
  if (!document.is_object()) throw unreadable();
  // An absent key leaves the value already in place, but a key that is present with another type,
  // null included, is an error and not a silent default. The flag helper below follows the same
  // rule.
  const auto number = [&](const char* key, double& into) {
    const auto it = document.find(key);
    if (it == document.end()) return;
    if (!it->is_number()) throw unreadable();
    into = it->get<double>();
  };
  number("threshold", config.clustering.threshold);
  number("warmStartFa", config.clustering.warmStartFa);
  number("warmStartFb", config.clustering.warmStartFb);
  number("noiseStretch", config.clustering.noiseStretch);
  number("noiseClearDb", config.clustering.noiseClearDb);
  number("noiseFullDb", config.clustering.noiseFullDb);
  number("pieceSeconds", config.embedding.pieceSeconds);
  number("pitchMergeDistance", config.clustering.pitchMergeDistance);
  number("shiftMergeCents", config.clustering.shiftMergeCents);
  number("shiftAgreementCents", config.clustering.shiftAgreementCents);
  number("shiftMatchShare", config.clustering.shiftMatchShare);
  // A long array of numbers is held packed: read it through the decoder.
  if (const platform::json::Decoder root(document); root.contains("pitchMetric")) {
    try {
      config.clustering.pitchMetric = root.required<std::vector<double>>("pitchMetric");
    } catch (const platform::json::DecodingError&) {
      throw unreadable();
    }
  }
  const auto flag = [&](const char* key, bool& into) {
    const auto it = document.find(key);
    if (it == document.end()) return;
    if (!it->is_boolean()) throw unreadable();
    into = it->get<bool>();
  };
  flag("constrainedAssignment", config.clustering.constrainedAssignment);
  flag("embedShortSpeakers", config.embedding.embedShortSpeakers);
  // Validation runs once all values are in, so settings that depend on each other are judged
  // together. The error is rebuilt to name the file, since the validator sees only the
  // configuration and not where it came from.
  try {
    config.validate();
  } catch (const OfflineDiarizationError& invalid) {
    throw OfflineDiarizationError::processingFailed("The clustering settings in " + file.filename().string() +
                                                    " cannot be used: " + invalid.what());
  }
  return config;
}

dezerezizi::OfflineDiarizerModels loadModels(const fs::path& revision, std::optional<bool> reducedPrecision,
                                             std::stop_token token) {
  using platform::ml::ComputeUnits;
  const auto started = std::chrono::steady_clock::now();
  // A load itself can't be stopped; a stop between loads ends it, so a
  // quit waits for one model at most.
  platform::throwIfCancelled(token);
  auto segmentation = loadModel(revision, names::segmentationFile, ComputeUnits::all, reducedPrecision);
  platform::throwIfCancelled(token);
  auto embedding = loadModel(revision, names::embeddingFile, ComputeUnits::all, reducedPrecision);
  platform::throwIfCancelled(token);
  auto plda = loadModel(revision, names::pldaRhoFile, ComputeUnits::all, reducedPrecision);
  platform::throwIfCancelled(token);
  auto fbank = loadModel(revision, names::fbankFile, ComputeUnits::cpuOnly, reducedPrecision);
  platform::throwIfCancelled(token);
  auto psi = readPldaPsi(revision / std::string(names::pldaParametersFile));
  // Taken after the last read, so the duration also covers the PLDA parameters. The steady clock
  // is not moved by changes to the system time.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // The order here follows the fields of the result and not the order of loading. All four models
  // have the same type, so two of them swapped would still compile.
  return {std::move(segmentation), std::move(fbank), std::move(embedding), std::move(plda), std::move(psi), seconds};
}

namespace {

// Loads the models and runs `process` on a diarizer holding them; no
// samples: no turns, nothing loaded.
std::vector<SpeakerTurn> diarize(
    std::size_t sampleCount, const fs::path& revision, std::optional<bool> reducedPrecision, std::stop_token token,
    const std::function<dezerezizi::DiarizationResult(dezerezizi::OfflineDiarizerManager&)>& process) {
  // Returning before configurationFor means that an empty recording succeeds even when the
  // revision folder is unusable.
  if (sampleCount == 0) return {};
  // Loaded on this thread: nothing cancels a load, so a task of its own
  // would only be waited for.
  auto config = configurationFor(revision);
  // The token is used twice: here between the loads, and again inside the process callback, which
  // the callers build with the same token.
  auto models = loadModels(revision, reducedPrecision, token);
  dezerezizi::OfflineDiarizerManager diarizer{std::move(config)};
  diarizer.initialize(std::move(models));
  dezerezizi::DiarizationResult result;
  try {
    // The diarizer polls the stop per window, per embedding chunk and per
    // clustering pass.
    result = process(diarizer);
  } catch (const OfflineDiarizationError& error) {
    // A recording without speech is a normal result and becomes an empty list, for which
    // speakerOfWord answers 0. Every other kind is rethrown unchanged.
    if (error.kind() == OfflineDiarizationError::Kind::noSpeechDetected) return {};
    throw;
  }
  std::vector<Segment> segments;
  segments.reserve(result.segments.size());
  for (const auto& segment : result.segments) {
    segments.push_back({segment.speakerId(), static_cast<double>(segment.startTimeSeconds()),
                        static_cast<double>(segment.endTimeSeconds())});
  }
  return turnsFromSegments(std::move(segments));
}

}  // namespace

// The callback captures by reference, which is sound because diarize calls it before returning and
// does not store it.
std::vector<SpeakerTurn> label(const std::vector<float>& samples, const fs::path& revision,
                               std::optional<bool> reducedPrecision, std::stop_token token) {
  return diarize(samples.size(), revision, reducedPrecision, token,
                 [&](dezerezizi::OfflineDiarizerManager& diarizer) { return diarizer.process(samples, {}, token); });
}

std::vector<SpeakerTurn> labelFromSource(std::shared_ptr<const dezerezizi::AudioSampleSource> samples,
                                         const fs::path& revision, std::optional<bool> reducedPrecision,
                                         std::stop_token token) {
  // The count must be read before the callback moves the pointer away. A negative count becomes 0,
  // which diarize answers with no turns; cast directly, it would turn into a huge size.
  const auto count = static_cast<std::size_t>(std::max<std::int64_t>(samples->sampleCount(), 0));
  // The callback gives up the shared pointer when it runs, so it can be called only once; diarize
  // does exactly that.
  return diarize(count, revision, reducedPrecision, token, [&](dezerezizi::OfflineDiarizerManager& diarizer) {
    return diarizer.process(std::move(samples), 0.0, {}, token);
  });
}

std::vector<SpeakerTurn> turnsFromSegments(std::vector<Segment> segments) {
  // Filtering has to come before sorting: a NaN time would break the strict ordering that the sort
  // requires.
  std::erase_if(segments, [](const Segment& s) {
    return !std::isfinite(s.start) || !std::isfinite(s.end) || !(s.start < s.end);
  });
  // The identifier settles equal times, so the numbering below does not depend on the order in
  // which the diarizer lists its segments.
  std::stable_sort(segments.begin(), segments.end(), [](const Segment& a, const Segment& b) {
    if (a.start != b.start) return a.start < b.start;
    if (a.end != b.end) return a.end < b.end;
    return a.speakerId < b.speakerId;
  });
  std::unordered_map<std::string, std::int64_t> numbers;
  std::vector<SpeakerTurn> turns;
  turns.reserve(segments.size());
  for (const Segment& s : segments) {
    // The map's size is read before the insertion, so new speakers get 0, 1, 2 and so on. With "B"
    // from 0 to 2 s and "A" from 1 to 3 s, B becomes 0 and A becomes 1; a later segment of B finds
    // its entry and keeps 0.
    const auto [it, added] = numbers.try_emplace(s.speakerId, static_cast<std::int64_t>(numbers.size()));
    turns.emplace_back(it->second, TimeRange{s.start, s.end});
  }
  return turns;
}

// Picks the speaker with the largest summed overlap with the word's window, or the nearest turn
// when nothing overlaps. Both spans must have the same length and come from the same sorted turns,
// as assignSpeakers prepares them.
std::int64_t speakerOfWord(double start, double end, std::span<const SpeakerTurn> turns,
                           std::span<const double> runningMaximumEnds) {
  if (turns.empty()) return 0;
  const std::pair<double, double> bounds = window(start, end);
  const double from = bounds.first;
  const double to = bounds.second;
  // Turns before this one all end by the window's start.
  const auto first = static_cast<std::size_t>(
      std::partition_point(runningMaximumEnds.begin(), runningMaximumEnds.end(), [&](double e) { return !(e > from); }) -
      runningMaximumEnds.begin());
  // Overlap is summed per speaker, not per turn. For a word from 1.0 to 2.0 s, speaker 0 with
  // turns 1.0 to 1.3 and 1.7 to 2.0 totals 0.6 and beats speaker 1 with one turn of 0.4.
  std::map<std::int64_t, double> totals;
  for (std::size_t i = first; i < turns.size() && turns[i].range.start < to; ++i) {
    const double overlap = std::min(turns[i].range.end, to) - std::max(turns[i].range.start, from);
    if (overlap > 0) totals[turns[i].speaker] += overlap;
  }
  if (!totals.empty()) {
    // Ascending speakers: a tie keeps the smaller number.
    auto best = totals.begin();
    for (auto it = totals.begin(); it != totals.end(); ++it) {
      if (it->second > best->second) best = it;
    }
    return best->first;
  }
  // Reached by a word in a pause between turns. For a word from 5.0 to 5.4 s, a turn ending at 4.7
  // is 0.3 away and one starting at 5.6 is 0.2 away, so the second wins. The pair comparison gives
  // equal distances to the smaller speaker number.
  std::optional<std::pair<double, std::int64_t>> nearest;
  for (const SpeakerTurn& turn : turns) {
    const double distance = std::max(0.0, std::max(turn.range.start - to, from - turn.range.end));
    const std::pair<double, std::int64_t> candidate{distance, turn.speaker};
    if (!nearest || candidate < *nearest) nearest = candidate;
  }
  return nearest->second;
}

std::vector<Word> assignSpeakers(std::vector<SpeakerTurn> turns, std::vector<Word> words) {
  std::stable_sort(turns.begin(), turns.end(), [](const SpeakerTurn& a, const SpeakerTurn& b) {
    if (a.range.start != b.range.start) return a.range.start < b.range.start;
    return a.range.end < b.range.end;
  });
  // The ends of turns sorted by start need not ascend, because a long turn can contain later ones.
  // Turns 0 to 10, 2 to 3 and 4 to 5 have ends 10, 3, 5 but running maxima 10, 10, 10, which the
  // binary search in speakerOfWord can use without skipping the long turn.
  std::vector<double> runningMaximum(turns.size());
  for (std::size_t i = 0; i < turns.size(); ++i) {
    runningMaximum[i] = i == 0 ? turns[i].range.end : std::max(runningMaximum[i - 1], turns[i].range.end);
  }
  for (Word& word : words) word.speaker = speakerOfWord(word.start, word.end, turns, runningMaximum);
  return words;
}

std::vector<SpeakerTurn> turnsFromWords(const std::vector<Word>& words) {
  std::vector<SpeakerTurn> turns;
  for (const Word& word : words) {
    // Only the latest turn can grow, so a word of another speaker in between ends it for good. The
    // limit is inclusive: a turn ending at 10.0 takes a word starting at 13.0. Overlapping words
    // give a negative gap and join too.
    if (!turns.empty() && turns.back().speaker == word.speaker && word.start - turns.back().range.end <= turnGap) {
      // The maximum keeps the turn from shrinking when a later word ends before an earlier one.
      turns.back().range.end = std::max(turns.back().range.end, word.end);
    } else {
      turns.emplace_back(word.speaker, TimeRange{word.start, word.end});
    }
  }
  return turns;
}

std::vector<float> wordEnergies(std::span<const float> samples, const std::vector<Word>& words) {
  std::vector<float> energies;
  energies.reserve(words.size());
  for (const Word& word : words) {
    const auto [from, to] = window(word.start, word.end);
    if (!std::isfinite(from) || !std::isfinite(to)) {
      // A 0 is stored and the word is not skipped, because assignByLoudestTrack matches energies
      // to words by index.
      energies.push_back(0);
      continue;
    }
    // Floor and ceil widen the range to whole samples: 1.0 to 1.5 s covers indices 16000 up to but
    // not including 24000. A word wholly past the end of the track clamps to an empty range and
    // gets 0 below.
    const std::size_t first = sampleIndex(std::floor(from * sampleRate), samples.size());
    const std::size_t last = sampleIndex(std::ceil(to * sampleRate), samples.size());
    if (first >= last) {
      energies.push_back(0);
      continue;
    }
    double sum = 0;
    for (std::size_t i = first; i < last; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    energies.push_back(static_cast<float>(sum / static_cast<double>(last - first)));
  }
  return energies;
}

// The outer index of the energies is the track and the inner one the word. A track with fewer
// entries than there are words is passed over for the rest.
Labelled assignByLoudestTrack(const std::vector<std::vector<float>>& energies, std::vector<Word> words) {
  std::int64_t carried = 0;
  for (std::size_t i = 0; i < words.size(); ++i) {
    std::optional<std::size_t> best;
    float loudest = silentEnergy;
    for (std::size_t track = 0; track < energies.size(); ++track) {
      // The strict comparison gives a tie to the lower track number. Since the search starts at
      // silentEnergy, a track at or below it cannot win.
      if (i < energies[track].size() && energies[track][i] > loudest) {
        loudest = energies[track][i];
        best = track;
      }
    }
    // With energies 0.01 and 0.02 a word goes to track 1; if the next word is silent on both
    // tracks, best stays empty and that word is given 1 as well.
    if (best) carried = static_cast<std::int64_t>(*best);
    words[i].speaker = carried;
  }
  auto turns = turnsFromWords(words);
  return {std::move(words), std::move(turns)};
}

Labelled labelTracks(const std::vector<std::vector<float>>& tracks, std::vector<Word> words) {
  std::vector<std::vector<float>> energies;
  energies.reserve(tracks.size());
  for (const auto& track : tracks) energies.push_back(wordEnergies(track, words));
  return assignByLoudestTrack(energies, std::move(words));
}

// The turns returned are made from the labelled words; the diarizer's own turns, which may
// overlap, serve only to choose the speakers.
Labelled labelWords(const std::vector<float>& mix, std::vector<Word> words, const Layout& layout) {
  if (words.empty()) return {};
  const auto turns = label(mix, locateModels(layout));
  auto labelled = assignSpeakers(turns, std::move(words));
  auto wordTurns = turnsFromWords(labelled);
  return {std::move(labelled), std::move(wordTurns)};
}

}  // namespace tirlow::SpeakerLabeler
