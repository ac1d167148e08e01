// The polyphone model's characters and reading classes, read from
// "POLYPHONIC_CHARS.txt" (a character, spaces or tabs, a bopomofo label per
// line): the sorted labels are the model's classes, the sorted characters
// its character indexes, and each character allows the labels it was
// listed with. Also the tone normalisation of bopomofo labels.
#pragma once

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Dezerezizi/TtsLanguages/Mandarin/MandarinText.h"

namespace dezerezizi {

struct MandarinPolyphoneCatalog {
  class LoadError : public std::exception {
   public:
    enum class Kind { malformed };
    explicit LoadError(std::string message)
        : message_(std::move(message)), description_("POLYPHONIC_CHARS.txt parse error: " + message_) {}
    Kind kind() const noexcept { return Kind::malformed; }
    const std::string& message() const noexcept { return message_; }
    const char* what() const noexcept override { return description_.c_str(); }

   private:
    std::string message_;
    std::string description_;
  };

  // Both in ascending order of Unicode scalar values; characters in NFC.
  std::vector<std::string> chars;
  std::vector<std::string> labels;
  // Indexes into labels, in the order the file first lists them.
  mandarin::TextMap<std::vector<int>> candidatesByChar;
  mandarin::TextMap<int> charIndex;

  // Throws LoadError at the first malformed line.
  static MandarinPolyphoneCatalog parse(std::string_view text);
  // Reads the file as strict UTF-8 (the reading error passes through).
  static MandarinPolyphoneCatalog load(const std::filesystem::path& file);

  // The character's label indexes, or null when it is not listed.
  const std::vector<int>* candidates(std::string_view character) const;
  std::optional<std::string> label(std::ptrdiff_t index) const;
  std::optional<std::string> normalizedLabel(std::ptrdiff_t index) const;

  // The label with its tone as a final digit: a tone mark becomes 2 to 5, a
  // digit 1 to 5 stays, anything else gains a 1; the empty label stays.
  static std::string normalizeTone(std::string_view label);

  bool operator==(const MandarinPolyphoneCatalog&) const = default;
};

}  // namespace dezerezizi
