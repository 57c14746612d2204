// The credential store: the keyring and the credentials file behind one
// ReadWriter. An entry in the file wins over the keyring; with fileOnly set
// the keyring is never touched. Nothing is cached between calls and nothing
// is ever moved from one backend to the other on its own.
#pragma once

#include <string>

#include "creds/file_read_writer.hpp"
#include "creds/keyring_read_writer.hpp"

namespace vr::creds {

class Store : public ReadWriter {
 public:
  Store(KeyringReadWriter keyring, FileReadWriter file, bool fileOnly)
      : keyring_(std::move(keyring)), file_(std::move(file)), fileOnly_(fileOnly) {}

  // The file's entry when it has one, or when the file fails otherwise than
  // with not-found, or when fileOnly is set; else the keyring's result.
  core::Result<std::string> read() override;
  // To the file when fileOnly is set or the file already holds the entry; to
  // the keyring when the file has none; "failed to write credentials: %s"
  // (kErrCredentialsWrite) when the file cannot be read.
  core::Status write(const std::string& data) override;
  // Deletes from the file and (unless fileOnly) from the keyring. Failures
  // other than not-found are joined, one per line; when neither held an entry
  // the error is kErrCredentialsNotExist itself.
  core::Status remove() override;
  // The file path when fileOnly is set or the file holds the entry, else
  // "keyring" (also when the keyring holds nothing).
  std::string location() override;

  KeyringReadWriter& keyring() { return keyring_; }
  FileReadWriter& file() { return file_; }
  bool fileOnly() const { return fileOnly_; }

 private:
  KeyringReadWriter keyring_;
  FileReadWriter file_;
  bool fileOnly_;
};

// A store for (service, user) whose file is `folder`/credentials.json.
Store makeStore(const std::string& service, const std::string& user, const std::string& folder, bool fileOnly);

}  // namespace vr::creds
