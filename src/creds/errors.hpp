// The credential store's two recognisable outcomes. Callers test for them with
// core::is through any number of wrappings, never by text.
#pragma once

#include "core/error.hpp"

namespace vr::creds {

// No entry exists for the service.
inline const core::ErrorId kErrCredentialsNotExist{"credentials do not exist"};
// Storing an entry failed.
inline const core::ErrorId kErrCredentialsWrite{"failed to write credentials"};

}  // namespace vr::creds
