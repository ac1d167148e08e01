// A Chatterbox safetensors file: the bytes as "tables.safetensors", read as
// the multilingual tables, the Nano tables and a voice, and checked.

#include <optional>

#include "Dezerezizi/Chatterbox/ChatterboxTables.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using dezerezizi::ChatterboxTables;
  const auto file = tirlow::fuzz::scratchFolder() / "tables.safetensors";
  tirlow::fuzz::writeFile(file, tirlow::fuzz::asText(data, size));
  std::optional<ChatterboxTables> tables;
  std::optional<ChatterboxTables::Nano> nano;
  std::optional<ChatterboxTables::Voice> voice;
  tirlow::fuzz::expectTypedJsonErrors([&] { tables = ChatterboxTables::load(file); });
  tirlow::fuzz::expectTypedJsonErrors([&] { nano = ChatterboxTables::Nano::load(file); });
  tirlow::fuzz::expectTypedJsonErrors([&] { voice = ChatterboxTables::Voice::load(file); });
  if (voice) {
    if (tables) tirlow::fuzz::expectTypedJsonErrors([&] { ChatterboxTables::validate(*tables, *voice); });
    if (nano) tirlow::fuzz::expectTypedJsonErrors([&] { ChatterboxTables::validate(*nano, *voice); });
  }
  const auto consistent = [](const ChatterboxTables::Table& table) {
    if (static_cast<std::int64_t>(table.values.size()) != table.rows * table.cols) {
      tirlow::fuzz::fault("a table's values disagree with its shape", "");
    }
  };
  if (tables) {
    for (const auto* table : {&tables->textEmb, &tables->speechEmb, &tables->textPos, &tables->speechPos})
      consistent(*table);
  }
  if (nano) {
    consistent(nano->textEmb);
    consistent(nano->speechEmb);
  }
  if (voice) {
    consistent(voice->condEmb);
    consistent(voice->promptFeat);
  }
  return 0;
}
