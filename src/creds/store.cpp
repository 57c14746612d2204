/*
 * Routes each operation between the file and the keyring by asking the file first. Read and
 * location turn to the keyring only when the file has no entry. Write stays with whichever backend
 * the file's answer points to. Remove tries both backends and folds their results into one status.
 */
#include "creds/store.hpp"

#include "creds/errors.hpp"
#include "platform/path.hpp"

namespace vr::creds {

Store makeStore(const std::string& service, const std::string& user, const std::string& folder, bool fileOnly) {
  return Store(KeyringReadWriter(service, user),
               FileReadWriter(platform::joinPath(folder, "credentials.json"), service), fileOnly);
}

core::Result<std::string> Store::read() {
  auto fromFile = file_.read();
  if (fileOnly_) return fromFile;
  // A file that exists but fails otherwise (unreadable, not a JSON object of strings) returns its
  // error rather than hiding behind a keyring entry.
  if (fromFile || !core::is(fromFile.error(), kErrCredentialsNotExist)) return fromFile;
  return keyring_.read();
}

core::Status Store::write(const std::string& data) {
  if (fileOnly_) return file_.write(data);
  auto fromFile = file_.read();
  if (fromFile) return file_.write(data);
  // With no member in the file, a new entry goes to the keyring; the file gains entries only when
  // fileOnly is set or it already held one.
  if (core::is(fromFile.error(), kErrCredentialsNotExist)) return keyring_.write(data);
  return core::fail(core::wrapIdf(kErrCredentialsWrite, "{}", fromFile.error()));
}

core::Status Store::remove() {
  auto fileResult = file_.remove();
  if (fileOnly_) return fileResult;
  auto keyringResult = keyring_.remove();

  std::vector<core::Error> collected;
  if (!fileResult && !core::is(fileResult.error(), kErrCredentialsNotExist)) collected.push_back(fileResult.error());
  if (!keyringResult && !core::is(keyringResult.error(), kErrCredentialsNotExist))
    collected.push_back(keyringResult.error());
  if (auto joined = core::join(collected)) return core::fail(*joined);
  // Both not-found gives a bare kErrCredentialsNotExist; one not-found while the other was removed
  // counts as success.
  if (!fileResult && !keyringResult) return core::fail(core::Error(kErrCredentialsNotExist));
  return {};
}

std::string Store::location() {
  if (fileOnly_ || file_.read()) return file_.location();
  return keyring_.location();
}

}  // namespace vr::creds
