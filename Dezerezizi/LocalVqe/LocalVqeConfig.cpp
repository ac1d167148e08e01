#include "Dezerezizi/LocalVqe/LocalVqeConfig.h"

#include "Dezerezizi/ModelRegistry/ModelNames.h"

namespace dezerezizi {

std::string LocalVqeConfig::modelFileName() const { return ModelNames::LocalVQE::modelFileName(variant, chunk); }

std::string LocalVqeConfig::variantKey() const { return ModelNames::LocalVQE::variantKey(variant, chunk); }

}  // namespace dezerezizi
