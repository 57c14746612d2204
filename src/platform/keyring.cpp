/*
 * Reaches the desktop Secret Service through libsecret, which is loaded on the first keyring call.
 * secretApi() binds each needed libsecret and GLib function into one SecretApi and keeps it for
 * the rest of the run. Every public call first returns that SecretApi's loadError when the binding
 * failed. Get, set and delete all address the item through the same generic schema, with the
 * "service" and "username" attributes passed as name and value pairs that end with nullptr. Any
 * GError from libsecret is turned into a core::Error by fromGError, which also frees it.
 */
#include "platform/keyring.hpp"

#include <libsecret/secret.h>

#include <memory>
#include <optional>

#include "platform/dynlib.hpp"

namespace vr::platform {

namespace {

// libsecret (and the GLib it brings) is opened when the keyring is first
// used (kLibSecret): most runs never touch it, and it is a dozen libraries
// to load.

struct SecretApi {
  // Each pointer has the exact type of the function it is bound to, so calls made through it are
  // type-checked like direct calls.
  decltype(&secret_password_lookup_binary_sync) lookup = nullptr;
  decltype(&secret_password_store_binary_sync) store = nullptr;
  decltype(&secret_password_clear_sync) clear = nullptr;
  decltype(&secret_value_new) valueNew = nullptr;
  decltype(&secret_value_get) valueGet = nullptr;
  decltype(&secret_value_unref) valueUnref = nullptr;
  decltype(&g_error_free) errorFree = nullptr;
  decltype(&g_dbus_error_strip_remote_error) stripRemoteError = nullptr;
  decltype(&g_io_error_quark) ioErrorQuark = nullptr;
  decltype(&g_dbus_error_quark) dbusErrorQuark = nullptr;
  std::optional<core::Error> loadError;  // set when the library could not be used
};

// Binds every symbol through one LibraryBinder and checks its status once, at the end. On failure,
// loadError carries the binder's message and the config option that avoids the keyring, and it is
// tagged kErrKeyringUnavailable so commands can recognise it.
SecretApi loadSecretApi() {
  SecretApi api;
  LibraryBinder bind(kLibSecret);
  bind("secret_password_lookup_binary_sync", api.lookup);
  bind("secret_password_store_binary_sync", api.store);
  bind("secret_password_clear_sync", api.clear);
  bind("secret_value_new", api.valueNew);
  bind("secret_value_get", api.valueGet);
  bind("secret_value_unref", api.valueUnref);
  bind("g_error_free", api.errorFree);
  bind("g_dbus_error_strip_remote_error", api.stripRemoteError);
  bind("g_io_error_quark", api.ioErrorQuark);
  bind("g_dbus_error_quark", api.dbusErrorQuark);
  if (!bind.status())
    api.loadError = core::errorf(
                        "the keyring cannot be used: {}, or set local.credentials.file_only: true in the config file "
                        "to keep tokens in the credentials file",
                        bind.status().error().message())
                        .addId(kErrKeyringUnavailable);
  return api;
}

// A function-local static, so the library is loaded on the first keyring call and C++ makes that
// first initialisation thread-safe; the result, failure included, is reused afterwards.
const SecretApi& secretApi() {
  static const SecretApi api = loadSecretApi();
  return api;
}

// The attribute list ends with a null name, which is how libsecret finds its end; the trailing
// zero and nulls fill the schema's reserved fields.
const SecretSchema* genericSchema() {
  // DONT_MATCH_NAME: items written by other clients under the generic schema
  // name (or none) still match on the two attributes.
  static const SecretSchema schema = {
      "org.freedesktop.Secret.Generic",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
  };
  return &schema;
}

// True for failures that mean no Secret Service answered at all: no session
// bus, or nobody owning org.freedesktop.secrets on it.
bool isUnreachable(const GError* err) {
  if (err->domain == secretApi().ioErrorQuark()) return true;  // no bus address, cannot connect or autolaunch
  if (err->domain != secretApi().dbusErrorQuark()) return false;
  // In the D-Bus domain, only codes meaning no service, no owner, no reply, timeouts, failed
  // activation or a lost connection count as unreachable. Other codes, such as an access refusal,
  // are answers from a service that is running.
  switch (err->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_NO_REPLY:
    case G_DBUS_ERROR_TIMEOUT:
    case G_DBUS_ERROR_TIMED_OUT:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_DISCONNECTED:
      return true;
    default:
      return false;
  }
}

// Takes ownership of err: it strips the remote prefix in place, copies the message and frees the
// GError, so callers must not use err afterwards. For example, with no session bus the error is in
// the IO domain, so the result gets the start-a-keyring hint and kErrKeyringUnavailable; any other
// error keeps only its own text.
core::Error fromGError(GError* err) {
  // GDBus prefixes remote errors with their D-Bus name; users need the text.
  secretApi().stripRemoteError(err);
  std::string reason = err->message ? err->message : "unknown keyring error";
  core::Error e = isUnreachable(err)
                      ? core::errorf(
                            "no Secret Service is reachable on the D-Bus session bus ({}); start a keyring "
                            "such as gnome-keyring, or set local.credentials.file_only: true in the config "
                            "file to keep tokens in the credentials file",
                            reason)
                      : core::Error(reason);
  if (isUnreachable(err)) e.addId(kErrKeyringUnavailable);
  // Freed last, because reason has already copied the text out of err->message.
  secretApi().errorFree(err);
  return e;
}

// Deleter for unique_ptr, so each SecretValue is released through the loaded unref on every return
// path; unique_ptr skips it for null, so a lookup that found nothing never calls valueUnref.
struct ValueUnref {
  void operator()(SecretValue* v) const { secretApi().valueUnref(v); }
};

}  // namespace

core::Result<std::string> keyringGet(const std::string& service, const std::string& user) {
  const SecretApi& api = secretApi();
  if (api.loadError) return core::fail(*api.loadError);
  GError* err = nullptr;
  std::unique_ptr<SecretValue, ValueUnref> value(
      api.lookup(genericSchema(), nullptr, &err, "service", service.c_str(), "username", user.c_str(), nullptr));
  // err is checked first, so a null value means "not found" only when libsecret reported no error.
  if (err) return core::fail(fromGError(err));
  if (!value) return core::fail(core::Error(kErrKeyringNotFound));
  gsize len = 0;
  // The bytes come with their length, so a secret containing zero bytes returns whole; the string
  // is built before value is released at return.
  const gchar* data = api.valueGet(value.get(), &len);
  return std::string(data, len);
}

core::Status keyringSet(const std::string& service, const std::string& user, const std::string& secret) {
  // Checked before the library is loaded: a 2561-byte secret or a 512-byte service fails here.
  if (secret.size() > kKeyringMaxSecret || service.size() > kKeyringMaxService)
    return core::fail(core::Error("data passed to Set was too big"));
  const SecretApi& api = secretApi();
  if (api.loadError) return core::fail(*api.loadError);
  // For example, user "me" on service "vr" gives: Password for 'me' on 'vr'.
  std::string label = "Password for '" + user + "' on '" + service + "'";
  std::unique_ptr<SecretValue, ValueUnref> value(
      api.valueNew(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
  GError* err = nullptr;
  gboolean ok = api.store(genericSchema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), nullptr, &err,
                          "service", service.c_str(), "username", user.c_str(), nullptr);
  if (err) return core::fail(fromGError(err));
  // A false result with no GError still fails, with a message of its own.
  if (!ok) return core::fail(core::Error("the keyring refused to store the secret"));
  return {};
}

core::Status keyringDelete(const std::string& service, const std::string& user) {
  const SecretApi& api = secretApi();
  if (api.loadError) return core::fail(*api.loadError);
  GError* err = nullptr;
  gboolean removed =
      api.clear(genericSchema(), nullptr, &err, "service", service.c_str(), "username", user.c_str(), nullptr);
  if (err) return core::fail(fromGError(err));
  // clear reports whether anything was removed; false with no error means no item matched.
  if (!removed) return core::fail(core::Error(kErrKeyringNotFound));
  return {};
}

}  // namespace vr::platform
