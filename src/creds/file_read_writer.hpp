// One member of the private credentials file (credentials.json): a JSON object
// whose member names are service texts and whose values are the stored bytes
// as JSON strings, written compactly with members sorted by name.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>

#include "creds/read_writer.hpp"

namespace vr::creds {

using CredentialsMap = std::map<std::string, std::string>;

// The most the credentials file may hold, read or written: a member holds a
// few kilobytes of tokens, so hundreds of them fit.
inline constexpr size_t kMaxCredentialsFileBytes = size_t{1} << 20;

class FileReadWriter : public ReadWriter {
 public:
  FileReadWriter(std::string path, std::string service) : path_(std::move(path)), service_(std::move(service)) {}

  // The member's text. Takes no lock: the file is only ever replaced by
  // rename, so a reader sees the old or the new file. Missing file or member:
  // "credentials do not exist: path=%s service=%s" (kErrCredentialsNotExist).
  core::Result<std::string> read() override;
  // Sets the member under the credentials lock; the folder is created 0700
  // when missing, the file written 0600 through a ".credentials-*.tmp" rename.
  // Every failure is "failed to write credentials: path=%s: %s"
  // (kErrCredentialsWrite), including a busy lock, which fails at once.
  core::Status write(const std::string& data) override;
  // Removes the member under the lock; removing the last member removes the
  // file. Missing member: the kErrCredentialsNotExist error of Read.
  core::Status remove() override;
  // The file path.
  std::string location() override { return path_; }

  const std::string& path() const { return path_; }
  const std::string& service() const { return service_; }

  // The whole file as a map. A missing file is an empty map; a file that
  // cannot be read (not a regular file, larger than kMaxCredentialsFileBytes)
  // is "failed to read credentials file %s: %s"; anything but a JSON object
  // of string members is "failed to parse credentials file %s: %s".
  core::Result<CredentialsMap> readMap() const;
  // Locked read-modify-write: the change's error is returned unchanged; an
  // emptied map removes the file.
  core::Status update(const std::function<core::Status(CredentialsMap&)>& change) const;
  // Atomic rewrite of the file at `path` (given absolute) with mode 0600;
  // content past kMaxCredentialsFileBytes is refused and the file left as it was.
  core::Status writeMap(const std::string& path, const CredentialsMap& members) const;

 private:
  std::string path_;
  std::string service_;
};

}  // namespace vr::creds
