// Error values: a message plus the identities it carries.
//
// Most failures only need their text. A few must stay recognisable through
// any number of wrappings (kErrLockInUse, kErrNotLoggedIn, ...): those are
// ErrorId values, and `is(err, id)` finds them. Wrapping with `wrapf` keeps the
// cause's identities (Go's %w); `errorf` makes a new error that copies text
// only (Go's %s).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace vr::core {

// A sentinel error identity. Compared by address, never by text.
struct ErrorId {
  std::string_view text;
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  // The sentinel itself, with its own text as the message.
  Error(const ErrorId& id) : message_(id.text), ids_{&id} {}  // NOLINT: implicit on purpose

  const std::string& message() const { return message_; }
  const std::vector<const ErrorId*>& ids() const { return ids_; }
  // The operating-system error behind this one, if any (kept through wraps).
  std::error_code sysError() const { return sys_; }

  Error& addId(const ErrorId& id) {
    ids_.push_back(&id);
    return *this;
  }
  Error& setSysError(std::error_code ec) {
    sys_ = ec;
    return *this;
  }

 private:
  std::string message_;
  std::vector<const ErrorId*> ids_;
  std::error_code sys_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }

// New error with a formatted message; no identity is carried over.
template <class... Args>
Error errorf(fmt::format_string<Args...> f, Args&&... args) {
  return Error(fmt::format(f, std::forward<Args>(args)...));
}

// New error with a formatted message that keeps every identity (and the
// system error) of `cause`. The format decides where the cause's text goes.
template <class... Args>
Error wrapf(const Error& cause, fmt::format_string<Args...> f, Args&&... args) {
  Error e(fmt::format(f, std::forward<Args>(args)...));
  for (const ErrorId* id : cause.ids()) e.addId(*id);
  e.setSysError(cause.sysError());
  return e;
}

// "%w: <rest>" around a sentinel: text `id.text` + ": " + formatted rest,
// recognisable as `id`.
template <class... Args>
Error wrapIdf(const ErrorId& id, fmt::format_string<Args...> f, Args&&... args) {
  Error e(fmt::format("{}: {}", id.text, fmt::format(f, std::forward<Args>(args)...)));
  e.addId(id);
  return e;
}

// True when `err` carries `id` anywhere in its wrapping chain.
bool is(const Error& err, const ErrorId& id);

// Error from an OS error code: message "<what>: <strerror>", with the code kept.
Error sysError(std::string_view what, std::error_code ec);
Error sysError(std::string_view what, int errnum);

// One error whose message is the non-empty members' messages separated by line
// feeds, carrying all their identities; no error when every member is empty.
std::optional<Error> join(const std::vector<std::optional<Error>>& errs);
std::optional<Error> join(const std::vector<Error>& errs);

// True when the error stands for a missing file or folder (ENOENT, ENOTDIR).
bool isNotExist(const Error& err);
// True when the error stands for a refused access (EACCES, EPERM).
bool isPermission(const Error& err);

}  // namespace vr::core

template <>
struct fmt::formatter<vr::core::Error> : fmt::formatter<std::string_view> {
  auto format(const vr::core::Error& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
