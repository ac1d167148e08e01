// A Chatterbox safetensors file: the bytes as "tables.safetensors", read as
// the multilingual tables, the Nano tables and a voice, and checked.

#include <optional>

#include <nlohmann/json.hpp>

#include "Dezerezizi/Chatterbox/ChatterboxTables.h"
#include "fuzz/FuzzSupport.h"

namespace {
// Bad input gets the parser's errors or our own; a JSON type or iterator
// error can only come from code that reads a value without checking it.
template <class Step>
void expectTypedErrors(Step&& step) {
  tirlow::fuzz::expectTypedErrors([&] {
    try {
      step();
    } catch (const nlohmann::json::type_error& e) {
      tirlow::fuzz::fault("a JSON type error left the code", e.what());
    } catch (const nlohmann::json::invalid_iterator& e) {
      tirlow::fuzz::fault("a JSON iterator error left the code", e.what());
    }
  });
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using dezerezizi::ChatterboxTables;
  const auto file = tirlow::fuzz::scratchFolder() / "tables.safetensors";
  tirlow::fuzz::writeFile(file, tirlow::fuzz::asText(data, size));
  std::optional<ChatterboxTables> tables;
  std::optional<ChatterboxTables::Nano> nano;
  std::optional<ChatterboxTables::Voice> voice;
  expectTypedErrors([&] { tables = ChatterboxTables::load(file); });
  expectTypedErrors([&] { nano = ChatterboxTables::Nano::load(file); });
  expectTypedErrors([&] { voice = ChatterboxTables::Voice::load(file); });
  if (voice) {
    if (tables) expectTypedErrors([&] { ChatterboxTables::validate(*tables, *voice); });
    if (nano) expectTypedErrors([&] { ChatterboxTables::validate(*nano, *voice); });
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
