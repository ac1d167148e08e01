#include "Dezerezizi/ModelRegistry/HubResponses.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "Dezerezizi/ModelRegistry/DownloadError.h"
#include "Dezerezizi/ModelRegistry/HubText.h"
#include "Dezerezizi/ModelRegistry/ModelRegistry.h"
#include "Dezerezizi/ModelRegistry/RetryPolicy.h"

namespace dezerezizi::ModelHub {

namespace {

std::atomic<bool> offline{false};

constexpr std::size_t sniffLength = 512;

// At most nine digits, so the value always fits an int.
std::optional<int> fixedDigits(std::string_view text) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long long daysFromCivil(long long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

// Offset from GMT in seconds of the zone names an HTTP date may carry.
std::optional<int> zoneOffset(std::string_view zone) {
  struct Zone {
    std::string_view name;
    int hours;
  };
  static constexpr Zone zones[] = {{"GMT", 0},  {"UTC", 0},  {"UT", 0},   {"Z", 0},    {"EST", -5}, {"EDT", -4},
                                   {"CST", -6}, {"CDT", -5}, {"MST", -7}, {"MDT", -6}, {"PST", -8}, {"PDT", -7}};
  for (const auto& z : zones) {
    if (zone == z.name) return z.hours * 3600;
  }
  return std::nullopt;
}

// "EEE, dd MMM yyyy HH:mm:ss zzz" in English and GMT, as seconds since
// 1970: a four-digit year may lie beyond what the clock can hold.
std::optional<long long> parseHTTPDate(std::string_view text) {
  static constexpr std::string_view weekdays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  static constexpr std::string_view months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::vector<std::string_view> parts;
  for (std::size_t at = 0; at <= text.size();) {
    const auto space = text.find(' ', at);
    const auto end = space == std::string_view::npos ? text.size() : space;
    parts.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  if (parts.size() != 6) return std::nullopt;
  if (parts[0].size() != 4 || parts[0][3] != ',') return std::nullopt;
  bool knownDay = false;
  for (auto day : weekdays) knownDay = knownDay || parts[0].substr(0, 3) == day;
  if (!knownDay) return std::nullopt;
  const auto day = fixedDigits(parts[1]);
  unsigned month = 0;
  for (unsigned i = 0; i < 12; ++i) {
    if (parts[2] == months[i]) month = i + 1;
  }
  const auto year = parts[3].size() == 4 ? fixedDigits(parts[3]) : std::nullopt;
  const auto clock = parts[4];
  if (!day || *day < 1 || *day > 31 || parts[1].size() != 2 || month == 0 || !year) return std::nullopt;
  if (clock.size() != 8 || clock[2] != ':' || clock[5] != ':') return std::nullopt;
  const auto hour = fixedDigits(clock.substr(0, 2));
  const auto minute = fixedDigits(clock.substr(3, 2));
  const auto second = fixedDigits(clock.substr(6, 2));
  const auto offset = zoneOffset(parts[5]);
  if (!hour || !minute || !second || *hour > 23 || *minute > 59 || *second > 60 || !offset) return std::nullopt;
  const long long days = daysFromCivil(*year, month, static_cast<unsigned>(*day));
  return days * 86400 + *hour * 3600 + *minute * 60 + *second - *offset;
}

std::string rateLimitMessage(int statusCode, std::string_view verb, std::string_view path) {
  return "Rate limited while " + std::string(verb) + " " + std::string(path) + " (HTTP " +
         hubtext::decimal(statusCode) + ")";
}

}  // namespace

bool offlineMode() noexcept { return offline.load(); }
void setOfflineMode(bool on) noexcept { offline.store(on); }

std::optional<std::string> hubToken() {
  for (const char* name : {"HF_TOKEN", "HUGGING_FACE_HUB_TOKEN", "HUGGINGFACEHUB_API_TOKEN"}) {
    if (const char* value = std::getenv(name)) return std::string(value);
  }
  return std::nullopt;
}

static int effectivePort(const platform::net::Url& url) {
  if (url.port()) return *url.port();
  const auto scheme = hubtext::asciiLowercased(url.scheme());
  if (scheme == "https") return 443;
  if (scheme == "http") return 80;
  return -1;
}

bool mayCarryToken(const platform::net::Url& url) {
  const auto base = platform::net::Url::parse(ModelRegistry::baseURL());
  if (!base || !base->host() || !url.host()) return false;
  if (hubtext::asciiLowercased(*url.host()) != hubtext::asciiLowercased(*base->host())) return false;
  const auto scheme = hubtext::asciiLowercased(url.scheme());
  if (scheme == "https") return true;
  return scheme == "http" && isLoopback(url);
}

bool sameOrigin(const platform::net::Url& a, const platform::net::Url& b) {
  return hubtext::asciiLowercased(a.scheme()) == hubtext::asciiLowercased(b.scheme()) &&
         hubtext::asciiLowercased(a.host().value_or("")) == hubtext::asciiLowercased(b.host().value_or("")) &&
         effectivePort(a) == effectivePort(b);
}

bool isLoopback(const platform::net::Url& url) {
  if (!url.host()) return false;
  const std::string host = hubtext::asciiLowercased(*url.host());
  if (host == "localhost" || host == "::1") return true;
  if (!hubtext::startsWith(host, "127.")) return false;
  for (char c : host) {
    if (c != '.' && (c < '0' || c > '9')) return false;
  }
  return true;
}

std::string percentEncodePath(std::string_view path) {
  std::string out;
  for (std::size_t at = 0;;) {
    const auto slash = path.find('/', at);
    out += platform::net::percentEncodePathComponent(path.substr(at, slash == std::string_view::npos ? slash : slash - at));
    if (slash == std::string_view::npos) return out;
    out += '/';
    at = slash + 1;
  }
}

std::optional<double> retryAfterSeconds(std::optional<std::string_view> value) {
  return retryAfterSeconds(value, RetryPolicy::now());
}

std::optional<double> retryAfterSeconds(std::optional<std::string_view> value,
                                        std::chrono::system_clock::time_point now) {
  if (!value) return std::nullopt;
  const std::string_view text = *value;
  if (!text.empty() && text.front() != ' ' && text.front() != '\t' && text.front() != '\n' && text.front() != '\0') {
    double number = 0;
    const char* begin = text.data();
    const char* end = begin + text.size();
    // Allows a leading "+" as strtod does.
    if (*begin == '+' && text.size() > 1 && text[1] != '-') ++begin;
    const auto result = std::from_chars(begin, end, number);
    if (result.ec == std::errc() && result.ptr == end && begin != end) {
      if (std::isnan(number) || number < 0) return 0.0;
      return number;
    }
  }
  if (auto date = parseHTTPDate(text)) {
    // Seconds as doubles: the clock's own difference overflows for dates
    // near either end of its range (past 2262, before 1677, or a date in
    // 1718 less a date of today), and doubles are more than precise enough.
    const double seconds =
        static_cast<double>(*date) - std::chrono::duration<double>(now.time_since_epoch()).count();
    return seconds > 0 ? seconds : 0.0;
  }
  return std::nullopt;
}

void throwRateLimited(int statusCode, std::optional<std::string_view> retryAfter, std::string_view verb,
                      std::string_view path) {
  auto error = DownloadError::rateLimited(statusCode, rateLimitMessage(statusCode, verb, path));
  if (auto seconds = retryAfterSeconds(retryAfter)) {
    throw RetryPolicy::RetryAfterHint(std::make_exception_ptr(error), *seconds);
  }
  throw error;
}

bool looksLikeHTML(std::span<const std::uint8_t> bytes) {
  return looksLikeHTML(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool looksLikeHTML(std::string_view bytes) {
  const auto head = bytes.substr(0, sniffLength);
  const std::string text = hubtext::isValidUtf8(head) ? std::string(head) : hubtext::utf8Repaired(head);
  const std::string lowered = hubtext::asciiLowercased(hubtext::trimWhitespaceAndNewlines(text));
  return hubtext::startsWith(lowered, "<!doctype html") || hubtext::startsWith(lowered, "<html") ||
         hubtext::startsWith(lowered, "<?xml");
}

void ensureNotHTML(std::string_view body, std::string_view path) {
  const auto head = body.substr(0, sniffLength);
  std::string_view trimmed;
  bool fails = false;
  if (hubtext::isValidUtf8(head)) {
    trimmed = hubtext::trimWhitespaceAndNewlines(head);
    fails = hubtext::startsWith(trimmed, "<") || looksLikeHTML(body);
  } else {
    fails = looksLikeHTML(body);
  }
  if (fails) throw DownloadError::htmlErrorResponse(std::string(path), std::string(hubtext::prefixCharacters(trimmed, 100)));
}

std::optional<platform::net::Url> nextPageURL(std::optional<std::string_view> link) {
  if (!link) return std::nullopt;
  const std::string_view text = *link;
  std::size_t at = 0;
  for (;;) {
    const auto open = text.find('<', at);
    if (open == std::string_view::npos) return std::nullopt;
    const auto close = text.find('>', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    const auto target = text.substr(open + 1, close - open - 1);
    const auto comma = text.find(',', close + 1);
    const auto paramsEnd = comma == std::string_view::npos ? text.size() : comma;
    const std::string params = hubtext::asciiLowercased(text.substr(close + 1, paramsEnd - close - 1));
    if (const auto rel = params.find("rel="); rel != std::string::npos) {
      const auto valueStart = rel + 4;
      const auto semicolon = params.find(';', valueStart);
      std::string_view value = std::string_view(params).substr(
          valueStart, semicolon == std::string::npos ? std::string::npos : semicolon - valueStart);
      value = hubtext::trimWhitespace(value);
      while (!value.empty() && value.front() == '"') value.remove_prefix(1);
      while (!value.empty() && value.back() == '"') value.remove_suffix(1);
      for (std::size_t p = 0; p <= value.size();) {
        const auto space = value.find(' ', p);
        const auto end = space == std::string_view::npos ? value.size() : space;
        if (value.substr(p, end - p) == "next") return platform::net::Url::parse(target);
        p = end + 1;
      }
    }
    if (comma == std::string_view::npos) return std::nullopt;
    at = comma + 1;
  }
}

std::optional<std::string> strongValidator(std::optional<std::string_view> etag,
                                           std::optional<std::string_view> lastModified) {
  if (etag && !hubtext::startsWith(*etag, "W/")) return std::string(*etag);
  if (lastModified) return std::string(*lastModified);
  return std::nullopt;
}

}  // namespace dezerezizi::ModelHub
