// platform/keyring.hpp on Windows: generic credentials of the Credential
// Manager. The entry for (service, user) has the target name
// "<service>:<user>", the user name `user`, and the secret's bytes as its
// blob, unchanged (no conversion to UTF-16); it persists on this machine.
#include "platform/keyring.hpp"

#include <windows.h>
// After windows.h, whose types it uses.
#include <wincred.h>

#include <memory>

#include "platform/win/text.hpp"

namespace vr::platform {

namespace {

std::wstring targetName(const std::string& service, const std::string& user) {
  return win::toUtf16(service + ":" + user);
}

struct CredentialFree {
  void operator()(CREDENTIALW* credential) const { CredFree(credential); }
};

}  // namespace

core::Result<std::string> keyringGet(const std::string& service, const std::string& user) {
  const std::wstring target = targetName(service, user);
  CREDENTIALW* raw = nullptr;
  if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &raw)) {
    const DWORD error = GetLastError();
    if (error == ERROR_NOT_FOUND) return core::fail(core::Error(kErrKeyringNotFound));
    return core::fail(win::windowsError("CredReadW", error));
  }
  std::unique_ptr<CREDENTIALW, CredentialFree> credential(raw);
  if (credential->CredentialBlobSize == 0) return std::string();
  return std::string(reinterpret_cast<const char*>(credential->CredentialBlob), credential->CredentialBlobSize);
}

// The limits are the Credential Manager's own (CRED_MAX_CREDENTIAL_BLOB_SIZE
// is 2560 bytes), checked here because not every implementation of the API
// enforces them.
core::Status keyringSet(const std::string& service, const std::string& user, const std::string& secret) {
  if (secret.size() > kKeyringMaxSecret || service.size() > kKeyringMaxService)
    return core::fail(core::Error("data passed to Set was too big"));
  std::wstring target = targetName(service, user);
  std::wstring userName = win::toUtf16(user);
  CREDENTIALW credential{};
  credential.Flags = 0;
  credential.Type = CRED_TYPE_GENERIC;
  credential.TargetName = target.data();
  credential.UserName = userName.data();
  credential.CredentialBlobSize = static_cast<DWORD>(secret.size());
  // CredWriteW only reads the blob; its pointer is not const.
  credential.CredentialBlob = secret.empty() ? nullptr : reinterpret_cast<BYTE*>(const_cast<char*>(secret.data()));
  credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
  if (!CredWriteW(&credential, 0)) return core::fail(win::lastError("CredWriteW"));
  return {};
}

core::Status keyringDelete(const std::string& service, const std::string& user) {
  const std::wstring target = targetName(service, user);
  if (!CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0)) {
    const DWORD error = GetLastError();
    if (error == ERROR_NOT_FOUND) return core::fail(core::Error(kErrKeyringNotFound));
    return core::fail(win::windowsError("CredDeleteW", error));
  }
  return {};
}

}  // namespace vr::platform
