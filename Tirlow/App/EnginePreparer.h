// Has normal runs prepare recordings with the engine's own steps over the
// installed packs. Until it is called the app model's normal runs get a
// preparer that refuses; `tirlow` calls it first, and so do the tests that
// run the real pipeline through the app model.
#pragma once

namespace tirlow {

void useEnginePreparer();

}  // namespace tirlow
