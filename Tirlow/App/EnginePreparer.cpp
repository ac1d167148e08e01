/*
 * Registers a factory that builds the engine's Preparer for the app model.
 */
#include "Tirlow/App/EnginePreparer.h"

#include "Tirlow/App/AppModel.h"
#include "TirlowEngine/Preparing/Preparer.h"

namespace tirlow {

void useEnginePreparer() {
  setEnginePreparerFactory([](const std::vector<std::filesystem::path>& tracks, const std::filesystem::path& cache,
                              const std::filesystem::path& models, std::function<std::int64_t()> freeSpace) {
    // Each call makes a new preparer; freeSpace is moved in, as the lambda owns its copy.
    return std::shared_ptr<RecordingPreparer>(std::make_shared<Preparer>(tracks, cache, models, std::move(freeSpace)));
  });
}

}  // namespace tirlow
