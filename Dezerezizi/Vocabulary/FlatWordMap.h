// A dictionary from word to value for the language model's millions of
// entries: the values in one dense array (in insertion order), an
// open-addressed index of slots (a hash tag and the entry's position;
// 32-bit slots up to 65,536 of them, else 64-bit) with linear probing, and
// the key bytes copied into blocks the map owns, so an insertion costs no
// allocation of its own. Keys are looked up by view. Inserting may move
// the values (not the key bytes);
// entries are replaced, never erased.
//
// A loader that builds many maps at once can lay their arrays and keys in
// one shared arena instead (`reserveIn`): each such map keeps the arena
// alive, and moves to memory of its own once it outgrows what it reserved
// there.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/onnxrt/Core/LargeMemory.h"

namespace dezerezizi {

// A fast 64-bit hash of a word: one of up to 16 bytes is read as two
// zero-filled 8-byte halves, each mixed so that words differing in one byte
// land far apart; a longer one eight bytes at a time.
struct WordViewHash {
  std::uint64_t operator()(std::string_view word) const noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(word.data());
    const std::size_t n = word.size();
    if (n > 16) return longWord(p, n);
    // The halves from loads inside the word.
    std::uint64_t low = 0, high = 0;
    if (n >= 8) {
      low = load8(p);
      if (n > 8) high = load8(p + n - 8) >> (8 * (16 - n));
    } else if (n >= 4) {
      low = load4(p) | static_cast<std::uint64_t>(load4(p + n - 4)) << (8 * (n - 4));
    } else if (n > 0) {
      low = p[0] | static_cast<std::uint64_t>(p[n / 2]) << (8 * (n / 2)) | static_cast<std::uint64_t>(p[n - 1])
                                                                                << (8 * (n - 1));
    }
    return shortWord(n, low, high);
  }

  // The same value for a word with at least 16 readable bytes from its
  // start, without a branch on its length: a loader's words, whose lengths
  // follow no pattern.
  static std::uint64_t ofPadded(const char* word, std::size_t n) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(word);
    if (n > 16) return longWord(p, n);
    const std::size_t highBytes = n > 8 ? n - 8 : 0;
    const std::uint64_t lowMask = n >= 8 ? ~std::uint64_t{0} : ~(~std::uint64_t{0} << (8 * n));
    const std::uint64_t highMask = highBytes == 8 ? ~std::uint64_t{0} : ~(~std::uint64_t{0} << (8 * highBytes));
    return shortWord(n, load8(p) & lowMask, load8(p + 8) & highMask);
  }

 private:
  static std::uint64_t seed(std::size_t n) noexcept {
    return 0x9E3779B97F4A7C15ull ^ (static_cast<std::uint64_t>(n) * 0xFF51AFD7ED558CCDull);
  }
  static std::uint64_t shortWord(std::size_t n, std::uint64_t low, std::uint64_t high) noexcept {
    return finish(mix(mix(seed(n) ^ low) ^ high));
  }
  static std::uint64_t longWord(const unsigned char* p, std::size_t n) noexcept {
    std::uint64_t h = seed(n);
    const unsigned char* const end = p + n;
    for (; end - p >= 8; p += 8) h = mix(h ^ load8(p));
    // The last bytes, from a load that ends with the word.
    if (p != end) h = mix(h ^ load8(end - 8) >> (8 * (8 - (end - p))));
    return finish(h);
  }
  static std::uint64_t finish(std::uint64_t h) noexcept {
    h ^= h >> 32;
    h *= 0xD6E8FEB86659FD93ull;
    h ^= h >> 32;
    return h;
  }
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

// Memory handed out in order and never freed piece by piece; it goes with
// the last map that keeps the arena. Blocks of several MiB are laid on
// 2 MiB pages: a large model's first touch of its memory then takes a few
// faults instead of tens of thousands (each costly under a hypervisor).
class WordMapArena {
 public:
  static constexpr std::size_t alignment = 16;

  WordMapArena() = default;
  WordMapArena(const WordMapArena&) = delete;
  WordMapArena& operator=(const WordMapArena&) = delete;

  // `bytes` bytes on a 16-byte boundary.
  void* allocate(std::size_t bytes) {
    const std::size_t rounded = roundUp(bytes);
    if (rounded > left_) addBlock(std::max(rounded, nextBlock_));
    void* const p = cursor_;
    cursor_ += rounded;
    left_ -= rounded;
    return p;
  }

  // Room for `bytes` bytes of allocations (each counted rounded up to 16)
  // in the block at hand, so that they share one block.
  void reserve(std::size_t bytes) {
    if (bytes > left_) addBlock(bytes);
  }

  // A copy of the word's bytes, right after the word kept before it when
  // the block at hand has room. A map reserved in this arena stores such
  // a copy without copying it again (`insert_or_assign_kept`).
  // Every kept word has 16 readable bytes from its start
  // (`WordViewHash::ofPadded`).
  std::string_view keep(std::string_view word) {
    if (word.size() > textLeft_) newTextBlock(word.size());
    copyWordBytes(textCursor_, word.data(), word.size());
    return advanceText(word.size());
  }
  // The same for a word with 16 readable bytes from its start: one of up
  // to 16 bytes is copied as a whole 16, without a branch on its length.
  std::string_view keepPadded(std::string_view word) {
    if (word.size() > textLeft_) newTextBlock(word.size());
    if (word.size() <= 16) {
      std::uint64_t low, high;
      std::memcpy(&low, word.data(), 8);
      std::memcpy(&high, word.data() + 8, 8);
      std::memcpy(textCursor_, &low, 8);
      std::memcpy(textCursor_ + 8, &high, 8);
    } else {
      std::memcpy(textCursor_, word.data(), word.size());
    }
    return advanceText(word.size());
  }

  static constexpr std::size_t roundUp(std::size_t bytes) noexcept {
    return (bytes + alignment - 1) / alignment * alignment;
  }

 private:
  static constexpr std::size_t firstBlock = 64 * 1024;
  static constexpr std::size_t largestBlock = std::size_t{8} << 20;
  static constexpr std::size_t hugeBlock = std::size_t{4} << 20;

  void* newBlock(std::size_t bytes) {
    auto block = platform::onnxrt::allocateLarge(std::max<std::size_t>(bytes, 1), 64);
    if (!block) throw std::bad_alloc();
    blocks_.push_back(std::move(block));
    return blocks_.back().get();
  }

  void addBlock(std::size_t bytes) {
    cursor_ = static_cast<char*>(newBlock(bytes));
    left_ = bytes;
    if (nextBlock_ < largestBlock) nextBlock_ *= 2;
  }

  // A text block's last 16 bytes hold no word's start: a word's 16 bytes
  // are readable, and a padded copy stays inside.
  static constexpr std::size_t textSlack = 16;
  void newTextBlock(std::size_t word) {
    textLeft_ = std::max(word, nextText_);
    textCursor_ = static_cast<char*>(newBlock(textLeft_ + textSlack));
    // After a first small block, blocks large enough for 2 MiB pages:
    // smaller ones would fault every 4 KiB.
    nextText_ = std::min(std::max(2 * nextText_, hugeBlock), largestBlock);
  }
  std::string_view advanceText(std::size_t n) noexcept {
    const std::string_view kept(textCursor_, n);
    textCursor_ += n;
    textLeft_ -= n;
    return kept;
  }

  std::vector<platform::onnxrt::LargeBlock> blocks_;
  char* cursor_ = nullptr;
  std::size_t left_ = 0;
  std::size_t nextBlock_ = firstBlock;
  char* textCursor_ = nullptr;
  std::size_t textLeft_ = 0;
  std::size_t nextText_ = firstBlock;
};

template <class Value, class Hash = WordViewHash>
class FlatWordMap {
  static_assert(std::is_nothrow_move_constructible_v<Value>, "values move when the map grows");

 public:
  using key_type = std::string_view;
  using mapped_type = Value;
  using value_type = std::pair<const std::string_view, Value>;
  using iterator = value_type*;
  using const_iterator = const value_type*;

  FlatWordMap() = default;
  ~FlatWordMap() { std::destroy_n(entries_, size_); }
  // A map moved from is empty.
  FlatWordMap(FlatWordMap&& other) noexcept { takeFrom(other); }
  FlatWordMap& operator=(FlatWordMap&& other) noexcept {
    if (this != &other) {
      clear();
      takeFrom(other);
    }
    return *this;
  }
  // A copy holds its own key bytes and arrays.
  FlatWordMap(const FlatWordMap& other) {
    try {
      copyFrom(other);
    } catch (...) {
      clear();
      throw;
    }
  }
  FlatWordMap& operator=(const FlatWordMap& other) {
    if (this != &other) {
      FlatWordMap copy(other);
      *this = std::move(copy);
    }
    return *this;
  }

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  iterator begin() noexcept { return entries_; }
  iterator end() noexcept { return entries_ + size_; }
  const_iterator begin() const noexcept { return entries_; }
  const_iterator end() const noexcept { return entries_ + size_; }

  void clear() noexcept {
    std::destroy_n(entries_, size_);
    entries_ = nullptr;
    size_ = capacity_ = 0;
    ownEntries_.reset();
    slots_ = nullptr;
    slotCount_ = 0;
    ownSlots_.reset();
    arena_.reset();
    blocks_.clear();
    cursor_ = nullptr;
    left_ = 0;
    nextBlock_ = firstBlock;
  }

  // Room for `count` entries without growing the index, and for
  // `keyBytes` bytes of new keys without another block.
  void reserve(std::size_t count, std::size_t keyBytes = 0) {
    if (count > capacity_) moveEntries(count);
    if (capacityFor(count) > slotCount_) rehash(capacityFor(count));
    if (keyBytes > left_) addBlock(keyBytes);
  }

  // The bytes `reserveIn` takes from an arena.
  static std::size_t arenaBytes(std::size_t count, std::size_t keyBytes) noexcept {
    return WordMapArena::roundUp(count * sizeof(value_type)) +
           WordMapArena::roundUp(capacityFor(count) * slotBytes(capacityFor(count))) + WordMapArena::roundUp(keyBytes);
  }

  // Room for `count` entries and `keyBytes` bytes of keys in the arena's
  // memory, for an empty map (any other one reserves as above). The map
  // keeps the arena for as long as it lives, or until it is cleared.
  void reserveIn(const std::shared_ptr<WordMapArena>& arena, std::size_t count, std::size_t keyBytes) {
    if (capacity_ > 0 || slotCount_ > 0 || count == 0) {
      reserve(count, keyBytes);
      return;
    }
    static_assert(alignof(value_type) <= WordMapArena::alignment);
    const std::size_t slots = capacityFor(count);
    auto* const entries = static_cast<value_type*>(arena->allocate(count * sizeof(value_type)));
    void* const slotArray = arena->allocate(slots * slotBytes(slots));
    std::memset(slotArray, 0, slots * slotBytes(slots));
    if (keyBytes > left_) {
      cursor_ = static_cast<char*>(arena->allocate(keyBytes));
      left_ = keyBytes;
    }
    entries_ = entries;
    capacity_ = count;
    slots_ = slotArray;
    slotCount_ = slots;
    arena_ = arena;
  }

  iterator find(std::string_view key) noexcept {
    const std::size_t at = locate(key, tagOf(key));
    return at == npos ? end() : entries_ + at;
  }
  const_iterator find(std::string_view key) const noexcept {
    const std::size_t at = locate(key, tagOf(key));
    return at == npos ? end() : entries_ + at;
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
    if (found.entry != npos) return {entries_ + found.entry, false};
    return {insertNew(intern(key), tag, found.slot, std::forward<Args>(args)...), true};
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
      return {entries_ + found.entry, false};
    }
    return {insertNew(intern(key), tag, found.slot, std::forward<V>(value)), true};
  }
  // The same, for a key kept by the arena the map was reserved in
  // (`WordMapArena::keep`): the map stores that copy, which the arena holds
  // for as long as the map keeps it. A map without an arena copies the key.
  template <class V>
  std::pair<iterator, bool> insert_or_assign_kept(std::string_view key, V&& value) {
    if (!arena_) return insert_or_assign(key, std::forward<V>(value));
    const std::uint32_t tag = tagOf(key);
    const Probe found = probe(key, tag);
    if (found.entry != npos) {
      entries_[found.entry].second = std::forward<V>(value);
      return {entries_ + found.entry, false};
    }
    return {insertNew(key, tag, found.slot, std::forward<V>(value)), true};
  }

  // The same, with the key's hash already made by `Hash`.
  template <class V>
  std::pair<iterator, bool> insert_or_assign_kept(std::string_view key, std::uint64_t hash, V&& value) {
    if (!arena_) return insert_or_assign(key, std::forward<V>(value));
    const auto tag = static_cast<std::uint32_t>(hash);
    const Probe found = probe(key, tag);
    if (found.entry != npos) {
      entries_[found.entry].second = std::forward<V>(value);
      return {entries_ + found.entry, false};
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
  static constexpr std::size_t minimumEntries = 4;
  static constexpr std::size_t firstBlock = 256;
  static constexpr std::size_t largestBlock = 64 * 1024;

  static std::uint32_t tagOf(std::string_view key) noexcept { return static_cast<std::uint32_t>(Hash{}(key)); }
  // Slots at most three quarters full.
  static std::size_t capacityFor(std::size_t count) noexcept {
    std::size_t capacity = minimumSlots;
    while (capacity - capacity / 4 < count) capacity *= 2;
    return capacity;
  }
  // A slot is 0 when empty, else the tag in its high half and the entry's
  // position plus one in its low half. An index of up to 65,536 slots
  // (at most 49,152 entries) takes 32-bit slots with the tag's high 16
  // bits, half the memory; a larger one 64-bit slots with all of it. The
  // slot's place comes from the tag's low bits either way.
  static constexpr std::size_t narrowSlots = 65536;
  template <class Slot>
  struct SlotFormat {
    static constexpr bool narrow = sizeof(Slot) == 4;
    static constexpr Slot tagMask = narrow ? Slot{0xFFFF0000u} : ~Slot{0xFFFFFFFFu};
    static constexpr Slot entryMask = narrow ? Slot{0xFFFFu} : Slot{0xFFFFFFFFu};
    static Slot tagBits(std::uint32_t tag) noexcept {
      return narrow ? static_cast<Slot>(tag & 0xFFFF0000u) : static_cast<Slot>(static_cast<std::uint64_t>(tag) << 32);
    }
    static Slot make(std::uint32_t tag, std::size_t entry) noexcept {
      return tagBits(tag) | static_cast<Slot>(entry + 1);
    }
  };
  static std::size_t slotBytes(std::size_t slots) noexcept { return slots <= narrowSlots ? 4 : 8; }
  bool narrow() const noexcept { return slotCount_ <= narrowSlots; }

  // The key's entry, or npos and the empty slot where it would go (npos
  // when there are no slots yet).
  struct Probe {
    std::size_t entry;
    std::size_t slot;
  };
  Probe probe(std::string_view key, std::uint32_t tag) const noexcept {
    if (slotCount_ == 0) return {npos, npos};
    return narrow() ? probeIn(static_cast<const std::uint32_t*>(slots_), key, tag)
                    : probeIn(static_cast<const std::uint64_t*>(slots_), key, tag);
  }
  template <class Slot>
  Probe probeIn(const Slot* slots, std::string_view key, std::uint32_t tag) const noexcept {
    using Format = SlotFormat<Slot>;
    const std::size_t mask = slotCount_ - 1;
    const Slot wanted = Format::tagBits(tag);
    for (std::size_t i = tag & mask;; i = (i + 1) & mask) {
      const Slot slot = slots[i];
      if (slot == 0) return {npos, i};
      if ((slot & Format::tagMask) == wanted) {
        const std::size_t entry = static_cast<std::size_t>(slot & Format::entryMask) - 1;
        if (entries_[entry].first == key) return {entry, i};
      }
    }
  }
  std::size_t locate(std::string_view key, std::uint32_t tag) const noexcept { return probe(key, tag).entry; }

  // `stored` is the key's view in bytes the map keeps.
  template <class... Args>
  iterator insertNew(std::string_view stored, std::uint32_t tag, std::size_t slot, Args&&... args) {
    // A slot holds an entry's position in 32 bits.
    if (size_ >= 0xFFFFFFFFu) throw std::length_error("FlatWordMap: too many words");
    // Grown first, so that a failure leaves the map as it was.
    const bool grow = size_ + 1 > slotCount_ - slotCount_ / 4;
    if (grow) rehash(capacityFor(size_ + 1));
    if (size_ == capacity_) moveEntries(std::max(minimumEntries, 2 * capacity_));
    ::new (static_cast<void*>(entries_ + size_)) value_type(std::piecewise_construct, std::forward_as_tuple(stored),
                                                            std::forward_as_tuple(std::forward<Args>(args)...));
    const std::size_t entry = size_++;
    if (grow) {
      place(tag, entry);
    } else if (narrow()) {
      static_cast<std::uint32_t*>(slots_)[slot] = SlotFormat<std::uint32_t>::make(tag, entry);
    } else {
      static_cast<std::uint64_t*>(slots_)[slot] = SlotFormat<std::uint64_t>::make(tag, entry);
    }
    return entries_ + entry;
  }

  void place(std::uint32_t tag, std::size_t entry) noexcept {
    if (narrow()) {
      placeIn(static_cast<std::uint32_t*>(slots_), tag, entry);
    } else {
      placeIn(static_cast<std::uint64_t*>(slots_), tag, entry);
    }
  }
  template <class Slot>
  void placeIn(Slot* slots, std::uint32_t tag, std::size_t entry) noexcept {
    const std::size_t mask = slotCount_ - 1;
    std::size_t i = tag & mask;
    while (slots[i] != 0) i = (i + 1) & mask;
    slots[i] = SlotFormat<Slot>::make(tag, entry);
  }

  static platform::onnxrt::LargeBlock allocate(std::size_t bytes) {
    auto block = platform::onnxrt::allocateLarge(bytes, 64);
    if (!block) throw std::bad_alloc();
    return block;
  }

  // The entries in an array of their own with room for `capacity`; one in
  // the arena stays there unused.
  void moveEntries(std::size_t capacity) {
    auto block = allocate(capacity * sizeof(value_type));
    auto* const moved = static_cast<value_type*>(block.get());
    for (std::size_t i = 0; i < size_; ++i) {
      ::new (static_cast<void*>(moved + i)) value_type(std::move(entries_[i]));
      entries_[i].~value_type();
    }
    entries_ = moved;
    capacity_ = capacity;
    ownEntries_ = std::move(block);
  }

  // A narrow slot keeps only part of the tag: the keys are hashed again.
  void rehash(std::size_t capacity) {
    const std::size_t bytes = capacity * slotBytes(capacity);
    auto block = allocate(bytes);
    if (!platform::onnxrt::isZeroed(block)) std::memset(block.get(), 0, bytes);
    slots_ = block.get();
    slotCount_ = capacity;
    ownSlots_ = std::move(block);
    for (std::size_t i = 0; i < size_; ++i) place(tagOf(entries_[i].first), i);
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
    for (const auto& entry : other) bytes += entry.first.size();
    if (bytes > 0) addBlock(bytes);
    if (other.size_ > 0) moveEntries(other.size_);
    for (const auto& [key, value] : other) {
      ::new (static_cast<void*>(entries_ + size_)) value_type(intern(key), value);
      ++size_;
    }
    if (other.slotCount_ > 0) {
      // The same positions and tags.
      const std::size_t bytes = other.slotCount_ * slotBytes(other.slotCount_);
      ownSlots_ = allocate(bytes);
      slots_ = ownSlots_.get();
      slotCount_ = other.slotCount_;
      std::memcpy(slots_, other.slots_, bytes);
    }
  }

  // The other's blocks and arrays keep their addresses, so its keys stay
  // valid here.
  void takeFrom(FlatWordMap& other) noexcept {
    entries_ = std::exchange(other.entries_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    ownEntries_ = std::move(other.ownEntries_);
    slots_ = std::exchange(other.slots_, nullptr);
    slotCount_ = std::exchange(other.slotCount_, 0);
    ownSlots_ = std::move(other.ownSlots_);
    arena_ = std::move(other.arena_);
    blocks_ = std::move(other.blocks_);
    cursor_ = std::exchange(other.cursor_, nullptr);
    left_ = std::exchange(other.left_, 0);
    nextBlock_ = std::exchange(other.nextBlock_, firstBlock);
    other.clear();
  }

  value_type* entries_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  platform::onnxrt::LargeBlock ownEntries_;  // empty while the entries are in the arena
  void* slots_ = nullptr;                    // 32- or 64-bit slots, by their count
  std::size_t slotCount_ = 0;
  platform::onnxrt::LargeBlock ownSlots_;  // empty while the slots are in the arena
  // Holds the arrays and key bytes of the map that were laid in it.
  std::shared_ptr<const WordMapArena> arena_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* cursor_ = nullptr;
  std::size_t left_ = 0;
  std::size_t nextBlock_ = firstBlock;
};

}  // namespace dezerezizi
