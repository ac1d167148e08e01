#include "platform/foundation/Net/Url.h"

#include <curl/curl.h>

#include <charconv>
#include <memory>

namespace platform::net {

namespace {

struct UrlHandleDeleter {
  void operator()(CURLU* handle) const noexcept { curl_url_cleanup(handle); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleDeleter>;

struct CurlText {
  char* text = nullptr;
  ~CurlText() { curl_free(text); }
};

std::optional<std::string> part(CURLU* handle, CURLUPart which) {
  CurlText value;
  if (curl_url_get(handle, which, &value.text, 0) != CURLUE_OK || value.text == nullptr) return std::nullopt;
  return std::string(value.text);
}

constexpr unsigned parseFlags = CURLU_NON_SUPPORT_SCHEME;

std::optional<Url> fromHandle(CURLU* handle, auto&& make) {
  auto text = part(handle, CURLUPART_URL);
  auto scheme = part(handle, CURLUPART_SCHEME);
  if (!text || !scheme) return std::nullopt;
  std::optional<std::string> host = part(handle, CURLUPART_HOST);
  if (host && host->size() >= 2 && host->front() == '[' && host->back() == ']') {
    *host = host->substr(1, host->size() - 2);
  }
  if (host && host->empty()) host.reset();
  std::optional<int> port;
  if (auto portText = part(handle, CURLUPART_PORT)) {
    int value = 0;
    auto [end, error] = std::from_chars(portText->data(), portText->data() + portText->size(), value);
    if (error == std::errc() && end == portText->data() + portText->size()) port = value;
  }
  std::string path = part(handle, CURLUPART_PATH).value_or(std::string());
  return make(std::move(*text), std::move(*scheme), std::move(host), port, std::move(path));
}

bool isPathSafe(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '.': case '_': case '~': case '!': case '$': case '&': case '\'': case '(':
    case ')': case '*': case '+': case ',': case ';': case '=': case ':': case '@':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string percentEncodePathComponent(std::string_view component) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(component.size());
  for (unsigned char c : component) {
    if (isPathSafe(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 15]);
    }
  }
  return out;
}

std::optional<Url> Url::parse(std::string_view text) {
  UrlHandle handle(curl_url());
  if (!handle) return std::nullopt;
  const std::string copy(text);
  if (copy.find('\0') != std::string::npos) return std::nullopt;
  if (curl_url_set(handle.get(), CURLUPART_URL, copy.c_str(), parseFlags) != CURLUE_OK) {
    // Addresses without an authority ("file:///x", "mailto:x") still parse.
    if (curl_url_set(handle.get(), CURLUPART_URL, copy.c_str(), parseFlags | CURLU_NO_AUTHORITY) != CURLUE_OK) {
      return std::nullopt;
    }
  }
  return fromHandle(handle.get(), [](std::string t, std::string s, std::optional<std::string> h,
                                     std::optional<int> p, std::string path) {
    Url url;
    url.text_ = std::move(t);
    url.scheme_ = std::move(s);
    url.host_ = std::move(h);
    url.port_ = p;
    url.path_ = std::move(path);
    return url;
  });
}

Url Url::appendingPath(std::string_view relativePath) const {
  UrlHandle handle(curl_url());
  curl_url_set(handle.get(), CURLUPART_URL, text_.c_str(), parseFlags | CURLU_NO_AUTHORITY);
  std::string path = path_;
  if (path.empty() || path.back() != '/') path.push_back('/');
  std::size_t start = 0;
  bool first = true;
  while (start <= relativePath.size()) {
    const auto slash = relativePath.find('/', start);
    const auto piece = relativePath.substr(start, slash == std::string_view::npos ? std::string_view::npos
                                                                                   : slash - start);
    if (!first) path.push_back('/');
    path += percentEncodePathComponent(piece);
    first = false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  curl_url_set(handle.get(), CURLUPART_PATH, path.c_str(), 0);
  curl_url_set(handle.get(), CURLUPART_QUERY, nullptr, 0);
  curl_url_set(handle.get(), CURLUPART_FRAGMENT, nullptr, 0);
  auto text = part(handle.get(), CURLUPART_URL);
  auto result = Url::parse(text.value_or(text_));
  return result ? *result : *this;
}

std::optional<Url> Url::resolving(std::string_view reference) const {
  UrlHandle handle(curl_url());
  if (!handle) return std::nullopt;
  if (curl_url_set(handle.get(), CURLUPART_URL, text_.c_str(), parseFlags | CURLU_NO_AUTHORITY) != CURLUE_OK) {
    return std::nullopt;
  }
  const std::string copy(reference);
  if (copy.find('\0') != std::string::npos) return std::nullopt;
  if (curl_url_set(handle.get(), CURLUPART_URL, copy.c_str(), parseFlags | CURLU_URLENCODE) != CURLUE_OK) {
    return std::nullopt;
  }
  auto text = part(handle.get(), CURLUPART_URL);
  if (!text) return std::nullopt;
  return Url::parse(*text);
}

std::string withoutUserInfo(std::string_view value) {
  const auto schemeEnd = value.find("://");
  const std::size_t authority = schemeEnd == std::string_view::npos ? 0 : schemeEnd + 3;
  const auto authorityEnd = value.find_first_of("/?#", authority);
  const auto at = value.substr(authority, authorityEnd == std::string_view::npos ? std::string_view::npos
                                                                                   : authorityEnd - authority)
                      .rfind('@');
  if (at == std::string_view::npos) return std::string(value);
  return std::string(value.substr(0, authority)) + std::string(value.substr(authority + at + 1));
}

}  // namespace platform::net
