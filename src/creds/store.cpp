#include "creds/store.hpp"

#include "creds/errors.hpp"
#include "platform/path.hpp"

namespace vr::creds {

Store NewStore(const std::string& service, const std::string& user, const std::string& folder, bool fileOnly) {
  return Store(KeyringReadWriter(service, user),
               FileReadWriter(platform::joinPath(folder, "credentials.json"), service), fileOnly);
}

core::Result<std::string> Store::Read() {
  auto fromFile = file_.Read();
  if (fileOnly_) return fromFile;
  if (fromFile || !core::is(fromFile.error(), ErrCredentialsNotExist)) return fromFile;
  return keyring_.Read();
}

core::Status Store::Write(const std::string& data) {
  if (fileOnly_) return file_.Write(data);
  auto fromFile = file_.Read();
  if (fromFile) return file_.Write(data);
  if (core::is(fromFile.error(), ErrCredentialsNotExist)) return keyring_.Write(data);
  return core::fail(core::wrapIdf(ErrCredentialsWrite, "{}", fromFile.error()));
}

core::Status Store::Delete() {
  auto fileResult = file_.Delete();
  if (fileOnly_) return fileResult;
  auto keyringResult = keyring_.Delete();

  std::vector<core::Error> collected;
  if (!fileResult && !core::is(fileResult.error(), ErrCredentialsNotExist)) collected.push_back(fileResult.error());
  if (!keyringResult && !core::is(keyringResult.error(), ErrCredentialsNotExist))
    collected.push_back(keyringResult.error());
  if (auto joined = core::join(collected)) return core::fail(*joined);
  if (!fileResult && !keyringResult) return core::fail(core::Error(ErrCredentialsNotExist));
  return {};
}

std::string Store::Location() {
  if (fileOnly_ || file_.Read()) return file_.Location();
  return keyring_.Location();
}

}  // namespace vr::creds
