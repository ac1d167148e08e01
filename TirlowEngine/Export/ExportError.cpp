#include "TirlowEngine/Export/ExportError.h"

#include <charconv>

namespace tirlow {

namespace {

std::string decimal(std::int64_t value) {
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  return std::string(buffer, end);
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

ExportError ExportError::formatUnavailable(ExportFormat format) {
  ExportError error(Kind::formatUnavailable);
  error.format_ = format;
  error.describe();
  return error;
}

ExportError ExportError::encoderFailed(std::string name, std::int32_t status) {
  ExportError error(Kind::encoderFailed);
  error.name_ = std::move(name);
  error.status_ = status;
  error.describe();
  return error;
}

ExportError ExportError::cannotWrite(std::string name) {
  ExportError error(Kind::cannotWrite);
  error.name_ = std::move(name);
  error.describe();
  return error;
}

ExportError ExportError::renderIncomplete(std::int64_t frames, std::int64_t expected) {
  ExportError error(Kind::renderIncomplete);
  error.frames_ = frames;
  error.expected_ = expected;
  error.describe();
  return error;
}

ExportError ExportError::fileIncomplete(std::string name, std::int64_t frames, std::int64_t expected) {
  ExportError error(Kind::fileIncomplete);
  error.name_ = std::move(name);
  error.frames_ = frames;
  error.expected_ = expected;
  error.describe();
  return error;
}

void ExportError::describe() {
  switch (kind_) {
    case Kind::formatUnavailable:
      description_ = upper(rawValue(format_)) + " export is not available on this computer";
      break;
    case Kind::encoderFailed:
      description_ = "the encoder failed while writing " + name_ + " (status " + decimal(status_) + ")";
      break;
    case Kind::cannotWrite:
      description_ = name_ + " could not be written to the folder";
      break;
    case Kind::renderIncomplete:
      description_ = "the render ended after " + decimal(frames_) + " of " + decimal(expected_) + " frames";
      break;
    case Kind::fileIncomplete:
      description_ = name_ + " was not written completely: it holds " + decimal(frames_) + " of " +
                     decimal(expected_) + " frames";
      break;
  }
}

bool ExportError::operator==(const ExportError& other) const {
  if (kind_ != other.kind_) return false;
  switch (kind_) {
    case Kind::formatUnavailable: return format_ == other.format_;
    case Kind::encoderFailed: return name_ == other.name_ && status_ == other.status_;
    case Kind::cannotWrite: return name_ == other.name_;
    case Kind::renderIncomplete: return frames_ == other.frames_ && expected_ == other.expected_;
    case Kind::fileIncomplete:
      return name_ == other.name_ && frames_ == other.frames_ && expected_ == other.expected_;
  }
  return false;
}

}  // namespace tirlow
