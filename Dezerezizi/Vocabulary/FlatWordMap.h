// A dictionary from word to value for the language model's millions of
// entries: the values in one dense array (in insertion order), an
// open-addressed index of 64-bit slots (a 32-bit hash tag and the entry's
// position) with linear probing, and the key bytes copied into blocks the
// map owns, so an insertion costs no allocation of its own. Keys are
// looked up by view. Inserting may move the values (not the key bytes);
// entries are replaced, never erased.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace dezerezizi {

// A fast 64-bit hash of a short word, eight bytes at a time, each step
// mixed so that words differing in one byte land far apart.
struct WordViewHash {
  std::uint64_t operator()(std::string_view word) const noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(word.data());
    std::size_t n = word.size();
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ (static_cast<std::uint64_t>(n) * 0xFF51AFD7ED558CCDull);
    while (n >= 8) {
      h = mix(h ^ load8(p));
      p += 8;
      n -= 8;
    }
    if (n >= 4) {
      h = mix(h ^ (load4(p) | static_cast<std::uint64_t>(load4(p + n - 4)) << 32));
    } else if (n > 0) {
      h = mix(h ^ (p[0] | static_cast<std::uint64_t>(p[n / 2]) << 8 | static_cast<std::uint64_t>(p[n - 1]) << 16));
    }
    h ^= h >> 32;
    h *= 0xD6E8FEB86659FD93ull;
    h ^= h >> 32;
    return h;
  }

 private:
  static std::uint64_t mix(std::uint64_t h) noexcept {
    h *= 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 31);
  }
  static std::uint64_t load8(const unsigned char* p) noexcept {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
  }
  static std::uint32_t load4(const unsigned char* p) noexcept {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
};

// A word's bytes, short ones without a call: two overlapping loads and
// stores that stay inside both ranges.
inline void copyWordBytes(char* to, const char* from, std::size_t n) noexcept {
  if (n >= 8 && n <= 16) {
    std::uint64_t head, tail;
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, from + n - 8, 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + n - 8, &tail, 8);
  } else if (n >= 4 && n < 8) {
    std::uint32_t head, tail;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + n - 4, 4);
    std::memcpy(to, &head, 4);
    std::memcpy(to + n - 4, &tail, 4);
  } else if (n < 4) {
    for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
  } else {
    std::memcpy(to, from, n);
  }
}

template <class Value, class Hash = WordViewHash>
class FlatWordMap {
 public:
  using key_type = std::string_view;
  using mapped_type = Value;
  using value_type = std::pair<const std::string_view, Value>;
  using iterator = typename std::vector<value_type>::iterator;
  using const_iterator = typename std::vector<value_type>::const_iterator;

  FlatWordMap() = default;
  // A map moved from is empty.
  FlatWordMap(FlatWordMap&& other) noexcept { takeFrom(other); }
  FlatWordMap& operator=(FlatWordMap&& other) noexcept {
    if (this != &other) {
      clear();
      takeFrom(other);
    }
    return *this;
  }
  // A copy holds its own key bytes.
  FlatWordMap(const FlatWordMap& other) { copyFrom(other); }
  FlatWordMap& operator=(const FlatWordMap& other) {
    if (this != &other) {
      FlatWordMap copy(other);
      *this = std::move(copy);
    }
    return *this;
  }

  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  iterator begin() noexcept { return entries_.begin(); }
  iterator end() noexcept { return entries_.end(); }
  const_iterator begin() const noexcept { return entries_.begin(); }
  const_iterator end() const noexcept { return entries_.end(); }

  void clear() noexcept {
    entries_.clear();
    slots_.clear();
    blocks_.clear();
    cursor_ = nullptr;
    left_ = 0;
    nextBlock_ = firstBlock;
  }

  // Room for `count` entries without growing the index, and for
  // `keyBytes` bytes of new keys without another block.
  void reserve(std::size_t count, std::size_t keyBytes = 0) {
    entries_.reserve(count);
    if (capacityFor(count) > slots_.size()) rehash(capacityFor(count));
    if (keyBytes > left_) addBlock(keyBytes);
  }

  iterator find(std::string_view key) noexcept {
    const std::size_t at = locate(key, tagOf(key));
    return at == npos ? entries_.end() : entries_.begin() + static_cast<std::ptrdiff_t>(at);
  }
  const_iterator find(std::string_view key) const noexcept {
    const std::size_t at = locate(key, tagOf(key));
    return at == npos ? entries_.end() : entries_.begin() + static_cast<std::ptrdiff_t>(at);
  }
  bool contains(std::string_view key) const noexcept { return locate(key, tagOf(key)) != npos; }
  std::size_t count(std::string_view key) const noexcept { return contains(key) ? 1 : 0; }

  Value& at(std::string_view key) {
    const auto found = find(key);
    if (found == end()) throw std::out_of_range("FlatWordMap::at: no such word");
    return found->second;
  }
  const Value& at(std::string_view key) const {
    const auto found = find(key);
    if (found == end()) throw std::out_of_range("FlatWordMap::at: no such word");
    return found->second;
  }

  Value& operator[](std::string_view key) { return try_emplace(key).first->second; }

  // The entry of the key, made from the arguments when there is none.
  template <class... Args>
  std::pair<iterator, bool> try_emplace(std::string_view key, Args&&... args) {
    const std::uint32_t tag = tagOf(key);
    const Probe found = probe(key, tag);
    if (found.entry != npos) return {begin() + static_cast<std::ptrdiff_t>(found.entry), false};
    return {insertNew(key, tag, found.slot, std::forward<Args>(args)...), true};
  }
  template <class... Args>
  std::pair<iterator, bool> emplace(std::string_view key, Args&&... args) {
    return try_emplace(key, std::forward<Args>(args)...);
  }

  template <class V>
  std::pair<iterator, bool> insert_or_assign(std::string_view key, V&& value) {
    const std::uint32_t tag = tagOf(key);
    const Probe found = probe(key, tag);
    if (found.entry != npos) {
      entries_[found.entry].second = std::forward<V>(value);
      return {begin() + static_cast<std::ptrdiff_t>(found.entry), false};
    }
    return {insertNew(key, tag, found.slot, std::forward<V>(value)), true};
  }

  // The same words with equal values, whatever the order.
  friend bool operator==(const FlatWordMap& a, const FlatWordMap& b) {
    if (a.size() != b.size()) return false;
    for (const auto& [key, value] : a) {
      const auto found = b.find(key);
      if (found == b.end() || !(found->second == value)) return false;
    }
    return true;
  }

 private:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  static constexpr std::size_t minimumSlots = 8;
  static constexpr std::size_t firstBlock = 256;
  static constexpr std::size_t largestBlock = 64 * 1024;

  static std::uint32_t tagOf(std::string_view key) noexcept { return static_cast<std::uint32_t>(Hash{}(key)); }
  // Slots at most three quarters full.
  static std::size_t capacityFor(std::size_t count) noexcept {
    std::size_t capacity = minimumSlots;
    while (capacity - capacity / 4 < count) capacity *= 2;
    return capacity;
  }
  // A slot: 0 when empty, else the tag in the high half and the entry's
  // position plus one in the low half.
  static std::uint64_t slotOf(std::uint32_t tag, std::size_t entry) noexcept {
    return static_cast<std::uint64_t>(tag) << 32 | static_cast<std::uint64_t>(entry + 1);
  }

  // The key's entry, or npos and the empty slot where it would go (npos
  // when there are no slots yet).
  struct Probe {
    std::size_t entry;
    std::size_t slot;
  };
  Probe probe(std::string_view key, std::uint32_t tag) const noexcept {
    if (slots_.empty()) return {npos, npos};
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = tag & mask;; i = (i + 1) & mask) {
      const std::uint64_t slot = slots_[i];
      if (slot == 0) return {npos, i};
      if (static_cast<std::uint32_t>(slot >> 32) == tag) {
        const std::size_t entry = static_cast<std::uint32_t>(slot) - 1;
        if (entries_[entry].first == key) return {entry, i};
      }
    }
  }
  std::size_t locate(std::string_view key, std::uint32_t tag) const noexcept { return probe(key, tag).entry; }

  template <class... Args>
  iterator insertNew(std::string_view key, std::uint32_t tag, std::size_t slot, Args&&... args) {
    // A slot holds an entry's position in 32 bits.
    if (entries_.size() >= 0xFFFFFFFFu) throw std::length_error("FlatWordMap: too many words");
    // Grown first, so that a failure leaves the map as it was.
    const bool grow = entries_.size() + 1 > slots_.size() - slots_.size() / 4;
    if (grow) rehash(capacityFor(entries_.size() + 1));
    entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(intern(key)),
                          std::forward_as_tuple(std::forward<Args>(args)...));
    const std::size_t entry = entries_.size() - 1;
    if (grow) {
      place(tag, entry);
    } else {
      slots_[slot] = slotOf(tag, entry);
    }
    return entries_.end() - 1;
  }

  void place(std::uint32_t tag, std::size_t entry) noexcept {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = tag & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = slotOf(tag, entry);
  }

  void rehash(std::size_t capacity) {
    std::vector<std::uint64_t> old(capacity, 0);
    old.swap(slots_);
    for (const std::uint64_t slot : old) {
      if (slot != 0) place(static_cast<std::uint32_t>(slot >> 32), static_cast<std::uint32_t>(slot) - 1);
    }
  }

  // The key's bytes in the current block, or a new one; blocks never move.
  std::string_view intern(std::string_view key) {
    if (key.empty()) return {};
    if (key.size() > left_) {
      addBlock(std::max(key.size(), nextBlock_));
      if (nextBlock_ < largestBlock) nextBlock_ *= 2;
    }
    copyWordBytes(cursor_, key.data(), key.size());
    const std::string_view stored(cursor_, key.size());
    cursor_ += key.size();
    left_ -= key.size();
    return stored;
  }

  void addBlock(std::size_t bytes) {
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(bytes));
    cursor_ = blocks_.back().get();
    left_ = bytes;
  }

  void copyFrom(const FlatWordMap& other) {
    std::size_t bytes = 0;
    for (const auto& entry : other.entries_) bytes += entry.first.size();
    if (bytes > 0) addBlock(bytes);
    entries_.reserve(other.entries_.size());
    for (const auto& [key, value] : other.entries_) entries_.emplace_back(intern(key), value);
    slots_ = other.slots_;  // the same positions and tags
  }

  // The other's blocks keep their addresses, so its keys stay valid here.
  void takeFrom(FlatWordMap& other) noexcept {
    entries_ = std::move(other.entries_);
    slots_ = std::move(other.slots_);
    blocks_ = std::move(other.blocks_);
    cursor_ = std::exchange(other.cursor_, nullptr);
    left_ = std::exchange(other.left_, 0);
    nextBlock_ = std::exchange(other.nextBlock_, firstBlock);
    other.clear();
  }

  std::vector<value_type> entries_;
  std::vector<std::uint64_t> slots_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* cursor_ = nullptr;
  std::size_t left_ = 0;
  std::size_t nextBlock_ = firstBlock;
};

}  // namespace dezerezizi
