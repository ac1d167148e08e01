// The log category of the recogniser's model loaders, folder and hub alike.
#pragma once

#include "Dezerezizi/Foundation/AppLogger.h"

namespace dezerezizi {

inline const AppLogger& asrModelsLogger() {
  static const AppLogger logger("AsrModels");
  return logger;
}

}  // namespace dezerezizi
