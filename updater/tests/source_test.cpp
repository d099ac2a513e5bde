/*
 * Tests HTTPSource against ReleaseServer, a local HTTP server whose handlers each test sets per
 * path. The server records every requested path, so tests check both the results and the exact
 * request order. The cases cover manifest decoding and re-encoding, error prefixes for each
 * failing step, redirects, exact version and platform matching, and closing of refused download
 * bodies. They also cover a fresh manifest fetch per operation and cancellation through a Context.
 * A final table tests decodeLatestVersionInfo alone.
 */
#include "updater/source.hpp"

#include "support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>

namespace vantrel::updater {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::manifestJson;
using testing::ReleaseServer;

// The tests expect this platform's key to be "windows-amd64".
const Platform windows{"windows", "amd64", ".exe"};

class Source : public ::testing::Test {
protected:
  ReleaseServer site;
  // No trailing slash, so the manifest is requested at "/release/latest.json".
  HTTPSource source = NewHTTPSource(site.url("/release"), windows);
  // A background context, never cancelled, so only server behaviour decides each outcome.
  Context ctx = Context::background();

  void serveManifest(const std::string& json) {
    site.serve("/release/latest.json", json, 200, "application/json");
  }
  void serveRelease(const std::string& version) {
    serveManifest(manifestJson(version, "windows-amd64", site.url("/files/tool.exe"),
                               "0123456789abcdef0123456789abcdef", site.url("/changelog.md")));
  }
};

TEST_F(Source, DecodesTheManifestAndUsesTheBaseAddressUnchanged) {
  // Keys in mixed case ("VERSION", "URL", "Md5"), an unknown nested field, an extra "size" field
  // and text after the object must all decode. Key matching ignores case, unknown fields are
  // skipped, and reading stops after the first value.
  site.serve("/release/latest.json",
             R"({"VERSION":"v1.0.1","releasedate":"2024-08-31","Description":"说明",
                 "unknown":{"nested":[1,2,{"x":null}]},
                 "downloads":{"windows-amd64":{"URL":"http://x/t.zip","Md5":"ABC","size":3},
                              "linux-amd64":{"url":"http://x/t.tgz","md5":"def"}},
                 "changelogUrl":"http://x/c.md"} trailing text is never read)");
  auto info = source.GetLatestVersionInfo(ctx);
  ASSERT_TRUE(info) << info.error().text();
  EXPECT_EQ(info->Version, "v1.0.1");
  EXPECT_EQ(info->ReleaseDate, "2024-08-31");
  EXPECT_EQ(info->Description, "说明");
  EXPECT_EQ(info->ChangelogURL, "http://x/c.md");
  ASSERT_EQ(info->Downloads.size(), 2u);
  EXPECT_EQ(info->Downloads["windows-amd64"].URL, "http://x/t.zip");
  EXPECT_EQ(info->Downloads["windows-amd64"].MD5, "ABC");

  // The record goes on to the page with the manifest's own keys.
  nlohmann::json j = *info;
  EXPECT_EQ(j["version"], "v1.0.1");
  EXPECT_EQ(j["releaseDate"], "2024-08-31");
  EXPECT_EQ(j["changelogUrl"], "http://x/c.md");
  EXPECT_EQ(j["downloads"]["linux-amd64"]["url"], "http://x/t.tgz");
  EXPECT_EQ(j["downloads"]["windows-amd64"]["md5"], "ABC");
  EXPECT_EQ(j.size(), 5u);

  // With a trailing slash the double slash is kept. The request log shows both paths in call
  // order.
  auto slash = NewHTTPSource(site.url("/release/"), windows);
  site.serve("/release//latest.json", manifestJson("v2", "k", "u", "m"));
  auto two = slash.GetLatestVersion(ctx);
  ASSERT_TRUE(two) << two.error().text();
  EXPECT_EQ(*two, "v2");
  EXPECT_THAT(site.requests(), ElementsAre("/release/latest.json", "/release//latest.json"));
}

TEST_F(Source, ManifestFailuresCarryTheirMessages) {
  // Nothing is served at the manifest path yet, so the fixture answers 404.
  auto missing = source.GetLatestVersionInfo(ctx);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "获取最新版本失败,状态码: 404");

  // A body that is not JSON fails at decoding, and the parser's error is kept as the cause.
  serveManifest("<html>not json</html>");
  auto garbage = source.GetLatestVersionInfo(ctx);
  ASSERT_FALSE(garbage);
  EXPECT_TRUE(garbage.error().text().starts_with("解析响应失败: ")) << garbage.error().text();
  EXPECT_NE(garbage.error().cause(), nullptr);

  // A version given as a number is a type error, not a silently empty field.
  serveManifest(R"({"version": 101})");
  auto number = source.GetLatestVersionInfo(ctx);
  ASSERT_FALSE(number);
  EXPECT_TRUE(number.error().text().starts_with("解析响应失败: ")) << number.error().text();

  // Only 200 is accepted, so a 204 fails even though its body would decode.
  site.serve("/release/latest.json", "{}", 204);
  auto noContent = source.GetLatestVersionInfo(ctx);
  ASSERT_FALSE(noContent);
  EXPECT_EQ(noContent.error().text(), "获取最新版本失败,状态码: 204");

  // "%zz" is not a valid percent escape, so the address fails before any request is made.
  auto badAddress = NewHTTPSource("http://127.0.0.1/%zz", windows).GetLatestVersionInfo(ctx);
  ASSERT_FALSE(badAddress);
  EXPECT_TRUE(badAddress.error().text().starts_with("创建请求失败: ")) << badAddress.error().text();

  // A connection that cannot be made is wrapped with the method and the full quoted address.
  auto unreachable = NewHTTPSource("http://127.0.0.1:1/release", windows).GetLatestVersionInfo(ctx);
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().text().starts_with(
      "发送请求失败: Get \"http://127.0.0.1:1/release/latest.json\": "))
      << unreachable.error().text();
}

TEST_F(Source, FollowsRedirectsAndTheFinalStatusDecides) {
  // The redirect is followed, and both paths show up in the request log.
  site.on("/release/latest.json", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(site.url("/moved/latest.json"));
  });
  site.serve("/moved/latest.json", manifestJson("v1.0.1", "windows-amd64", "u", "m"));
  auto info = source.GetLatestVersionInfo(ctx);
  ASSERT_TRUE(info) << info.error().text();
  EXPECT_EQ(info->Version, "v1.0.1");
  EXPECT_THAT(site.requests(), ElementsAre("/release/latest.json", "/moved/latest.json"));

  // Once the redirect target returns 404, that final status is the one reported.
  site.on("/moved/latest.json",
          [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  auto gone = source.GetLatestVersionInfo(ctx);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text(), "获取最新版本失败,状态码: 404");

  // Two paths redirecting to each other must end as a send error rather than loop forever.
  site.on("/moved/latest.json", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(site.url("/release/latest.json"));
  });
  auto loop = source.GetLatestVersionInfo(ctx);
  ASSERT_FALSE(loop);
  EXPECT_TRUE(loop.error().text().starts_with("发送请求失败: ")) << loop.error().text();
}

TEST_F(Source, UpdateInfoNeedsTheExactVersionAndThisPlatformsEntry) {
  serveRelease("v1.0.1");
  auto info = source.GetUpdateInfo(ctx, "v1.0.1");
  ASSERT_TRUE(info) << info.error().text();
  EXPECT_EQ(info->Version, "v1.0.1");
  EXPECT_EQ(info->DownloadURL, site.url("/files/tool.exe"));
  EXPECT_EQ(info->Checksum, "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(info->ReleaseDate, "2024-08-31");
  EXPECT_EQ(info->ChangelogURL, site.url("/changelog.md"));

  // No "v" prefix is added or stripped: a mismatch fails both for update info and for the
  // changelog.
  auto mismatch = source.GetUpdateInfo(ctx, "1.0.1");
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().text(), "请求的版本 1.0.1 与最新版本 v1.0.1 不匹配");
  auto changelogMismatch = source.GetChangelog(ctx, "1.0.1");
  ASSERT_FALSE(changelogMismatch);
  EXPECT_EQ(changelogMismatch.error().text(), "请求的版本 1.0.1 与最新版本 v1.0.1 不匹配");

  // No downloads map, an empty one, a null one, and one with only another platform all give the
  // same not-found error for windows-amd64.
  for (const char* manifest : {R"({"version":"v1.0.1"})", R"({"version":"v1.0.1","downloads":{}})",
                               R"({"version":"v1.0.1","downloads":null})",
                               R"({"version":"v1.0.1","downloads":{"linux-amd64":{"url":"u"}}})"}) {
    serveManifest(manifest);
    auto none = source.GetUpdateInfo(ctx, "v1.0.1");
    ASSERT_FALSE(none) << manifest;
    EXPECT_EQ(none.error().text(), "未找到平台 windows-amd64 的下载信息");
  }
}

TEST_F(Source, DownloadGivesTheOpenBodyAndClosesARefusedOne) {
  serveRelease("v1.0.1");
  // DownloadFile returns the body unread; readAll drains it here and close is then called
  // explicitly.
  site.serve("/files/tool.exe", "new executable bytes");
  auto body = source.DownloadFile(ctx, "v1.0.1");
  ASSERT_TRUE(body) << body.error().text();
  auto bytes = readAll(**body);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, "new executable bytes");
  EXPECT_TRUE((*body)->close());
  // The download request must ask for "application/octet-stream".
  EXPECT_EQ(site.lastRequestTo("/files/tool.exe")->get_header_value("Accept"),
            "application/octet-stream");

  // A refusal with an endless body: only the client closing the connection ends it.
  std::mutex mu;
  std::condition_variable cv;
  bool closed = false;
  // A 403 whose chunked body never ends. The provider keeps writing 64 KiB chunks until a write
  // fails, which happens when the client closes the connection; it then sets closed and wakes the
  // waiting test.
  site.on("/files/tool.exe", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 403;
    res.set_chunked_content_provider("text/plain", [&](size_t, httplib::DataSink& sink) {
      static const std::string chunk(64 * 1024, 'x');
      if (sink.write(chunk.data(), chunk.size()))
        return true;
      std::lock_guard lock(mu);
      closed = true;
      cv.notify_all();
      return false;
    });
  });
  // DownloadFile must close the refused body itself. The 60-second wait is well below the server's
  // 120-second write timeout, so only the client closing can set the flag in time.
  auto refused = source.DownloadFile(ctx, "v1.0.1");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "下载文件失败,状态码: 403");
  std::unique_lock lock(mu);
  EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return closed; }))
      << "the refused body was left open";
}

TEST_F(Source, DownloadWithoutResponseIsWrapped) {
  // The manifest is served, but the download address cannot be reached, so the failure gets the
  // download prefix rather than the send prefix.
  serveManifest(manifestJson("v1.0.1", "windows-amd64", "http://127.0.0.1:1/tool.exe", "m"));
  auto body = source.DownloadFile(ctx, "v1.0.1");
  ASSERT_FALSE(body);
  EXPECT_TRUE(
      body.error().text().starts_with("下载更新文件失败: Get \"http://127.0.0.1:1/tool.exe\": "))
      << body.error().text();
}

TEST_F(Source, ChangelogIsFetchedWholeAndAnEmptyAddressFailsAtSending) {
  serveRelease("v1.0.1");
  site.serve("/changelog.md", "# 1.0.1\n- 修复\n", 200, "text/markdown");
  auto text = source.GetChangelog(ctx, "v1.0.1");
  ASSERT_TRUE(text) << text.error().text();
  EXPECT_EQ(*text, "# 1.0.1\n- 修复\n");

  site.serve("/changelog.md", "down", 500);
  auto down = source.GetChangelog(ctx, "v1.0.1");
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().text(), "获取更新日志失败,状态码: 500");

  // The fifth argument sets an empty changelog address. It passes the address check and fails only
  // at sending.
  serveManifest(manifestJson("v1.0.1", "windows-amd64", "u", "m", ""));
  auto empty = source.GetChangelog(ctx, "v1.0.1");
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().text().starts_with("发送请求失败: ")) << empty.error().text();
}

// The request log is cleared between operations, so each check sees exactly one operation's
// requests. Download and changelog each fetch the manifest before their own path.
TEST_F(Source, EachOperationFetchesTheManifestAfresh) {
  serveRelease("v1.0.1");
  site.serve("/files/tool.exe", "exe");
  site.serve("/changelog.md", "log");
  const std::string manifest = "/release/latest.json";

  ASSERT_TRUE(source.GetLatestVersionInfo(ctx));
  EXPECT_THAT(site.requests(), ElementsAre(manifest));
  site.clearRequests();
  ASSERT_TRUE(source.GetUpdateInfo(ctx, "v1.0.1"));
  EXPECT_THAT(site.requests(), ElementsAre(manifest));
  site.clearRequests();
  ASSERT_TRUE(source.DownloadFile(ctx, "v1.0.1"));
  EXPECT_THAT(site.requests(), ElementsAre(manifest, "/files/tool.exe"));
  site.clearRequests();
  ASSERT_TRUE(source.GetChangelog(ctx, "v1.0.1"));
  EXPECT_THAT(site.requests(), ElementsAre(manifest, "/changelog.md"));
}

TEST_F(Source, ACancelledContextEndsAWaitingRequest) {
  std::atomic<bool> release{false};
  // The handler stalls for up to 3000 × 10 ms = 30 s unless released, far longer than the 100 ms
  // before cancellation.
  site.on("/release/latest.json", [&](const httplib::Request&, httplib::Response& res) {
    for (int i = 0; i < 3000 && !release; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    res.set_content("{}", "application/json");
  });
  // Cancelling from another thread must abort the request in flight, with "context canceled" in
  // the wrapped error.
  Context cancellable = Context::withCancel();
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancellable.cancel();
  });
  auto info = source.GetLatestVersionInfo(cancellable);
  canceller.join();
  // Releasing the stalled handler lets the server finish the request and stop when the fixture is
  // destroyed.
  release = true;
  ASSERT_FALSE(info);
  EXPECT_THAT(info.error().text(), HasSubstr("发送请求失败: Get \""));
  EXPECT_THAT(info.error().text(), HasSubstr("context canceled"));
}

// Decoding rules apart from HTTP.
TEST(ManifestDecoding, FollowsTheFieldRules) {
  // One decoding case: the input body, whether decoding succeeds, and on success the expected
  // version and number of download entries.
  struct Case {
    const char* body;
    bool ok;
    const char* version;
    std::size_t downloads;
  };
  const Case cases[] = {
      {"null", true, "", 0},
      {R"({"version":null,"downloads":null,"changelogUrl":null})", true, "", 0},
      {R"({"version":"a","version":"b"})", true, "b", 0},
      {R"({"version":"a","version":null})", true, "a", 0},
      {R"({"Version":"a","VERSION":"b"})", true, "b", 0},
      {R"({"ver\u017Fion":"long s"})", true, "long s", 0},
      {R"({"downloads":{"k":null}})", true, "", 1},
      {R"({"downloads":{"k":{}},"downloads":null})", true, "", 0},
      {R"({"extra":[[[{"deep":[1,2.5,true,null,"s"]}]]],"version":"x"})", true, "x", 0},
      {R"({"version":"x"}{"version":"y"})", true, "x", 0},
      {R"({"version":1})", false, "", 0},
      {R"({"version":true})", false, "", 0},
      {R"({"version":{}})", false, "", 0},
      {R"({"downloads":[]})", false, "", 0},
      {R"({"downloads":{"k":"url"}})", false, "", 0},
      {R"({"downloads":{"k":{"md5":5}}})", false, "", 0},
      {R"(["version"])", false, "", 0},
      {R"("text")", false, "", 0},
      {"", false, "", 0},
      {R"({"version":"x")", false, "", 0},
  };
  for (const auto& c : cases) {
    auto info = decodeLatestVersionInfo(c.body);
    ASSERT_EQ(info.has_value(), c.ok) << c.body;
    if (info) {
      EXPECT_EQ(info->Version, c.version) << c.body;
      EXPECT_EQ(info->Downloads.size(), c.downloads) << c.body;
    } else {
      EXPECT_FALSE(info.error().text().empty());
    }
  }
}

} // namespace
} // namespace vantrel::updater
