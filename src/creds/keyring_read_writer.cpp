/*
 * Turns the platform keyring's answers into the credential errors every backend shares. Only
 * kErrKeyringNotFound counts as a missing entry, in read and in remove. Write failures carry
 * kErrCredentialsWrite. Other read failures are wrapped so that their own cause stays
 * recognisable. Remove looks the entry up before deleting it, so it reports a missing entry just
 * as read does.
 */
#include "creds/keyring_read_writer.hpp"

#include "creds/errors.hpp"
#include "platform/keyring.hpp"

namespace vr::creds {

namespace {

// Shared by read and both steps of remove, so a missing entry always has the same id and text
// whichever call finds it absent.
core::Error notExist(const std::string& service, const std::string& user) {
  return core::wrapIdf(kErrCredentialsNotExist, "service={} user={}", service, user);
}

core::Error deleteFailed(const std::string& service, const std::string& user, const core::Error& cause) {
  return core::errorf("failed to delete credentials from OS keyring: service={} user={}: {}", service, user, cause);
}

}  // namespace

core::Result<std::string> KeyringReadWriter::read() {
  auto secret = platform::keyringGet(service_, user_);
  if (secret) return secret;
  // Any keyring error other than not-found falls through to the wrapped read failure below, never
  // to kErrCredentialsNotExist.
  if (core::is(secret.error(), platform::kErrKeyringNotFound)) return core::fail(notExist(service_, user_));
  // wrapf: the cause's kErrKeyringUnavailable stays recognisable.
  return core::fail(core::wrapf(secret.error(), "failed to read credentials from OS keyring: service={} user={}: {}",
                                service_, user_, secret.error()));
}

core::Status KeyringReadWriter::write(const std::string& data) {
  if (auto st = platform::keyringSet(service_, user_, data); !st)
    return core::fail(core::wrapIdf(kErrCredentialsWrite, "service={} user={}: {}", service_, user_, st.error()));
  return {};
}

core::Status KeyringReadWriter::remove() {
  auto secret = platform::keyringGet(service_, user_);
  if (!secret) {
    if (core::is(secret.error(), platform::kErrKeyringNotFound)) return core::fail(notExist(service_, user_));
    return core::fail(deleteFailed(service_, user_, secret.error()));
  }
  if (auto st = platform::keyringDelete(service_, user_); !st) {
    // Gone between the look-up and the removal: another process deleted it.
    if (core::is(st.error(), platform::kErrKeyringNotFound)) return core::fail(notExist(service_, user_));
    return core::fail(deleteFailed(service_, user_, st.error()));
  }
  return {};
}

}  // namespace vr::creds
