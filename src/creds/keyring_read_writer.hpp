// One entry of the desktop keyring (platform/keyring), keyed by service and
// user.
#pragma once

#include <string>

#include "creds/read_writer.hpp"

namespace vr::creds {

class KeyringReadWriter : public ReadWriter {
 public:
  KeyringReadWriter(std::string service, std::string user) : service_(std::move(service)), user_(std::move(user)) {}

  // The secret unchanged. No entry: "credentials do not exist: service=%s
  // user=%s" (kErrCredentialsNotExist). Other failures: "failed to read
  // credentials from OS keyring: service=%s user=%s: %s", plain text.
  core::Result<std::string> read() override;
  // Creates or replaces the entry. Failures, including the size limits
  // checked before the keyring is called: "failed to write credentials:
  // service=%s user=%s: %s" (kErrCredentialsWrite).
  core::Status write(const std::string& data) override;
  // Looks the entry up first (no entry: the kErrCredentialsNotExist error of
  // Read), then removes it; other failures: "failed to delete credentials from
  // OS keyring: service=%s user=%s: %s".
  core::Status remove() override;
  std::string location() override { return "keyring"; }

  const std::string& service() const { return service_; }
  const std::string& user() const { return user_; }

 private:
  std::string service_;
  std::string user_;
};

}  // namespace vr::creds
