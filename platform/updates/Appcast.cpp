/*
 * Reads an RSS-style update feed into a list of items and ranks version strings to pick one of
 * them. parseAppcast makes a single Expat pass whose callbacks share one Reader: start opens items
 * and takes enclosures, characters gathers text, and end files that text in the open item and
 * moves finished items to the list. A callback that refuses the feed only records the reason and
 * stops the parser; parseAppcast throws once Expat has returned, so a refusal does not unwind
 * through C code. newestAbove searches such a list with compareVersions.
 */
#include "platform/updates/Appcast.h"

#include <expat.h>

#include <cctype>
#include <charconv>
#include <memory>
#include <string>

namespace platform::updates {

namespace {

// Expat joins namespace and local name with this character, and ours() builds names the same way
// for comparison. XML 1.0 does not allow it in a document, so it cannot be part of a name.
constexpr char kSeparator = '\x1f';

// State of one parse. item is set only between an item's start and end tags, and text holds what
// has been read since the last tag.
struct Reader {
  XML_Parser parser = nullptr;
  std::vector<UpdateItem> items;
  std::vector<std::string> path;  // names of the open elements
  std::string text;
  std::optional<UpdateItem> item;
  bool refused = false;
  std::string refusal;

  // Keeps the first reason, because Expat may still make some callbacks after being stopped.
  // XML_FALSE makes the stop final, and XML_Parse then returns an error.
  void refuse(std::string why) {
    if (!refused) {
      refused = true;
      refusal = std::move(why);
    }
    XML_StopParser(parser, XML_FALSE);
  }
};

std::string ours(std::string_view local) { return std::string(kNamespace) + kSeparator + std::string(local); }

// Expat passes names and values in turn, ended by a null. The result points into Expat's memory
// and lasts only for the callback, so callers copy it.
const char* attribute(const XML_Char** attributes, const std::string& name) {
  for (int i = 0; attributes[i]; i += 2) {
    if (name == attributes[i]) return attributes[i + 1];
  }
  return nullptr;
}

// Gives -1 for whatever is not a plain non-negative number: a missing or empty value, "-5", "12 "
// with its trailing space, or a number beyond 64 bits.
std::int64_t lengthOf(const char* text) {
  if (!text) return -1;
  std::string_view view(text);
  std::int64_t value = -1;
  auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
  if (error != std::errc() || end != view.data() + view.size() || value < 0) return -1;
  return value;
}

UpdateItem enclosure(const XML_Char** attributes) {
  UpdateItem archive;
  if (const char* url = attribute(attributes, "url")) archive.archiveURL = url;
  archive.archiveLength = lengthOf(attribute(attributes, "length"));
  if (const char* signature = attribute(attributes, ours("signature"))) archive.signature = signature;
  return archive;
}

std::string trimmed(const std::string& text) {
  auto begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return {};
  auto end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

void XMLCALL start(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto& reader = *static_cast<Reader*>(data);
  const std::string element(name);
  reader.text.clear();
  // The element itself is pushed at the end of this function, so path holds only its parents here:
  // two for an item in a channel of the root.
  if (element == "item" && reader.path.size() == 2) reader.item.emplace();
  if (reader.item && element == "enclosure") {
    auto archive = enclosure(attributes);
    const bool inDeltas = !reader.path.empty() && reader.path.back() == ours("deltas");
    if (inDeltas) {
      const char* from = attribute(attributes, ours("from"));
      if (from) {
        // Still empty if the version element comes after the deltas; end() sets it again when the
        // item closes.
        archive.version = reader.item->version;
        // If two deltas start from the same version, emplace keeps the first.
        reader.item->deltas.emplace(from, std::move(archive));
      }
    } else {
      // Copied field by field, so that the version, title and deltas already read stay in place.
      reader.item->archiveURL = archive.archiveURL;
      reader.item->archiveLength = archive.archiveLength;
      reader.item->signature = archive.signature;
    }
  }
  reader.path.push_back(element);
}

void XMLCALL end(void* data, const XML_Char* name) {
  auto& reader = *static_cast<Reader*>(data);
  const std::string element(name);
  // Popped first, so that the depths below count parents as in start(): 2 for an item, 3 for a
  // title directly inside it.
  if (!reader.path.empty()) reader.path.pop_back();
  if (!reader.item) return;
  const auto value = trimmed(reader.text);
  reader.text.clear();
  if (element == "item" && reader.path.size() == 2) {
    // An item without a version cannot be ranked and is dropped.
    if (!reader.item->version.empty()) {
      for (auto& [from, delta] : reader.item->deltas) delta.version = reader.item->version;
      reader.items.push_back(std::move(*reader.item));
    }
    reader.item.reset();
  } else if (element == ours("version")) {
    reader.item->version = value;
  } else if (element == ours("shortVersion")) {
    reader.item->shortVersion = value;
  } else if (element == ours("releaseNotes")) {
    if (!value.empty()) reader.item->releaseNotesURL = value;
  } else if (element == "title" && reader.path.size() == 3) {
    reader.item->title = value;
  }
}

void XMLCALL characters(void* data, const XML_Char* text, int length) {
  auto& reader = *static_cast<Reader*>(data);
  if (reader.text.size() + static_cast<std::size_t>(length) > kMaximumBytes) return;
  // Expat may deliver one text in several pieces, so they are appended.
  reader.text.append(text, static_cast<std::size_t>(length));
}

void XMLCALL doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  static_cast<Reader*>(data)->refuse("The update feed declares a document type.");
}

void XMLCALL entity(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                    const XML_Char*, const XML_Char*) {
  static_cast<Reader*>(data)->refuse("The update feed declares an entity.");
}

struct ParserDeleter {
  void operator()(XML_Parser parser) const noexcept { XML_ParserFree(parser); }
};

}  // namespace

std::vector<UpdateItem> parseAppcast(std::string_view document) {
  // Checked first, which also keeps the size within the int that XML_Parse takes.
  if (document.size() > kMaximumBytes) throw AppcastError("The update feed is larger than 1 MiB.");
  std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserDeleter> parser(XML_ParserCreateNS("UTF-8", kSeparator));
  if (!parser) throw AppcastError("The update feed cannot be read.");
  Reader reader;
  reader.parser = parser.get();
  XML_SetUserData(parser.get(), &reader);
  XML_SetElementHandler(parser.get(), start, end);
  XML_SetCharacterDataHandler(parser.get(), characters);
  XML_SetStartDoctypeDeclHandler(parser.get(), doctype);
  XML_SetEntityDeclHandler(parser.get(), entity);
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
  const auto status = XML_Parse(parser.get(), document.data(), static_cast<int>(document.size()), XML_TRUE);
  // Must come before the status check: a refusal also makes XML_Parse fail, and its reason would
  // be lost behind the general message.
  if (reader.refused) throw AppcastError(reader.refusal);
  if (status != XML_STATUS_OK)
    throw AppcastError(std::string("The update feed is not well-formed: ") + XML_ErrorString(XML_GetErrorCode(parser.get())));
  return std::move(reader.items);
}

// Compares run by run, where a run is all digits or all letters and other characters only
// separate. "1.10" is above "1.9", "1.02" equals "1.2", and if one version runs out first it is
// the lower: "1.0" is below "1.0.1".
int compareVersions(std::string_view a, std::string_view b) {
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  auto nextRun = [&](std::string_view& text) {
    while (!text.empty() && !std::isalnum(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    std::size_t length = 0;
    if (!text.empty()) {
      const bool digits = isDigit(text.front());
      while (length < text.size() && std::isalnum(static_cast<unsigned char>(text[length])) &&
             isDigit(text[length]) == digits)
        ++length;
    }
    auto run = text.substr(0, length);
    text.remove_prefix(length);
    return run;
  };
  while (true) {
    auto x = nextRun(a);
    auto y = nextRun(b);
    if (x.empty() && y.empty()) return 0;
    if (x.empty()) return -1;
    if (y.empty()) return 1;
    const bool xDigits = isDigit(x.front());
    const bool yDigits = isDigit(y.front());
    if (xDigits && yDigits) {
      while (x.size() > 1 && x.front() == '0') x.remove_prefix(1);
      while (y.size() > 1 && y.front() == '0') y.remove_prefix(1);
      // Without leading zeros the longer number is the larger, and equal lengths compare digit by
      // digit. Nothing is converted, so long numbers cannot overflow.
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      if (int c = x.compare(y); c != 0) return c < 0 ? -1 : 1;
    } else if (xDigits != yDigits) {
      return xDigits ? 1 : -1;  // a number outranks a word ("1.0" > "1.beta")
    } else if (int c = x.compare(y); c != 0) {
      return c < 0 ? -1 : 1;
    }
  }
}

// Returns null if no item is above current, and the first of several equal ones. The pointer
// refers into items and is valid only while that vector is unchanged.
const UpdateItem* newestAbove(const std::vector<UpdateItem>& items, std::string_view current) {
  const UpdateItem* best = nullptr;
  for (const auto& item : items) {
    if (compareVersions(item.version, current) <= 0) continue;
    if (!best || compareVersions(item.version, best->version) > 0) best = &item;
  }
  return best;
}

}  // namespace platform::updates
