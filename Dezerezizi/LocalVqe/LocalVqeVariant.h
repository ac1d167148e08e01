// Versions of the LocalVQE speech enhancer's models.
#pragma once

namespace dezerezizi {

enum class LocalVqeVariant { v13, v12 };

}  // namespace dezerezizi
