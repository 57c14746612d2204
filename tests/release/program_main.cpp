// The program as main.cpp builds it, for the end-to-end update test between
// packaged releases: with VR_TEST_GITHUB_API set, `update` asks that address
// instead of GitHub's API; with VR_TEST_DPKG_ROOT set, it reads dpkg's
// database under that root. Built only with the tests, never installed.
#include <cstdlib>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/env.hpp"
#include "app/exit.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  vr::commands::Env env = vr::app::systemEnv();
  if (const char* root = std::getenv("VR_TEST_DPKG_ROOT")) env.dpkgRoot = root;
  vr::app::App app(env);
  if (const char* api = std::getenv("VR_TEST_GITHUB_API")) app.update.apiBaseUrl = api;
  vr::cli::Node tree = app.tree();
  vr::app::exitProcess(vr::cli::execute(tree, args, vr::app::programOptions(), *env.out, *env.err));
}
