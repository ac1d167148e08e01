/*
 * Converts the segmentation model between three binary tables and maps of doubles, in both
 * directions. Parsing checks the sizes of all three buffers first, so the fixed-offset reads that
 * follow stay in bounds, and it throws before returning anything partial. Encoding writes the same
 * layout back, with floats in place of the doubles held in memory. The small read and append
 * helpers check nothing themselves and copy bytes in the machine's own order, which is why the
 * build insists on little-endian.
 */
#include "Dezerezizi/TtsLanguages/Mandarin/MandarinSegHmmTables.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/foundation/Files/WholeFile.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {

namespace {

static_assert(std::endian::native == std::endian::little, "the table files are little-endian");

std::uint32_t readU32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  // Copied rather than read through a cast pointer, since the offset into the buffer need not be
  // aligned for the type.
  std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

double readFloat(std::string_view bytes, std::size_t at) {
  float value = 0;
  std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

void appendU32(std::string& out, std::uint32_t value) {
  char bytes[sizeof value];
  std::memcpy(bytes, &value, sizeof value);
  out.append(bytes, sizeof bytes);
}

void appendFloat(std::string& out, double value) {
  // A value that came from a table narrows back to the float it was read from; any other double is
  // rounded.
  const auto narrowed = static_cast<float>(value);
  char bytes[sizeof narrowed];
  std::memcpy(bytes, &narrowed, sizeof narrowed);
  out.append(bytes, sizeof bytes);
}

}  // namespace

MandarinSegHmmTables::LoadError MandarinSegHmmTables::LoadError::truncated(std::string name) {
  // Built before the call below moves the name away.
  std::string description = "Segmentation HMM table " + name + " is truncated";
  return LoadError(Kind::truncated, std::move(name), std::move(description));
}

MandarinSegHmmTables::LoadError MandarinSegHmmTables::LoadError::wrongSize(std::string name, int expected,
                                                                           std::size_t actual) {
  std::string description = "Segmentation HMM table " + name + " has size " + std::to_string(actual) +
                            " bytes, expected " + std::to_string(expected);
  LoadError error(Kind::wrongSize, std::move(name), std::move(description));
  error.expected_ = expected;
  error.actual_ = actual;
  return error;
}

MandarinSegHmmTables MandarinSegHmmTables::parse(std::string_view startBytes, std::string_view transBytes,
                                                 std::string_view emitBytes) {
  if (startBytes.size() != 16) throw LoadError::wrongSize("start", 16, startBytes.size());
  if (transBytes.size() != 64) throw LoadError::wrongSize("trans", 64, transBytes.size());
  // A record is 20 bytes: a 4-byte code point and four 4-byte floats. An empty buffer passes and
  // leaves the emissions empty.
  if (emitBytes.size() % 20 != 0) throw LoadError::truncated("emit (size not a multiple of 20)");
  MandarinSegHmmTables tables;
  for (std::size_t k = 0; k < 4; ++k) tables.start[k] = readFloat(startBytes, 4 * k);
  // The row is the state left and the column the state entered: k = 6 fills trans[1][2], from
  // middle to end.
  for (std::size_t k = 0; k < 16; ++k) tables.trans[k / 4][k % 4] = readFloat(transBytes, 4 * k);
  tables.emit.reserve(emitBytes.size() / 20);
  for (std::size_t at = 0; at < emitBytes.size(); at += 20) {
    const std::uint32_t codePoint = readU32(emitBytes, at);
    // Surrogates and values above 0x10FFFF have no UTF-8 form, so they must be stopped before the
    // encoding below. They are reported under the truncated kind, with the value in the name.
    if (codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
      // Eight digits hold the largest 32-bit value, FFFFFFFF. No terminator is written, so the end
      // comes from written.ptr.
      char hex[8];
      const auto written = std::to_chars(hex, hex + sizeof hex, codePoint, 16);
      throw LoadError::truncated("emit codepoint U+" + std::string(hex, written.ptr));
    }
    std::string character;
    platform::unicode::appendUtf8(character, codePoint);
    const Emissions values{readFloat(emitBytes, at + 4), readFloat(emitBytes, at + 8), readFloat(emitBytes, at + 12),
                           readFloat(emitBytes, at + 16)};
    // Stored under the canonical key because the decoder looks characters up in that form. Records
    // that share a key leave only the last one's values.
    tables.emit.insert_or_assign(mandarin::canonicalKey(character), values);
  }
  return tables;
}

MandarinSegHmmTables MandarinSegHmmTables::load(const std::filesystem::path& folder) {
  // All three buffers are kept in locals because parse takes views into them.
  const std::string startBytes = platform::files::readWholeFile(folder / startFileName);
  const std::string transBytes = platform::files::readWholeFile(folder / transFileName);
  const std::string emitBytes = platform::files::readWholeFile(folder / emitFileName);
  return parse(startBytes, transBytes, emitBytes);
}

MandarinSegHmmTables::Files MandarinSegHmmTables::encoded() const {
  Files files;
  for (const double value : start) appendFloat(files.start, value);
  for (const auto& row : trans) {
    for (const double value : row) appendFloat(files.trans, value);
  }
  // Points at the values inside emit instead of copying them, which holds because nothing here
  // changes the map.
  std::vector<std::pair<std::uint32_t, const Emissions*>> entries;
  entries.reserve(emit.size());
  for (const auto& [character, values] : emit) {
    // An empty key has no code point to write.
    if (character.empty()) continue;
    std::size_t at = 0;
    entries.emplace_back(platform::unicode::decodeNext(character, at), &values);
  }
  // Sorting by code point keeps the map's iteration order from deciding the order of the records.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  files.emit.reserve(entries.size() * 20);
  for (const auto& [codePoint, values] : entries) {
    appendU32(files.emit, codePoint);
    // The four values follow the code point in state order, just as parse reads them from offsets
    // 4, 8, 12 and 16.
    for (const double value : *values) appendFloat(files.emit, value);
  }
  return files;
}

}  // namespace dezerezizi
