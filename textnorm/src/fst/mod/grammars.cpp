/*
 * Turns the linked gzip members into grammars on demand and keeps one slot per member for the life
 * of the process. A call to grammar() picks the slot by enum value; the slot's first get() runs a
 * loader that chooses the bytes and has load_grammar inflate, check and lay them out. The slot
 * then publishes the grammar or stores the failure text, and later calls reuse that outcome.
 */
#include "textnorm/src/fst/mod/fst_grammar.h"
#include "textnorm/src/fst/mod/member_format.h"

#include <fst/fstlib.h>

#include <array>

// The members, linked in by members.S.
extern "C" {
// Each use declares a begin and an end symbol, since the array length is not known here;
// hi_classify gives textnorm_member_hi_classify and textnorm_member_hi_classify_end.
#define TEXTNORM_MEMBER(name) \
  extern const unsigned char textnorm_member_##name[]; \
  extern const unsigned char textnorm_member_##name##_end[];
TEXTNORM_MEMBER(hi_classify)
TEXTNORM_MEMBER(it_classify)
TEXTNORM_MEMBER(hi_verbalize)
TEXTNORM_MEMBER(it_verbalize)
TEXTNORM_MEMBER(hi_postprocess)
TEXTNORM_MEMBER(zh_classify)
TEXTNORM_MEMBER(zh_verbalize)
TEXTNORM_MEMBER(es_classify)
TEXTNORM_MEMBER(es_verbalize)
TEXTNORM_MEMBER(de_classify)
TEXTNORM_MEMBER(ja_classify)
TEXTNORM_MEMBER(de_verbalize)
TEXTNORM_MEMBER(ja_verbalize)
TEXTNORM_MEMBER(en_classify)
TEXTNORM_MEMBER(fr_classify)
TEXTNORM_MEMBER(en_verbalize)
TEXTNORM_MEMBER(fr_verbalize)
TEXTNORM_MEMBER(en_postprocess)
#undef TEXTNORM_MEMBER
}

namespace textnorm::fst {

void use_recoverable_fst_errors() noexcept {
  // Once, before the first OpenFst call of any thread.
  static const bool set = [] {
    FLAGS_fst_error_fatal = false;
    return true;
  }();
  (void)set;
}

std::shared_ptr<const FstGrammar> load_grammar(std::string_view member) {
  use_recoverable_fst_errors();
  std::string data;
  if (auto fault = mod::inflate_member(member, data)) {
    throw grammar_load_error("bundled grammar is valid gzip: " + *fault);
  }
  // Our own checks first: the records are then read without further checks.
  const auto header = mod::read_vector_file(data, false);
  if (!header.fault.empty()) throw grammar_load_error("bundled grammar is valid OpenFST binary: " + header.fault);
  auto grammar = std::make_shared<FstGrammar>();
  build_search_form(grammar->search, std::string_view(data).substr(header.states_offset), header.start,
                    header.num_states);
  return grammar;
}

const FstGrammar& grammar_slot::get() {
  // Once loaded, callers return here without the mutex. The acquire pairs with the release store
  // below, so the grammar's contents are visible along with its address.
  if (const FstGrammar* ready = ready_.load(std::memory_order_acquire)) return *ready;
  std::unique_lock lock(mutex_);
  for (;;) {
    switch (state_) {
      case state::loaded:
        return *grammar_;
      case state::poisoned:
        throw grammar_load_error(failure_);
      case state::loading:
        done_.wait(lock);
        continue;
      case state::empty:
        break;
    }
    state_ = state::loading;
    // The loading state claims the work, so the slow decode runs without the lock and no second
    // thread starts it. A loader must not call get() on its own slot, as it would wait for itself.
    lock.unlock();
    std::shared_ptr<const FstGrammar> loaded;
    std::string failure;
    try {
      loaded = load_();
      if (!loaded) failure = "bundled grammar is valid OpenFST binary: nothing loaded";
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "bundled grammar failed to load";
    }
    lock.lock();
    if (failure.empty()) {
      grammar_ = std::move(loaded);
      state_ = state::loaded;
      ready_.store(grammar_.get(), std::memory_order_release);
    } else {
      failure_ = std::move(failure);
      state_ = state::poisoned;
    }
    // The loading thread goes round the loop as well, and returns or throws through the same cases
    // as the waiters.
    done_.notify_all();
  }
}

namespace mod {

namespace {

struct member_entry {
  std::string_view name;
  const unsigned char* begin;
  const unsigned char* end;
};

#define TEXTNORM_ENTRY(name, file) {file, textnorm_member_##name, textnorm_member_##name##_end}
// Rows are indexed by enum value, so they must follow the order of member: hi_postprocess is 4 and
// needs the fifth row. A missing row would still compile and leave an empty entry at the end.
const std::array<member_entry, member_count> entries = {{
    TEXTNORM_ENTRY(hi_classify, "hi_classify.fst"),
    TEXTNORM_ENTRY(it_classify, "it_classify.fst"),
    TEXTNORM_ENTRY(hi_verbalize, "hi_verbalize.fst"),
    TEXTNORM_ENTRY(it_verbalize, "it_verbalize.fst"),
    TEXTNORM_ENTRY(hi_postprocess, "hi_postprocess.fst"),
    TEXTNORM_ENTRY(zh_classify, "zh_classify.fst"),
    TEXTNORM_ENTRY(zh_verbalize, "zh_verbalize.fst"),
    TEXTNORM_ENTRY(es_classify, "es_classify.fst"),
    TEXTNORM_ENTRY(es_verbalize, "es_verbalize.fst"),
    TEXTNORM_ENTRY(de_classify, "de_classify.fst"),
    TEXTNORM_ENTRY(ja_classify, "ja_classify.fst"),
    TEXTNORM_ENTRY(de_verbalize, "de_verbalize.fst"),
    TEXTNORM_ENTRY(ja_verbalize, "ja_verbalize.fst"),
    TEXTNORM_ENTRY(en_classify, "en_classify.fst"),
    TEXTNORM_ENTRY(fr_classify, "fr_classify.fst"),
    TEXTNORM_ENTRY(en_verbalize, "en_verbalize.fst"),
    TEXTNORM_ENTRY(fr_verbalize, "fr_verbalize.fst"),
    TEXTNORM_ENTRY(en_postprocess, "en_postprocess.fst"),
}};
#undef TEXTNORM_ENTRY

struct member_slots {
  std::array<std::string, member_count> replacements;
  std::array<bool, member_count> replaced{};
  std::array<std::unique_ptr<grammar_slot>, member_count> slots;

  member_slots() {
    for (std::size_t i = 0; i < member_count; ++i) {
      // The loader captures this, so the object must stay where it was built. The bytes are chosen
      // when the loader runs, not here, so a replacement set before first use is seen.
      slots[i] = std::make_unique<grammar_slot>([this, i] {
        const std::string_view bytes =
            replaced[i] ? std::string_view(replacements[i]) : member_bytes(static_cast<member>(i));
        return load_grammar(bytes);
      });
    }
  }
};

member_slots& the_slots() {
  static member_slots slots;
  return slots;
}

}  // namespace

std::string_view member_name(member m) noexcept { return entries[static_cast<std::size_t>(m)].name; }

std::string_view member_bytes(member m) noexcept {
  const member_entry& e = entries[static_cast<std::size_t>(m)];
  return {reinterpret_cast<const char*>(e.begin), static_cast<std::size_t>(e.end - e.begin)};
}

const FstGrammar& grammar(member m) { return the_slots().slots[static_cast<std::size_t>(m)]->get(); }

bool is_loaded(member m) noexcept { return the_slots().slots[static_cast<std::size_t>(m)]->loaded(); }

// Takes no lock, so call it before any thread can load the member. A slot already loaded or
// poisoned does not run its loader again.
void replace_member_bytes_for_testing(member m, std::string bytes) {
  auto& slots = the_slots();
  slots.replacements[static_cast<std::size_t>(m)] = std::move(bytes);
  slots.replaced[static_cast<std::size_t>(m)] = true;
}

}  // namespace mod

}  // namespace textnorm::fst
