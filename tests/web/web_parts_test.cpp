// The web front door's pure parts: base64, the address setting, the request-head parser, the
// WebSocket accept key, and the browser identity (fingerprints and challenge signatures).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "server/client_key.h"
#include "server/run_command.h"
#include "support/temp_dir.h"
#include "web/base64.h"
#include "web/http_request.h"
#include "web/web_address.h"
#include "web/web_identity.h"
#include "web/ws_client.h"

namespace umbervault::web {
namespace {

TEST(WebBase64, RoundTripsEveryLengthAndRejectsForeignText) {
  const struct {
    std::string bytes, padded, unpadded;
  } cases[] = {{"", "", ""}, {"f", "Zg==", "Zg"}, {"fo", "Zm8=", "Zm8"}, {"foo", "Zm9v", "Zm9v"},
               {std::string("\xff\x00\xfe", 3), "/wD+", "/wD+"}};
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(c.bytes), c.padded);
    EXPECT_EQ(Base64Encode(c.bytes, false), c.unpadded);
    EXPECT_EQ(Base64Decode(c.padded), c.bytes) << c.padded;
    EXPECT_EQ(Base64Decode(c.unpadded), c.bytes) << c.unpadded;
  }
  for (const char* bad : {"Z", "Zg=", "Z===", "Zm9v!", "Zm-v", "Zg==Zg==", "Zm 9"}) {
    EXPECT_FALSE(Base64Decode(bad)) << bad;
  }
}

TEST(WebAddress, ParsesHostPortOffAndTheDefault) {
  const struct {
    const char* text;
    bool off;
    std::string host;
    int64_t port;
  } good[] = {{"", false, "0.0.0.0", 8080},         {"off", true, "", 0},
              {"127.0.0.1:9000", false, "127.0.0.1", 9000}, {"[::1]:80", false, "::1", 80},
              {"localhost:0", false, "localhost", 0}};
  for (const auto& c : good) {
    const auto parsed = ParseWebAddress(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(!parsed->has_value(), c.off) << c.text;
    if (*parsed) {
      EXPECT_EQ((*parsed)->Host, c.host);
      EXPECT_EQ((*parsed)->Port, c.port);
    }
  }
  for (const char* bad : {"8080", ":8080", "host:", "host:http", "host:65536", "host:-1", "::1:80", "OFF", "on"}) {
    const auto parsed = ParseWebAddress(bad);
    ASSERT_FALSE(parsed) << bad;
    EXPECT_EQ(parsed.error().message, std::string("invalid web address \"") + bad + "\"");
  }
}

TEST(HttpRequestHead, ParsesCompleteHeadsAndRefusesBrokenOrHugeOnes) {
  const std::string good = "GET /watch?x=1 HTTP/1.1\r\nHost: a:1\r\nConnection: keep-alive, Upgrade\r\n"
                           "X-Empty:\r\n\r\nrest";
  const auto parsed = ParseRequestHead(good);
  ASSERT_EQ(parsed.status, ParseStatus::Complete);
  EXPECT_EQ(parsed.consumed, good.size() - 4);
  EXPECT_EQ(parsed.request.Method, "GET");
  EXPECT_EQ(parsed.request.Path(), "/watch");
  EXPECT_EQ(parsed.request.Header("host"), "a:1");
  EXPECT_EQ(parsed.request.Header("x-empty"), "");
  EXPECT_FALSE(parsed.request.Header("origin"));
  EXPECT_TRUE(parsed.request.HeaderHas("connection", "upgrade"));
  EXPECT_FALSE(parsed.request.HeaderHas("connection", "close"));

  // Every prefix of a good head is incomplete, never an error.
  for (size_t n = 0; n + 4 < good.size() - 4; ++n) {
    EXPECT_EQ(ParseRequestHead(good.substr(0, n)).status, ParseStatus::Incomplete) << n;
  }
  const struct {
    std::string head;
    ParseStatus status;
  } cases[] = {
      {"GET / HTTP/1.1\r\n\r\n", ParseStatus::Complete},
      {"GET / HTTP/2.0\r\n\r\n", ParseStatus::Malformed},
      {"GET  / HTTP/1.1\r\n\r\n", ParseStatus::Malformed},
      {"GET http://x/ HTTP/1.1\r\n\r\n", ParseStatus::Malformed},
      {"GET / HTTP/1.1\r\nNoColon\r\n\r\n", ParseStatus::Malformed},
      {"GET / HTTP/1.1\r\nBad Name: x\r\n\r\n", ParseStatus::Malformed},
      {"GET / HTTP/1.1\r\nX: a\x01z\r\n\r\n", ParseStatus::Malformed},
      {"GET /\x7f HTTP/1.1\r\n\r\n", ParseStatus::Malformed},
      {"GET / HTTP/1.1\r\n" + std::string(maxRequestHead, 'a'), ParseStatus::TooLarge},
      {"GET / HTTP/1.1\r\nX: " + std::string(maxRequestHead, 'a') + "\r\n\r\n", ParseStatus::TooLarge},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseRequestHead(c.head).status, c.status) << c.head.substr(0, 40);
  std::string many = "GET / HTTP/1.1\r\n";
  for (size_t i = 0; i <= maxHeaders; ++i) many += "H" + std::to_string(i) + ": v\r\n";
  EXPECT_EQ(ParseRequestHead(many + "\r\n").status, ParseStatus::TooLarge);
}

TEST(WebSocketAcceptKey, IsTheProtocolsDigestOfTheClientKey) {
  // The worked example of the WebSocket protocol's own definition.
  EXPECT_EQ(WebSocketAccept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(WebIdentity, FingerprintIsTheOneSshKeygenPrintsForTheSameKey) {
  testing::TempDir dir;
  for (int i = 0; i < 3; ++i) {
    const testing::ClientKey key(dir.file("id" + std::to_string(i)));
    std::ifstream pub(key.path + ".pub");
    std::string type, body;
    pub >> type >> body;
    ASSERT_EQ(type, "ssh-ed25519");
    const auto blob = Base64Decode(body);
    ASSERT_TRUE(blob);
    ASSERT_EQ(blob->size(), 4 + 11 + 4 + ed25519KeyBytes);
    const std::string raw = blob->substr(blob->size() - ed25519KeyBytes);
    EXPECT_EQ(Ed25519Fingerprint(raw), key.fingerprint);
    EXPECT_EQ(Ed25519Fingerprint(raw).size(), 50u);
  }
}

TEST(WebIdentity, OnlyTheKeysSignatureOfThisChallengeVerifies) {
  const testing::TestKey key;
  const testing::TestKey other;
  const auto challenge = NewChallenge();
  ASSERT_TRUE(challenge);
  ASSERT_EQ(challenge->size(), challengeBytes);
  EXPECT_NE(*NewChallenge(), *challenge);
  const std::string good = key.Sign(std::string(signedPrefix) + *challenge);
  EXPECT_TRUE(VerifyLogin(key.PublicRaw(), *challenge, good));

  std::string flipped = good;
  flipped[10] = static_cast<char>(flipped[10] ^ 1);
  std::string otherChallenge = *challenge;
  otherChallenge[0] = static_cast<char>(otherChallenge[0] ^ 1);
  EXPECT_FALSE(VerifyLogin(key.PublicRaw(), *challenge, flipped));
  EXPECT_FALSE(VerifyLogin(key.PublicRaw(), otherChallenge, good));
  EXPECT_FALSE(VerifyLogin(other.PublicRaw(), *challenge, good));
  EXPECT_FALSE(VerifyLogin(key.PublicRaw(), *challenge, key.Sign(*challenge)));  // without the prefix
  EXPECT_FALSE(VerifyLogin(key.PublicRaw().substr(1), *challenge, good));
  EXPECT_FALSE(VerifyLogin(key.PublicRaw(), *challenge, good.substr(1)));
  EXPECT_FALSE(VerifyLogin("", *challenge, ""));
}

}  // namespace
}  // namespace umbervault::web
