#include "platform/foundation/Text/SpellOut.h"

#include <memory>
#include <mutex>

#include <unicode/fieldpos.h>
#include <unicode/locid.h>
#include <unicode/rbnf.h>
#include <unicode/unistr.h>

namespace platform::spellout {

namespace {
struct Formatter {
  std::unique_ptr<icu::RuleBasedNumberFormat> rules;
  // ICU promises no more than const use from one thread at a time for its
  // formatters, so calls take turns.
  std::mutex mutex;
};

Formatter& formatter() {
  static Formatter* shared = [] {
    auto* made = new Formatter;
    UErrorCode status = U_ZERO_ERROR;
    // ICU answers "en_US_POSIX" with its English rules and a fallback
    // warning, which is success.
    std::unique_ptr<icu::RuleBasedNumberFormat> rules(
        new icu::RuleBasedNumberFormat(icu::URBNF_SPELLOUT, icu::Locale("en_US_POSIX"), status));
    if (U_SUCCESS(status)) made->rules = std::move(rules);
    return made;
  }();
  return *shared;
}
}  // namespace

std::optional<std::string> englishWords(std::int64_t value) {
  Formatter& shared = formatter();
  if (!shared.rules) return std::nullopt;
  icu::UnicodeString words;
  icu::FieldPosition position;
  UErrorCode status = U_ZERO_ERROR;
  {
    std::lock_guard lock(shared.mutex);
    shared.rules->format(static_cast<int64_t>(value), words, position, status);
  }
  if (U_FAILURE(status) || words.isEmpty()) return std::nullopt;
  std::string out;
  words.toUTF8String(out);
  return out;
}

}  // namespace platform::spellout
