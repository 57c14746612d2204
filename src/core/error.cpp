/*
 * Implements identity lookup, OS error wrapping, joining, and the missing-file and permission
 * checks for Error values.
 */
#include "core/error.hpp"

#include <cerrno>
#include <cstring>

namespace vr::core {

// Compares addresses, so another ErrorId object with the same text never matches.
bool is(const Error& err, const ErrorId& id) {
  for (const ErrorId* p : err.ids())
    if (p == &id) return true;
  return false;
}

Error sysError(std::string_view what, std::error_code ec) {
  // With an empty what, the message is the OS text alone.
  Error e(what.empty() ? ec.message() : fmt::format("{}: {}", what, ec.message()));
  e.setSysError(ec);
  return e;
}

Error sysError(std::string_view what, int errnum) {
  return sysError(what, std::error_code(errnum, std::generic_category()));
}

std::optional<Error> join(const std::vector<std::optional<Error>>& errs) {
  std::vector<Error> present;
  for (const auto& e : errs)
    if (e) present.push_back(*e);
  return join(present);
}

// Members with neither a message nor an identity are skipped, and the system error comes from the
// first kept member; joining "a", "" and "b" gives "a\nb".
std::optional<Error> join(const std::vector<Error>& errs) {
  std::string msg;
  Error out;
  bool any = false;
  for (const Error& e : errs) {
    if (e.message().empty() && e.ids().empty()) continue;
    if (any) msg += '\n';
    msg += e.message();
    for (const ErrorId* id : e.ids()) out.addId(*id);
    if (!any) out.setSysError(e.sysError());
    any = true;
  }
  if (!any) return std::nullopt;
  Error joined(msg);
  for (const ErrorId* id : out.ids()) joined.addId(*id);
  joined.setSysError(out.sysError());
  return joined;
}

bool isNotExist(const Error& err) {
  auto ec = err.sysError();
  // A default error_code tests false, so an error without an OS code is never a missing file.
  return ec && (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory);
}

bool isPermission(const Error& err) {
  auto ec = err.sysError();
  return ec && (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted);
}

}  // namespace vr::core
