// The rules every hub request and downloaded body is judged by: the offline
// switch, the hub token, Retry-After and rate limits, HTML where a model or
// JSON was expected, and the next-page rule of the "Link" header.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/foundation/Net/Url.h"

namespace dezerezizi::ModelHub {

// Process-wide, off by default. When on, nothing in the hub code touches
// the network and the loaders refuse to download.
bool offlineMode() noexcept;
void setOfflineMode(bool on) noexcept;

// $HF_TOKEN, else $HUGGING_FACE_HUB_TOKEN, else $HUGGINGFACEHUB_API_TOKEN
// (an empty value counts as set), read on every call.
std::optional<std::string> hubToken();

// Whether the token may travel with a request to `url`: only over https to
// the host of the configured base address (plain http only to a loopback
// host, for tests).
bool mayCarryToken(const platform::net::Url& url);

// Same scheme, host (both without regard to case) and port.
bool sameOrigin(const platform::net::Url& a, const platform::net::Url& b);
// 127.0.0.0/8, ::1 or "localhost".
bool isLoopback(const platform::net::Url& url);

// Percent-encodes a "/"-separated path component by component, keeping
// the characters a URL path may hold as they are.
std::string percentEncodePath(std::string_view path);

// Seconds to wait from a Retry-After value: a decimal number (negative or
// not-a-number reads 0) or an HTTP date (seconds from now, 0 when past).
std::optional<double> retryAfterSeconds(std::optional<std::string_view> value);
std::optional<double> retryAfterSeconds(std::optional<std::string_view> value,
                                        std::chrono::system_clock::time_point now);

// Throws the rate-limit error for a 429 or 503, wrapped in a retry hint
// when `retryAfter` (the header's value) parses.
[[noreturn]] void throwRateLimited(int statusCode, std::optional<std::string_view> retryAfter, std::string_view verb,
                                   std::string_view path);

// The first 512 bytes, trimmed and lower-cased, begin like an HTML or XML
// document.
bool looksLikeHTML(std::span<const std::uint8_t> bytes);
bool looksLikeHTML(std::string_view bytes);
// Throws htmlErrorResponse for a JSON body that is, or begins like, markup.
void ensureNotHTML(std::string_view body, std::string_view path);

// The target of the first entry whose relations hold "next".
std::optional<platform::net::Url> nextPageURL(std::optional<std::string_view> link);

// "ETag" unless weak, else "Last-Modified", kept exactly as sent.
std::optional<std::string> strongValidator(std::optional<std::string_view> etag,
                                           std::optional<std::string_view> lastModified);

}  // namespace dezerezizi::ModelHub
