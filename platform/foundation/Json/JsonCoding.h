// Keyed JSON coding over nlohmann-json: required and optional keys, errors
// that carry the coding path, non-finite doubles as strings where a format
// asks for it, and a writer with shortest round-trip numbers.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace platform::json {

// Objects keep their keys in insertion order; `dump` can sort them.
using Value = nlohmann::ordered_json;

struct CodingOptions {
  // Write inf, -inf and NaN as the strings "inf", "-inf" and "nan" and
  // accept those strings for doubles. Without it a non-finite double fails.
  bool nonFiniteAsStrings = false;
};

class DecodingError : public std::runtime_error {
 public:
  enum class Kind { keyNotFound, valueNotFound, typeMismatch, dataCorrupted };

  DecodingError(Kind kind, std::string path, std::string detail);

  Kind kind() const noexcept { return kind_; }
  // Dotted coding path of the failing value, for example "words[3].start".
  const std::string& path() const noexcept { return path_; }
  const std::string& detail() const noexcept { return detail_; }

 private:
  Kind kind_;
  std::string path_;
  std::string detail_;
};

class EncodingError : public std::runtime_error {
 public:
  EncodingError(std::string path, std::string detail);
  const std::string& path() const noexcept { return path_; }

 private:
  std::string path_;
};

class Encoder;
class Decoder;

// Codec<T> turns T into a Value and back. Types opt in either by
// specialising it or with the members
//   Value toJson(const Encoder&) const;  static T fromJson(const Decoder&);
template <class T, class Enable = void>
struct Codec;

template <class T>
concept MemberCoded = requires(const T& value, const Encoder& encoder, const Decoder& decoder) {
  { value.toJson(encoder) } -> std::convertible_to<Value>;
  { T::fromJson(decoder) } -> std::convertible_to<T>;
};

class Encoder {
 public:
  explicit Encoder(CodingOptions options = {}) : options_(options) {}

  const CodingOptions& options() const noexcept { return options_; }

  template <class T>
  Value encode(const T& value) const {
    return Codec<T>::encode(value, *this);
  }

  Value number(double value) const;
  // A 32-bit float is written with its own shortest text ("0.8", not
  // "0.800000011920929"), so it reads back to the same float.
  Value number(float value) const;

 private:
  CodingOptions options_;
};

// Builds one object with keys in the order they are added.
class ObjectWriter {
 public:
  explicit ObjectWriter(const Encoder& encoder) : encoder_(encoder), object_(Value::object()) {}

  template <class T>
  ObjectWriter& field(std::string_view key, const T& value) {
    object_[std::string(key)] = encoder_.encode(value);
    return *this;
  }

  // Writes the key only when the value is present.
  template <class T>
  ObjectWriter& optionalField(std::string_view key, const std::optional<T>& value) {
    if (value) object_[std::string(key)] = encoder_.encode(*value);
    return *this;
  }

  ObjectWriter& raw(std::string_view key, Value value) {
    object_[std::string(key)] = std::move(value);
    return *this;
  }

  const Encoder& encoder() const noexcept { return encoder_; }
  Value done() { return std::move(object_); }

 private:
  const Encoder& encoder_;
  Value object_;
};

// A view of one value inside a document being decoded. A child decoder
// points at its parent to spell the coding path on failure, so keep the
// parent alive while the child is used (chained calls in one expression
// are fine).
class Decoder {
 public:
  explicit Decoder(const Value& value, CodingOptions options = {});
  Decoder(const Decoder& other);
  Decoder& operator=(const Decoder& other);

  const Value& value() const noexcept { return *value_; }
  const CodingOptions& options() const noexcept { return options_; }
  std::string path() const;

  template <class T>
  T decode() const {
    return Codec<T>::decode(*this);
  }

  // A present, non-null key.
  bool contains(std::string_view key) const;

  // Fails with keyNotFound when the key is missing, valueNotFound when it
  // is null, and with the value's own error when it does not decode.
  template <class T>
  T required(std::string_view key) const {
    return child(key).template decode<T>();
  }

  // Missing and null alike read as absent.
  template <class T>
  std::optional<T> optional(std::string_view key) const {
    auto found = find(key);
    if (!found || found->second->is_null()) return std::nullopt;
    return Decoder(*found->second, this, found->first).template decode<T>();
  }

  template <class T>
  T optional(std::string_view key, T fallback) const {
    auto found = optional<T>(key);
    return found ? std::move(*found) : std::move(fallback);
  }

  // The member at key; missing or null fails as `required` does.
  Decoder child(std::string_view key) const;
  // The member at key, null allowed; missing fails with keyNotFound.
  Decoder member(std::string_view key) const;

  // Number of array elements; fails with typeMismatch unless an array.
  std::size_t arraySize() const;
  // Element i of an array (i < arraySize()).
  Decoder element(std::size_t index) const;
  std::vector<Decoder> elements() const;

  // Fails with typeMismatch unless this is an object.
  void expectObject() const;

  // Long arrays of numbers are held packed (see `parse`); these read them
  // without a node per element. nullopt when this is not such an array.
  std::optional<std::vector<double>> packedNumbers() const;

  [[noreturn]] void fail(DecodingError::Kind kind, std::string detail) const;
  [[noreturn]] void typeMismatch(std::string_view expected) const;

 private:
  Decoder(const Value& value, const Decoder* parent, std::string_view key);
  Decoder(const Value& value, const Decoder* parent, std::size_t index);
  Decoder(double number, const Decoder* parent, std::size_t index);
  std::optional<std::pair<std::string_view, const Value*>> find(std::string_view key) const;
  // Raw array text written by an encoder, read again when decoded directly.
  const Value& resolved() const;

  const Value* value_;
  Value scratch_;                      // an element of a packed array
  std::shared_ptr<const Value> owned_;  // a raw fragment parsed again
  const Decoder* parent_ = nullptr;
  std::string_view key_;  // points into the document's own key storage
  std::size_t index_ = 0;
  bool isIndex_ = false;
  CodingOptions options_;
};

// Documents nest at most this deep; real ones stay within a few dozen levels.
inline constexpr std::size_t kMaxJsonDepth = 512;

// Parses a document; a syntax error is dataCorrupted, and so is nesting
// deeper than kMaxJsonDepth (with the path where it goes too deep). Arrays of many numbers
// are held packed as one binary node instead of a node per element; `dump`
// and `Decoder` read them as arrays.
Value parse(std::string_view text);

// How `parse` and the number-array codecs mark their binary nodes.
inline constexpr std::uint8_t kPackedNumbersSubtype = 0x50;  // native doubles
inline constexpr std::uint8_t kRawArrayTextSubtype = 0x52;   // JSON array text
inline constexpr std::size_t kPackedArrayMinimum = 16;

struct DumpOptions {
  bool sortedKeys = false;  // keys in byte order at every level
  bool pretty = false;      // two-space indentation
};

// Compact text by default. Strings are written as valid UTF-8 (invalid
// bytes become U+FFFD), numbers as shortest round-trip text.
std::string dump(const Value& value, DumpOptions options = {});

// Shortest text that reads back to exactly this double, never through the
// C locale. Non-finite values give "inf", "-inf" or "nan".
std::string shortestText(double value);
std::string shortestText(float value);

template <class T>
Value encode(const T& value, CodingOptions options = {}) {
  return Encoder(options).encode(value);
}

template <class T>
T decode(const Value& value, CodingOptions options = {}) {
  return Decoder(value, options).template decode<T>();
}

template <class T>
T decodeText(std::string_view text, CodingOptions options = {}) {
  Value value = parse(text);
  return decode<T>(value, options);
}

// ---- built-in codecs ----

template <class T>
struct Codec<T, std::enable_if_t<MemberCoded<T>>> {
  static Value encode(const T& value, const Encoder& encoder) { return value.toJson(encoder); }
  static T decode(const Decoder& decoder) { return T::fromJson(decoder); }
};

template <>
struct Codec<bool> {
  static Value encode(bool value, const Encoder&) { return Value(value); }
  static bool decode(const Decoder& decoder);
};

template <>
struct Codec<std::string> {
  static Value encode(const std::string& value, const Encoder&) { return Value(value); }
  static std::string decode(const Decoder& decoder);
};

template <>
struct Codec<double> {
  static Value encode(double value, const Encoder& encoder) { return encoder.number(value); }
  static double decode(const Decoder& decoder);
};

template <>
struct Codec<float> {
  static Value encode(float value, const Encoder& encoder) { return encoder.number(value); }
  static float decode(const Decoder& decoder);
};

namespace detail {
std::int64_t decodeSigned(const Decoder& decoder, std::int64_t min, std::int64_t max);
std::uint64_t decodeUnsigned(const Decoder& decoder, std::uint64_t max);
}  // namespace detail

template <class T>
struct Codec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static Value encode(T value, const Encoder&) { return Value(value); }
  static T decode(const Decoder& decoder) {
    if constexpr (std::is_signed_v<T>) {
      return static_cast<T>(detail::decodeSigned(decoder, std::numeric_limits<T>::min(),
                                                 std::numeric_limits<T>::max()));
    } else {
      return static_cast<T>(detail::decodeUnsigned(decoder, std::numeric_limits<T>::max()));
    }
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static Value encode(const std::vector<T>& values, const Encoder& encoder) {
    Value array = Value::array();
    array.get_ref<Value::array_t&>().reserve(values.size());
    for (const auto& value : values) array.push_back(encoder.encode(value));
    return array;
  }
  static std::vector<T> decode(const Decoder& decoder) {
    std::vector<T> result;
    const std::size_t count = decoder.arraySize();
    result.reserve(count);
    for (std::size_t i = 0; i < count; ++i) result.push_back(decoder.element(i).template decode<T>());
    return result;
  }
};

// Number arrays are written straight to text: one node, not one per value.
template <>
struct Codec<std::vector<float>> {
  static Value encode(const std::vector<float>& values, const Encoder& encoder);
  static std::vector<float> decode(const Decoder& decoder);
};

template <>
struct Codec<std::vector<double>> {
  static Value encode(const std::vector<double>& values, const Encoder& encoder);
  static std::vector<double> decode(const Decoder& decoder);
};

template <class T>
struct Codec<std::optional<T>> {
  static Value encode(const std::optional<T>& value, const Encoder& encoder) {
    return value ? encoder.encode(*value) : Value(nullptr);
  }
  static std::optional<T> decode(const Decoder& decoder) {
    if (decoder.value().is_null()) return std::nullopt;
    return decoder.template decode<T>();
  }
};

// String-keyed maps are objects, written in key order.
template <class T>
struct Codec<std::map<std::string, T>> {
  static Value encode(const std::map<std::string, T>& values, const Encoder& encoder) {
    Value object = Value::object();
    for (const auto& [key, value] : values) object[key] = encoder.encode(value);
    return object;
  }
  static std::map<std::string, T> decode(const Decoder& decoder) {
    decoder.expectObject();
    std::map<std::string, T> result;
    for (const auto& item : decoder.value().items()) {
      result.emplace(item.key(), decoder.member(item.key()).template decode<T>());
    }
    return result;
  }
};

}  // namespace platform::json
