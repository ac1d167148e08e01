// What ended a preparing run, as the preparing window explains it: one issue
// per error, with its title, its sentence and which remedies it offers.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include <QString>

#include "Tirlow/AppServices/AppLanguage.h"

namespace tirlow {

struct PreparingIssue {
  enum class Kind { notEnoughSpace, missingPack, missingFile, unreadableFile, brokenPack, noSpeech, diskFull, stopped, failed };
  Kind kind = Kind::failed;
  std::int64_t needed = 0;  // notEnoughSpace
  std::int64_t free = 0;
  std::string language;  // missingPack: the code the run needed
  std::optional<AppLanguage> pack;  // missingPack: the application's entry for it
  std::string fileName;  // missingFile, unreadableFile
  bool operator==(const PreparingIssue&) const = default;

  static PreparingIssue from(const std::exception_ptr& error, const std::vector<AppLanguage>& languages);

  // The names of languages and byte counts are written in `locale`.
  QString title(const std::string& locale) const;
  QString detail(const std::string& locale) const;

  enum class Remedies { none, tryAgain, packChoice };
  Remedies remedies() const;
};

}  // namespace tirlow
