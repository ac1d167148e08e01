/*
 * Turns frames of audio codes into samples. Codes become latent values through a table, a model
 * call turns them into hidden rows, and a linear head with an inverse Fourier transform turns
 * these into windowed segments that are overlap-added. The worker keeps stream state between calls
 * (carried arrays, a row count and the overlap tail), so frames must arrive in order and a new
 * stream needs a reset. The queue at the end lets one thread produce frames while decodeFrames
 * consumes them and finally flushes the tail.
 */
#include "Dezerezizi/LFM3Audio/LFM3AudioCodec.h"
#include "platform/dsp/Simd/VectorClones.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "Dezerezizi/LFM3Audio/LFM3AudioError.h"
#include "platform/foundation/Files/MappedFile.h"
#include "platform/onnxrt/Core/DataType.h"

using platform::ml::Model;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

namespace dezerezizi {

namespace sizes = LFM3AudioCodecSizes;

namespace {

constexpr std::int64_t codecOpen = sizes::segment - sizes::hop;  // 960, still overlapped by later rows
constexpr std::int64_t codecCut = codecOpen / 2;                 // 480, cut at the start and at the end
// Below this envelope the output is 0 instead of a quotient by almost nothing.
constexpr float codecFloor = 1e-11f;

// e^x, sin and cos over one row of bins, as loops the compiler can vectorise.
TIRLOW_VECTOR_CLONES void codecPolar(
    const float* __restrict projected, float* __restrict magnitude, float* __restrict sine, float* __restrict cosine,
    float* __restrict spectrum, std::int64_t bins) {
  // The first half of a projected row holds log magnitudes and the second half phases.
  for (std::int64_t i = 0; i < bins; ++i) magnitude[i] = std::exp(projected[i]);
  for (std::int64_t i = 0; i < bins; ++i) {
    sine[i] = std::sin(projected[bins + i]);
    cosine[i] = std::cos(projected[bins + i]);
  }
  for (std::int64_t i = 0; i < bins; ++i) {
    // Polar to rectangular form: real parts fill the first half of the spectrum row, imaginary
    // parts the second.
    spectrum[i] = magnitude[i] * cosine[i];
    spectrum[bins + i] = magnitude[i] * sine[i];
  }
}

}  // namespace

std::vector<float> lfm3FsqTable() {
  std::vector<float> table(static_cast<std::size_t>(sizes::codes * 4));
  for (std::int64_t c = 0; c < sizes::codes; ++c) {
    // A code is a mixed-radix number whose digits have place values 1, 8, 56 and 336, and each
    // digit is centred and scaled. Code 1000 has the digits 0, 6, 5 and 2, which give -1, 1, 2/3
    // and -1/3.
    float* d = table.data() + c * 4;
    d[0] = static_cast<float>((c % 8) - 4) / 4.0f;
    d[1] = static_cast<float>(((c / 8) % 7) - 3) / 3.0f;
    d[2] = static_cast<float>(((c / 56) % 6) - 3) / 3.0f;
    d[3] = static_cast<float>((c / 336) - 3) / 3.0f;
  }
  return table;
}

LFM3AudioCodecHead LFM3AudioCodecHead::load(const std::filesystem::path& file) {
  // The size has to match exactly, which the copy below relies on.
  const auto mapped = LFM3AudioArrays::readExactFile(file, sizes::headFloats * sizeof(float));
  std::vector<float> values(static_cast<std::size_t>(sizes::headFloats));
  std::memcpy(values.data(), mapped->bytes().data(), values.size() * sizeof(float));
  return fromFloats(values);
}

LFM3AudioCodecHead LFM3AudioCodecHead::fromFloats(std::span<const float> values) {
  constexpr std::int64_t rows = 2 * sizes::bins, n = sizes::segment;
  // The pointer walk below has no checks of its own: it takes the weights row by row, then the
  // bias, then the window, and needs exactly this many values.
  if (static_cast<std::int64_t>(values.size()) != sizes::headFloats) {
    throw LFM3AudioError::invalidModel("codec head holds " + std::to_string(values.size()) + " values, expected " +
                                       std::to_string(sizes::headFloats));
  }
  LFM3AudioCodecHead head;
  const float* at = values.data();
  head.linearWeight.assign(at, at + rows * sizes::latent);
  at += rows * sizes::latent;
  head.linearBias.assign(at, at + rows);
  at += rows;
  head.window.assign(at, at + n);
  head.basis.assign(static_cast<std::size_t>(rows * n), 0.0f);
  for (std::int64_t i = 0; i < sizes::bins; ++i) {
    // The first and last bins have no mirrored partner in a real transform and count once; the
    // bins between stand for two and count twice.
    const bool edge = i == 0 || i == sizes::bins - 1;
    const double c = edge ? 1.0 : 2.0;
    for (std::int64_t j = 0; j < n; ++j) {
      // The product is reduced modulo n in integers, which keeps the angle within one turn and the
      // cosine accurate for large i * j.
      const double theta = static_cast<double>((i * j) % n) * 2.0 * std::numbers::pi / static_cast<double>(n);
      const double w = static_cast<double>(head.window[static_cast<std::size_t>(j)]) / static_cast<double>(n);
      head.basis[static_cast<std::size_t>(i * n + j)] = static_cast<float>(std::cos(theta) * (c * w));
      // The edge bins' imaginary rows keep the zeros from the assign above.
      if (!edge)
        head.basis[static_cast<std::size_t>((sizes::bins + i) * n + j)] =
            static_cast<float>(std::sin(theta) * (w * -2.0));
    }
  }
  return head;
}

LFM3AudioOverlapAdd::LFM3AudioOverlapAdd(std::span<const float> window, std::int64_t maxRows)
    : maxRows_(maxRows), n_(static_cast<std::int64_t>(window.size())) {
  windowSquared_.resize(window.size());
  for (std::size_t i = 0; i < window.size(); ++i) windowSquared_[i] = window[i] * window[i];
  // Room for maxRows overlapped segments, and at least for the open tail, which a flush without
  // rows still has to hold.
  const std::int64_t length = std::max((maxRows - 1) * sizes::hop + n_, codecOpen);
  audio_.assign(static_cast<std::size_t>(length), 0.0f);
  envelope_.assign(static_cast<std::size_t>(length), 0.0f);
  audioTail_.assign(static_cast<std::size_t>(codecOpen), 0.0f);
  envelopeTail_.assign(static_cast<std::size_t>(codecOpen), 0.0f);
}

void LFM3AudioOverlapAdd::reset() noexcept {
  // Clearing the flags is enough: the buffers are zeroed or overwritten before they are read
  // again.
  started_ = false;
  hasTail_ = false;
}

std::vector<float> LFM3AudioOverlapAdd::add(const float* rows, std::int64_t count, bool final) {
  if (count > maxRows_) {
    throw LFM3AudioError::processingFailed("overlap-add of " + std::to_string(count) + " rows (max " +
                                           std::to_string(maxRows_) + ")");
  }
  std::int64_t total = 0;
  if (count > 0) {
    // Rows start one hop apart, so 6 rows span 5 * 320 + 1280 = 2880 samples.
    total = (count - 1) * sizes::hop + n_;
    std::fill_n(audio_.begin(), total, 0.0f);
    std::fill_n(envelope_.begin(), total, 0.0f);
    for (std::int64_t r = 0; r < count; ++r) {
      float* audio = audio_.data() + r * sizes::hop;
      float* envelope = envelope_.data() + r * sizes::hop;
      const float* row = rows + r * n_;
      for (std::int64_t i = 0; i < n_; ++i) {
        audio[i] += row[i];
        // The envelope sums the squared window at each sample, to be divided out at the end.
        envelope[i] += windowSquared_[static_cast<std::size_t>(i)];
      }
    }
  } else {
    // Without rows there is something to do only when the stream ends with a tail still held; the
    // buffers are then zeroed so that the tail alone is added.
    if (!(final && started_ && hasTail_)) return {};
    total = codecOpen;
    std::fill_n(audio_.begin(), total, 0.0f);
    std::fill_n(envelope_.begin(), total, 0.0f);
  }
  // The previous call stopped emitting exactly where its tail begins, so the tail belongs at the
  // start of this buffer. It must be added before the new tail is saved below.
  if (hasTail_) {
    for (std::int64_t i = 0; i < codecOpen; ++i) {
      audio_[static_cast<std::size_t>(i)] += audioTail_[static_cast<std::size_t>(i)];
      envelope_[static_cast<std::size_t>(i)] += envelopeTail_[static_cast<std::size_t>(i)];
    }
  }
  std::int64_t start = 0, end = 0;
  if (!started_) {
    started_ = true;
    // The start cut applies once per stream. A first call of 6 rows that is not final emits
    // samples 480 to 1919, and a later one emits 0 to 1919.
    start = codecCut;
  }
  if (final) {
    // The last samples go out now except for the end cut. started_ remains set, so the next stream
    // needs reset() to get its start cut again.
    hasTail_ = false;
    end = total - codecCut;
  } else {
    // Later rows still overlap the last 960 samples, so both their sum and their envelope are
    // kept, not yet divided.
    std::copy_n(audio_.begin() + (total - codecOpen), codecOpen, audioTail_.begin());
    std::copy_n(envelope_.begin() + (total - codecOpen), codecOpen, envelopeTail_.begin());
    hasTail_ = true;
    end = total - codecOpen;
  }
  if (start >= end) return {};
  std::vector<float> out(static_cast<std::size_t>(end - start));
  for (std::int64_t i = start; i < end; ++i) {
    const float envelope = envelope_[static_cast<std::size_t>(i)];
    out[static_cast<std::size_t>(i - start)] =
        envelope < codecFloor ? 0.0f : audio_[static_cast<std::size_t>(i)] / envelope;
  }
  return out;
}

LFM3AudioCodecWorker::LFM3AudioCodecWorker(const std::map<std::int64_t, Model>& models, LFM3AudioCodecHead head)
    : head_(std::move(head)),
      fsq_(lfm3FsqTable()),
      overlapAdd_(head_.window, sizes::rowsPerFrame * (models.empty() ? 1 : models.rbegin()->first)) {
  // The map is ordered by call size, so its last key is the largest; the overlap-add and the
  // scratch buffers are sized for that one.
  for (const auto& [size, model] : models) functions_.emplace(size, Function{LFM3AudioAlternatingFunction(model)});
  const auto decode = functions_.find(1);
  // Size 1 is required because decode falls back to it for frames that fit no larger call.
  if (decode == functions_.end()) throw LFM3AudioError::modelNotFound("CodecDecoder function f1");
  const std::int64_t rows = sizes::rowsPerFrame * functions_.rbegin()->first;
  scratch_.rows = rows;
  scratch_.latents.resize(static_cast<std::size_t>(rows * sizes::latent));
  scratch_.projected.resize(static_cast<std::size_t>(rows * 2 * sizes::bins));
  scratch_.spectrum.resize(static_cast<std::size_t>(rows * 2 * sizes::bins));
  scratch_.magnitude.resize(sizes::bins);
  scratch_.sine.resize(sizes::bins);
  scratch_.cosine.resize(sizes::bins);
  scratch_.frames.resize(static_cast<std::size_t>(rows * sizes::segment));
  scratch_.bins.resize(sizes::bins);
  inverse_ = std::make_unique<platform::dsp::RealFft>(static_cast<int>(sizes::segment));
  // The state takes its shapes from the size-1 function but is passed to the other sizes too, so
  // their conv, k and v inputs must have the same shapes.
  state_.emplace(decode->second.calls.inputs);
}

void LFM3AudioCodecWorker::reset() {
  std::lock_guard lock(mutex_);
  state_->reset();
  state_->setFlip(0);
  decodedRows_ = 0;
  // Masks built late in the last stream would show cached rows that a new stream does not have
  // yet.
  for (auto& [size, fn] : functions_) fn.steadyMask = false;
  overlapAdd_.reset();
}

std::vector<float> LFM3AudioCodecWorker::decode(std::span<const LFM3AudioFrame> frames, bool final) {
  // decodeChunk and renderRows lock again on the same thread, so mutex_ has to be recursive.
  std::lock_guard lock(mutex_);
  // An empty final call runs no model; it only flushes what the overlap-add still holds.
  if (frames.empty()) return final ? overlapAdd_.add(nullptr, 0, true) : std::vector<float>{};
  std::vector<float> samples;
  std::size_t at = 0;
  while (at < frames.size()) {
    const std::size_t remaining = frames.size() - at;
    // Larger calls are used whenever enough frames remain: with sizes 25, 4 and 1 present, 34
    // frames run as 25, 4, 4 and 1.
    std::size_t size = 1;
    if (remaining >= 25 && functions_.count(25)) {
      size = 25;
    } else if (remaining >= 4 && functions_.count(4)) {
      size = 4;
    }
    // Only the last piece may be final; an earlier one would drop the overlap tail and cut the
    // audio in the middle.
    const auto piece = decodeChunk(frames.subspan(at, size), final && at + size == frames.size());
    samples.insert(samples.end(), piece.begin(), piece.end());
    at += size;
  }
  return samples;
}

std::vector<float> LFM3AudioCodecWorker::decodeChunk(std::span<const LFM3AudioFrame> frames, bool final) {
  std::lock_guard lock(mutex_);
  const auto n = static_cast<std::int64_t>(frames.size());
  const std::int64_t rows = sizes::rowsPerFrame * n;
  const auto found = functions_.find(n);
  if (found == functions_.end()) throw LFM3AudioError::modelNotFound("CodecDecoder function f" + std::to_string(n));
  Function& fn = found->second;
  const MultiArray& lat48 = LFM3AudioArrays::require(fn.calls.inputs, "lat48");
  // Codes index the table below, so they are checked first; a bad one throws before any input or
  // stream state has changed.
  for (const auto& frame : frames) {
    for (const std::int32_t code : frame) {
      if (code < 0 || code >= sizes::codes)
        throw LFM3AudioError::processingFailed("codec code " + std::to_string(code));
    }
  }
  std::uint16_t* latents = LFM3AudioArrays::halves(lat48, n * 48, "lat48");
  for (std::int64_t i = 0; i < n; ++i) {
    for (std::int64_t k = 0; k < 12; ++k) {
      const float* d = fsq_.data() + frames[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)] * 4;
      // A frame is 12 codes of 4 values, hence 48 halves; code 2 of frame 1 starts at 1 * 48 + 2 *
      // 4 = 56.
      platform::onnxrt::floatsToHalves(d, latents + i * 48 + k * 4, 4);
    }
  }
  if (!(decodedRows_ >= sizes::cached && fn.steadyMask)) {
    // m counts the cache rows that hold real data. It stops growing at sizes::cached, after which
    // the mask no longer depends on the position and can be reused.
    const std::int64_t m = std::min(decodedRows_, sizes::cached), columns = rows + sizes::cached;
    const MultiArray& maskArray = LFM3AudioArrays::require(fn.calls.inputs, "mask");
    std::uint16_t* mask = LFM3AudioArrays::halves(maskArray, rows * columns, "mask");
    const std::uint16_t hidden = platform::onnxrt::floatToHalf(-30000.0f), visible = 0;
    for (std::int64_t r = 0; r < rows; ++r) {
      const std::int64_t q = m + r;
      for (std::int64_t c = 0; c < columns; ++c) {
        // The cache is filled from the right, so only its last m columns get p >= 0. With m = 10
        // these are positions 0 to 9 and the call's own rows begin at 10; with m = 0 the whole
        // cache is hidden.
        const std::int64_t p = c < sizes::cached ? c - (sizes::cached - m) : m + (c - sizes::cached);
        // A row sees itself and at most the 29 positions before it, never a later one.
        mask[r * columns + c] = p >= 0 && q - 30 < p && p <= q ? visible : hidden;
      }
    }
    // Kept per function, because each call size has a mask array of its own.
    fn.steadyMask = decodedRows_ > 28;
  }
  const auto& outputs = state_->run(fn.calls);
  // Advanced only after the run: the mask above needs the count before this call, and a failed run
  // must not move it.
  decodedRows_ += rows;
  const MultiArray& hidden = LFM3AudioArrays::require(outputs, "hidden");
  // Writes the segments into scratch_.frames, which the overlap-add reads next.
  renderRows(LFM3AudioArrays::halves(hidden, rows * sizes::latent, "hidden"), rows);
  return overlapAdd_.add(scratch_.frames.data(), rows, final);
}

void LFM3AudioCodecWorker::renderRows(const std::uint16_t* hidden, std::int64_t count) {
  std::lock_guard lock(mutex_);
  if (count < 1) return;
  if (count > scratch_.rows) {
    throw LFM3AudioError::processingFailed("overlap-add of " + std::to_string(count) + " rows (max " +
                                           std::to_string(scratch_.rows) + ")");
  }
  constexpr std::int64_t width = 2 * sizes::bins;
  platform::onnxrt::halvesToFloats(hidden, scratch_.latents.data(), count * sizes::latent);
  for (std::int64_t r = 0; r < count; ++r) {
    // The bias is laid down first because the multiplication below, with a beta of 1, adds its
    // result to what is already there.
    std::copy(head_.linearBias.begin(), head_.linearBias.end(), scratch_.projected.begin() + r * width);
  }
  // count x latent hidden values times the transposed weights, which are stored one row per
  // output, give one projected row for each hidden row.
  cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(count), width, sizes::latent, 1.0f,
              scratch_.latents.data(), sizes::latent, head_.linearWeight.data(), sizes::latent, 1.0f,
              scratch_.projected.data(), width);
  for (std::int64_t r = 0; r < count; ++r) {
    codecPolar(scratch_.projected.data() + r * width, scratch_.magnitude.data(), scratch_.sine.data(),
               scratch_.cosine.data(), scratch_.spectrum.data() + r * width, sizes::bins);
  }
  // spectrum x basis: per row, window / 1280 times the inverse real DFT of
  // the spectrum (the basis's edge imaginary rows are zero, and the
  // inverse ignores those parts too).
  constexpr float scale = 1.0f / static_cast<float>(sizes::segment);
  for (std::int64_t r = 0; r < count; ++r) {
    const float* spectrum = scratch_.spectrum.data() + r * width;
    for (std::int64_t i = 0; i < sizes::bins; ++i) {
      // The transform takes complex bins, while the spectrum row stores real and imaginary halves
      // apart.
      scratch_.bins[static_cast<std::size_t>(i)] = {spectrum[i], spectrum[sizes::bins + i]};
    }
    std::span<float> frame(scratch_.frames.data() + r * sizes::segment, static_cast<std::size_t>(sizes::segment));
    inverse_->inverse(scratch_.bins, frame);
    for (std::int64_t j = 0; j < sizes::segment; ++j) {
      frame[static_cast<std::size_t>(j)] *= head_.window[static_cast<std::size_t>(j)] * scale;
    }
  }
}

const LFM3AudioInputs::Arrays& LFM3AudioCodecWorker::inputsOf(std::int64_t callSize) const {
  std::lock_guard lock(mutex_);
  const auto found = functions_.find(callSize);
  if (found == functions_.end()) {
    throw LFM3AudioError::modelNotFound("CodecDecoder function f" + std::to_string(callSize));
  }
  return found->second.calls.inputs;
}

std::span<const float> LFM3AudioCodecWorker::renderedFrames(std::int64_t rows) const {
  std::lock_guard lock(mutex_);
  // The view points into scratch memory that the next renderRows overwrites; a row count out of
  // range is clamped instead of failing.
  return {scratch_.frames.data(),
          static_cast<std::size_t>(std::clamp<std::int64_t>(rows, 0, scratch_.rows) * sizes::segment)};
}

void LFM3AudioFrameQueue::push(const LFM3AudioFrame& frame) {
  {
    std::lock_guard lock(mutex_);
    pending_.push_back(frame);
  }
  // Notified after the lock is released, so the woken thread does not have to wait for it.
  ready_.notify_one();
}

void LFM3AudioFrameQueue::finish() {
  {
    std::lock_guard lock(mutex_);
    // Frames still pending are not lost: next() hands them out first and reports the end only on
    // the call after.
    finished_ = true;
  }
  ready_.notify_one();
}

std::optional<std::vector<LFM3AudioFrame>> LFM3AudioFrameQueue::next() {
  std::unique_lock lock(mutex_);
  // The condition is tested under the lock, so a push made before the wait began is noticed and a
  // spurious wake-up goes back to waiting.
  ready_.wait(lock, [this] { return !pending_.empty() || finished_; });
  if (pending_.empty()) return std::nullopt;
  std::vector<LFM3AudioFrame> frames;
  // Takes everything queued at once, so a decoder that has fallen behind gets longer batches,
  // which decode can run as larger calls.
  frames.swap(pending_);
  return frames;
}

LFM3AudioDecodedAudio decodeFrames(LFM3AudioFrameQueue& queue, LFM3AudioCodecWorker& worker,
                                   const std::function<void(std::span<const float>)>& onAudio) {
  LFM3AudioDecodedAudio result;
  // Blocks between batches until finish() is called and the queue is empty, so a producer that
  // never finishes keeps this loop waiting.
  while (auto frames = queue.next()) {
    const auto block = worker.decode(*frames, false);
    if (block.empty()) continue;
    // Stamped before the callback runs, so time spent in it does not count towards the first
    // audio.
    if (!result.firstAudio) result.firstAudio = std::chrono::steady_clock::now();
    if (onAudio) onAudio(block);
    result.samples.insert(result.samples.end(), block.begin(), block.end());
  }
  // The batches were decoded as not final, so the last overlapped samples are still held in the
  // worker and come out here.
  const auto flush = worker.decode({}, true);
  if (!flush.empty()) {
    if (onAudio) onAudio(flush);
    result.samples.insert(result.samples.end(), flush.begin(), flush.end());
  }
  return result;
}

}  // namespace dezerezizi
