/*
 * Turns errors into short texts built from a type name, a case name and, for some cases, numbers.
 * An exception pointer is rethrown so that the catch clauses can sort it by type, and what none of
 * them handles goes on to platform::errorReason. The caseName overloads supply the case names.
 */
#include "Tirlow/AppServices/ErrorReason.h"

#include "TirlowCore/Project/ProjectError.h"
#include "TirlowEngine/Audio/AudioError.h"
#include "TirlowEngine/Export/ExportError.h"
#include "TirlowEngine/LanguagePacks/ModelStoreError.h"
#include "platform/foundation/Errors/ErrorReason.h"

namespace tirlow {

namespace {

// The switch has no default, so compilers can warn when a new kind lacks a name. The return after
// it covers a value outside the enum.
const char* caseName(ProjectError::Kind kind) {
  switch (kind) {
    case ProjectError::Kind::missingSource: return "missingSource";
    case ProjectError::Kind::sourceChanged: return "sourceChanged";
    case ProjectError::Kind::newerVersion: return "newerVersion";
    case ProjectError::Kind::damaged: return "damaged";
  }
  return "unknown";
}

const char* caseName(ExportError::Kind kind) {
  switch (kind) {
    case ExportError::Kind::formatUnavailable: return "formatUnavailable";
    case ExportError::Kind::encoderFailed: return "encoderFailed";
    case ExportError::Kind::cannotWrite: return "cannotWrite";
    case ExportError::Kind::renderIncomplete: return "renderIncomplete";
    case ExportError::Kind::fileIncomplete: return "fileIncomplete";
  }
  return "unknown";
}

const char* caseName(ModelStoreError::Kind kind) {
  switch (kind) {
    case ModelStoreError::Kind::notEnoughSpace: return "notEnoughSpace";
    case ModelStoreError::Kind::checksumMismatch: return "checksumMismatch";
    case ModelStoreError::Kind::hostNotAllowed: return "hostNotAllowed";
    case ModelStoreError::Kind::offline: return "offline";
    case ModelStoreError::Kind::notServed: return "notServed";
    case ModelStoreError::Kind::converterMissing: return "converterMissing";
    case ModelStoreError::Kind::buildFailed: return "buildFailed";
  }
  return "unknown";
}

}  // namespace

std::string errorReason(const ProjectErrorCause& cause) {
  switch (cause.kind) {
    case ProjectErrorCause::Kind::accessDenied: return "accessDenied";
    case ProjectErrorCause::Kind::notFound: return "notFound";
    case ProjectErrorCause::Kind::invalidContents: return "invalidContents";
    case ProjectErrorCause::Kind::changed: return "changed";
    case ProjectErrorCause::Kind::other: return "other";
  }
  return "other";
}

// An exception_ptr can only be inspected by rethrowing it. A null pointer must not be rethrown, so
// it skips the handlers and reaches the fallback at the end.
std::string errorReason(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const AudioError& audio) {
    // what() is the case's name; the payload (a file name) stays out.
    return std::string("AudioError.") + audio.what();
  } catch (const ProjectError& project) {
    std::string text = std::string("ProjectError.") + caseName(project.kind());
    // Version 7 gives "ProjectError.newerVersion 7"; the other kinds are written without a number.
    if (project.kind() == ProjectError::Kind::newerVersion) text += " " + std::to_string(project.version());
    return text;
  } catch (const ExportError& exportError) {
    std::string text = std::string("ExportError.") + caseName(exportError.kind());
    // Status and frame counts are added just for the kinds named here. An encoder status of -3
    // gives "ExportError.encoderFailed status -3", and a render that stopped early reads like
    // "ExportError.renderIncomplete 4800 of 48000 frames".
    if (exportError.kind() == ExportError::Kind::encoderFailed) text += " status " + std::to_string(exportError.status());
    if (exportError.kind() == ExportError::Kind::renderIncomplete || exportError.kind() == ExportError::Kind::fileIncomplete)
      text += " " + std::to_string(exportError.frames()) + " of " + std::to_string(exportError.expected()) + " frames";
    return text;
  } catch (const ModelStoreError& store) {
    // Only the case is written, also for kinds such as hostNotAllowed or checksumMismatch.
    return std::string("ModelStoreError.") + caseName(store.kind());
  } catch (...) {
  }
  // Reached for null and for types without a clause above. The empty catch-all ends the rethrow,
  // and the pointer still owns the exception, so it can be passed on.
  return platform::errorReason(error);
}

}  // namespace tirlow
