#include "Dezerezizi/ModelRegistry/HubLoggers.h"

namespace dezerezizi::ModelHub {

const AppLogger& downloadLogger() {
  static const AppLogger logger("DownloadUtils");
  return logger;
}

const AppLogger& treeListerLogger() {
  static const AppLogger logger("HFTreeLister");
  return logger;
}

}  // namespace dezerezizi::ModelHub
