// The embedded grammars: 18 gzip members in the library's read-only data,
// each decoded once, on first use, into a process-wide slot.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

namespace textnorm::fst {

// A decoded grammar (OpenFst vector transducer); never changed once loaded.
struct FstGrammar;

// A member that does not decode: the text begins "bundled grammar is
// valid gzip" or "bundled grammar is valid OpenFST binary".
class grammar_load_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Decodes one member; throws grammar_load_error.
std::shared_ptr<const FstGrammar> load_grammar(std::string_view member);

// Once-only loading with a poisoned state: a failed load fails every later
// use the same way; concurrent first callers wait for the one load.
class grammar_slot {
 public:
  using loader = std::function<std::shared_ptr<const FstGrammar>()>;
  explicit grammar_slot(loader load) : load_(std::move(load)) {}

  const FstGrammar& get();
  bool loaded() const noexcept { return ready_.load(std::memory_order_acquire) != nullptr; }

 private:
  enum class state { empty, loading, loaded, poisoned };
  loader load_;
  std::mutex mutex_;
  std::condition_variable done_;
  state state_ = state::empty;
  std::string failure_;
  std::shared_ptr<const FstGrammar> grammar_;
  std::atomic<const FstGrammar*> ready_{nullptr};
};

namespace mod {

enum class member : std::size_t {
  hi_classify, it_classify, hi_verbalize, it_verbalize, hi_postprocess, zh_classify, zh_verbalize, es_classify,
  es_verbalize, de_classify, ja_classify, de_verbalize, ja_verbalize, en_classify, fr_classify, en_verbalize,
  fr_verbalize, en_postprocess, count
};
inline constexpr std::size_t member_count = static_cast<std::size_t>(member::count);

// "en_classify.fst" and so on.
std::string_view member_name(member m) noexcept;
// The member's bytes as linked into the library.
std::string_view member_bytes(member m) noexcept;
// The process-wide grammar of one member, loaded on first use.
const FstGrammar& grammar(member m);
bool is_loaded(member m) noexcept;

// Tests only: the bytes the slot of `m` decodes instead of the linked
// ones; takes effect when the slot is first used.
void replace_member_bytes_for_testing(member m, std::string bytes);

}  // namespace mod

}  // namespace textnorm::fst
