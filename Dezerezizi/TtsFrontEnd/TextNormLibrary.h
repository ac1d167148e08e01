// The text-normalisation library's C entries that the synthesis front end
// calls, as one table. Calls go through the table in use, which is the
// library's own unless a ScopedTextNormLibrary puts another in its place
// (tests and benchmarks use fakes).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dezerezizi {

struct TextNormLibrary {
  char* (*fstNormalize)(const char* text, const char* language);
  char* (*normalize)(const char* text);
  char* (*normalizeSentence)(const char* text);
  char* (*inverseNormalize)(const char* text);
  char* (*inverseNormalizeSentence)(const char* text);
  char* (*inverseNormalizeSentenceOpts)(const char* text, std::int32_t lenientCardinalFirst, std::uint32_t maxSpan,
                                        std::int32_t secondNotOrdinal);
  char* (*inverseNormalizeSentenceLangOpts)(const char* text, const char* language, std::int32_t lenientCardinalFirst,
                                            std::uint32_t maxSpan, std::int32_t secondNotOrdinal,
                                            std::int32_t keepSmallNumberWords);
  void (*addRule)(const char* spoken, const char* written);
  std::int32_t (*removeRule)(const char* spoken);
  void (*clearRules)();
  std::uint32_t (*ruleCount)();
  // Static text: never released.
  const char* (*version)();
  void (*freeString)(char* text);

  // The library's own entries.
  static const TextNormLibrary& real() noexcept;
  // The table in use now.
  static const TextNormLibrary& current() noexcept;

  // Copies a string the table returned and releases it through the same
  // table; none for NULL.
  std::optional<std::string> take(char* returned) const;
};

// Puts `library` in use for the scope's life, then the table before it. The
// table must outlive the scope; scopes nest.
class ScopedTextNormLibrary {
 public:
  explicit ScopedTextNormLibrary(const TextNormLibrary& library) noexcept;
  ~ScopedTextNormLibrary();
  ScopedTextNormLibrary(const ScopedTextNormLibrary&) = delete;
  ScopedTextNormLibrary& operator=(const ScopedTextNormLibrary&) = delete;

 private:
  const TextNormLibrary* previous_;
};

// True when a text cannot cross the C interface whole: a NUL byte would cut
// it short there, so callers keep such text as it is.
inline bool holdsNulByte(std::string_view text) noexcept { return text.find('\0') != std::string_view::npos; }

}  // namespace dezerezizi
