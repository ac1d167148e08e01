/*
 * textnorm: written text to the words a voice says, and spoken words back
 * to written forms.
 *
 *   char* spoken = textnorm_fst_normalize("I have 23 apples.", "en");
 *   if (spoken != NULL) {
 *       use(spoken);
 *       textnorm_free_string(spoken);
 *   } else {
 *       ... keep the input text unchanged ...
 *   }
 *
 *   textnorm_add_rule("tirlow studio", "Tirlow Studio");
 *   char* written = textnorm_inverse_normalize_sentence("open tirlow studio now");
 *   textnorm_free_string(written);
 *
 * Strings: every `text`, `lang`, `spoken` and `written` argument is a
 * borrowed pointer to NUL-terminated, well-formed UTF-8 (no overlong
 * forms, no surrogates, nothing above U+10FFFF). A NULL or malformed
 * argument makes a string entry return NULL. Every char* result is a new,
 * NUL-terminated UTF-8 string owned by the caller and released with
 * textnorm_free_string only; textnorm_version's result is static.
 *
 * Language codes are two lower-case ASCII letters. The hand-written
 * entries serve "en", "de", "es", "fr", "hi", "ja" and "zh" and read any
 * other code as English; the FST entries serve "en", "de", "es", "fr",
 * "hi", "it", "ja" and "zh" and return NULL for any other code.
 *
 * Flags are int32_t, any non-zero value meaning true. A max_span is the
 * most tokens one converted run may cover: in the *_max_span entries it is
 * used as given (below 2 means one token at a time); in the *_opts entries
 * 0 means the default of 16.
 *
 * Threads: every entry may be called from any thread at any time. The
 * grammars load on first use and are then shared read-only; the custom
 * rules are one process-wide list behind a reader-writer lock, and a rule
 * change is seen by every call that starts after it returned.
 *
 * Errors: nothing fails across this interface. An internal failure (a
 * grammar that cannot be decoded, an unusable rule list, memory
 * exhaustion) is contained: string entries return NULL,
 * textnorm_remove_rule and textnorm_rule_count return 0, the others have
 * no effect.
 */
#ifndef TEXTNORM_TEXTNORM_H
#define TEXTNORM_TEXTNORM_H

#include <stdint.h>

#if defined(TEXTNORM_BUILD)
#define TEXTNORM_API __attribute__((visibility("default")))
#else
#define TEXTNORM_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* One normalised token of textnorm_fst_normalize_spans (40 bytes). */
typedef struct TextNormSpan {
    uint64_t start;   /* byte offset in the input where the token begins */
    uint64_t end;     /* byte offset just past it */
    char* written;    /* the token's input text */
    char* spoken;     /* its spoken form */
    char* class_name; /* "word", "punctuation", "cardinal", "ordinal",
                         "decimal", "fraction", "time", "measure",
                         "percent", "date", "telephone", "money",
                         "electronic", "verbatim", "letters",
                         "abbreviation", or the grammar's own class name */
} TextNormSpan;

/* A span result (24 bytes). It owns `text`, the array and every string of
 * every entry; release it with textnorm_free_spans only. With `count` 0,
 * `spans` is NULL. */
typedef struct TextNormSpans {
    char* text;          /* the whole normalised text */
    TextNormSpan* spans; /* `count` contiguous entries, in input order */
    uint64_t count;
} TextNormSpans;

/* Written to spoken, one expression, English. */
TEXTNORM_API char* textnorm_normalize(const char* text);
/* Written to spoken, one expression, by language code. */
TEXTNORM_API char* textnorm_normalize_lang(const char* text, const char* lang);
/* Written to spoken, a sentence, English, max span 16. */
TEXTNORM_API char* textnorm_normalize_sentence(const char* text);
/* As above with `max_span` as given. */
TEXTNORM_API char* textnorm_normalize_sentence_max_span(const char* text, uint32_t max_span);
/* Written to spoken, a sentence, by language code, max span 16. */
TEXTNORM_API char* textnorm_normalize_sentence_lang(const char* text, const char* lang);
/* As above with `max_span` as given. */
TEXTNORM_API char* textnorm_normalize_sentence_lang_max_span(const char* text, const char* lang, uint32_t max_span);
/* As above; `max_span` 0 means 16; `roman_prepass` rewrites Roman
 * numerals as English words first ("en" and "" only). */
TEXTNORM_API char* textnorm_normalize_sentence_lang_opts(const char* text, const char* lang, uint32_t max_span,
                                                         int32_t roman_prepass);

/* Spoken to written, one expression, English. */
TEXTNORM_API char* textnorm_inverse_normalize(const char* text);
/* As above; `lenient_cardinal_first` also reads digits said one by one
 * before anything but the fixed phrases; `second_not_ordinal` keeps a lone
 * "second" from becoming an ordinal. */
TEXTNORM_API char* textnorm_inverse_normalize_opts(const char* text, int32_t lenient_cardinal_first,
                                                   int32_t second_not_ordinal);
/* Spoken to written, a sentence, English, max span 16. */
TEXTNORM_API char* textnorm_inverse_normalize_sentence(const char* text);
/* As above; `max_span` 0 means 16. */
TEXTNORM_API char* textnorm_inverse_normalize_sentence_opts(const char* text, int32_t lenient_cardinal_first,
                                                            uint32_t max_span, int32_t second_not_ordinal);
/* Spoken to written, a sentence, by language code, max span 16. */
TEXTNORM_API char* textnorm_inverse_normalize_sentence_lang(const char* text, const char* lang);
/* As above; `max_span` 0 means 16; `keep_small_number_words` leaves a
 * lone zero to twelve as a word (English). */
TEXTNORM_API char* textnorm_inverse_normalize_sentence_lang_opts(const char* text, const char* lang,
                                                                 int32_t lenient_cardinal_first, uint32_t max_span,
                                                                 int32_t second_not_ordinal,
                                                                 int32_t keep_small_number_words);

/* Written to spoken through the embedded grammars; NULL for a code they
 * do not serve. */
TEXTNORM_API char* textnorm_fst_normalize(const char* text, const char* lang);
TEXTNORM_API char* textnorm_fst_normalize_opts(const char* text, const char* lang, int32_t roman_prepass);
/* As textnorm_fst_normalize, with one span per token; NULL also when the
 * classifier rejects the text. */
TEXTNORM_API TextNormSpans* textnorm_fst_normalize_spans(const char* text, const char* lang);

/* Custom spoken-to-written rules, consulted first by the English, French,
 * German and Spanish spoken-to-written entries. The spoken form is stored
 * lower-cased and never trimmed; adding a spoken form again replaces its
 * written form. */
TEXTNORM_API void textnorm_add_rule(const char* spoken, const char* written);
/* 1 when a rule was removed, else 0. */
TEXTNORM_API int32_t textnorm_remove_rule(const char* spoken);
TEXTNORM_API void textnorm_clear_rules(void);
TEXTNORM_API uint32_t textnorm_rule_count(void);

/* Releases a string result; NULL is ignored. */
TEXTNORM_API void textnorm_free_string(char* s);
/* Releases a span result and everything it owns; NULL is ignored. */
TEXTNORM_API void textnorm_free_spans(TextNormSpans* r);
/* "0.3.4", static. */
TEXTNORM_API const char* textnorm_version(void);

#ifdef __cplusplus
}
#endif

#endif
