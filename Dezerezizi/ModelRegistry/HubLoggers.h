// The loggers of the hub code, each made once per process.
#pragma once

#include "Dezerezizi/Foundation/AppLogger.h"

namespace dezerezizi::ModelHub {

// Category "DownloadUtils".
const AppLogger& downloadLogger();
// Category "HFTreeLister".
const AppLogger& treeListerLogger();

}  // namespace dezerezizi::ModelHub
