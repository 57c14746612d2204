/*
 * Keeps credentials as one JSON object of string members, keyed by service, in a single file.
 * Reading (readMap, read) takes no lock and treats a missing file as an empty map. write and
 * remove go through update, which takes a named lock in the file's directory, re-reads the map
 * under it and applies the change. It then replaces the file in one step, or removes the file when
 * the map ends up empty.
 */
#include "creds/file_read_writer.hpp"

#include <nlohmann/json.hpp>

#include "core/strings.hpp"
#include "creds/errors.hpp"
#include "creds/json_error.hpp"
#include "net/json.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file.hpp"
#include "platform/lock.hpp"
#include "platform/path.hpp"

namespace vr::creds {

namespace {

core::Error notExist(const std::string& path, const std::string& service) {
  // The not-exist outcome is wrapped with the path and the service, so core::is still finds
  // kErrCredentialsNotExist.
  return core::wrapIdf(kErrCredentialsNotExist, "path={} service={}", path, service);
}

// Decodes the file content; the message is the cause for "failed to parse".
core::Result<CredentialsMap> decodeMembers(const std::string& content) {
  nlohmann::json doc;
  try {
    doc = net::parseJson(content);
  } catch (const nlohmann::json::exception& e) {
    return core::fail(core::Error(jsonErrorReason(e)));
  }
  // A document that is null is refused too, not taken as an empty map.
  if (doc.is_null()) return core::fail(core::Error("expected a JSON object"));
  if (!doc.is_object()) return core::fail(core::errorf("expected a JSON object, got {}", doc.type_name()));
  CredentialsMap members;
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    // One member that is not a string makes the whole file unreadable, not just that entry.
    if (!it.value().is_string())
      return core::fail(core::errorf("member {} is a {}, not a string", core::quote(it.key()), it.value().type_name()));
    members[it.key()] = it.value().get<std::string>();
  }
  return members;
}

}  // namespace

core::Result<CredentialsMap> FileReadWriter::readMap() const {
  // Reading is capped at kMaxCredentialsFileBytes. A missing file reads as an empty map, so read
  // then reports the service as not existing and update starts from nothing.
  auto content = platform::readFile(path_, kMaxCredentialsFileBytes);
  if (!content) {
    if (core::isNotExist(content.error())) return CredentialsMap{};
    return core::fail(core::errorf("failed to read credentials file {}: {}", path_, content.error()));
  }
  auto members = decodeMembers(*content);
  if (!members) return core::fail(core::errorf("failed to parse credentials file {}: {}", path_, members.error()));
  return members;
}

core::Result<std::string> FileReadWriter::read() {
  auto members = readMap();
  if (!members) return core::fail(members.error());
  auto it = members->find(service_);
  if (it == members->end()) return core::fail(notExist(path_, service_));
  return it->second;
}

core::Status FileReadWriter::update(const std::function<core::Status(CredentialsMap&)>& change) const {
  // The absolute path names the directory that is created, the lock and the file that is
  // rewritten, so all three refer to one place.
  auto abs = platform::absPath(path_);
  if (!abs) return core::fail(core::errorf("failed to resolve credentials file {}: {}", path_, abs.error()));
  const std::string dir = platform::dirName(*abs);
  // The directory must exist before locking, since the lock is placed in it; mode 0700 is given to
  // what is created here.
  if (auto st = platform::mkdirAll(dir, 0700); !st)
    return core::fail(core::errorf("failed to create credentials directory {}: {}", dir, st.error()));

  auto lock = platform::acquire(dir, "credentials", platform::baseName(*abs));
  if (!lock) return core::fail(core::errorf("failed to lock credentials file {}: {}", *abs, lock.error()));
  // The handle releases the lock when it goes out of scope, on every way out.
  auto held = std::move(*lock);

  // The map is read again while the lock is held, through a reader bound to the absolute path. The
  // change thus applies to what the file holds now, not to an earlier read.
  FileReadWriter locked(*abs, service_);
  auto members = locked.readMap();
  if (!members) return core::fail(members.error());
  if (auto st = change(*members); !st) return st;
  // A map left empty deletes the file instead of writing an empty object. A file that is already
  // gone counts as removed.
  if (!members->empty()) return writeMap(*abs, *members);
  if (auto st = platform::removeFile(*abs); !st && !core::isNotExist(st.error()))
    return core::fail(core::errorf("failed to remove credentials file {}: {}", *abs, st.error()));
  return {};
}

core::Status FileReadWriter::writeMap(const std::string& path, const CredentialsMap& members) const {
  std::string encoded;
  try {
    encoded = nlohmann::json(members).dump();
  } catch (const nlohmann::json::exception& e) {
    return core::fail(core::errorf("failed to encode credentials file {}: {}", path, jsonErrorReason(e)));
  }
  // What could not be read back is not written (tokens of a hostile server).
  if (encoded.size() > kMaxCredentialsFileBytes)
    return core::fail(core::errorf("failed to write credentials file {}: {} bytes, more than {}", path, encoded.size(),
                                   kMaxCredentialsFileBytes));

  // Created 0600 whatever the umask, and the rename keeps that mode.
  using platform::ReplaceStep;
  // Each failing step gets its own message. Close and SetMode share one, and Rename leaves the
  // switch for the replace message below it.
  return platform::replaceFile(path, encoded, {.pattern = ".credentials-*.tmp", .mode = 0600},
                               [&](ReplaceStep step, const std::string&, const core::Error& cause) {
                                 switch (step) {
                                   case ReplaceStep::Create:
                                     return core::errorf("failed to create temporary credentials file: {}", cause);
                                   case ReplaceStep::Write:
                                     return core::errorf("failed to write credentials file {}: {}", path, cause);
                                   case ReplaceStep::Close:
                                   case ReplaceStep::SetMode:
                                     return core::errorf("failed to close credentials file {}: {}", path, cause);
                                   case ReplaceStep::Rename:
                                     break;
                                 }
                                 return core::errorf("failed to replace credentials file {}: {}", path, cause);
                               });
}

core::Status FileReadWriter::write(const std::string& data) {
  // Sets or overwrites this service's entry; entries of other services are kept.
  auto st = update([&](CredentialsMap& members) -> core::Status {
    members[service_] = data;
    return {};
  });
  // Any failure in update, lock and directory errors included, is wrapped as kErrCredentialsWrite.
  if (!st) return core::fail(core::wrapIdf(kErrCredentialsWrite, "path={}: {}", path_, st.error()));
  return {};
}

core::Status FileReadWriter::remove() {
  // An absent service is reported before the directory is created or a lock taken. The check
  // inside update repeats it under the lock, for an entry removed in between.
  if (auto current = read(); !current) return core::fail(current.error());
  return update([&](CredentialsMap& members) -> core::Status {
    auto it = members.find(service_);
    if (it == members.end()) return core::fail(notExist(path_, service_));
    members.erase(it);
    return {};
  });
}

}  // namespace vr::creds
