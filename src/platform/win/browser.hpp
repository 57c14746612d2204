// Windows only (built by the `windows` preset): how platform::openBrowser
// starts the command interpreter, as functions of their inputs alone.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace vr::platform::win {

// The command line that opens `url`: "cmd /c start <url>" with every "&" as
// "^&", so that cmd hands the whole URL to `start`. A URL that is not http or
// https, or that holds anything else cmd would act on (a space or control
// character, one of " % ! ^ | < >) or any non-ASCII character, is refused:
// the URL comes from a server.
core::Result<std::wstring> browserCommandLine(std::string_view url);

// The first <folder>\cmd.exe that is a file, for the folders of `pathValue`
// (a PATH value: folders separated by ";", each possibly in double quotes).
// Only absolute folders are searched: an empty or relative entry (".")
// would mean the current folder, where a cloned repository may have put a
// cmd.exe of its own.
std::optional<std::wstring> findCommandInterpreter(std::wstring_view pathValue);

}  // namespace vr::platform::win
