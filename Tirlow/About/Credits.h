// The credits document (share/tirlow/Credits.json): the works Tirlow is
// built with, each with its credit lines, licence and links, and the three
// addresses the About window links to. Only read, never written.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tirlow {

class CreditsError : public std::runtime_error {
 public:
  // The first two keep the other platform's file error names.
  enum class Kind { fileNoSuchFile, fileReadCorruptFile, unreadable, malformed };
  CreditsError(Kind kind, std::string detail) : std::runtime_error(std::move(detail)), kind_(kind) {}
  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

struct Credits {
  struct Links {
    std::string website;
    std::string privacy;
    std::string licences;
    bool operator==(const Links&) const = default;
  };
  struct Line {
    std::string by;
    std::optional<std::string> work;
    std::optional<std::string> url;
    bool operator==(const Line&) const = default;
  };
  struct Item {
    std::string id;
    std::string name;
    std::vector<Line> lines;
    std::string licence;
    std::string licenceID;
    std::string licenceURL;
    std::optional<std::string> url;
    std::vector<std::string> models;
    std::optional<std::string> note;
    std::optional<std::string> sourceOffer;
    std::optional<std::string> bundledLicence;

    // The item's licence text among the resources, when it is there. A
    // name that is not a plain file name finds nothing.
    std::optional<std::filesystem::path> licenceFileURL() const;
    bool operator==(const Item&) const = default;
  };

  Links links;
  std::vector<Item> items;
  bool operator==(const Credits&) const = default;

  // Reads Credits.json from the resources. Throws CreditsError.
  static Credits loadFromBundle();
  // Throws CreditsError: malformed for any decoding failure,
  // fileReadCorruptFile for an empty item list.
  static Credits decode(std::string_view bytes);
  // THIRD-PARTY-NOTICES.txt among the resources, when it is there.
  static std::optional<std::filesystem::path> noticesURL();
};

}  // namespace tirlow
