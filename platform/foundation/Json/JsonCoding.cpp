#include "platform/foundation/Json/JsonCoding.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace platform::json {

namespace {

const char* kindName(DecodingError::Kind kind) {
  switch (kind) {
    case DecodingError::Kind::keyNotFound: return "key not found";
    case DecodingError::Kind::valueNotFound: return "value not found";
    case DecodingError::Kind::typeMismatch: return "type mismatch";
    case DecodingError::Kind::dataCorrupted: return "data corrupted";
  }
  return "decoding error";
}

std::string describe(DecodingError::Kind kind, const std::string& path, const std::string& detail) {
  std::string text = kindName(kind);
  text += " at ";
  text += path.empty() ? "<root>" : path;
  if (!detail.empty()) {
    text += ": ";
    text += detail;
  }
  return text;
}

const char* typeName(const Value& value) {
  switch (value.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::object: return "object";
    case Value::value_t::array: return "array";
    case Value::value_t::string: return "string";
    case Value::value_t::boolean: return "boolean";
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    case Value::value_t::number_float: return "number";
    case Value::value_t::binary: return "array";
    default: return "other";
  }
}

// Decodes one UTF-8 sequence at text[i]; returns its length, 0 when invalid.
std::size_t utf8Length(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char c = byte(i);
  std::size_t length;
  std::uint32_t code;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
    code = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    code = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    code = c & 0x07;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const unsigned char next = byte(i + k);
    if ((next & 0xC0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3F);
  }
  if ((length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
      (length == 4 && (code < 0x10000 || code > 0x10FFFF))) {
    return 0;
  }
  return length;
}

void writeString(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; ++i; continue;
      case '\\': out += "\\\\"; ++i; continue;
      case '\b': out += "\\b"; ++i; continue;
      case '\f': out += "\\f"; ++i; continue;
      case '\n': out += "\\n"; ++i; continue;
      case '\r': out += "\\r"; ++i; continue;
      case '\t': out += "\\t"; ++i; continue;
      default: break;
    }
    if (c < 0x20) {
      out += "\\u00";
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0xF]);
      ++i;
      continue;
    }
    const std::size_t length = utf8Length(text, i);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    out.append(text.substr(i, length));
    i += length;
  }
  out.push_back('"');
}

void writeValue(std::string& out, const Value& value, const DumpOptions& options, int depth) {
  const auto newline = [&](int level) {
    if (!options.pretty) return;
    out.push_back('\n');
    out.append(static_cast<std::size_t>(level) * 2, ' ');
  };
  switch (value.type()) {
    case Value::value_t::null: out += "null"; return;
    case Value::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
    case Value::value_t::number_integer: {
      char buffer[32];
      auto result = std::to_chars(buffer, buffer + sizeof buffer, value.get<std::int64_t>());
      out.append(buffer, result.ptr);
      return;
    }
    case Value::value_t::number_unsigned: {
      char buffer[32];
      auto result = std::to_chars(buffer, buffer + sizeof buffer, value.get<std::uint64_t>());
      out.append(buffer, result.ptr);
      return;
    }
    case Value::value_t::number_float: {
      const double number = value.get<double>();
      // JSON has no non-finite numbers; such a value can only come from a
      // caller that bypassed the encoder.
      if (!std::isfinite(number)) {
        out += "null";
        return;
      }
      out += shortestText(number);
      return;
    }
    case Value::value_t::string: writeString(out, value.get_ref<const std::string&>()); return;
    case Value::value_t::binary: {
      const auto& bytes = value.get_binary();
      if (bytes.has_subtype() && bytes.subtype() == kRawArrayTextSubtype) {
        out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return;
      }
      if (bytes.has_subtype() && bytes.subtype() == kPackedNumbersSubtype) {
        const std::size_t count = bytes.size() / sizeof(double);
        out.push_back('[');
        for (std::size_t i = 0; i < count; ++i) {
          double number;
          std::memcpy(&number, bytes.data() + i * sizeof(double), sizeof number);
          if (i > 0) out.push_back(',');
          newline(depth + 1);
          out += shortestText(number);
        }
        if (count > 0) newline(depth);
        out.push_back(']');
        return;
      }
      out += "null";
      return;
    }
    case Value::value_t::array: {
      const auto& array = value.get_ref<const Value::array_t&>();
      out.push_back('[');
      bool first = true;
      for (const auto& element : array) {
        if (!first) out.push_back(',');
        first = false;
        newline(depth + 1);
        writeValue(out, element, options, depth + 1);
      }
      if (!array.empty()) newline(depth);
      out.push_back(']');
      return;
    }
    case Value::value_t::object: {
      const auto& object = value.get_ref<const Value::object_t&>();
      std::vector<const Value::object_t::value_type*> members;
      members.reserve(object.size());
      for (const auto& member : object) members.push_back(&member);
      if (options.sortedKeys) {
        std::sort(members.begin(), members.end(),
                  [](const auto* a, const auto* b) { return a->first < b->first; });
      }
      out.push_back('{');
      bool first = true;
      for (const auto* member : members) {
        if (!first) out.push_back(',');
        first = false;
        newline(depth + 1);
        writeString(out, member->first);
        out.push_back(':');
        if (options.pretty) out.push_back(' ');
        writeValue(out, member->second, options, depth + 1);
      }
      if (!members.empty()) newline(depth);
      out.push_back('}');
      return;
    }
    default: out += "null"; return;
  }
}

template <class F>
std::string shortest(F value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, result.ptr);
  // "-0" would read back as the integer 0 and lose its sign.
  if (value == 0 && std::signbit(value)) return "-0.0";
  return text;
}


bool isBinaryOf(const Value& value, std::uint8_t subtype) {
  if (!value.is_binary()) return false;
  const auto& bytes = value.get_binary();
  return bytes.has_subtype() && bytes.subtype() == subtype;
}

std::size_t packedCount(const Value& value) { return value.get_binary().size() / sizeof(double); }

double packedAt(const Value& value, std::size_t index) {
  double number;
  std::memcpy(&number, value.get_binary().data() + index * sizeof(double), sizeof number);
  return number;
}

Value packNumbers(const std::vector<double>& numbers) {
  std::vector<std::uint8_t> bytes(numbers.size() * sizeof(double));
  if (!numbers.empty()) std::memcpy(bytes.data(), numbers.data(), bytes.size());
  return Value::binary(std::move(bytes), kPackedNumbersSubtype);
}

// Builds the document tree; arrays made only of numbers (integers that a
// double holds exactly) are packed when long. Members are moved, never
// copied: an object's members are gathered first and put in place once, when
// the object closes, so a growing member list cannot copy what it holds.
class TreeBuilder {
 public:
  Value result;
  std::string error;
  std::string errorPath;

  bool null() { return scalar(Value(nullptr)); }
  bool boolean(bool value) { return scalar(Value(value)); }
  bool number_integer(std::int64_t value) {
    if (value >= -kExactInteger && value <= kExactInteger && numberIntoArray(static_cast<double>(value))) return true;
    return scalar(Value(value));
  }
  bool number_unsigned(std::uint64_t value) {
    if (value <= static_cast<std::uint64_t>(kExactInteger) && numberIntoArray(static_cast<double>(value))) return true;
    return scalar(Value(value));
  }
  bool number_float(double value, const std::string&) {
    if (numberIntoArray(value)) return true;
    return scalar(Value(value));
  }
  bool string(std::string& value) { return scalar(Value(std::move(value))); }
  bool binary(Value::binary_t& value) { return scalar(Value::binary(std::move(value))); }
  bool start_object(std::size_t) { return open(Value::object(), false); }
  bool key(std::string& value) {
    stack_.back().key = std::move(value);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Value::array(), true); }
  bool end_array() {
    Frame& frame = stack_.back();
    if (frame.numbersOnly && frame.value.empty() && frame.numbers.size() >= kPackedArrayMinimum) {
      frame.value = packNumbers(frame.numbers);
    } else {
      spillNumbers();
    }
    return close();
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& exception) {
    error = exception.what();
    return false;
  }

 private:
  static constexpr std::int64_t kExactInteger = std::int64_t(1) << 53;
  // Above this many members duplicate keys are found through an index, so
  // a huge object does not cost a scan per member.
  static constexpr std::size_t kIndexedMembers = 32;

  struct Frame {
    Value value;
    std::string key;
    std::vector<std::pair<std::string, Value>> members;  // of an object, until it closes
    std::vector<double> numbers;  // numbers seen while the array held nothing else
    bool numbersOnly;
  };

  bool open(Value value, bool isArray) {
    if (stack_.size() >= kMaxJsonDepth) {
      error = "the document nests deeper than " + std::to_string(kMaxJsonDepth) + " levels";
      errorPath = currentPath();
      return false;
    }
    spillNumbers();
    stack_.push_back(Frame{std::move(value), {}, {}, {}, isArray});
    return true;
  }

  // Where the next value goes, spelled as a decoder spells a coding path.
  std::string currentPath() const {
    std::string text;
    for (const Frame& frame : stack_) {
      if (frame.value.is_object()) {
        if (!text.empty()) text += '.';
        text += frame.key;
      } else {
        const std::size_t index = frame.numbersOnly ? frame.numbers.size() : frame.value.size();
        text += '[';
        text += std::to_string(index);
        text += ']';
      }
    }
    return text;
  }

  bool numberIntoArray(double value) {
    if (stack_.empty() || !stack_.back().numbersOnly) return false;
    stack_.back().numbers.push_back(value);
    return true;
  }

  // The array turned out to hold more than numbers: give the ones seen so
  // far their own nodes.
  void spillNumbers() {
    if (stack_.empty() || !stack_.back().numbersOnly) return;
    Frame& frame = stack_.back();
    frame.numbersOnly = false;
    auto& array = frame.value.get_ref<Value::array_t&>();
    array.reserve(frame.numbers.size());
    for (double number : frame.numbers) array.emplace_back(number);
    frame.numbers = {};
  }

  bool scalar(Value value) {
    if (stack_.empty()) {
      result = std::move(value);
      return true;
    }
    spillNumbers();
    place(std::move(value));
    return true;
  }

  void place(Value value) {
    Frame& parent = stack_.back();
    if (parent.value.is_object()) {
      parent.members.emplace_back(std::move(parent.key), std::move(value));
    } else {
      parent.value.get_ref<Value::array_t&>().push_back(std::move(value));
    }
  }

  // A repeated key keeps its first place and its last value.
  static void fillObject(Frame& frame) {
    auto& object = frame.value.get_ref<Value::object_t&>();
    object.reserve(frame.members.size());
    if (frame.members.size() <= kIndexedMembers) {
      for (auto& [key, value] : frame.members) {
        auto found = object.find(key);
        if (found != object.end()) {
          found->second = std::move(value);
        } else {
          object.emplace_back(std::move(key), std::move(value));
        }
      }
    } else {
      // The reserved storage never moves, so the indexed keys stay valid.
      std::unordered_map<std::string_view, std::size_t> index;
      index.reserve(frame.members.size());
      for (auto& [key, value] : frame.members) {
        auto found = index.find(key);
        if (found != index.end()) {
          (object.begin() + static_cast<std::ptrdiff_t>(found->second))->second = std::move(value);
        } else {
          object.emplace_back(std::move(key), std::move(value));
          index.emplace(object.back().first, object.size() - 1);
        }
      }
    }
    frame.members = {};
  }

  bool close() {
    if (stack_.back().value.is_object()) fillObject(stack_.back());
    Value done = std::move(stack_.back().value);
    stack_.pop_back();
    if (stack_.empty()) {
      result = std::move(done);
    } else {
      place(std::move(done));
    }
    return true;
  }

  std::vector<Frame> stack_;
};

template <class F>
void appendNumber(std::vector<std::uint8_t>& out, F value, const Encoder& encoder) {
  const auto append = [&](std::string_view text) { out.insert(out.end(), text.begin(), text.end()); };
  if (!std::isfinite(value)) {
    if (!encoder.options().nonFiniteAsStrings) {
      throw EncodingError("", "the number " + shortestText(value) + " is not finite");
    }
    append("\"" + shortestText(value) + "\"");
    return;
  }
  if (value == 0 && std::signbit(value)) {
    append("-0.0");
    return;
  }
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  append(std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer)));
}

template <class F>
Value rawArray(const std::vector<F>& values, const Encoder& encoder) {
  std::vector<std::uint8_t> text;
  text.reserve(values.size() * 12 + 2);
  text.push_back('[');
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) text.push_back(',');
    appendNumber(text, values[i], encoder);
  }
  text.push_back(']');
  return Value::binary(std::move(text), kRawArrayTextSubtype);
}

}  // namespace

DecodingError::DecodingError(Kind kind, std::string path, std::string detail)
    : std::runtime_error(describe(kind, path, detail)), kind_(kind), path_(std::move(path)), detail_(std::move(detail)) {}

EncodingError::EncodingError(std::string path, std::string detail)
    : std::runtime_error("cannot encode" + (path.empty() ? std::string() : " " + path) + ": " + detail),
      path_(std::move(path)) {}

std::string shortestText(double value) { return shortest(value); }
std::string shortestText(float value) { return shortest(value); }

Value Encoder::number(double value) const {
  if (std::isfinite(value)) return Value(value);
  if (!options_.nonFiniteAsStrings) throw EncodingError("", "the number " + shortestText(value) + " is not finite");
  return Value(shortestText(value));
}

Value Encoder::number(float value) const {
  if (!std::isfinite(value)) return number(static_cast<double>(value));
  // The double nearest to the float's shortest text rounds back to the float.
  const std::string text = shortestText(value);
  double widened = 0;
  std::from_chars(text.data(), text.data() + text.size(), widened);
  return Value(widened);
}

namespace {
// A raw array fragment straight from an encoder is parsed again, so a value
// can be decoded without a trip through text.
std::shared_ptr<const Value> reparsedIfRaw(const Value& value) {
  if (!isBinaryOf(value, kRawArrayTextSubtype)) return nullptr;
  const auto& bytes = value.get_binary();
  return std::make_shared<const Value>(parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
}
}  // namespace

Decoder::Decoder(const Value& value, CodingOptions options)
    : value_(&value), owned_(reparsedIfRaw(value)), options_(options) {
  if (owned_) value_ = owned_.get();
}

Decoder::Decoder(const Value& value, const Decoder* parent, std::string_view key)
    : value_(&value), owned_(reparsedIfRaw(value)), parent_(parent), key_(key), options_(parent->options_) {
  if (owned_) value_ = owned_.get();
}

Decoder::Decoder(const Value& value, const Decoder* parent, std::size_t index)
    : value_(&value), owned_(reparsedIfRaw(value)), parent_(parent), index_(index), isIndex_(true),
      options_(parent->options_) {
  if (owned_) value_ = owned_.get();
}

Decoder::Decoder(double number, const Decoder* parent, std::size_t index)
    : value_(nullptr), scratch_(number), parent_(parent), index_(index), isIndex_(true), options_(parent->options_) {
  value_ = &scratch_;
}

Decoder::Decoder(const Decoder& other)
    : value_(other.value_),
      scratch_(other.scratch_),
      owned_(other.owned_),
      parent_(other.parent_),
      key_(other.key_),
      index_(other.index_),
      isIndex_(other.isIndex_),
      options_(other.options_) {
  if (other.value_ == &other.scratch_) value_ = &scratch_;
}

Decoder& Decoder::operator=(const Decoder& other) {
  if (this != &other) {
    scratch_ = other.scratch_;
    owned_ = other.owned_;
    value_ = other.value_ == &other.scratch_ ? &scratch_ : other.value_;
    parent_ = other.parent_;
    key_ = other.key_;
    index_ = other.index_;
    isIndex_ = other.isIndex_;
    options_ = other.options_;
  }
  return *this;
}

std::string Decoder::path() const {
  std::vector<const Decoder*> chain;
  for (const Decoder* d = this; d != nullptr && d->parent_ != nullptr; d = d->parent_) chain.push_back(d);
  std::string text;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if ((*it)->isIndex_) {
      text += '[';
      text += std::to_string((*it)->index_);
      text += ']';
    } else {
      if (!text.empty()) text += '.';
      text += (*it)->key_;
    }
  }
  return text;
}

std::optional<std::pair<std::string_view, const Value*>> Decoder::find(std::string_view key) const {
  if (!value_->is_object()) typeMismatch("object");
  const auto& object = value_->get_ref<const Value::object_t&>();
  for (const auto& member : object) {
    if (member.first == key) return std::pair<std::string_view, const Value*>(member.first, &member.second);
  }
  return std::nullopt;
}

bool Decoder::contains(std::string_view key) const {
  auto found = find(key);
  return found && !found->second->is_null();
}

Decoder Decoder::member(std::string_view key) const {
  auto found = find(key);
  if (!found) fail(DecodingError::Kind::keyNotFound, "no value for the key \"" + std::string(key) + "\"");
  return Decoder(*found->second, this, found->first);
}

Decoder Decoder::child(std::string_view key) const {
  Decoder result = member(key);
  if (result.value_->is_null()) result.fail(DecodingError::Kind::valueNotFound, "the value is null");
  return result;
}

std::size_t Decoder::arraySize() const {
  if (isBinaryOf(*value_, kPackedNumbersSubtype)) return packedCount(*value_);
  if (!value_->is_array()) typeMismatch("array");
  return value_->size();
}

Decoder Decoder::element(std::size_t index) const {
  if (isBinaryOf(*value_, kPackedNumbersSubtype)) return Decoder(packedAt(*value_, index), this, index);
  return Decoder((*value_)[index], this, index);
}

std::optional<std::vector<double>> Decoder::packedNumbers() const {
  if (!isBinaryOf(*value_, kPackedNumbersSubtype)) return std::nullopt;
  std::vector<double> numbers(packedCount(*value_));
  if (!numbers.empty()) std::memcpy(numbers.data(), value_->get_binary().data(), numbers.size() * sizeof(double));
  return numbers;
}

std::vector<Decoder> Decoder::elements() const {
  const std::size_t count = arraySize();
  std::vector<Decoder> result;
  result.reserve(count);
  for (std::size_t i = 0; i < count; ++i) result.push_back(element(i));
  return result;
}

void Decoder::expectObject() const {
  if (!value_->is_object()) typeMismatch("object");
}

void Decoder::fail(DecodingError::Kind kind, std::string detail) const {
  throw DecodingError(kind, path(), std::move(detail));
}

void Decoder::typeMismatch(std::string_view expected) const {
  if (value_->is_null()) fail(DecodingError::Kind::valueNotFound, "expected " + std::string(expected) + ", found null");
  fail(DecodingError::Kind::typeMismatch,
       "expected " + std::string(expected) + ", found " + typeName(*value_));
}

bool Codec<bool>::decode(const Decoder& decoder) {
  if (!decoder.value().is_boolean()) decoder.typeMismatch("boolean");
  return decoder.value().get<bool>();
}

std::string Codec<std::string>::decode(const Decoder& decoder) {
  if (!decoder.value().is_string()) decoder.typeMismatch("string");
  return decoder.value().get<std::string>();
}

double Codec<double>::decode(const Decoder& decoder) {
  const Value& value = decoder.value();
  if (value.is_number()) return value.get<double>();
  if (value.is_string() && decoder.options().nonFiniteAsStrings) {
    const auto& text = value.get_ref<const std::string&>();
    if (text == "inf") return std::numeric_limits<double>::infinity();
    if (text == "-inf") return -std::numeric_limits<double>::infinity();
    if (text == "nan") return std::numeric_limits<double>::quiet_NaN();
  }
  decoder.typeMismatch("number");
}

namespace {
// At or above FLT_MAX plus half an ulp a double would round to infinity.
bool fitsFloat(double value) { return !std::isfinite(value) || std::fabs(value) < 0x1.ffffffp+127; }
}  // namespace

float Codec<float>::decode(const Decoder& decoder) {
  const double value = Codec<double>::decode(decoder);
  if (!fitsFloat(value)) decoder.fail(DecodingError::Kind::dataCorrupted, "the number does not fit a 32-bit float");
  return static_cast<float>(value);
}

Value Codec<std::vector<float>>::encode(const std::vector<float>& values, const Encoder& encoder) {
  return rawArray(values, encoder);
}

std::vector<float> Codec<std::vector<float>>::decode(const Decoder& decoder) {
  std::vector<float> result;
  if (auto packed = decoder.packedNumbers()) {
    result.resize(packed->size());
    for (std::size_t i = 0; i < packed->size(); ++i) {
      const double value = (*packed)[i];
      if (!fitsFloat(value)) {
        decoder.element(i).fail(DecodingError::Kind::dataCorrupted, "the number does not fit a 32-bit float");
      }
      result[i] = static_cast<float>(value);
    }
    return result;
  }
  const std::size_t count = decoder.arraySize();
  result.reserve(count);
  for (std::size_t i = 0; i < count; ++i) result.push_back(decoder.element(i).decode<float>());
  return result;
}

Value Codec<std::vector<double>>::encode(const std::vector<double>& values, const Encoder& encoder) {
  return rawArray(values, encoder);
}

std::vector<double> Codec<std::vector<double>>::decode(const Decoder& decoder) {
  if (auto packed = decoder.packedNumbers()) return std::move(*packed);
  std::vector<double> result;
  const std::size_t count = decoder.arraySize();
  result.reserve(count);
  for (std::size_t i = 0; i < count; ++i) result.push_back(decoder.element(i).decode<double>());
  return result;
}

namespace detail {

std::int64_t decodeSigned(const Decoder& decoder, std::int64_t min, std::int64_t max) {
  const Value& value = decoder.value();
  std::int64_t result = 0;
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    result = value.get<std::int64_t>();
  } else if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(max)) {
      decoder.fail(DecodingError::Kind::dataCorrupted, "the number does not fit the integer type");
    }
    return static_cast<std::int64_t>(number);
  } else if (value.is_number_float()) {
    const double number = value.get<double>();
    // Integers written as 3.0 still read; 3.5 does not.
    if (!(number == std::trunc(number)) || number < -9.2233720368547758e18 || number >= 9.2233720368547758e18) {
      decoder.fail(DecodingError::Kind::dataCorrupted, "the number is not an integer");
    }
    result = static_cast<std::int64_t>(number);
  } else {
    decoder.typeMismatch("integer");
  }
  if (result < min || result > max) {
    decoder.fail(DecodingError::Kind::dataCorrupted, "the number does not fit the integer type");
  }
  return result;
}

std::uint64_t decodeUnsigned(const Decoder& decoder, std::uint64_t max) {
  const Value& value = decoder.value();
  std::uint64_t result = 0;
  if (value.is_number_unsigned()) {
    result = value.get<std::uint64_t>();
  } else if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    if (number < 0) decoder.fail(DecodingError::Kind::dataCorrupted, "the number is negative");
    result = static_cast<std::uint64_t>(number);
  } else if (value.is_number_float()) {
    const double number = value.get<double>();
    if (!(number == std::trunc(number)) || number < 0 || number >= 1.8446744073709552e19) {
      decoder.fail(DecodingError::Kind::dataCorrupted, "the number is not an unsigned integer");
    }
    result = static_cast<std::uint64_t>(number);
  } else {
    decoder.typeMismatch("integer");
  }
  if (result > max) decoder.fail(DecodingError::Kind::dataCorrupted, "the number does not fit the integer type");
  return result;
}

}  // namespace detail

Value parse(std::string_view text) {
  TreeBuilder builder;
  bool parsed = false;
  try {
    parsed = Value::sax_parse(text.begin(), text.end(), &builder);
  } catch (const nlohmann::json::exception& error) {
    throw DecodingError(DecodingError::Kind::dataCorrupted, "", error.what());
  }
  if (!parsed) throw DecodingError(DecodingError::Kind::dataCorrupted, builder.errorPath, builder.error);
  return std::move(builder.result);
}

std::string dump(const Value& value, DumpOptions options) {
  std::string out;
  writeValue(out, value, options, 0);
  return out;
}

}  // namespace platform::json
