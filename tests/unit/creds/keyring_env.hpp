// Keyring tests run against a real Secret Service (scripts/test starts one in
// its own D-Bus session). Where one is expected (VR_SECRET_SERVICE_EXPECTED or
// CI set) its absence fails the test; elsewhere the test is skipped.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "platform/keyring.hpp"

namespace vr::test {

// Empty when a Secret Service answers, else the reason it does not.
inline std::string secretServiceProblem() {
  auto probe = platform::keyringGet("velmor-registry-test-probe", "probe");
  if (probe || core::is(probe.error(), platform::kErrKeyringNotFound)) return "";
  return probe.error().message();
}

inline bool secretServiceExpected() {
  return std::getenv("VR_SECRET_SERVICE_EXPECTED") != nullptr || std::getenv("CI") != nullptr;
}

// A service name no other test (or run) uses.
inline std::string uniqueService(const std::string& stem) {
  static std::mt19937_64 rng{std::random_device{}()};
  return "velmor-registry-test:" + stem + "-" + std::to_string(rng());
}

}  // namespace vr::test

// Skips the test, or fails it where a Secret Service is expected.
#define VR_REQUIRE_SECRET_SERVICE()                                                         \
  do {                                                                                      \
    std::string problem_ = ::vr::test::secretServiceProblem();                              \
    if (!problem_.empty()) {                                                                \
      if (::vr::test::secretServiceExpected()) FAIL() << "no Secret Service: " << problem_; \
      GTEST_SKIP() << "no Secret Service: " << problem_;                                    \
    }                                                                                       \
  } while (0)
