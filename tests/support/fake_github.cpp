#include "support/fake_github.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <httplib.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "update/checksum.hpp"

namespace vr::update::testing {

LocalServer::LocalServer() : server_(std::make_unique<httplib::Server>()) {}

// stop() ends the accept loop so listen_after_bind returns and the thread can be joined. If
// start() never ran, the thread is not joinable and only stop runs.
LocalServer::~LocalServer() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

void LocalServer::start() {
  // The OS picks a free port, so parallel tests do not collide; a non-positive result means
  // binding failed.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("could not bind a local port");
  // The thread captures this; the destructor joins it before server_ is destroyed.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // The socket listens already; wait until the accept loop runs too.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::string LocalServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

// A copy is returned so the caller can inspect it while handler threads keep appending.
std::vector<SeenRequest> LocalServer::seen() {
  std::lock_guard<std::mutex> g(mu_);
  return seen_;
}

void LocalServer::record(const std::string& path, const std::string& authorization) {
  std::lock_guard<std::mutex> g(mu_);
  seen_.push_back({path, authorization});
}

FakeGitHub::FakeGitHub(std::vector<FakeRelease> releases, bool redirectDownloads) : releases_(std::move(releases)) {
  nlohmann::json list = nlohmann::json::array();
  // Ids rise across all releases in order, e.g. two releases with two assets each get 100, 101,
  // 102 and 103.
  int nextId = 100;
  for (const auto& rel : releases_) {
    nlohmann::json assets = nlohmann::json::array();
    for (const auto& a : rel.assets) {
      int id = nextId++;
      // assetBodies_ is filled only here, before either server starts; the handlers only read it
      // afterwards, without locking.
      assetBodies_[id] = a.body;
      assets.push_back({{"id", id},
                        {"name", a.name},
                        {"size", a.body.size()},
                        {"browser_download_url",
                         "https://github.invalid/ostrelle-llc/velmor-registry-cli/releases/"
                         "download/" +
                             rel.tag + "/" + a.name}});
    }
    list.push_back({{"tag_name", rel.tag}, {"draft", rel.draft}, {"prerelease", rel.prerelease}, {"assets", assets}});
  }
  // listBody_ and listStatus_ are guarded by mu_, because failList may change them while the api
  // thread serves.
  listBody_ = list.dump();

  const std::string repo = "/repos/ostrelle-llc/velmor-registry-cli";
  api_.server().Get(repo + "/releases", [this](const httplib::Request& req, httplib::Response& res) {
    // The request is recorded before it is answered, so a failed request or a 404 still appears in
    // apiRequests().
    api_.record(req.path, req.get_header_value("Authorization"));
    std::lock_guard<std::mutex> g(mu_);
    res.status = listStatus_;
    res.set_content(listBody_, "application/json");
  });
  api_.server().Get(repo + R"(/releases/assets/(\d+))",
                    [this, redirectDownloads](const httplib::Request& req, httplib::Response& res) {
                      api_.record(req.path, req.get_header_value("Authorization"));
                      // matches[1] holds the digits captured by the route pattern.
                      int id = std::stoi(req.matches[1]);
                      if (!assetBodies_.count(id)) {
                        res.status = 404;
                        return;
                      }
                      if (redirectDownloads) {
                        // The client must follow this 302 itself; storageRequests() then shows
                        // what it sent to the second host, including any Authorization header.
                        res.set_redirect(storage_.url() + "/blob/" + std::to_string(id), 302);
                        return;
                      }
                      res.set_content(assetBodies_[id], "application/octet-stream");
                    });
  // Blob ids reach this handler through the redirect above, which is sent only for known ids.
  storage_.server().Get(R"(/blob/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
    storage_.record(req.path, req.get_header_value("Authorization"));
    int id = std::stoi(req.matches[1]);
    res.set_content(assetBodies_.at(id), "application/octet-stream");
  });
  // The routes must be registered before listening starts, so both servers start last.
  api_.start();
  storage_.start();
}

FakeGitHub::~FakeGitHub() = default;

// The lock is taken because the list handler reads both fields on the server thread.
void FakeGitHub::failList(int status, std::string body) {
  std::lock_guard<std::mutex> g(mu_);
  listStatus_ = status;
  listBody_ = std::move(body);
}

std::string checksumLine(const std::string& name, const std::string& body) {
  // Two spaces separate hash and name, as in sha256sum output, e.g. "<64 hex digits>
  // vr.tar.gz\n".
  return sha256Hex(body) + "  " + name + "\n";
}

namespace {

// This is libarchive's write callback. It appends each block to the std::string passed as client
// data and reports every byte as written.
la_ssize_t appendOut(archive*, void* client, const void* buf, size_t n) {
  static_cast<std::string*>(client)->append(static_cast<const char*>(buf), n);
  return static_cast<la_ssize_t>(n);
}

// Any status other than ARCHIVE_OK, warnings included, becomes an exception carrying libarchive's
// message.
void check(int rc, archive* a) {
  if (rc != ARCHIVE_OK) throw std::runtime_error(std::string("libarchive: ") + archive_error_string(a));
}

enum class Filter { None, Gzip, Xz, Bzip2 };

// zip takes precedence over raw, and with neither a restricted pax tar is written. raw yields one
// unframed data stream, used with a single entry for plain compressed files.
std::string write(const std::vector<Entry>& entries, bool zip, bool raw, Filter filter) {
  std::string out;
  archive* a = archive_write_new();
  if (zip)
    check(archive_write_set_format_zip(a), a);
  else if (raw)
    check(archive_write_set_format_raw(a), a);
  else
    check(archive_write_set_format_pax_restricted(a), a);
  switch (filter) {
    case Filter::Gzip:
      check(archive_write_add_filter_gzip(a), a);
      break;
    case Filter::Xz:
      check(archive_write_add_filter_xz(a), a);
      break;
    case Filter::Bzip2:
      check(archive_write_add_filter_bzip2(a), a);
      break;
    case Filter::None:
      break;
  }
  // A last-block size of 1 stops libarchive from padding the final block, so the output ends where
  // the data ends.
  archive_write_set_bytes_in_last_block(a, 1);
  // There are no open or close callbacks; `out` collects the bytes and lives in this frame until
  // it is returned.
  check(archive_write_open(a, &out, nullptr, appendOut, nullptr), a);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    // A symlink entry stores its target taken from body and carries no data.
    if (e.symlink) {
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_symlink(entry, e.body.c_str());
      archive_entry_set_perm(entry, 0777);
    } else {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_perm(entry, 0755);
      archive_entry_set_size(entry, static_cast<la_int64_t>(e.body.size()));
    }
    check(archive_write_header(a, entry), a);
    // Empty bodies skip the data call, since the header already records size zero.
    if (!e.symlink && !e.body.empty()) archive_write_data(a, e.body.data(), e.body.size());
    archive_entry_free(entry);
  }
  // Closing flushes the compression filter, so `out` is complete only after this call.
  check(archive_write_close(a), a);
  archive_write_free(a);
  return out;
}

}  // namespace

std::string makeZip(const std::vector<Entry>& entries) { return write(entries, true, false, Filter::None); }
std::string makeTarGz(const std::vector<Entry>& entries) { return write(entries, false, false, Filter::Gzip); }
std::string makeTarXz(const std::vector<Entry>& entries) { return write(entries, false, false, Filter::Xz); }
// In raw format the entry name "data" is not stored; only the compressed bytes come out.
std::string makeXz(const std::string& body) { return write({{"data", body}}, false, true, Filter::Xz); }
std::string makeBzip2(const std::string& body) { return write({{"data", body}}, false, true, Filter::Bzip2); }

std::string makeGzip(const std::string& body, const std::string& originalName) {
  std::string gz = write({{"data", body}}, false, true, Filter::Gzip);
  // libarchive writes no file name into the header: set FNAME and insert the
  // name after the fixed ten header bytes (the trailer's CRC covers only the
  // data, so the stream stays valid).
  gz[3] = static_cast<char>(static_cast<unsigned char>(gz[3]) & ~0x08);
  if (!originalName.empty()) {
    gz[3] = static_cast<char>(static_cast<unsigned char>(gz[3]) | 0x08);
    // The name goes at offset 10, right after the fixed header (ID1 ID2 CM FLG MTIME[4] XFL OS),
    // and ends with a NUL as gzip requires; e.g. "vr" inserts three bytes.
    gz.insert(10, originalName + std::string(1, '\0'));
  }
  return gz;
}

// This returns only the script text; making the file executable is up to the caller, e.g. an
// archive entry's mode.
std::string versionScript(const std::string& version) { return "#!/bin/sh\necho " + version + "\n"; }

}  // namespace vr::update::testing
