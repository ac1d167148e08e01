#include "TirlowEngine/LanguagePacks/ModelStoreError.h"

#include "Dezerezizi/ModelRegistry/HubResponses.h"
#include "TirlowEngine/LanguagePacks/NetworkPolicy.h"
#include "platform/foundation/Net/Url.h"
#include "platform/foundation/Net/UrlError.h"

namespace tirlow {

using platform::net::UrlError;
namespace urlError = platform::net::urlError;

ResponseStatusError::ResponseStatusError(int status, std::string url, std::optional<double> retryAfter, int attempts)
    : UrlError(urlError::badServerResponse, std::move(url), "HTTP status " + std::to_string(status)),
      status_(status),
      retryAfter_(retryAfter),
      attempts_(attempts) {}

const char* ModelStoreError::what() const noexcept {
  switch (kind_) {
    case Kind::notEnoughSpace: return "notEnoughSpace";
    case Kind::checksumMismatch: return "checksumMismatch";
    case Kind::hostNotAllowed: return "hostNotAllowed";
    case Kind::offline: return "offline";
    case Kind::notServed: return "notServed";
    case Kind::converterMissing: return "converterMissing";
    case Kind::buildFailed: return "buildFailed";
  }
  return "model store error";
}

std::optional<ModelStoreError> ModelStoreError::from(const std::exception_ptr& error) {
  if (!error) return std::nullopt;
  try {
    std::rethrow_exception(error);
  } catch (const ModelStoreError& own) {
    return own;
  } catch (...) {
  }
  if (auto host = NetworkPolicy::blockedHost(error)) return hostNotAllowed(*host);
  try {
    std::rethrow_exception(error);
  } catch (const UrlError& transport) {
    switch (transport.code()) {
      case urlError::notConnectedToInternet:
      case urlError::networkConnectionLost:
      case urlError::dataNotAllowed: return offline();
      default: return std::nullopt;
    }
  } catch (...) {
  }
  return std::nullopt;
}

const platform::net::HttpResponse& checkResponse(const platform::net::HttpResponse* response,
                                                 const std::set<int>& accepted) {
  if (response == nullptr) throw UrlError(urlError::badServerResponse);
  const int status = response->statusCode;
  if (status >= 300 && status <= 399) {
    if (auto location = response->header("Location")) {
      auto base = platform::net::Url::parse(response->url);
      if (auto target = base ? base->resolving(*location) : std::nullopt) {
        throw ModelStoreError::hostNotAllowed(target->host().value_or(std::string()));
      }
    }
  }
  if (!accepted.contains(status)) {
    const auto retryAfter = response->header("Retry-After");
    throw ResponseStatusError(status, response->url,
                              dezerezizi::ModelHub::retryAfterSeconds(retryAfter ? std::optional<std::string_view>(*retryAfter)
                                                                                 : std::nullopt));
  }
  return *response;
}

}  // namespace tirlow
