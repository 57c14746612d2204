// A local stand-in for GitHub's release API (cpp-httplib on 127.0.0.1) and
// builders for the release assets the tests serve from it.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace vr::update::testing {

struct FakeAsset {
  std::string name;
  std::string body;
};

struct FakeRelease {
  std::string tag;
  std::vector<FakeAsset> assets;
  bool draft = false;
  bool prerelease = false;
};

// One recorded request: path and the Authorization header ("" when absent).
struct SeenRequest {
  std::string path;
  std::string authorization;
};

// One HTTP server on 127.0.0.1 with a random port, running on its own thread
// until destroyed.
class LocalServer {
 public:
  LocalServer();
  ~LocalServer();
  httplib::Server& server() { return *server_; }
  std::string url() const;
  void start();
  // Requests seen so far (thread-safe copy).
  std::vector<SeenRequest> seen();
  void record(const std::string& path, const std::string& authorization);

 private:
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::vector<SeenRequest> seen_;
};

// The GitHub API for ostrelle-llc/velmor-registry-cli: the release list and
// asset downloads by id. With `redirectDownloads`, an asset request is
// answered with a 302 to a second server ("storage") that serves the bytes,
// as GitHub does.
class FakeGitHub {
 public:
  explicit FakeGitHub(std::vector<FakeRelease> releases, bool redirectDownloads = true);
  ~FakeGitHub();

  std::string apiUrl() const { return api_.url(); }
  std::vector<SeenRequest> apiRequests() { return api_.seen(); }
  std::vector<SeenRequest> storageRequests() { return storage_.seen(); }
  // Makes the release list answer with this status and body instead.
  void failList(int status, std::string body);

 private:
  std::vector<FakeRelease> releases_;
  std::map<int, std::string> assetBodies_;
  LocalServer api_;
  LocalServer storage_;
  std::mutex mu_;
  int listStatus_ = 200;
  std::string listBody_;
};

// A checksums.txt line for `body` published as `name`.
std::string checksumLine(const std::string& name, const std::string& body);

// Archive builders (libarchive). Entries are regular files, mode 0755.
struct Entry {
  std::string name;
  std::string body;
  bool symlink = false;  // a link entry pointing at `body`
};
std::string makeZip(const std::vector<Entry>& entries);
std::string makeTarGz(const std::vector<Entry>& entries);
std::string makeTarXz(const std::vector<Entry>& entries);
// A gzip stream of `body`; the header carries `originalName` unless empty.
std::string makeGzip(const std::string& body, const std::string& originalName);
std::string makeXz(const std::string& body);
std::string makeBzip2(const std::string& body);

// A tiny executable: a shell script that prints `version`.
std::string versionScript(const std::string& version);

}  // namespace vr::update::testing
