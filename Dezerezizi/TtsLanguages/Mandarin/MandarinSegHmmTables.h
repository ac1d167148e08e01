// The four-state word-segmentation model of the Mandarin front end: start,
// transition and emission log-probabilities, read from and written to three
// headerless little-endian files of single-precision floats:
//   "seg_hmm_start.bin"  16 bytes, start[0..3]
//   "seg_hmm_trans.bin"  64 bytes, trans row by row
//   "seg_hmm_emit.bin"   20-byte records: code point (u32), begin, middle,
//                        end, single
// States are indexed by their raw values: begin 0, middle 1, end 2, single 3.
#pragma once

#include <array>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

#include "Dezerezizi/TtsLanguages/Mandarin/MandarinText.h"

namespace dezerezizi {

struct MandarinSegHmmTables {
  class LoadError : public std::exception {
   public:
    enum class Kind { truncated, wrongSize };
    static LoadError truncated(std::string name);
    static LoadError wrongSize(std::string name, int expected, std::size_t actual);
    Kind kind() const noexcept { return kind_; }
    const std::string& name() const noexcept { return name_; }
    int expected() const noexcept { return expected_; }
    std::size_t actual() const noexcept { return actual_; }
    const char* what() const noexcept override { return description_.c_str(); }

   private:
    LoadError(Kind kind, std::string name, std::string description)
        : kind_(kind), name_(std::move(name)), description_(std::move(description)) {}
    Kind kind_;
    std::string name_;
    int expected_ = 0;
    std::size_t actual_ = 0;
    std::string description_;
  };

  using Emissions = std::array<double, 4>;

  struct Files {
    std::string start;
    std::string trans;
    std::string emit;
    bool operator==(const Files&) const = default;
  };

  static constexpr const char* startFileName = "seg_hmm_start.bin";
  static constexpr const char* transFileName = "seg_hmm_trans.bin";
  static constexpr const char* emitFileName = "seg_hmm_emit.bin";

  std::array<double, 4> start{};
  std::array<std::array<double, 4>, 4> trans{};
  // Character (NFC) to its emissions from each state.
  mandarin::TextMap<Emissions> emit;

  // The three files' bytes in this order; throws LoadError.
  static MandarinSegHmmTables parse(std::string_view startBytes, std::string_view transBytes,
                                    std::string_view emitBytes);
  // The three files from one folder; a reading failure passes through.
  static MandarinSegHmmTables load(const std::filesystem::path& folder);

  // The three files' bytes; emissions in ascending order of the first
  // scalar of their character.
  Files encoded() const;

  bool operator==(const MandarinSegHmmTables&) const = default;
};

}  // namespace dezerezizi
