// What platform/signals_shared.cpp gives each system's handler
// (platform/signals.cpp, platform/win/signals.cpp): the flag the run reads.
// Included by those files alone; scripts/check-layers refuses it elsewhere.
#pragma once

namespace vr::platform {

// Keeps `signal` as the first one that arrived, unless one is kept already.
// Async-signal-safe: a lock-free atomic, nothing else.
void recordInterrupt(int signal) noexcept;

// Forgets the signal kept (a new scope begins).
void clearInterrupt() noexcept;

}  // namespace vr::platform
