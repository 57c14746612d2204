// What tests of SHA-256 use beside core/sha256.hpp: each way of compressing
// one block, so that both are checked on a processor that has the SHA
// extensions (where Sha256 takes them) as well. Included by tests and by
// sha256.cpp alone; scripts/check-layers refuses it elsewhere in src/.
#pragma once

#include <array>
#include <cstdint>

namespace vr::core {

// One 64-byte block into `state` by the portable rounds.
void sha256CompressPortable(std::array<uint32_t, 8>& state, const unsigned char* block);
// The same by the processor's SHA extensions: false (and `state` left as it
// is) where the processor or the build has none.
bool sha256CompressExtensions(std::array<uint32_t, 8>& state, const unsigned char* block);

}  // namespace vr::core
