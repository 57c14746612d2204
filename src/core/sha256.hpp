// SHA-256 (FIPS 180-4): names the named locks after a hash of their key and
// checks downloaded release assets against their published sums.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vr::core {

class Sha256 {
 public:
  using Digest = std::array<unsigned char, 32>;

  Sha256();
  // Adds bytes to the message; may be called any number of times.
  void update(std::string_view data);
  // The digest of everything added. The object must not be used afterwards
  // except to be destroyed or assigned.
  Digest finish();

 private:
  void compress(const unsigned char* block);

  std::array<uint32_t, 8> state_;
  std::array<unsigned char, 64> buffer_{};
  size_t buffered_ = 0;
  uint64_t length_ = 0;  // bytes added
};

// The digest of `data` in lower-case hexadecimal (64 characters).
std::string sha256Hex(std::string_view data);

}  // namespace vr::core
