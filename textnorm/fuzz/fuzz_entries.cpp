/*
 * Decodes one byte string into a text, a language code and option bits, and drives the library's C
 * functions with them. Each string result passes through check, which judges it against what the
 * input allows and frees it. The first fault is kept while the remaining calls still run. Span
 * offsets and the adding and removing of a rule are tested in steps of their own.
 */
#include "textnorm/fuzz/fuzz_entries.h"

#include "textnorm/src/lib/textnorm.h"
#include "textnorm/src/lib/utf8.h"

#include <cstring>
#include <string_view>

namespace textnorm::fuzz {

namespace {

// Picked by head % 13, so a first byte of 15 gives "es". Only the last entry is malformed UTF-8;
// the others, even "xx" and the empty one, must still yield a result where never_fails is set.
const char* const codes[] = {"en", "de", "es", "fr", "hi", "it", "ja", "zh", "", "EN", "xx", "eng", "\xFF"};

// Takes ownership of a string result and checks it.
std::string check(const char* entry, char* result, bool must_fail, bool never_fails) {
  std::string fault;
  if (result == nullptr) {
    if (never_fails && !must_fail) fault = std::string(entry) + " returned NULL on good input";
  } else {
    if (must_fail) fault = std::string(entry) + " accepted malformed input";
    else if (!utf8::is_valid(std::string_view(result, std::strlen(result)))) fault = std::string(entry) + " returned malformed UTF-8";
  }
  textnorm_free_string(result);
  return fault;
}

}  // namespace

std::string exercise_entries(const std::uint8_t* data, std::size_t size) {
  // First byte: code and flags; the rest: the text (cut at a NUL).
  const std::uint8_t head = size > 0 ? data[0] : 0;
  // Byte 0 picks the code, byte 1 holds the flags and the text starts at byte 2. Flags of 0x45
  // give a span of 5 with a = 0, b = 1 and c = 0.
  const std::uint8_t flags = size > 1 ? data[1] : 0;
  std::string text(reinterpret_cast<const char*>(data) + std::min<std::size_t>(size, 2),
                   size > 2 ? size - 2 : 0);
  text = text.substr(0, text.find('\0'));
  const char* code = codes[head % (sizeof codes / sizeof codes[0])];
  const bool bad_text = !utf8::is_valid(text);
  const bool bad_code = !utf8::is_valid(code);
  const bool bad = bad_text || bad_code;
  const char* t = text.c_str();
  const std::uint32_t span = flags & 0x1F;
  const int a = flags & 0x20 ? 1 : 0, b = flags & 0x40 ? 1 : 0, c = flags & 0x80 ? 1 : 0;

  std::string fault;
  const auto note = [&](std::string f) {
    if (fault.empty()) fault = std::move(f);
  };
  note(check("normalize", textnorm_normalize(t), bad_text, true));
  note(check("normalize_lang", textnorm_normalize_lang(t, code), bad, true));
  note(check("normalize_sentence", textnorm_normalize_sentence(t), bad_text, true));
  note(check("normalize_sentence_max_span", textnorm_normalize_sentence_max_span(t, span), bad_text, true));
  note(check("normalize_sentence_lang", textnorm_normalize_sentence_lang(t, code), bad, true));
  note(check("normalize_sentence_lang_max_span", textnorm_normalize_sentence_lang_max_span(t, code, span), bad, true));
  note(check("normalize_sentence_lang_opts", textnorm_normalize_sentence_lang_opts(t, code, span, a), bad, true));
  note(check("inverse_normalize", textnorm_inverse_normalize(t), bad_text, true));
  note(check("inverse_normalize_opts", textnorm_inverse_normalize_opts(t, a, b), bad_text, true));
  note(check("inverse_normalize_sentence", textnorm_inverse_normalize_sentence(t), bad_text, true));
  note(check("inverse_normalize_sentence_opts", textnorm_inverse_normalize_sentence_opts(t, a, span, b), bad_text,
             true));
  note(check("inverse_normalize_sentence_lang", textnorm_inverse_normalize_sentence_lang(t, code), bad, true));
  note(check("inverse_normalize_sentence_lang_opts",
             textnorm_inverse_normalize_sentence_lang_opts(t, code, a, span, b, c), bad, true));
  // These two may return NULL for good input, so never_fails is false; malformed results and
  // results from malformed input still count as faults.
  note(check("fst_normalize", textnorm_fst_normalize(t, code), bad, false));
  note(check("fst_normalize_opts", textnorm_fst_normalize_opts(t, code, a), bad, false));
  TextNormSpans* spans = textnorm_fst_normalize_spans(t, code);
  if (spans != nullptr) {
    if (bad) note("fst_normalize_spans accepted malformed input");
    std::uint64_t previous_end = 0;
    for (std::uint64_t i = 0; i < spans->count; ++i) {
      const TextNormSpan& s = spans->spans[i];
      // Spans must run in order without overlap: after one that ends at 3 the next may start at 3
      // but not at 2. The range is proved first because substr throws if start lies past the end.
      if (s.start > s.end || s.end > text.size() || s.start < previous_end) note("fst_normalize_spans: bad offsets");
      else if (std::string_view(s.written) != std::string_view(text).substr(s.start, s.end - s.start)) {
        note("fst_normalize_spans: written text is not the input range");
      }
      previous_end = s.end;
    }
    textnorm_free_spans(spans);
  }
  // Rules with the text as spoken form, then gone again.
  const std::uint32_t before = textnorm_rule_count();
  textnorm_add_rule(t, code);
  // Takes the rule out again so that it isn't left for the next input. The count also shows
  // whether the add was accepted: a malformed code alone must leave nothing to remove.
  const std::int32_t removed = textnorm_remove_rule(t);
  if (!bad && removed != 1) note("remove_rule did not find the rule just added");
  if (bad && removed != 0) note("remove_rule accepted malformed input");
  (void)before;
  if (std::strcmp(textnorm_version(), "0.3.4") != 0) note("version");
  return fault;
}

}  // namespace textnorm::fuzz
