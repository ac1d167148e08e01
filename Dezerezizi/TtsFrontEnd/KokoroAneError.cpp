/*
 * Makes the errors of the Kokoro synthesiser, one factory per kind. Each composes its readable
 * description at once and keeps the separate parts in general-purpose members, so what second_ or
 * first_ means depends on the kind. Text is always put into the description before the argument it
 * came from is moved away; reversing that order would leave gaps in the message.
 */
#include "Dezerezizi/TtsFrontEnd/KokoroAneError.h"

#include "Dezerezizi/TtsFrontEnd/KokoroAneConstants.h"

namespace dezerezizi {

namespace {

// An exception_ptr can only be examined by rethrowing it. Null is handled first because rethrowing
// a null pointer is undefined, and the text is copied into the returned string before the handler
// ends. Exceptions not derived from std::exception have no text to give.
std::string underlyingDescription(const std::exception_ptr& error) {
  if (!error) return "unknown error";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

KokoroAneError KokoroAneError::modelNotLoaded(std::string name) {
  std::string description = "KokoroAne model '" + name + "' not loaded. Call initialize() first.";
  return KokoroAneError(Kind::modelNotLoaded, std::move(name), std::move(description));
}

KokoroAneError KokoroAneError::downloadFailed(std::string detail) {
  std::string description = "KokoroAne download failed: " + detail;
  return KokoroAneError(Kind::downloadFailed, std::move(detail), std::move(description));
}

// The path is formatted while the error is constructed and moved into it only afterwards.
KokoroAneError KokoroAneError::vocabMissing(std::filesystem::path path) {
  KokoroAneError error(Kind::vocabMissing, {}, "KokoroAne vocab.json not found at " + path.string() + ".");
  error.path_ = std::move(path);
  return error;
}

KokoroAneError KokoroAneError::vocabParseFailed(std::filesystem::path path, std::string detail) {
  // detail is copied here, not moved, because another argument of the same call also reads it and
  // the order in which arguments are evaluated is not fixed. The original is then moved into
  // second_, so the error holds the detail twice.
  KokoroAneError error(Kind::vocabParseFailed, detail,
                       "KokoroAne vocab.json at " + path.string() + " is malformed: " + detail);
  error.second_ = std::move(detail);
  error.path_ = std::move(path);
  return error;
}

KokoroAneError KokoroAneError::voicePackMissing(std::filesystem::path path) {
  KokoroAneError error(Kind::voicePackMissing, {}, "KokoroAne voice pack not found at " + path.string() + ".");
  error.path_ = std::move(path);
  return error;
}

KokoroAneError KokoroAneError::voiceNotFound(std::string voice, KokoroAneVariant variant,
                                             std::vector<std::string> available) {
  std::string description = "KokoroAne voice '" + voice + "' is not available for the " +
                            std::string(rawValue(variant)) + " variant. Available: ";
  // Joins the names in the order given: "a" and "b" read "a, b". With no names the message simply
  // ends after "Available: ".
  for (std::size_t i = 0; i < available.size(); ++i) {
    if (i) description += ", ";
    description += available[i];
  }
  KokoroAneError error(Kind::voiceNotFound, std::move(voice), std::move(description));
  error.variant_ = variant;
  error.available_ = std::move(available);
  return error;
}

KokoroAneError KokoroAneError::invalidVoicePack(std::string detail) {
  std::string description = "KokoroAne voice pack is invalid: " + detail;
  return KokoroAneError(Kind::invalidVoicePack, std::move(detail), std::move(description));
}

// Does not test the count; the caller decides that it is too long. A count of 600 reads "has 600
// characters (max 510)", and the number itself is kept in first_.
KokoroAneError KokoroAneError::phonemeSequenceTooLong(std::int64_t count) {
  KokoroAneError error(Kind::phonemeSequenceTooLong, {},
                       "KokoroAne phoneme sequence has " + std::to_string(count) + " characters (max " +
                           std::to_string(KokoroAneConstants::maxPhonemeLength) + ").");
  error.first_ = count;
  return error;
}

KokoroAneError KokoroAneError::inputProcessingFailed(std::string detail) {
  std::string description = "KokoroAne input processing failed: " + detail;
  return KokoroAneError(Kind::inputProcessingFailed, std::move(detail), std::move(description));
}

// Both arguments are 64-bit integers, so swapping them compiles without complaint. The frames
// produced come first, then the limit: 2100 and 2000 read "T_a=2100 frames > MAX_FRAMES=2000".
KokoroAneError KokoroAneError::acousticFramesExceedCap(std::int64_t have, std::int64_t cap) {
  KokoroAneError error(Kind::acousticFramesExceedCap, {},
                       "KokoroAne PostAlbert produced T_a=" + std::to_string(have) +
                           " frames > MAX_FRAMES=" + std::to_string(cap) + ". Chunk the input.");
  error.first_ = have;
  error.cap_ = cap;
  return error;
}

// The cause is kept twice: as text in the description, and as the exception itself in underlying_,
// so its type is not lost.
KokoroAneError KokoroAneError::predictionFailed(std::string stage, std::exception_ptr underlying) {
  std::string description = "KokoroAne stage '" + stage + "' failed: " + underlyingDescription(underlying);
  KokoroAneError error(Kind::predictionFailed, std::move(stage), std::move(description));
  error.underlying_ = std::move(underlying);
  return error;
}

// The expected shape goes to second_ and the one received to third_; as all three parameters are
// strings, only their order keeps them apart.
KokoroAneError KokoroAneError::unexpectedOutputShape(std::string stage, std::string expected, std::string got) {
  std::string description =
      "KokoroAne stage '" + stage + "' returned unexpected shape (expected " + expected + ", got " + got + ").";
  KokoroAneError error(Kind::unexpectedOutputShape, std::move(stage), std::move(description));
  error.second_ = std::move(expected);
  error.third_ = std::move(got);
  return error;
}

KokoroAneError KokoroAneError::nonFiniteModelOutput(std::string stage, std::string output) {
  std::string description = "KokoroAne stage '" + stage + "' returned non-finite values in '" + output +
                            "'. The CoreML runtime mis-executed the model on "
                            "this OS (seen on iOS 27 betas).";
  KokoroAneError error(Kind::nonFiniteModelOutput, std::move(stage), std::move(description));
  // second_ holds the output's name for this kind, where unexpectedOutputShape keeps the expected
  // shape there; read the kind before using it.
  error.second_ = std::move(output);
  return error;
}

KokoroAneError KokoroAneError::audioConversionFailed(std::string detail) {
  std::string description = "KokoroAne audio conversion failed: " + detail;
  return KokoroAneError(Kind::audioConversionFailed, std::move(detail), std::move(description));
}

}  // namespace dezerezizi
