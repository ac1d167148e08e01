// The failures of an export, each with the sentence the export sheet shows.
// A full volume is never one of these: it is AudioError::diskFull.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "TirlowEngine/Export/ExportFormat.h"

namespace tirlow {

class ExportError : public std::exception {
 public:
  enum class Kind { formatUnavailable, encoderFailed, cannotWrite, renderIncomplete, fileIncomplete };

  static ExportError formatUnavailable(ExportFormat format);
  // status −1: no system or library status exists for the failure.
  static ExportError encoderFailed(std::string name, std::int32_t status);
  static ExportError cannotWrite(std::string name);
  static ExportError renderIncomplete(std::int64_t frames, std::int64_t expected);
  static ExportError fileIncomplete(std::string name, std::int64_t frames, std::int64_t expected);

  Kind kind() const noexcept { return kind_; }
  ExportFormat format() const noexcept { return format_; }
  const std::string& name() const noexcept { return name_; }
  std::int32_t status() const noexcept { return status_; }
  std::int64_t frames() const noexcept { return frames_; }
  std::int64_t expected() const noexcept { return expected_; }

  // The user-facing sentence.
  const std::string& description() const noexcept { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

  bool operator==(const ExportError& other) const;

 private:
  ExportError(Kind kind) : kind_(kind) {}
  void describe();

  Kind kind_;
  ExportFormat format_ = ExportFormat::wav;
  std::string name_;
  std::int32_t status_ = 0;
  std::int64_t frames_ = 0;
  std::int64_t expected_ = 0;
  std::string description_;
};

}  // namespace tirlow
