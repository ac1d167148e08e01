#include "platform/foundation/Errors/ErrorReason.h"

#include <cxxabi.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <typeinfo>

#include <nlohmann/json.hpp>

#include "platform/foundation/Errors/PlatformError.h"
#include "platform/foundation/Net/UrlError.h"

namespace platform {

namespace {

std::string typeName(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

// The domain and code of each error along the chain; the system's words
// (strerrordesc_np, no path) for a POSIX one.
std::string platformReason(const PlatformError& error) {
  std::string text;
  for (const PlatformError* each = &error; each; each = each->underlying().get()) {
    if (!text.empty()) text += ", ";
    text += std::string(each->domainName()) + " " + std::to_string(each->code());
    if (each->domain() == ErrorDomain::posix)
      if (const char* words = ::strerrordesc_np(each->code())) text += std::string(": ") + words;
  }
  return text;
}

}  // namespace

std::string errorReason(const std::exception_ptr& error) {
  if (!error) return "unknown error";
  try {
    std::rethrow_exception(error);
  } catch (const PlatformError& platform) {
    return platformReason(platform);
  } catch (const net::UrlError& url) {
    // The sentence of the code; the address and the server's words stay out.
    return "UrlError " + std::to_string(url.code()) + ": " + net::UrlError::describe(url.code());
  } catch (const nlohmann::json::exception& json) {
    // Its id only: the text may quote what it read.
    return "JSON error " + std::to_string(json.id);
  } catch (const std::system_error& system) {
    // Not what(): a filesystem error's names its paths.
    return std::string(system.code().category().name()) + " " + std::to_string(system.code().value()) + ": " +
           system.code().message();
  } catch (const std::bad_alloc&) {
    return "out of memory";
  } catch (const std::exception& other) {
    return typeName(typeid(other));
  } catch (...) {
  }
  return "unknown error";
}

}  // namespace platform
