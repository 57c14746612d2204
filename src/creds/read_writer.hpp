// The four operations every credential backend offers, and the store that
// combines them.
#pragma once

#include <string>

#include "core/error.hpp"

namespace vr::creds {

class ReadWriter {
 public:
  virtual ~ReadWriter() = default;
  // The stored bytes. A missing entry is an error carrying kErrCredentialsNotExist.
  virtual core::Result<std::string> read() = 0;
  // Stores `data`, replacing any earlier entry. Failures carry kErrCredentialsWrite.
  virtual core::Status write(const std::string& data) = 0;
  // Removes the entry. A missing entry is an error carrying kErrCredentialsNotExist.
  virtual core::Status remove() = 0;
  // Where the entry lives, for display: a file path or the word "keyring".
  virtual std::string location() = 0;
};

}  // namespace vr::creds
