// Processing chunk lengths of the LocalVQE speech enhancer.
#pragma once

namespace dezerezizi {

enum class LocalVqeChunk { realtime16ms, batch256ms };

}  // namespace dezerezizi
