// What tests of the interrupt handling use beside platform/signals.hpp.
// Included by tests and by signals.cpp alone; scripts/check-layers refuses it
// elsewhere in src/.
#pragma once

namespace vr::platform {

// Sets or clears the flag as the handler does, for tests of the code that
// reads it. `signal` 0 clears it.
void setInterruptedForTest(int signal);

}  // namespace vr::platform
