/*
 * Holds the table of C entries and one process-wide atomic pointer to the table in use. Callers
 * fetch it through current(), and a ScopedTextNormLibrary swaps the pointer for every thread, not
 * just its own.
 */
#include "Dezerezizi/TtsFrontEnd/TextNormLibrary.h"

#include <atomic>

#include "textnorm/src/lib/textnorm.h"

namespace dezerezizi {

namespace {
// Filled by position, so the order must match the struct's fields; several share a type, and
// swapping those would still compile.
constexpr TextNormLibrary realLibrary{
    textnorm_fst_normalize,
    textnorm_normalize,
    textnorm_normalize_sentence,
    textnorm_inverse_normalize,
    textnorm_inverse_normalize_sentence,
    textnorm_inverse_normalize_sentence_opts,
    textnorm_inverse_normalize_sentence_lang_opts,
    textnorm_add_rule,
    textnorm_remove_rule,
    textnorm_clear_rules,
    textnorm_rule_count,
    textnorm_version,
    textnorm_free_string,
};

std::atomic<const TextNormLibrary*> inUse{&realLibrary};
}  // namespace

const TextNormLibrary& TextNormLibrary::real() noexcept { return realLibrary; }
const TextNormLibrary& TextNormLibrary::current() noexcept { return *inUse.load(std::memory_order_acquire); }

std::optional<std::string> TextNormLibrary::take(char* returned) const {
  if (returned == nullptr) return std::nullopt;
  // Released even when the copy fails, so no string is ever left behind.
  struct Release {
    const TextNormLibrary& table;
    char* text;
    ~Release() { table.freeString(text); }
  } release{*this, returned};
  return std::string(returned);
}

// The exchange installs the new table and fetches the old one in one step; nested scopes must end
// in reverse order to restore the right table.
ScopedTextNormLibrary::ScopedTextNormLibrary(const TextNormLibrary& library) noexcept
    : previous_(inUse.exchange(&library, std::memory_order_acq_rel)) {}

ScopedTextNormLibrary::~ScopedTextNormLibrary() { inUse.store(previous_, std::memory_order_release); }

}  // namespace dezerezizi
