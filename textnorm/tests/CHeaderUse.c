/* The header from C11: record layouts, and a round trip through the
 * entries. */
#include "textnorm/src/lib/textnorm.h"

#include <stddef.h>
#include <string.h>

/* The numbers assume 8-byte pointers, so a target with another pointer size stops compiling here. */
_Static_assert(sizeof(TextNormSpans) == 24, "TextNormSpans is 24 bytes");
_Static_assert(_Alignof(TextNormSpans) == 8, "TextNormSpans is 8-aligned");
_Static_assert(offsetof(TextNormSpans, text) == 0, "text at 0");
_Static_assert(offsetof(TextNormSpans, spans) == 8, "spans at 8");
_Static_assert(offsetof(TextNormSpans, count) == 16, "count at 16");
/* Five 8-byte fields with no padding between them: 5 * 8 = 40. */
_Static_assert(sizeof(TextNormSpan) == 40, "TextNormSpan is 40 bytes");
_Static_assert(offsetof(TextNormSpan, start) == 0, "start at 0");
_Static_assert(offsetof(TextNormSpan, end) == 8, "end at 8");
_Static_assert(offsetof(TextNormSpan, written) == 16, "written at 16");
_Static_assert(offsetof(TextNormSpan, spoken) == 24, "spoken at 24");
_Static_assert(offsetof(TextNormSpan, class_name) == 32, "class_name at 32");

/* 0 when every step behaved. */
int textnorm_c_round_trip(void) {
    /* A failed step sets its own bit, so a result of 5 means that the first step (1) and the rule
       step (4) failed. */
    int faults = 0;
    char* s = textnorm_fst_normalize("a  b", "en");
    if (s == NULL || strcmp(s, "a b") != 0) faults |= 1;
    textnorm_free_string(s);
    TextNormSpans* r = textnorm_fst_normalize_spans("a  b", "en");
    /* Offsets count the doubled space: b is at byte 3 of the input. The count is tested before
       spans[1] is read. */
    if (r == NULL || r->count != 2 || r->spans[1].start != 3 || strcmp(r->spans[1].class_name, "word") != 0) {
        faults |= 2;
    }
    textnorm_free_spans(r);
    textnorm_add_rule("x y", "z");
    s = textnorm_inverse_normalize_sentence("w x y");
    if (s == NULL || strcmp(s, "w z") != 0) faults |= 4;
    textnorm_free_string(s);
    /* The count can reach 0 only if no other rule was registered before this function ran. */
    if (textnorm_remove_rule("x y") != 1 || textnorm_rule_count() != 0) faults |= 8;
    if (strcmp(textnorm_version(), "0.3.4") != 0) faults |= 16;
    return faults;
}
