// The C entries: checked UTF-8 in, new C strings out, every failure
// beneath them contained.
#include "textnorm/src/lib/textnorm.h"

#include "textnorm/src/custom_rules/custom_rules.h"
#include "textnorm/src/fst/driver/driver.h"
#include "textnorm/src/lib/c_span.h"
#include "textnorm/src/lib/chains.h"
#include "textnorm/src/lib/sentence.h"
#include "textnorm/src/lib/utf8.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

using namespace textnorm;

// A checked argument: the bytes before the NUL, or none.
std::optional<std::string_view> arg(const char* s) noexcept {
  // Tested before strlen, which must not be given a null pointer.
  if (s == nullptr) return std::nullopt;
  // The view borrows the caller's bytes, so it holds only while the caller keeps the string alive
  // and unchanged.
  const std::string_view bytes(s, std::strlen(s));
  if (!utf8::is_valid(bytes)) return std::nullopt;
  return bytes;
}

// Runs the conversion and copies its text for the C caller. The callable returns an optional
// string; none, a failed copy and any exception all end as a null result. Exceptions have to stop
// here because the function is noexcept and C callers cannot unwind them.
template <typename F>
char* string_entry(F&& f) noexcept {
  try {
    std::optional<std::string> result = f();
    if (!result) return nullptr;
    return c_string_copy(*result);
  } catch (...) {
    return nullptr;
  }
}

// Zero becomes "not set", which leaves the choice of the default to the code that reads the
// options. Any other value, 1 included, is passed on unchanged.
std::optional<std::size_t> opt_span(uint32_t max_span) {
  if (max_span == 0) return std::nullopt;
  return static_cast<std::size_t>(max_span);
}

}  // namespace

extern "C" {

char* textnorm_normalize(const char* text) {
  const auto t = arg(text);
  if (!t) return nullptr;
  // Capturing by reference is enough in these entries, because string_entry calls the lambda
  // before it returns.
  return string_entry([&] { return std::optional(tn_en(*t)); });
}

char* textnorm_normalize_lang(const char* text, const char* lang) {
  const auto t = arg(text), l = arg(lang);
  if (!t || !l) return nullptr;
  // Both arguments are checked first, so a malformed language code gives null even when the text
  // is well formed.
  return string_entry([&] { return std::optional(tn_dispatch(*t, *l)); });
}

char* textnorm_normalize_sentence(const char* text) {
  const auto t = arg(text);
  if (!t) return nullptr;
  return string_entry([&] { return std::optional(normalize_en_sentence(*t, default_max_span)); });
}

char* textnorm_normalize_sentence_max_span(const char* text, uint32_t max_span) {
  const auto t = arg(text);
  if (!t) return nullptr;
  // The span goes through as given: 0 is not swapped for the default here, unlike in the entries
  // that take options.
  return string_entry([&] { return std::optional(normalize_en_sentence(*t, max_span)); });
}

char* textnorm_normalize_sentence_lang(const char* text, const char* lang) {
  const auto t = arg(text), l = arg(lang);
  if (!t || !l) return nullptr;
  return string_entry([&] { return std::optional(normalize_sentence(*t, *l, default_max_span)); });
}

char* textnorm_normalize_sentence_lang_max_span(const char* text, const char* lang, uint32_t max_span) {
  const auto t = arg(text), l = arg(lang);
  if (!t || !l) return nullptr;
  return string_entry([&] { return std::optional(normalize_sentence(*t, *l, max_span)); });
}

char* textnorm_normalize_sentence_lang_opts(const char* text, const char* lang, uint32_t max_span,
                                            int32_t roman_prepass) {
  const auto t = arg(text), l = arg(lang);
  if (!t || !l) return nullptr;
  NormalizeOptions options;
  options.max_span = opt_span(max_span);
  // Flags are compared with zero rather than with 1, so that -1 or 2 also counts as true.
  options.roman_prepass = roman_prepass != 0;
  return string_entry([&] { return std::optional(normalize_sentence_with_options(*t, *l, options)); });
}

char* textnorm_inverse_normalize(const char* text) {
  const auto t = arg(text);
  if (!t) return nullptr;
  return string_entry([&] { return std::optional(itn_en(*t, false)); });
}

char* textnorm_inverse_normalize_opts(const char* text, int32_t lenient_cardinal_first, int32_t second_not_ordinal) {
  const auto t = arg(text);
  if (!t) return nullptr;
  NormalizeOptions options;
  options.lenient_cardinal_first = lenient_cardinal_first != 0;
  options.second_not_ordinal = second_not_ordinal != 0;
  return string_entry([&] { return std::optional(inverse_normalize_en_with_options(*t, options)); });
}

char* textnorm_inverse_normalize_sentence(const char* text) {
  const auto t = arg(text);
  if (!t) return nullptr;
  // The three flags are lenient_cardinal_first, second_not_ordinal and keep_small_number_words,
  // all off.
  return string_entry(
      [&] { return std::optional(inverse_normalize_en_sentence(*t, default_max_span, false, false, false)); });
}

char* textnorm_inverse_normalize_sentence_opts(const char* text, int32_t lenient_cardinal_first, uint32_t max_span,
                                               int32_t second_not_ordinal) {
  const auto t = arg(text);
  if (!t) return nullptr;
  // This overload takes a plain size rather than an optional one, so zero has to be resolved to
  // the default before the call.
  const std::size_t span = max_span == 0 ? default_max_span : max_span;
  return string_entry([&] {
    return std::optional(
        inverse_normalize_en_sentence(*t, span, lenient_cardinal_first != 0, second_not_ordinal != 0, false));
  });
}

char* textnorm_inverse_normalize_sentence_lang(const char* text, const char* lang) {
  const auto t = arg(text), l = arg(lang);
  if (!t || !l) return nullptr;
  return string_entry([&] { return std::optional(inverse_normalize_sentence(*t, *l, default_max_span)); });
}

char* textnorm_inverse_normalize_sentence_lang_opts(const char* text, const char* lang,
                                                    int32_t lenient_cardinal_first, uint32_t max_span,
                                                    int32_t second_not_ordinal, int32_t keep_small_number_words) {
  const auto t = arg(text), l = arg(lang);
  if (!t || !l) return nullptr;
  NormalizeOptions options;
  options.max_span = opt_span(max_span);
  options.lenient_cardinal_first = lenient_cardinal_first != 0;
  options.second_not_ordinal = second_not_ordinal != 0;
  options.keep_small_number_words = keep_small_number_words != 0;
  return string_entry([&] { return std::optional(inverse_normalize_sentence_with_options(*t, *l, options)); });
}

char* textnorm_fst_normalize(const char* text, const char* lang) {
  const auto t = arg(text), l = arg(lang);
  if (!t || !l) return nullptr;
  // The grammar driver already returns an optional, so it is passed on unwrapped and its "none"
  // reaches the caller as null.
  return string_entry([&] { return fst_normalize_with_options(*t, *l, NormalizeOptions{}); });
}

char* textnorm_fst_normalize_opts(const char* text, const char* lang, int32_t roman_prepass) {
  const auto t = arg(text), l = arg(lang);
  if (!t || !l) return nullptr;
  NormalizeOptions options;
  options.roman_prepass = roman_prepass != 0;
  return string_entry([&] { return fst_normalize_with_options(*t, *l, options); });
}

// Builds a structure instead of a string, so it does its own cleanup rather than using
// string_entry. Ownership moves in steps: first the whole text, then the strings held by the
// records, and finally everything to the returned structure.
TextNormSpans* textnorm_fst_normalize_spans(const char* text, const char* lang) {
  const auto t = arg(text), l = arg(lang);
  if (!t || !l) return nullptr;
  // This and the text pointer are declared outside the try block so that the handler can release
  // whatever had been obtained when an exception arrived.
  std::vector<TextNormSpan> records;
  char* whole = nullptr;
  try {
    auto result = fst_normalize_spans(*t, *l);
    if (!result) return nullptr;
    whole = c_string_copy(result->text);
    if (whole == nullptr) return nullptr;
    auto converted = to_c_span(std::move(result->spans));
    // No record has been taken over yet at this point, so the text is the one thing to free.
    if (!converted) {
      std::free(whole);
      return nullptr;
    }
    // From here the records hold the owning pointers. Destroying the vector does not free them, so
    // each later failure path must call release_c_spans.
    records = std::move(*converted);
    auto* out = static_cast<TextNormSpans*>(std::malloc(sizeof(TextNormSpans)));
    TextNormSpan* array = nullptr;
    // With no records the array stays null and malloc is not asked for zero bytes, whose result
    // may or may not be null.
    if (!records.empty()) {
      array = static_cast<TextNormSpan*>(std::malloc(records.size() * sizeof(TextNormSpan)));
      // A shallow copy: array and records now point at the same strings, so just one of them may
      // release those strings.
      if (array != nullptr) std::memcpy(array, records.data(), records.size() * sizeof(TextNormSpan));
    }
    // Both allocations are judged together. Freeing a null pointer does nothing, so the same
    // cleanup serves whichever one failed; the array is freed as bare memory and its strings once,
    // through the records.
    if (out == nullptr || (!records.empty() && array == nullptr)) {
      std::free(out);
      std::free(array);
      std::free(whole);
      release_c_spans(records);
      return nullptr;
    }
    *out = TextNormSpans{whole, array, static_cast<uint64_t>(records.size())};
    // The caller now owns the strings; the records vector goes away without touching them.
    return out;
  } catch (...) {
    std::free(whole);
    release_c_spans(records);
    return nullptr;
  }
}

void textnorm_add_rule(const char* spoken, const char* written) {
  const auto s = arg(spoken), w = arg(written);
  // With no return value, a refused argument or a failed insertion simply leaves the caller
  // uninformed.
  if (!s || !w) return;
  try {
    custom_rules::add_rule(*s, *w);
  } catch (...) {
  }
}

int32_t textnorm_remove_rule(const char* spoken) {
  const auto s = arg(spoken);
  if (!s) return 0;
  try {
    // The result 0 stands both for "no such rule" and for a failure inside the call.
    return custom_rules::remove_rule(*s) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

void textnorm_clear_rules(void) {
  try {
    custom_rules::clear_rules();
  } catch (...) {
  }
}

uint32_t textnorm_rule_count(void) {
  try {
    const std::size_t n = custom_rules::rule_count();
    // The count is capped at the largest 32-bit value instead of wrapping round to a small number.
    return n > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                    : static_cast<uint32_t>(n);
  } catch (...) {
    return 0;
  }
}

// Pairs with malloc-style allocation, so a result must not be released with delete.
void textnorm_free_string(char* s) { std::free(s); }

// Releases from the inside out: the strings of each entry, then the array, then the structure,
// whose count and pointers are needed until the end.
void textnorm_free_spans(TextNormSpans* r) {
  if (r == nullptr) return;
  std::free(r->text);
  if (r->spans != nullptr && r->count != 0) {
    for (uint64_t i = 0; i < r->count; ++i) {
      std::free(r->spans[i].written);
      std::free(r->spans[i].spoken);
      std::free(r->spans[i].class_name);
    }
    std::free(r->spans);
  }
  std::free(r);
}

// A string literal with static lifetime, which must not be passed to textnorm_free_string.
const char* textnorm_version(void) { return "0.3.4"; }

}  // extern "C"
