/*
 * Reads environment variables and turns their text into flags, numbers and compute units. The
 * parsers see only the text handed to them, so a caller first fetches a value and then picks the
 * grammar. The one result kept between calls is the bias log flag.
 */
#include "Dezerezizi/Nemotron/NemotronEnvironment.h"

#include <charconv>
#include <cstdlib>

#include "Dezerezizi/Foundation/StringUtils.h"
#include "Dezerezizi/ModelRegistry/HubText.h"

namespace dezerezizi::nemotron_environment {

std::optional<std::string> value(std::string_view name) {
  const char* raw = std::getenv(std::string(name).c_str());
  if (!raw) return std::nullopt;
  return std::string(raw);
}

// getenv needs a terminated string and a string_view may lack the terminator, so the name is
// copied to the stack. The longest name that fits is 127 bytes; a longer one is reported as not
// set.
bool isSet(std::string_view name) noexcept {
  char key[128];
  if (name.size() >= sizeof key) return false;
  name.copy(key, name.size());
  key[name.size()] = '\0';
  return std::getenv(key) != nullptr;
}

std::string upperCased(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::optional<platform::ml::ComputeUnits> parseComputeUnits(std::string_view v) noexcept {
  using platform::ml::ComputeUnits;
  if (v == "CPU" || v == "CPU_ONLY") return ComputeUnits::cpuOnly;
  if (v == "CPU_AND_NE") return ComputeUnits::cpuAndNeuralEngine;
  if (v == "CPU_AND_GPU") return ComputeUnits::cpuAndGPU;
  if (v == "ALL") return ComputeUnits::all;
  return std::nullopt;
}

bool biasLogGrammar(const std::optional<std::string>& v) noexcept {
  if (!v || v->empty() || *v == "0") return false;
  return hubtext::asciiLowercased(*v) != "false";
}

bool biasLogEnabled() {
  // The static is initialised on the first call only, so a later change of the variable has no
  // effect.
  static const bool enabled = biasLogGrammar(value(biasLog));
  return enabled;
}

namespace {

template <class T>
std::optional<T> wholeNumber(std::string_view text) noexcept {
  // from_chars takes no plus sign; strtof's C-locale syntax does.
  if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Requiring the parse to end at the last character refuses text such as "12ms", where from_chars
  // stops after 12.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

// As strtof reads the whole text in the C locale: hexadecimal too, and a
// value out of range as the infinity or the zero.
std::optional<float> wholeFloat(std::string_view text) noexcept { return StringUtils::parseFloat(text, true); }
std::optional<std::int64_t> wholeInteger(std::string_view text) noexcept { return wholeNumber<std::int64_t>(text); }

bool isExplicitDisable(std::string_view v) noexcept {
  const std::string lower = hubtext::asciiLowercased(v);
  return lower == "0" || lower == "false" || lower == "no";
}

}  // namespace dezerezizi::nemotron_environment
