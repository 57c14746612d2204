// The desktop keyring: one secret per (service, user) in the Secret Service,
// reached through libsecret. Items use the schema shared by other keyring
// clients (org.freedesktop.Secret.Generic, attributes "service" and
// "username", label "Password for 'USER' on 'SERVICE'"), so they show up in
// the desktop's password manager and match items those clients wrote. On
// Windows: the Credential Manager (platform/win/keyring.cpp).
#pragma once

#include <cstddef>
#include <string>

#include "core/error.hpp"

namespace vr::platform {

// Lookup found no item for the service and user.
inline const core::ErrorId kErrKeyringNotFound{"secret not found in keyring"};

// No keyring can be used at all: libsecret cannot be loaded, or no Secret
// Service answers on the session bus (a server, an SSH session). Carried by
// those errors so a command can show how to keep tokens in a file instead.
inline const core::ErrorId kErrKeyringUnavailable{"the keyring cannot be used"};

// Limits kept from the Windows credential store so entries can move between
// systems: a secret of at most 2560 bytes and a service of fewer than 512 bytes.
inline constexpr std::size_t kKeyringMaxSecret = 2560;
inline constexpr std::size_t kKeyringMaxService = 511;

// The secret's bytes, unchanged. No item: an error carrying kErrKeyringNotFound.
// Other failures carry the cause's text; when no Secret Service can be reached
// the text says so and names `local.credentials.file_only: true` as the way out.
core::Result<std::string> keyringGet(const std::string& service, const std::string& user);

// Creates or replaces the item. Over the limits above it fails with "data
// passed to Set was too big" before the keyring is contacted.
core::Status keyringSet(const std::string& service, const std::string& user, const std::string& secret);

// Removes the item. No item: an error carrying kErrKeyringNotFound.
core::Status keyringDelete(const std::string& service, const std::string& user);

}  // namespace vr::platform
