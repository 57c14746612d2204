#include <gtest/gtest.h>

#include <string>

#include "local_server.hpp"
#include "net/http.hpp"

namespace vr::net {
namespace {

using test::LocalServer;

// `{"name":"velmor","text":"gzip gzip ... "}` (200 times "gzip "), 1027 bytes,
// compressed with gzip to 58.
const std::string kGzipBody(
    "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xab\x56\xca\x4b\xcc\x4d\x55\xb2\x52\x2a\x4b\xcd\xc9\xcd"
    "\x2f\x52\xd2\x51\x2a\x49\xad\x28\x01\xf2\xd3\xab\x32\x0b\x14\x46\x89\x51\x62\x94\x18\xd6\x84\x52"
    "\x2d\x00\x65\xfe\x77\xd6\x03\x04\x00\x00",
    58);

std::string plainBody() {
  std::string text;
  for (int i = 0; i < 200; ++i) text += "gzip ";
  return R"({"name":"velmor","text":")" + text + R"("})";
}

TEST(SharedClient, OffersOnlyGzipAndDecodesAGzipAnswer) {
  LocalServer server;
  std::string acceptEncoding;
  bool offered = false;
  server.svr.Get("/skills", [&](const httplib::Request& req, httplib::Response& res) {
    offered = req.has_header("Accept-Encoding");
    acceptEncoding = req.get_header_value("Accept-Encoding");
    // Compressed here, not by the server library, so the bytes on the wire are
    // known to be gzip whatever the library would pick.
    res.set_header("Content-Encoding", "gzip");
    res.set_content(kGzipBody, "application/octet-stream");
  });
  server.start();
  SharedClient http;

  auto res = http.send({"GET", server.url() + "/skills", {}, ""});
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_TRUE(offered);
  EXPECT_EQ(acceptEncoding, "gzip");
  EXPECT_EQ(res->status, 200);
  EXPECT_FALSE(res->bodyError);
  EXPECT_EQ(res->body, plainBody());
}

}  // namespace
}  // namespace vr::net
