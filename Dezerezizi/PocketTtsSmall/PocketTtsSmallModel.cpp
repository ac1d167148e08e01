/*
 * Keeps the fixed strings of the model variants in one constexpr table and turns names given by
 * callers back into a variant. rawValue and packSubpath look up a row by enum value, while the
 * parser scans the same rows by name, so a new variant needs a row here to work in both
 * directions.
 */
#include "Dezerezizi/PocketTtsSmall/PocketTtsSmallModel.h"

#include <string>
#include <utility>

namespace dezerezizi {

namespace {

struct SmallPackRow {
  PocketTtsSmallModel model;
  std::string_view raw, subpath, shortForm;
};

constexpr std::array<SmallPackRow, 7> smallPackRows = {{
    {PocketTtsSmallModel::english18m, "english_18m_2026-10", "v4/english_18m_2026-10", "18m"},
    {PocketTtsSmallModel::english18mRefl, "english_18m_refl_2026-10", "v4/english_18m_refl_2026-10", "18m-refl"},
    {PocketTtsSmallModel::english7m, "english_7m_2026-10", "v4/english_7m_2026-10", "7m"},
    {PocketTtsSmallModel::english7mRefl, "english_7m_refl_2026-10", "v4/english_7m_refl_2026-10", "7m-refl"},
    {PocketTtsSmallModel::english2m, "english_2m_2026-10", "v4/english_2m_2026-10", "2m"},
    {PocketTtsSmallModel::english2mRefl, "english_2m_refl_2026-10", "v4/english_2m_refl_2026-10", "2m-refl"},
    {PocketTtsSmallModel::phonon31m, "phonon-31m-en", "phonon/phonon-31m-en", ""},
}};

// A value with no row gets the first row instead of an error, so the noexcept callers can use the
// reference unchecked. It points into a static table and stays valid.
const SmallPackRow& smallPackRow(PocketTtsSmallModel model) noexcept {
  for (const auto& row : smallPackRows) {
    if (row.model == model) return row;
  }
  return smallPackRows.front();
}

}  // namespace

std::string_view rawValue(PocketTtsSmallModel model) noexcept { return smallPackRow(model).raw; }

std::string_view packSubpath(PocketTtsSmallModel model) noexcept { return smallPackRow(model).subpath; }

std::string_view defaultVoice(PocketTtsSmallModel model) noexcept {
  return model == PocketTtsSmallModel::phonon31m ? "default" : "alba";
}

std::optional<PocketTtsSmallModel> parsePocketTtsSmallModel(std::string_view name) {
  std::string lowered(name);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // Pack names are compared before the underscores are rewritten: "english_7m_2026-10" would no
  // longer equal its row afterwards.
  for (const auto& row : smallPackRows) {
    if (lowered == row.raw) return row.model;
  }
  for (char& c : lowered) {
    if (c == '_') c = '-';
  }
  constexpr std::string_view prefix = "english-";
  std::string_view form = lowered;
  // Without the prefix, bare equals form and the second pass repeats the first. "English_7M_Refl"
  // becomes "english-7m-refl", fails as form, then matches as bare "7m-refl".
  const std::string_view bare = form.starts_with(prefix) ? form.substr(prefix.size()) : form;
  for (const std::string_view candidate : {form, bare}) {
    for (const auto& row : smallPackRows) {
      // A row with an empty short form is passed over, or a lone "english-" would match it.
      if (!row.shortForm.empty() && candidate == row.shortForm) return row.model;
    }
    for (const std::string_view phonon : {"phonon", "phonon-31m", "phonon31m", "phonon-31m-en"}) {
      if (candidate == phonon) return PocketTtsSmallModel::phonon31m;
    }
  }
  return std::nullopt;
}

std::string_view rawValue(PocketTtsSmallMimiPrecision precision) noexcept {
  return precision == PocketTtsSmallMimiPrecision::fp32 ? "fp32" : "fp16-fused";
}

std::string_view caseName(PocketTtsSmallMimiPrecision precision) noexcept {
  return precision == PocketTtsSmallMimiPrecision::fp32 ? "fp32" : "fp16Fused";
}

// Exact and case-sensitive, unlike the model parser: "FP32" gives nullopt.
std::optional<PocketTtsSmallMimiPrecision> pocketTtsSmallMimiPrecisionFromRawValue(std::string_view raw) noexcept {
  for (const auto precision : allPocketTtsSmallMimiPrecisions) {
    if (rawValue(precision) == raw) return precision;
  }
  return std::nullopt;
}

}  // namespace dezerezizi
