#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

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

// `data` as gzip in one stored (uncompressed) deflate block: the compressed
// size is the plain size plus 18 bytes.
std::string gzipStored(std::string_view data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : data) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  crc = ~crc;
  auto le = [](std::string& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
  out += '\x01';  // the final block, stored
  const auto len = static_cast<uint32_t>(data.size());
  le(out, len, 2);
  le(out, ~len & 0xFFFFu, 2);
  out += data;
  le(out, crc, 4);
  le(out, len, 4);
  return out;
}

// The first room for a compressed answer is a generous guess from its
// compressed size, taken only where the budget of bodies held allows it: an
// answer that fits is never refused for the guess.
TEST(SharedClient, AGzipAnswerThatFitsIsReadWhateverTheBudgetLeavesForTheGuess) {
  std::string plain;
  while (plain.size() < 3000) plain += R"({"id":"gen-00001","name":"a skill"},)";
  const std::string gz = gzipStored(plain);
  LocalServer server;
  server.svr.Get("/skills", [&](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Encoding", "gzip");
    res.set_content(gz, "application/octet-stream");
  });
  server.start();
  // 32 KB of budget is below the guess (32 times about 3 KB) but above the
  // body and the usual first room of 16 KB.
  for (size_t budget : {size_t{32} << 10, size_t{4} << 20}) {
    SharedClient http(std::chrono::seconds(5), Limits{.maxBodyBytes = 1 << 20, .maxHeldBytes = budget});
    auto res = http.send({"GET", server.url() + "/skills", {}, ""});
    ASSERT_TRUE(res) << res.error().message();
    EXPECT_FALSE(res->bodyError) << budget << ": " << res->bodyError->message();
    EXPECT_EQ(res->body, plain) << budget;
  }
}

}  // namespace
}  // namespace vr::net
