#include "Dezerezizi/ModelRegistry/FailureClassification.h"

#include <set>

#include "Dezerezizi/ModelRegistry/DownloadError.h"
#include "Dezerezizi/ModelRegistry/ErrorObject.h"
#include "platform/foundation/Concurrency/Cancellation.h"

namespace dezerezizi::ModelHub {

namespace {

bool isTransientURLCode(long code) {
  switch (code) {
    case urlErrorCode::timedOut:
    case urlErrorCode::cannotFindHost:
    case urlErrorCode::cannotConnectToHost:
    case urlErrorCode::networkConnectionLost:
    case urlErrorCode::dnsLookupFailed:
    case urlErrorCode::resourceUnavailable:
    case urlErrorCode::notConnectedToInternet:
    case urlErrorCode::secureConnectionFailed: return true;
    default: return false;
  }
}

}  // namespace

bool isTransientNetworkError(const std::exception_ptr& error) {
  if (!error) return false;
  const ErrorObject object = errorObject(error);
  if (object.domain == errorDomain::url) return isTransientURLCode(object.code);
  try {
    std::rethrow_exception(error);
  } catch (const DownloadError& e) {
    switch (e.kind()) {
      case DownloadError::Kind::rateLimited:
      case DownloadError::Kind::stalled:
      case DownloadError::Kind::invalidArtifact: return true;
      case DownloadError::Kind::downloadFailed: {
        const ErrorObject under = errorObject(e.underlying());
        return under.domain == errorDomain::http && under.code >= 500 && under.code <= 599;
      }
      default: return false;
    }
  } catch (...) {
    return false;
  }
}

bool isCancellationError(const std::exception_ptr& error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const platform::Cancelled&) {
    return true;
  } catch (...) {
  }
  std::set<const void*> visited;
  ErrorObject object = errorObject(error);
  for (;;) {
    if (!visited.insert(object.identity).second) return false;
    if (object.domain == errorDomain::url && object.code == urlErrorCode::cancelled) return true;
    if (object.domain == errorDomain::cocoa && object.code == cocoaErrorCode::userCancelled) return true;
    if (!object.underlying) return false;
    object = errorObject(object.underlying);
  }
}

}  // namespace dezerezizi::ModelHub
