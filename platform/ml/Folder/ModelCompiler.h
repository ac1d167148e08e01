// Turning a model package into a model folder. A package "<Name>.mlpackage/"
// holds "Manifest.json" (the folder metadata's JSON, in which a function
// may leave out its inputs or its outputs) and "Data/<function>.onnx" for
// each function. What a function leaves out is described from its graph:
// each input and output with its element type (64-bit integers as int32)
// and shape, fixed where the graph fixes an extent, any extent from 1 up
// where it does not (a symbol or an open dimension). A state's graph input
// and output are not inputs or outputs of their own. The new folder is
// loaded function by function before it counts as compiled.
#pragma once

#include "platform/ml/Folder/ModelFolder.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace platform::ml {

inline constexpr std::string_view packageManifestFileName = "Manifest.json";
inline constexpr std::string_view packageDataFolderName = "Data";

// Inputs and outputs of a graph as a function of that name; the graph
// inputs and outputs that `states` name are left out. Throws ModelError:
// invalidModel for a graph that does not read or settle, unsupportedModel
// for one with an element type models cannot take.
FunctionMetadata describeGraph(std::string_view onnxBytes, std::string functionName = std::string(defaultFunctionName),
                               std::vector<StateMetadata> states = {});

// Compiles into a new private temporary folder and returns the path of
// "<Name>.mlmodelc" inside it; the caller moves or removes it.
std::filesystem::path compileModel(const std::filesystem::path& package);
// Compiles to `destination`, which must not exist. Throws
// ModelError(compilationFailed) with the cause; nothing is left behind.
void compileModel(const std::filesystem::path& package, const std::filesystem::path& destination);

}  // namespace platform::ml
