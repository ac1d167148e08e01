/*
 * Turns 16 kHz samples into timed words in three stages: normalised mel features, encoder states,
 * then CTC token ids that are collapsed into words. Both models take inputs of one fixed length,
 * so a long sequence is cut into windows whose cores adjoin and whose context overlaps; only the
 * core of each output is kept, and the cores fill one buffer for the whole recording. Features and
 * states are stored row after row by band or channel, with time running along the row. The public
 * calls take the mutex and hand over to the Unlocked versions, which call only each other, because
 * the mutex isn't recursive.
 */
#include "Dezerezizi/TranscribeLite/NemotronTranscribeLiteManager.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "Dezerezizi/ASR/ASRError.h"
#include "Dezerezizi/Foundation/AudioConverter.h"
#include "Dezerezizi/Foundation/AudioMelSpectrogram.h"
#include "Dezerezizi/Foundation/HalfToFloat.h"
#include "Dezerezizi/Paraformer/ParaformerModels.h"
#include "Dezerezizi/TranscribeLite/NemotronTranscribeLiteConfig.h"
#include "platform/ml/Features/DictionaryFeatureProvider.h"

namespace dezerezizi {

using platform::ml::DictionaryFeatureProvider;
using platform::ml::FeatureValue;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;
using Config = NemotronTranscribeLiteConfig;

namespace {

using LiteClock = std::chrono::steady_clock;

// The steady clock never goes backwards, so a change of the system time can't distort a measured
// span.
double liteSecondsSince(LiteClock::time_point start) {
  return std::chrono::duration<double>(LiteClock::now() - start).count();
}

// Rounds up for a value of 0 or more and a positive divisor: ceilDiv(9, 8) is 16 / 8 = 2 and
// ceilDiv(8, 8) is 15 / 8 = 1.
std::int64_t ceilDiv(std::int64_t value, std::int64_t divisor) { return (value + divisor - 1) / divisor; }

// The cores [start, end) cover 0 ... length - 1 with no gap or overlap; only the context is
// shared, and it is clipped at both ends of the sequence. Length 9000, size 4000 and context 400
// give cores 0-4000, 4000-8000 and 8000-9000, fed from 0-4400, 3600-8400 and 7600-9000. A length
// of 0 gives no windows.
std::vector<NemotronTranscribeLiteManager::Window> windowsOver(std::int64_t length, std::int64_t size,
                                                              std::int64_t context) {
  std::vector<NemotronTranscribeLiteManager::Window> out;
  for (std::int64_t s = 0; s < length; s += size) {
    const std::int64_t end = std::min(length, s + size);
    out.push_back({s, end, std::max<std::int64_t>(0, s - context), std::min(length, end + context)});
  }
  return out;
}

// The input arrays are reused from window to window, so a shorter last window would otherwise keep
// frames of the one before it behind its own. All-zero bytes read as 0.0f.
void zeroArray(const MultiArray& array) {
  std::memset(array.dataPointer(), 0, array.byteLength());
}

// Every band over frames 0 ... h - 1 to zero mean and unit deviation
// (sums in double precision); frames from h on become 0.
void normaliseBands(std::vector<float>& features, std::int64_t bandStride, std::int64_t h) {
  // Needs h of at least 2, since the variance divides by h - 1, and a bandStride of at least h.
  // encodeUnlocked ensures the first by refusing input under two hops.
  for (std::int64_t b = 0; b < Config::nMels; ++b) {
    float* row = features.data() + b * bandStride;
    double sum = 0;
    for (std::int64_t f = 0; f < h; ++f) sum += row[f];
    const double mean = sum / static_cast<double>(h);
    double squares = 0;
    for (std::int64_t f = 0; f < h; ++f) {
      const double d = row[f] - mean;
      squares += d * d;
    }
    // The small term keeps a constant band from dividing by zero: its values all equal the mean
    // and come out as 0. For h = 2 and values 1 and 3 the mean is 2, the deviation about 1.414 and
    // the results about -0.707 and 0.707.
    const double deviation = std::sqrt(squares / static_cast<double>(h - 1)) + 0.00001;
    for (std::int64_t f = 0; f < h; ++f) row[f] = static_cast<float>((row[f] - mean) / deviation);
    std::fill(row + h, row + bandStride, 0.0f);
  }
}

// substr clamps the length, so a text shorter than the prefix compares unequal instead of
// throwing.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Removes every leading mark, so a piece made only of marks becomes empty. The result is a view
// into the caller's text and must not outlive it.
std::string_view withoutBoundaries(std::string_view piece) {
  while (startsWith(piece, Config::wordBoundary)) piece.remove_prefix(Config::wordBoundary.size());
  return piece;
}

}  // namespace

NemotronTranscribeLiteManager::NemotronTranscribeLiteManager(NemotronTranscribeLiteModels models)
    : models_(std::move(models)) {
  AudioMelSpectrogram::Configuration configuration;
  configuration.sampleRate = Config::sampleRate;
  configuration.nMels = Config::nMels;
  configuration.nFFT = Config::nFFT;
  configuration.hopLength = Config::hopLength;
  configuration.winLength = Config::winLength;
  configuration.padTo = 1;
  configuration.logFloorMode = AudioMelSpectrogram::LogFloorMode::additive;
  configuration.windowPeriodic = false;
  configuration.preemph = 0.97f;
  configuration.logFloor = 5.9604645e-8f;
  // Read from models_, because the parameter has already been moved from by the time the body
  // runs.
  configuration.window = models_.melWindow;
  configuration.filterbank = models_.melFilterbank;
  mel_ = std::make_unique<AudioMelSpectrogram>(std::move(configuration));
}

// Defined here, where AudioMelSpectrogram is a complete type; the header only declares it, and the
// unique_ptr must see the full type to delete it.
NemotronTranscribeLiteManager::~NemotronTranscribeLiteManager() = default;

NemotronTranscribeLiteManager NemotronTranscribeLiteManager::load(platform::ml::ComputeUnits computeUnits,
                                                                  ProgressHandler progressHandler,
                                                                  std::optional<std::filesystem::path> modelsRoot,
                                                                  std::stop_token stop) {
  // The mutex member makes the class neither copyable nor movable, so this has to return a
  // temporary, which is built directly in the caller's object. A named local would not compile.
  return NemotronTranscribeLiteManager(
      NemotronTranscribeLiteModels::download(computeUnits, std::move(progressHandler), std::move(modelsRoot), stop));
}

void NemotronTranscribeLiteManager::warmUp() {
  std::lock_guard lock(mutex_);
  // The encoder's enc_len counts output frames, not mel frames: 4800 / 8 = 600, the same number as
  // the CTC head's input length, so one constant serves both calls.
  const MultiArray mel({1, Config::nMels, Config::encoderInputFrames}, MultiArrayDataType::float32);
  (void)models_.encoder.prediction(DictionaryFeatureProvider(
      {{"mel", FeatureValue(mel)}, {"enc_len", FeatureValue(int32Scalar(Config::ctcInputFrames))}}));
  const MultiArray states({1, Config::encoderHiddenSize, Config::ctcInputFrames}, MultiArrayDataType::float32);
  (void)models_.ctcHead.prediction(DictionaryFeatureProvider(
      {{"states", FeatureValue(states)}, {"enc_len", FeatureValue(int32Scalar(Config::ctcInputFrames))}}));
}

NemotronTranscribeLiteResult NemotronTranscribeLiteManager::transcribe(const std::filesystem::path& audioFile) {
  // Reading and converting the file happens before the lock is taken, so a slow file doesn't hold
  // up other calls on this recogniser.
  const std::vector<float> samples = AudioConverter().resampleAudioFile(audioFile);
  return transcribe(samples);
}

NemotronTranscribeLiteResult NemotronTranscribeLiteManager::transcribe(std::span<const float> audio) {
  // Held for the whole run, since the front end's scratch is shared between calls.
  std::lock_guard lock(mutex_);
  return transcribeUnlocked(audio);
}

NemotronTranscribeLiteManager::EncodedStates NemotronTranscribeLiteManager::encode(std::span<const float> audio) {
  std::lock_guard lock(mutex_);
  return encodeUnlocked(audio);
}

std::vector<std::int32_t> NemotronTranscribeLiteManager::runCtcHead(const std::vector<float>& states,
                                                                    std::int64_t frameCount) {
  std::lock_guard lock(mutex_);
  return runCtcHeadUnlocked(states, frameCount);
}

NemotronTranscribeLiteResult NemotronTranscribeLiteManager::transcribeUnlocked(std::span<const float> audio) {
  // Started with the lock already held, so the timings leave out any wait for another call. The
  // encoder time includes the mel features and their normalisation, the CTC time the assembly of
  // words.
  const auto t0 = LiteClock::now();
  const EncodedStates encoded = encodeUnlocked(audio);
  NemotronTranscribeLiteResult result;
  result.timings.encoderSeconds = liteSecondsSince(t0);
  const auto t1 = LiteClock::now();
  const std::vector<std::int32_t> ids = runCtcHeadUnlocked(encoded.states, encoded.frameCount);
  result.words = assembleWords(ids, models_.vocabulary);
  result.timings.ctcSeconds = liteSecondsSince(t1);
  // Taken from the sample count, not the frames, so a last partial hop still counts: 48000 samples
  // are 3.0 s.
  result.durationSeconds = static_cast<double>(audio.size()) / static_cast<double>(Config::sampleRate);
  result.timings.totalSeconds = liteSecondsSince(t0);
  return result;
}

std::vector<NemotronTranscribeLiteManager::Window> NemotronTranscribeLiteManager::encoderWindows(
    std::int64_t melFrames) {
  // 400 + 4000 + 400 frames just fill the encoder's 4800-frame input. Window size and context are
  // both multiples of 8, so each core starts exactly on an encoder frame; encodeUnlocked relies on
  // that when it turns mel positions into output positions.
  return windowsOver(melFrames, Config::encoderWindowFrames, Config::encoderContextFrames);
}

std::vector<NemotronTranscribeLiteManager::Window> NemotronTranscribeLiteManager::ctcWindows(std::int64_t frames) {
  // 50 + 500 + 50 frames just fill the head's input of 600.
  return windowsOver(frames, Config::ctcWindowFrames, Config::ctcContextFrames);
}

NemotronTranscribeLiteManager::EncodedStates NemotronTranscribeLiteManager::encodeUnlocked(
    std::span<const float> audio) {
  const auto n = static_cast<std::int64_t>(audio.size());
  // 320 samples give h = 2, the fewest frames normaliseBands can work with.
  if (n < 2 * Config::hopLength) throw ASRError::invalidAudioData();
  // Leftover samples short of a full hop add no frame. 16000 samples give h = 100, and
  // ceilDiv(100, 8) = 13 encoder frames.
  const std::int64_t h = n / Config::hopLength;
  // Band-major straight from the front end, so the buffer's features are
  // held once; frames 0 ... h are those of a frame-major pass of h + 1.
  AudioMelSpectrogram::FlatFeatures mel = mel_->computeFlatTransposed(audio, 0);
  const std::int64_t bandStride = mel.paddedFrameCount;
  normaliseBands(mel.features, bandStride, h);

  constexpr std::int64_t channels = Config::encoderHiddenSize;
  const std::int64_t frames = ceilDiv(h, Config::subsamplingFactor);
  EncodedStates out{std::vector<float>(static_cast<std::size_t>(channels * frames), 0.0f), frames};
  const MultiArray input({1, Config::nMels, Config::encoderInputFrames}, MultiArrayDataType::float32);
  // Rows are placed by the array's own stride, which need not equal the 4800 frames of a row.
  const std::int64_t inputBandStride = input.strides()[1];
  std::vector<std::uint16_t> halfRow;
  for (const Window& w : encoderWindows(h)) {
    zeroArray(input);
    const std::int64_t fed = w.contextEnd - w.contextStart;
    float* in = input.data<float>();
    for (std::int64_t b = 0; b < Config::nMels; ++b) {
      std::memcpy(in + b * inputBandStride, mel.features.data() + b * bandStride + w.contextStart,
                  static_cast<std::size_t>(fed) * sizeof(float));
    }
    // Output frames that belong to the left context and are skipped: 0 in the first window, 400 /
    // 8 = 50 in later ones. With h = 9000 the last window has first = 1000 and count = 1125 - 1000
    // = 125, which ends exactly at the buffer's 1125 frames.
    const std::int64_t offset = (w.start - w.contextStart) / Config::subsamplingFactor;
    const std::int64_t first = ceilDiv(w.start, Config::subsamplingFactor);
    const std::int64_t count = ceilDiv(w.end, Config::subsamplingFactor) - first;
    // The prediction's outputs go when the window is done.
    const auto prediction = models_.encoder.prediction(DictionaryFeatureProvider(
        {{"mel", FeatureValue(input)},
         {"enc_len", FeatureValue(int32Scalar(ceilDiv(fed, Config::subsamplingFactor)))}}));
    const auto states = prediction.multiArray("states");
    if (!states) throw ASRError::processingFailed("Encoder returned no states");
    const auto& shape = states->shape();
    // The rank is tested first, so the shape is indexed only when it has three axes. Larger
    // outputs pass, and their surplus channels and frames are ignored; smaller ones would make the
    // copies below read past the end.
    if (states->rank() != 3 || shape[0] < 1 || shape[1] < channels || shape[2] < offset + count) {
      throw ASRError::processingFailed("Encoder output states has shape " + platform::ml::shapeText(shape) +
                                       "; expected [1, at least " + std::to_string(channels) + ", at least " +
                                       std::to_string(offset + count) + "]");
    }
    const std::int64_t channelStride = states->strides()[1];
    const std::int64_t timeStride = states->strides()[2];
    for (std::int64_t c = 0; c < channels; ++c) {
      float* destination = out.states.data() + c * frames + first;
      const std::int64_t at = c * channelStride + offset * timeStride;
      if (states->dataType() == MultiArrayDataType::float16) {
        const std::uint16_t* source = states->data<std::uint16_t>() + at;
        // halfToFloat gets no stride, so values that lie apart in memory are first gathered into a
        // contiguous row. halfRow lives outside the loops to reuse its storage.
        if (timeStride != 1) {
          halfRow.resize(static_cast<std::size_t>(count));
          for (std::int64_t k = 0; k < count; ++k) halfRow[static_cast<std::size_t>(k)] = source[k * timeStride];
          source = halfRow.data();
        }
        halfToFloat(destination, source, count);
      } else if (states->dataType() == MultiArrayDataType::float32) {
        const float* source = states->data<float>() + at;
        for (std::int64_t k = 0; k < count; ++k) destination[k] = source[k * timeStride];
      } else {
        // Other element types go through value(), which takes logical indices, so the strides
        // aren't applied here.
        std::int64_t index[3] = {0, c, 0};
        for (std::int64_t k = 0; k < count; ++k) {
          index[2] = offset + k;
          destination[k] = static_cast<float>(states->value(index));
        }
      }
    }
  }
  return out;
}

std::vector<std::int32_t> NemotronTranscribeLiteManager::runCtcHeadUnlocked(const std::vector<float>& states,
                                                                            std::int64_t frameCount) {
  constexpr std::int64_t channels = Config::encoderHiddenSize;
  // Checked before the buffer below is sized from frameCount and before the copies read channels *
  // frameCount values. A frameCount of 0 passes and returns no ids.
  if (frameCount < 0 || static_cast<std::int64_t>(states.size()) < channels * frameCount) {
    throw ASRError::processingFailed("CTC head states hold " + std::to_string(states.size()) + " values; expected " +
                                     std::to_string(channels) + " x " + std::to_string(frameCount));
  }
  std::vector<std::int32_t> ids(static_cast<std::size_t>(2 * frameCount), static_cast<std::int32_t>(Config::blankId));
  const MultiArray input({1, channels, Config::ctcInputFrames}, MultiArrayDataType::float32);
  const std::int64_t channelStride = input.strides()[1];
  for (const Window& w : ctcWindows(frameCount)) {
    zeroArray(input);
    const std::int64_t fed = w.contextEnd - w.contextStart;
    float* in = input.data<float>();
    for (std::int64_t c = 0; c < channels; ++c) {
      std::memcpy(in + c * channelStride, states.data() + c * frameCount + w.contextStart,
                  static_cast<std::size_t>(fed) * sizeof(float));
    }
    const auto prediction = models_.ctcHead.prediction(
        DictionaryFeatureProvider({{"states", FeatureValue(input)}, {"enc_len", FeatureValue(int32Scalar(fed))}}));
    const auto tokens = prediction.multiArray("token_ids");
    if (!tokens) throw ASRError::processingFailed("CTC head returned no token_ids");
    const auto& shape = tokens->shape();
    const bool empty = std::any_of(shape.begin(), shape.end(), [](std::int64_t d) { return d < 1; });
    // The rank test comes before shape.back(), which is undefined on an empty shape. Two ids are
    // needed for each fed frame, context included.
    if (tokens->rank() < 1 || empty || shape.back() < 2 * fed) {
      throw ASRError::processingFailed("CTC head output token_ids has shape " + platform::ml::shapeText(shape) +
                                       "; expected at least " + std::to_string(2 * fed) + " steps on its last axis");
    }
    // Only the last axis is walked; any axes before it stay at index 0.
    const std::int64_t step = tokens->strides().back();
    // Frame positions double into id positions. The window with core 500-1000 is fed from 450, so
    // it skips 2 * 50 = 100 ids and writes 1000 ids from position 1000 on.
    const std::int64_t from = 2 * (w.start - w.contextStart);
    const std::int64_t count = 2 * (w.end - w.start);
    std::int32_t* destination = ids.data() + 2 * w.start;
    if (tokens->dataType() == MultiArrayDataType::int32) {
      const std::int32_t* source = tokens->data<std::int32_t>();
      for (std::int64_t k = 0; k < count; ++k) destination[k] = source[(from + k) * step];
    } else {
      std::vector<std::int64_t> index(static_cast<std::size_t>(tokens->rank()), 0);
      for (std::int64_t k = 0; k < count; ++k) {
        index.back() = from + k;
        destination[k] = static_cast<std::int32_t>(tokens->value(index));
      }
    }
  }
  return ids;
}

std::vector<NemotronTranscribeLiteWord> NemotronTranscribeLiteManager::assembleWords(
    std::span<const std::int32_t> ids, const std::vector<std::string>& vocabulary) {
  std::vector<NemotronTranscribeLiteWord> words;
  // No valid id is -1, so the first id never counts as a repeat.
  std::int64_t previous = -1;
  const auto size = static_cast<std::int64_t>(vocabulary.size());
  for (std::size_t t = 0; t < ids.size(); ++t) {
    const std::int64_t id = ids[t];
    const bool skip = id == previous || id == Config::blankId || id < 0 || id >= size;
    // Set for skipped ids too, so a blank between two equal ids separates them: 5, 5, blank, 5
    // yields piece 5 twice, while 5, 5, 5 yields it once.
    previous = id;
    if (skip) continue;
    const std::string& piece = vocabulary[static_cast<std::size_t>(id)];
    // Pieces that begin with "<" never reach the text, but as previous is already updated they
    // also separate equal ids.
    if (startsWith(piece, "<")) continue;
    // A piece without the boundary mark continues the last word and leaves its time alone; with no
    // word yet, it opens one.
    if (!piece.empty() && !startsWith(piece, Config::wordBoundary) && !words.empty()) {
      words.back().text += piece;
    } else if (!piece.empty() || words.empty()) {
      // The time is that of the word's first piece: t = 50 gives 50 * 0.04 = 2.0 s. A lone
      // boundary mark opens a word with empty text, which the next unmarked piece fills while the
      // mark's time stays.
      words.push_back({std::string(withoutBoundaries(piece)),
                       static_cast<double>(t) * Config::ctcFrameSeconds, std::nullopt});
    }
  }
  // Drops words that were opened but never got any text. This has to wait until the end, as a
  // later piece may still fill an empty word.
  std::erase_if(words, [](const NemotronTranscribeLiteWord& word) { return word.text.empty(); });
  return words;
}

}  // namespace dezerezizi
