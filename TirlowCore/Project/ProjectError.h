// The project document's user-facing failures, one sentence each.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace tirlow {

class ProjectError : public std::exception {
 public:
  enum class Kind { missingSource, sourceChanged, newerVersion, damaged };

  // `name` is the source's stored file name, not the one it has now.
  static ProjectError missingSource(std::string name) { return ProjectError(Kind::missingSource, std::move(name), 0); }
  static ProjectError sourceChanged(std::string name) { return ProjectError(Kind::sourceChanged, std::move(name), 0); }
  static ProjectError newerVersion(std::int64_t version) { return ProjectError(Kind::newerVersion, {}, version); }
  static ProjectError damaged() { return ProjectError(Kind::damaged, {}, 0); }

  Kind kind() const noexcept { return kind_; }
  const std::string& name() const noexcept { return name_; }
  std::int64_t version() const noexcept { return version_; }

  // The sentence shown to the person.
  const std::string& errorDescription() const noexcept { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }

  bool operator==(const ProjectError& other) const noexcept {
    return kind_ == other.kind_ && name_ == other.name_ && version_ == other.version_;
  }

 private:
  ProjectError(Kind kind, std::string name, std::int64_t version);

  Kind kind_;
  std::string name_;
  std::int64_t version_;
  std::string text_;
};

}  // namespace tirlow
