#include "Dezerezizi/ModelRegistry/HubURL.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

namespace dezerezizi {

namespace {

struct UrlHandle {
  CURLU* handle = curl_url();
  ~UrlHandle() { curl_url_cleanup(handle); }
};

struct CurlText {
  char* text = nullptr;
  ~CurlText() { curl_free(text); }
};

std::optional<std::string> part(CURLU* handle, CURLUPart which, unsigned int flags = 0) {
  CurlText out;
  if (curl_url_get(handle, which, &out.text, flags) != CURLUE_OK || out.text == nullptr) return std::nullopt;
  return std::string(out.text);
}

std::string lowered(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool hasControlOrSpace(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; });
}

}  // namespace

std::optional<HubURL> HubURL::parse(std::string_view text) {
  if (text.empty() || hasControlOrSpace(text)) return std::nullopt;
  UrlHandle url;
  if (url.handle == nullptr) return std::nullopt;
  const std::string copy(text);
  if (curl_url_set(url.handle, CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
  HubURL result;
  result.text_ = copy;
  result.scheme_ = lowered(part(url.handle, CURLUPART_SCHEME).value_or(""));
  if (result.scheme_.empty()) return std::nullopt;
  result.host_ = lowered(part(url.handle, CURLUPART_HOST).value_or(""));
  if (auto port = part(url.handle, CURLUPART_PORT)) {
    try {
      result.port_ = std::stoi(*port);
    } catch (...) {
      return std::nullopt;
    }
  }
  if (auto path = part(url.handle, CURLUPART_PATH, CURLU_URLDECODE); path && !path->empty()) {
    result.path_ = std::move(*path);
  } else {
    result.path_.assign(1, '/');
  }
  return result;
}

int HubURL::effectivePort() const noexcept {
  if (port_) return *port_;
  if (scheme_ == "https") return 443;
  if (scheme_ == "http") return 80;
  return -1;
}

bool HubURL::sameOrigin(const HubURL& other) const noexcept {
  return scheme_ == other.scheme_ && host_ == other.host_ && effectivePort() == other.effectivePort();
}

bool HubURL::isLoopback() const noexcept {
  if (host_ == "localhost" || host_ == "[::1]" || host_ == "::1") return true;
  return host_.rfind("127.", 0) == 0 &&
         std::all_of(host_.begin(), host_.end(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
}

std::string percentEncodePath(std::string_view path) {
  static constexpr std::string_view allowed = "!$&'()*+,-./:;=@_~";
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (unsigned char c : path) {
    const bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alphanumeric || allowed.find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 15]);
    }
  }
  return out;
}

}  // namespace dezerezizi
