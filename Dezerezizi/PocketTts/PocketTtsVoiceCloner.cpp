/*
 * Turns a recording into voice conditioning rows, and stores or reads such rows as raw float
 * files. Samples from loadAudio go to extractConditioning, which runs the encoder on a
 * fixed-length window, takes the frames that the audio covers through copyConditioning and, when a
 * projection is given, maps them with SpeakerProjection::apply. saveVoice and loadVoice share one
 * headerless row layout, so the frame count is derived from the file size. Nothing but the logger
 * is kept between calls.
 */
#include "Dezerezizi/PocketTts/PocketTtsVoiceCloner.h"

#include <cblas.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "Dezerezizi/Diarization/Sortformer/SortformerText.h"
#include "Dezerezizi/Foundation/AudioConverter.h"
#include "Dezerezizi/PocketTts/PocketTTSError.h"
#include "Dezerezizi/PocketTts/PocketTtsConstants.h"
#include "Dezerezizi/PocketTts/PocketTtsPrediction.h"
#include "platform/foundation/Crypto/Uuid.h"
#include "platform/foundation/Errors/ExceptionText.h"
#include "platform/foundation/Files/AtomicFile.h"
#include "platform/foundation/Files/WholeFile.h"
#include "platform/ml/Arrays/ElementCopy.h"
#include "platform/ml/Model/Model.h"
#include "platform/onnxrt/Core/DataType.h"

// saveVoice and loadVoice move floats to and from the file as raw bytes without swapping, so a
// big-endian build would not match the file format.
static_assert(std::endian::native == std::endian::little, "voice files are little-endian floats");

namespace dezerezizi {

namespace {

using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

constexpr std::int64_t voiceRowWidth = PocketTtsConstants::embeddingDim;
constexpr std::int64_t voiceLatentDim = PocketTtsConstants::latentDim;
// The size of both projection matrices: one row per embedding value, one column per latent value.
constexpr std::int64_t projectionValues = voiceRowWidth * voiceLatentDim;

std::string oneDecimal(double value) { return sortformer::fixed(value, 1); }

// Like `writeFileAtomically`, whose last step, the folder sync, comes after
// the rename: a fault there would throw with the new file already in place.
// The earlier file is kept under a second name until the save is whole, and a
// failed folder sync puts it back, so a failed save changes nothing.
void replaceVoiceFile(const std::filesystem::path& path, std::string_view bytes) {
  namespace fs = std::filesystem;
  // A bare file name has an empty parent path, so the current folder stands in. The temporary and
  // the second name sit in the target's own folder because renames and hard links do not work
  // across file systems.
  const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  const std::string hidden = "." + path.filename().string();
  const fs::path temporary = folder / (hidden + ".writing-" + platform::randomUuidText());
  std::error_code ignored;
  const bool hadEarlier = fs::exists(fs::symlink_status(path, ignored));
  fs::path earlier = folder / (hidden + ".earlier-" + platform::randomUuidText());
  // Writing comes before linking, so a failure here throws while no second name exists and the
  // target is untouched.
  platform::files::writeNewFileSynced(temporary, bytes, 0644);
  // The hard link keeps the old contents reachable without copying them while the target name is
  // replaced. From here on an empty `earlier` means there is nothing to put back, because no file
  // existed or the link could not be made.
  if (!hadEarlier || ::link(path.c_str(), earlier.c_str()) != 0) earlier.clear();
  try {
    platform::files::replaceItem(path, temporary);
  } catch (const std::exception& error) {
    // The temporary name tells the two failures apart: a completed rename consumes it, so if it
    // still exists the target was not replaced.
    if (fs::exists(fs::symlink_status(temporary, ignored))) {
      // The rename failed: the earlier file was never touched.
      fs::remove(temporary, ignored);
      // Both names still refer to the same old file, so the extra one is simply removed; renaming
      // one link over another link to the same file does nothing and would leave both.
      if (!earlier.empty()) fs::remove(earlier, ignored);
      throw;
    }
    if (!hadEarlier) {
      fs::remove(path, ignored);
      throw;
    }
    // Renaming over the target restores the old contents in one step, and the original error then
    // goes on to the caller.
    if (!earlier.empty() && ::rename(earlier.c_str(), path.c_str()) == 0) throw;
    if (!earlier.empty()) fs::remove(earlier, ignored);
    // Reached when the link could not be made or the rename back failed. The new file stays in
    // place, which is why the message says the voice was saved.
    throw PocketTTSError::processingFailed("Saved voice to " + path.filename().string() +
                                           ", but it may not survive a crash, and the earlier file could not be "
                                           "put back: " +
                                           error.what());
  }
  if (!earlier.empty()) ::unlink(earlier.c_str());
}


}  // namespace

const AppLogger& PocketTtsVoiceCloner::logger() {
  static const AppLogger logger("PocketTtsVoiceCloner");
  return logger;
}

std::vector<float> PocketTtsVoiceCloner::SpeakerProjection::apply(std::span<const float> rows,
                                                                  std::int64_t frames) const {
  // The matrix routines take bare pointers and cannot check lengths, so a short input would be
  // read past its end without this test.
  if (frames < 0 || static_cast<std::int64_t>(rows.size()) != frames * voiceRowWidth ||
      static_cast<std::int64_t>(encoderRecoverPinv.size()) != projectionValues ||
      static_cast<std::int64_t>(targetProj.size()) != projectionValues) {
    throw PocketTTSError::processingFailed(
        "Speaker projection sizes do not match: " + std::to_string(rows.size()) + " values for " +
        std::to_string(frames) + " frames of " + std::to_string(voiceRowWidth) + ", matrices of " +
        std::to_string(encoderRecoverPinv.size()) + " and " + std::to_string(targetProj.size()) + " values, expected " +
        std::to_string(projectionValues));
  }
  std::vector<float> out(rows.size());
  if (frames == 0) return out;
  const auto m = static_cast<int>(frames);
  std::vector<float> latent(static_cast<std::size_t>(frames * voiceLatentDim));
  // L = X . P, then Y = L . W^T.
  cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, m, voiceLatentDim, voiceRowWidth, 1.0f, rows.data(),
              voiceRowWidth, encoderRecoverPinv.data(), voiceLatentDim, 0.0f, latent.data(), voiceLatentDim);
  // W is stored like P, embedding rows by latent columns, so it is transposed here to bring each
  // latent row back to embedding width.
  cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, m, voiceRowWidth, voiceLatentDim, 1.0f, latent.data(),
              voiceLatentDim, targetProj.data(), voiceLatentDim, 0.0f, out.data(), voiceRowWidth);
  return out;
}

std::vector<float> PocketTtsVoiceCloner::loadAudio(const std::filesystem::path& path) {
  const auto format = AudioFormat::make(AudioCommonFormat::float32, sampleRate, 1, false);
  if (!format) throw PocketTTSError::processingFailed("Failed to create target audio format");
  try {
    const AudioConverter converter(*format, AudioConverter::ResamplerQuality::balanced, false);
    auto samples = converter.resampleAudioFile(path);
    if (samples.empty()) throw PocketTTSError::processingFailed("Audio file contains no samples");
    return samples;
  } catch (...) {
    // This also catches the error for empty audio thrown inside the try, which therefore reaches
    // the caller with this prefix before its own text.
    throw PocketTTSError::processingFailed("Failed to load audio file: " +
                                           platform::exceptionText(std::current_exception()));
  }
}

PocketTtsVoiceData PocketTtsVoiceCloner::extractConditioning(std::span<const float> samples,
                                                             const platform::ml::Model& encoder,
                                                             const std::optional<SpeakerProjection>& projection) {
  const auto n = static_cast<std::int64_t>(samples.size());
  const double duration = static_cast<double>(n) / sampleRate;
  if (duration < minDurationSeconds) {
    throw PocketTTSError::processingFailed("Audio too short for voice cloning: " + oneDecimal(duration) +
                                           "s (minimum " + oneDecimal(minDurationSeconds) + "s required)");
  }
  // Audio past the window is dropped. The duration still describes the whole input, so the log can
  // show more seconds than are encoded.
  const std::int64_t used = std::min<std::int64_t>(n, maxSamples);
  logger().info("Encoding " + std::to_string(used) + " samples (" + oneDecimal(duration) + "s) padded/truncated to " +
                std::to_string(maxSamples));
  MultiArray audio({1, 1, maxSamples}, MultiArrayDataType::float32);
  std::memcpy(audio.data<float>(), samples.data(), static_cast<std::size_t>(used) * sizeof(float));
  const auto output = pocketTtsPredict(encoder, platform::ml::DictionaryFeatureProvider({{"audio", audio}}));
  const auto conditioning = output.multiArray("conditioning");
  if (!conditioning) throw PocketTTSError::processingFailed("Failed to get conditioning output from encoder");
  // Rows of any other width would be misread by every later step.
  const auto& shape = conditioning->shape();
  if (shape.size() != 3 || shape[0] != 1 || shape[1] < 1 || shape[2] != voiceRowWidth) {
    throw PocketTTSError::processingFailed("Encoder conditioning output has shape " + platform::ml::shapeText(shape) +
                                           ", expected [1, T, " + std::to_string(voiceRowWidth) + "]");
  }
  const std::int64_t t = shape[1];
  const std::int64_t dim = shape[2];
  // Rounded up so that a partial last frame counts: one sample more than two whole frames gives
  // three. The cap at t keeps copyConditioning inside the encoder's output.
  const std::int64_t frames = std::min((used + samplesPerFrame - 1) / samplesPerFrame, t);
  logger().info("Encoded to " + std::to_string(t) + " frames, using " + std::to_string(frames));
  auto rows = copyConditioning(*conditioning, frames, dim);
  if (static_cast<std::int64_t>(rows.size()) != frames * dim) {
    throw PocketTTSError::processingFailed("Conditioning extraction mismatch: got " + std::to_string(rows.size()) +
                                           ", expected " + std::to_string(frames * dim));
  }
  if (projection) rows = projection->apply(rows, frames);
  return {std::move(rows), frames, std::nullopt};
}

std::vector<float> PocketTtsVoiceCloner::copyConditioning(const MultiArray& output, std::int64_t frames,
                                                          std::int64_t dim) {
  std::vector<float> rows(static_cast<std::size_t>(frames * dim));
  if (rows.empty()) return rows;
  const auto& strides = output.strides();
  // Strides count elements, not bytes. The first axis is left out because extractConditioning
  // accepts only a batch of one.
  const std::int64_t frameStride = strides.size() >= 3 ? strides[1] : dim;
  const std::int64_t dimStride = strides.size() >= 3 ? strides[2] : 1;
  const void* data = output.dataPointer();
  // The block copies need rows packed without gaps. With dim 4 and a frame stride of 8, four
  // unused elements follow each row, so the strided copy below has to run.
  if (dimStride == 1 && frameStride == dim) {
    if (output.dataType() == MultiArrayDataType::float16) {
      platform::onnxrt::halvesToFloats(static_cast<const std::uint16_t*>(data), rows.data(), frames * dim);
      return rows;
    }
    if (output.dataType() == MultiArrayDataType::float32) {
      std::memcpy(rows.data(), data, rows.size() * sizeof(float));
      return rows;
    }
  }
  // Strided, or a type converted by value.
  const std::int64_t shape[] = {frames, dim};
  const std::int64_t from[] = {frameStride, dimStride};
  const std::int64_t to[] = {dim, 1};
  platform::ml::copyElements(shape, {data, platform::ml::elementTypeOf(output.dataType()), from},
                             {rows.data(), platform::ml::ElementType::float32, to});
  return rows;
}

void PocketTtsVoiceCloner::saveVoice(std::span<const float> rows, const std::filesystem::path& path) {
  const auto count = rows.size();
  // Zero is tested separately because it leaves no remainder. Refusing bad sizes before
  // replaceVoiceFile runs keeps an existing file as it was.
  if (count == 0 || count % voiceRowWidth != 0 || count / voiceRowWidth > static_cast<std::size_t>(maxFrames)) {
    throw PocketTTSError::processingFailed("Cannot save voice: " + std::to_string(count) +
                                           " values; a voice file holds 1 to " + std::to_string(maxFrames) +
                                           " rows of " + std::to_string(voiceRowWidth));
  }
  // A view of the caller's floats, not a copy, so `rows` must stay alive and unchanged until the
  // write is done.
  const std::string_view bytes(reinterpret_cast<const char*>(rows.data()), count * sizeof(float));
  replaceVoiceFile(path, bytes);
  logger().info("Saved voice to " + path.filename().string() + " (" + std::to_string(bytes.size() / 1024) + " KB)");
}

PocketTtsVoiceData PocketTtsVoiceCloner::loadVoice(const std::filesystem::path& path) {
  const std::string bytes = platform::files::readWholeFile(path);
  const auto size = bytes.size();
  // Fewer than 4 bytes make zero whole floats, which would pass the remainder test, so an empty
  // file needs its own check.
  if (size < 4 || (size / 4) % voiceRowWidth != 0) {
    throw PocketTTSError::processingFailed("Invalid voice file size: " + std::to_string(size) +
                                           " bytes (not divisible by embedding dim " + std::to_string(voiceRowWidth) +
                                           ")");
  }
  const auto frames = static_cast<std::int64_t>(size / 4 / voiceRowWidth);
  // Checked before the float buffer is allocated; saveVoice applies the same limit, so what it
  // writes can be loaded again.
  if (frames > maxFrames) {
    throw PocketTTSError::processingFailed("Voice file too large: " + std::to_string(frames) + " frames (max " +
                                           std::to_string(maxFrames) + ")");
  }
  std::vector<float> values(size / 4);
  // The bytes are copied rather than read through a cast pointer, since a string's buffer holds no
  // float objects and need not be aligned for them.
  std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
  logger().info("Loaded voice from " + path.filename().string() + ": " + std::to_string(frames) + " frames (" +
                std::to_string(size / 1024) + " KB)");
  return {std::move(values), frames, std::nullopt};
}

}  // namespace dezerezizi
