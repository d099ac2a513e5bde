// The service's HTTP contract, exercised against the real executable.

#include "crypto.hpp"
#include "service_process.hpp"
#include "token.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace vantrel::service::testing {
namespace {

// Shares one service process among all Api tests, so each test signs in with its own mobile number
// and does not meet another test's codes, accounts or resend waits.
class Api : public ::testing::Test {
protected:
  // Created once for the suite, so state such as the outbox file and everything stored in the
  // service carries over from one test to the next.
  static void SetUpTestSuite() { svc_ = new ServiceProcess(); }
  static void TearDownTestSuite() {
    delete svc_;
    svc_ = nullptr;
  }
  static ServiceProcess& svc() { return *svc_; }

  // A token like the service's own, with another expiry: signed with the data folder's secret.
  static std::string withExpiry(const std::string& token, std::int64_t exp) {
    // The service writes this secret into its data folder; getline takes the first line, without
    // its newline, so this signer uses the same key as the service.
    std::ifstream in(svc().dataDir() + "/token_secret");
    std::string secret;
    std::getline(in, secret);
    TokenSigner signer(secret);
    // verify does not check expiry, so a lapsed token can be re-signed here; the result keeps uid,
    // sid and iat and changes only exp.
    auto claims = signer.verify(token);
    EXPECT_TRUE(claims.has_value());
    claims->exp = exp;
    return signer.issue(*claims);
  }

  static ServiceProcess* svc_;
};
ServiceProcess* Api::svc_ = nullptr;

// Pins computeSign to a fixed input and its expected digest, so any change in how the sign is
// built fails here.
TEST(Sign, MatchesTheSharedTestVector) {
  EXPECT_EQ(computeSign("86138001380000b7c7e4a-1d3e-11ef-9a2b-5f1c2d3e4f501718123456"),
            "8775ccc1f184cf364de4e038fd8d47fa");
}

// Walks the whole sign-in path: request a code, read it from the outbox, log in, use the token,
// then show that the code cannot be used twice.
TEST_F(Api, SignInWithTheOutboxCodeOpensAuthorisedEndpoints) {
  const std::string mobile = "13800000001";
  auto sent = svc().call("POST", "/v1/auth/sms_code",
                         ServiceProcess::smsRequest(mobile, ServiceProcess::kDevice));
  ASSERT_EQ(sent.code(), 0) << sent.message();
  EXPECT_EQ(sent.data(), true);

  // Reads only the first outbox line; this relies on this test being the first to send a code
  // through the suite's service.
  std::ifstream outbox(svc().dataDir() + "/sms_outbox.jsonl");
  std::string line;
  std::getline(outbox, line);
  auto entry = json::parse(line);
  EXPECT_EQ(entry["mobile"], mobile);
  EXPECT_TRUE(entry["sent_at"].is_string());
  // The code must be exactly six decimal digits; anything else fails the next two checks.
  const std::string code = entry["code"];
  ASSERT_EQ(code.size(), 6u);
  EXPECT_EQ(code.find_first_not_of("0123456789"), std::string::npos);

  auto login = svc().call("POST", "/v1/auth/login",
                          ServiceProcess::loginRequest(mobile, code, ServiceProcess::kDevice));
  ASSERT_EQ(login.code(), 0) << login.message();
  const std::string token = login.data()["token"], uid = login.data()["uid"];
  ASSERT_FALSE(uid.empty());

  auto info = svc().call("GET", "/v1/user/info", std::nullopt, token);
  ASSERT_EQ(info.code(), 0);
  // Every user-info field arrives as a string, counts included, e.g. invitee_count "0" rather than
  // 0.
  for (const char* key :
       {"uid", "username", "mobile", "desc", "invite_code", "created_at", "invitee_count"})
    EXPECT_TRUE(info.data()[key].is_string()) << key;
  EXPECT_EQ(info.data()["uid"], uid);
  EXPECT_EQ(info.data()["mobile"], mobile);
  EXPECT_EQ(info.data()["invitee_count"], "0");

  // The single-slash form of the path works too.
  httplib::Client cli("127.0.0.1", svc().port());
  // Sent with the raw token in Authorization, without a prefix; other tests use the "//api/v1"
  // form, and this checks that a single slash routes too.
  auto plain = cli.Get("/api/v1/user/info", {{"Authorization", token}});
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status, 200);

  // A used code does not sign in twice.
  auto replay = svc().call("POST", "/v1/auth/login",
                           ServiceProcess::loginRequest(mobile, code, ServiceProcess::kDevice));
  // Same mobile, code and device again; the first successful login consumed the code.
  EXPECT_NE(replay.code(), 0);
}

TEST_F(Api, SignedRequestsRefuseABadSignOrAStaleTimeStamp) {
  const std::string mobile = "13800000002";
  auto badSign = ServiceProcess::smsRequest(mobile, ServiceProcess::kDevice);
  // Same length as a real sign (32 characters), so the refusal comes from the value, not from the
  // length.
  badSign["sign"] = std::string(32, 'a');
  // One request is 306 s in the past and one 400 s ahead; the test expects both to fall outside
  // the accepted time window.
  auto stale =
      ServiceProcess::smsRequest(mobile, ServiceProcess::kDevice, ServiceProcess::now() - 301 - 5);
  auto future =
      ServiceProcess::smsRequest(mobile, ServiceProcess::kDevice, ServiceProcess::now() + 400);
  // Outbox line count before the refused requests; it must be the same afterwards.
  auto lines = svc().outboxLines();
  for (const auto& body : {badSign, stale, future}) {
    auto r = svc().call("POST", "/v1/auth/sms_code", body);
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.code(), 0);
    EXPECT_FALSE(r.message().empty());
  }
  EXPECT_EQ(svc().outboxLines(), lines) << "no code may go out for a refused request";

  // Sign-in checks the same way: a correct code with a bad sign is refused.
  svc().call("POST", "/v1/auth/sms_code", ServiceProcess::smsRequest(mobile, "dev"));
  auto login = ServiceProcess::loginRequest(mobile, svc().lastCode(mobile), "dev");
  // A well-formed sign computed over other text, so the refusal shows the sign is checked against
  // this request's own fields, not only its shape.
  login["sign"] = computeSign("tampered" + std::to_string(ServiceProcess::now()));
  EXPECT_NE(svc().call("POST", "/v1/auth/login", login).code(), 0);
}

// Five wrong codes end the code even for a later correct try, and a new code cannot be requested
// within a minute of the last.
TEST_F(Api, FiveWrongCodesKillTheCodeAndResendWaitsAMinute) {
  const std::string mobile = "13800000003";
  ASSERT_EQ(svc()
                .call("POST", "/v1/auth/sms_code",
                      ServiceProcess::smsRequest(mobile, ServiceProcess::kDevice))
                .code(),
            0);
  const std::string code = svc().lastCode(mobile);
  // Chooses a wrong code that can never equal the real one.
  const std::string wrong = code == "000000" ? "111111" : "000000";
  for (int i = 0; i < 5; ++i) {
    auto r = svc().call("POST", "/v1/auth/login",
                        ServiceProcess::loginRequest(mobile, wrong, ServiceProcess::kDevice));
    EXPECT_NE(r.code(), 0);
  }
  auto right = svc().call("POST", "/v1/auth/login",
                          ServiceProcess::loginRequest(mobile, code, ServiceProcess::kDevice));
  EXPECT_NE(right.code(), 0) << "the code must be dead after five wrong tries";

  auto resend = svc().call("POST", "/v1/auth/sms_code",
                           ServiceProcess::smsRequest(mobile, ServiceProcess::kDevice));
  EXPECT_NE(resend.code(), 0);
  // The refusal's message mentions seconds (秒), and lastCode shows no new code went out.
  EXPECT_NE(resend.message().find("秒"), std::string::npos) << resend.message();
  EXPECT_EQ(svc().lastCode(mobile), code) << "no second code within 60 s";
}

// Missing, unparseable, forged and expired tokens are all refused with HTTP 403, and logout ends a
// token that has not expired yet.
TEST_F(Api, AuthorisedEndpointsAnswer403WithoutAUsableToken) {
  auto account = svc().signIn("13800000004");
  // Well-formed claims signed with another key, so only the signature check can refuse it.
  std::string forged =
      TokenSigner("not-the-service-secret-0123456789abcdef")
          .issue({account.uid, "sid", ServiceProcess::now(), ServiceProcess::now() + 3600});
  const std::string expired = withExpiry(account.token, ServiceProcess::now() - 10);
  for (const std::string& token : {std::string(), std::string("garbage"), forged, expired}) {
    for (const char* path : {"/v1/user/info", "/v1/trans?phrase=x", "/v1/domain/list"}) {
      auto r = svc().call("GET", path, std::nullopt, token);
      // HTTP 403 here, unlike business refusals, which answer 200 with a nonzero code in the
      // envelope.
      EXPECT_EQ(r.status, 403) << path << " with token \"" << token << "\"";
    }
  }
  EXPECT_EQ(svc().call("GET", "/v1/user/info", std::nullopt, account.token).status, 200);

  // Sign-out ends the token.
  EXPECT_EQ(svc().call("POST", "/v1/auth/logout", std::nullopt, account.token).code(), 0);
  // Same token, still within its expiry, refused after logout: the session it names is gone.
  EXPECT_EQ(svc().call("GET", "/v1/user/info", std::nullopt, account.token).status, 403);
}

TEST_F(Api, RefreshRenewsALapsedTokenFromTheSameDeviceOnly) {
  auto account = svc().signIn("13800000005", "device-a");
  // Lapsed one hour ago, so normal endpoints refuse it, but refresh may still accept it.
  const std::string lapsed = withExpiry(account.token, ServiceProcess::now() - 3600);
  ASSERT_EQ(svc().call("GET", "/v1/user/info", std::nullopt, lapsed).status, 403);

  // The lapsed token comes from a sign-in on device-a; naming device-b in the signed body is
  // refused with HTTP 200 and a nonzero code.
  auto other = svc().call("POST", "/v1/auth/refresh_token",
                          ServiceProcess::refreshRequest("device-b"), lapsed);
  EXPECT_EQ(other.status, 200);
  EXPECT_NE(other.code(), 0) << "another device may not refresh";

  auto tooOld =
      svc().call("POST", "/v1/auth/refresh_token", ServiceProcess::refreshRequest("device-a"),
                 withExpiry(account.token, ServiceProcess::now() - 31 * 86400));
  EXPECT_NE(tooOld.code(), 0) << "lapsed more than 30 days ago";

  auto badSign = ServiceProcess::refreshRequest("device-a");
  badSign["sign"] = "0123";
  EXPECT_NE(svc().call("POST", "/v1/auth/refresh_token", badSign, lapsed).code(), 0);

  // The valid refresh comes after every refusal, because it spends the lapsed token and any later
  // attempt would fail for that reason alone.
  auto ok = svc().call("POST", "/v1/auth/refresh_token", ServiceProcess::refreshRequest("device-a"),
                       lapsed);
  ASSERT_EQ(ok.code(), 0) << ok.message();
  const std::string fresh = ok.data()["token"];
  auto info = svc().call("GET", "/v1/user/info", std::nullopt, fresh);
  ASSERT_EQ(info.status, 200);
  EXPECT_EQ(info.data()["uid"], account.uid);

  // The lapsed token was spent by its refresh.
  EXPECT_NE(svc()
                .call("POST", "/v1/auth/refresh_token", ServiceProcess::refreshRequest("device-a"),
                      lapsed)
                .code(),
            0);
}

// One owner and one guest go through a project's life: create, bad and good joins, listing,
// owner-only edits, leaving, and deletion.
TEST_F(Api, ProjectsAreCreatedJoinedLeftAndGuardedByTheirOwner) {
  auto owner = svc().signIn("13800000006");
  auto guest = svc().signIn("13800000007");

  auto created = svc().call("POST", "/v1/domain",
                            json{{"nickname", "支付组"}, {"description", "支付相关"}}, owner.token);
  ASSERT_EQ(created.code(), 0) << created.message();
  const json project = created.data();
  EXPECT_EQ(project["nickname"], "支付组");
  ASSERT_TRUE(project["id"].is_string());
  const std::string id = project["id"], code = project["invite_code"];
  EXPECT_FALSE(code.empty());

  // An unknown invite code is refused with a readable message.
  auto bad = svc().call("POST", "/v1/domain/join", json{{"invite_code", "NOPE0000"}}, guest.token);
  EXPECT_NE(bad.code(), 0);
  EXPECT_FALSE(bad.message().empty());

  auto joined = svc().call("POST", "/v1/domain/join", json{{"invite_code", code}}, guest.token);
  ASSERT_EQ(joined.code(), 0) << joined.message();
  // join returns the project one level deeper, under data.data; create returns it directly in
  // data.
  EXPECT_EQ(joined.data()["data"]["id"], id);
  EXPECT_EQ(joined.data()["data"]["invite_code"], code);

  auto list = svc().call("GET", "/v1/domain/list", std::nullopt, guest.token);
  ASSERT_EQ(list.code(), 0);
  const json& entries = list.data()["domains_list"];
  ASSERT_EQ(entries.size(), 2u);
  // The list starts with project "0", then the joined one, so the guest sees 2 entries.
  EXPECT_EQ(entries[0]["id"], "0");
  EXPECT_EQ(entries[1]["id"], id);
  // The guest's join counts as an invitee of the owner: invitee_count goes from "0" to "1".
  EXPECT_EQ(svc().call("GET", "/v1/user/info", std::nullopt, owner.token).data()["invitee_count"],
            "1");

  // Only the owner changes or deletes it.
  auto rename =
      svc().call("PUT", "/v1/domain", json{{"id", id}, {"nickname", "改名"}}, guest.token);
  // The guest may neither rename nor delete the project.
  EXPECT_NE(rename.code(), 0);
  auto del = svc().call("DELETE", "/v1/domain", json{{"id", id}}, guest.token);
  EXPECT_NE(del.code(), 0);
  EXPECT_FALSE(del.message().empty());
  // The owner's rename answers with the updated project.
  EXPECT_EQ(svc()
                .call("PUT", "/v1/domain", json{{"id", id}, {"nickname", "支付平台"}}, owner.token)
                .data()["nickname"],
            "支付平台");

  // Nobody leaves "0"; the guest leaves the project and its current choice is cleared.
  EXPECT_NE(svc().call("DELETE", "/v1/domain/exit", json{{"id", "0"}}, guest.token).code(), 0);
  // Makes the project the guest's current choice first, so the exit below can be seen clearing it.
  ASSERT_EQ(svc().call("PUT", "/v1/user/config", json{{"named_domain", id}}, guest.token).code(),
            0);
  auto exit = svc().call("DELETE", "/v1/domain/exit", json{{"id", id}}, guest.token);
  ASSERT_EQ(exit.code(), 0) << exit.message();
  EXPECT_EQ(
      svc().call("GET", "/v1/domain/list", std::nullopt, guest.token).data()["domains_list"].size(),
      1u);
  // After leaving, named_domain reads "", not the "0" default.
  EXPECT_EQ(svc().call("GET", "/v1/user/config", std::nullopt, guest.token).data()["named_domain"],
            "");
  // A second exit is refused, since the guest is no longer a member.
  EXPECT_NE(svc().call("DELETE", "/v1/domain/exit", json{{"id", id}}, guest.token).code(), 0);

  EXPECT_EQ(svc().call("DELETE", "/v1/domain", json{{"id", id}}, owner.token).code(), 0);
  // Deleting the project also ends its invite code.
  EXPECT_NE(svc().call("POST", "/v1/domain/join", json{{"invite_code", code}}, guest.token).code(),
            0);
}

// Preferences start at fixed string defaults, accept a full valid set, and refuse bad single
// fields with a message naming the field, storing nothing.
TEST_F(Api, PreferencesHaveDefaultsAndNameTheMemberTheyRefuse) {
  auto account = svc().signIn("13800000008");
  auto got = svc().call("GET", "/v1/user/config", std::nullopt, account.token);
  ASSERT_EQ(got.code(), 0);
  EXPECT_EQ(got.data(), (json{{"named_domain", "0"},
                              {"history_count", "5"},
                              {"ai_count", "5"},
                              {"match_type", "1"},
                              {"return_order", "1"},
                              {"name_method", "1"},
                              {"is_auto_update", "0"}}));

  // named_domain "" is accepted, and history_count "10" is accepted while "11" below is refused.
  json wanted = {{"named_domain", ""},   {"history_count", "10"}, {"ai_count", "1"},
                 {"match_type", "2"},    {"return_order", "2"},   {"name_method", "3"},
                 {"is_auto_update", "1"}};
  auto put = svc().call("PUT", "/v1/user/config", wanted, account.token);
  ASSERT_EQ(put.code(), 0) << put.message();
  EXPECT_EQ(svc().call("GET", "/v1/user/config", std::nullopt, account.token).data(), wanted);

  // Each pair is sent alone: history_count "0", "11" or the number 5, an ai_count of "abc" or "",
  // name_method "4", is_auto_update "2", and named_domain "999" or "x".
  const std::vector<std::pair<const char*, json>> bad = {
      {"history_count", "0"},  {"history_count", "11"}, {"history_count", 5},
      {"ai_count", "abc"},     {"ai_count", ""},        {"name_method", "4"},
      {"is_auto_update", "2"}, {"named_domain", "999"}, {"named_domain", "x"},
  };
  for (const auto& [key, value] : bad) {
    auto r = svc().call("PUT", "/v1/user/config", json{{key, value}}, account.token);
    EXPECT_NE(r.code(), 0) << key << "=" << value;
    // The message must contain the refused key, e.g. "history_count".
    EXPECT_NE(r.message().find(key), std::string::npos) << r.message();
  }
  // Compared with wanted, not with the defaults: no refused PUT changed the values stored before
  // it.
  EXPECT_EQ(svc().call("GET", "/v1/user/config", std::nullopt, account.token).data(), wanted)
      << "a refused change stores nothing";
}

// Copy reports move a name to the top for later look-ups and are counted overall and per current
// project.
TEST_F(Api, CandidatesRankCopiedNamesFirstAndCountCopies) {
  auto alice = svc().signIn("13800000009");
  auto bob = svc().signIn("13800000010");
  // Percent-encoded UTF-8 for the phrase in the trailing comment.
  const std::string phrase = "/v1/trans?phrase=%E8%AE%A2%E5%8D%95%E7%BC%96%E5%8F%B7"; // 订单编号

  auto first = svc().call("GET", phrase, std::nullopt, alice.token);
  ASSERT_EQ(first.code(), 0) << first.message();
  const json list = first.data()["trans_list"];
  // Five candidates, because ai_count is still at its default of 5.
  ASSERT_EQ(list.size(), 5u) << "ai_count defaults to 5";
  for (const auto& item : list) {
    for (const char* key : {"id", "translation", "meaning", "all_copied", "domain_copied"})
      EXPECT_TRUE(item[key].is_string()) << key;
    EXPECT_EQ(item["all_copied"], "0");
  }

  // Alice copies the third name twice inside her own project.
  auto project = svc().call("POST", "/v1/domain", json{{"nickname", "订单组"}}, alice.token);
  // Alice's copies below are counted in her new project rather than in "0".
  ASSERT_EQ(
      svc()
          .call("PUT", "/v1/user/config", json{{"named_domain", project.data()["id"]}}, alice.token)
          .code(),
      0);
  const json picked = list[2];
  // After the i-th copy both counts equal i, since nothing else copied this name, here or
  // elsewhere.
  for (int i = 1; i <= 2; ++i) {
    auto copy = svc().call("POST", "/v1/trans/copy", json{{"id", picked["id"]}}, alice.token);
    ASSERT_EQ(copy.code(), 0) << copy.message();
    EXPECT_EQ(copy.data()["all_copied"], std::to_string(i));
    EXPECT_EQ(copy.data()["domain_copied"], std::to_string(i));
  }

  auto again = svc().call("GET", phrase, std::nullopt, alice.token).data()["trans_list"];
  EXPECT_EQ(again[0]["translation"], picked["translation"]);
  EXPECT_EQ(again[0]["all_copied"], "2");
  EXPECT_EQ(again[0]["domain_copied"], "2");
  // Six entries: the copied name comes first and is not repeated among the five generated names.
  EXPECT_EQ(again.size(), 6u) << "one copied name, then five generated ones";
  for (std::size_t i = 1; i < again.size(); ++i)
    EXPECT_NE(again[i]["translation"], picked["translation"]) << "listed twice";

  // Bob, in project "0", sees the overall count but none from Alice's project.
  auto bobs = svc().call("GET", phrase, std::nullopt, bob.token).data()["trans_list"];
  // Bob sees Alice's name first with its overall count of 2, but 0 for his project "0".
  EXPECT_EQ(bobs[0]["translation"], picked["translation"]);
  EXPECT_EQ(bobs[0]["all_copied"], "2");
  EXPECT_EQ(bobs[0]["domain_copied"], "0");

  // Bob copies another name three times in "0": he sees it first, Alice still sees hers first.
  for (int i = 0; i < 3; ++i)
    svc().call("POST", "/v1/trans/copy", json{{"id", list[4]["id"]}}, bob.token);
  // Bob's name with 3 copies in "0" leads for him, while Alice's name with 2 copies in her project
  // still leads for her even though Bob's has 3 overall: the test expects the current project's
  // count to rank first.
  EXPECT_EQ(svc().call("GET", phrase, std::nullopt, bob.token).data()["trans_list"][0]["id"],
            list[4]["id"]);
  EXPECT_EQ(svc().call("GET", phrase, std::nullopt, alice.token).data()["trans_list"][0]["id"],
            picked["id"]);

  // An id that no listing returned is refused.
  EXPECT_NE(svc().call("POST", "/v1/trans/copy", json{{"id", "99999999"}}, bob.token).code(), 0);
}

// The limit counts characters, not bytes: 100 × 名 is 300 UTF-8 bytes and is accepted, and 101 is
// refused.
TEST_F(Api, PhraseMustBeNonEmptyAndAtMostAHundredCharacters) {
  auto account = svc().signIn("13800000011");
  std::string hundred, tooLong;
  for (int i = 0; i < 100; ++i)
    hundred += "%E5%90%8D"; // 名
  tooLong = hundred + "%E5%90%8D";
  EXPECT_EQ(svc().call("GET", "/v1/trans?phrase=" + hundred, std::nullopt, account.token).code(),
            0);
  // "+" decodes to a blank, and the test expects "user name" to give "user_name" as the first
  // candidate.
  auto blank = svc().call("GET", "/v1/trans?phrase=user+name", std::nullopt, account.token);
  ASSERT_EQ(blank.code(), 0);
  EXPECT_EQ(blank.data()["trans_list"][0]["translation"], "user_name") << "\"+\" is a blank";
  // An empty phrase, one made only of blanks, a missing parameter, and 101 characters.
  for (const std::string& q : {std::string("?phrase="), std::string("?phrase=+++"), std::string(""),
                               "?phrase=" + tooLong}) {
    auto r = svc().call("GET", "/v1/trans" + q, std::nullopt, account.token);
    EXPECT_NE(r.code(), 0) << q;
    EXPECT_FALSE(r.message().empty());
  }
}

// 8 threads × 10 copies run at once, plus one final copy, must give exactly 81.
TEST_F(Api, ConcurrentCopyReportsAreAllCounted) {
  auto account = svc().signIn("13800000012");
  auto list = svc().call("GET", "/v1/trans?phrase=%E6%89%8B%E6%9C%BA%E5%8F%B7%E7%A0%81",
                         std::nullopt, account.token); // 手机号码
  ASSERT_EQ(list.code(), 0);
  const json id = list.data()["trans_list"][0]["id"];
  std::vector<std::thread> workers;
  for (int t = 0; t < 8; ++t)
    workers.emplace_back([&] {
      for (int i = 0; i < 10; ++i)
        svc().call("POST", "/v1/trans/copy", json{{"id", id}}, account.token);
    });
  for (auto& w : workers)
    w.join();
  auto after = svc().call("POST", "/v1/trans/copy", json{{"id", id}}, account.token);
  // Any lost update from the concurrent copies would show a count below 81 here.
  EXPECT_EQ(after.data()["all_copied"], "81");
  EXPECT_EQ(after.data()["domain_copied"], "81");
}

// A preflight from the app origin is allowed and echoed; any other origin gets no Allow-Origin
// header at all.
TEST_F(Api, CorsAllowsTheAppOriginOnly) {
  httplib::Client cli("127.0.0.1", svc().port());
  auto preflight = [&](const std::string& origin) {
    httplib::Request req;
    req.method = "OPTIONS";
    // Sent raw through send, so the "//api/v1" path and the preflight headers reach the service as
    // written.
    req.path = "//api/v1/trans/copy";
    req.headers = {{"Origin", origin},
                   {"Access-Control-Request-Method", "POST"},
                   {"Access-Control-Request-Headers", "authorization,content-type"}};
    auto r = cli.send(req);
    if (!r)
      throw std::runtime_error("preflight failed");
    return *r;
  };
  // The allowed origin is echoed exactly, not replaced by a wildcard.
  auto allowed = preflight("app://localhost");
  EXPECT_GE(allowed.status, 200);
  EXPECT_LT(allowed.status, 300);
  EXPECT_EQ(allowed.get_header_value("Access-Control-Allow-Origin"), "app://localhost");
  for (const char* m : {"GET", "POST", "PUT", "DELETE"})
    EXPECT_NE(allowed.get_header_value("Access-Control-Allow-Methods").find(m), std::string::npos);
  for (const char* h : {"Authorization", "Content-Type"})
    EXPECT_NE(allowed.get_header_value("Access-Control-Allow-Headers").find(h), std::string::npos);

  auto refused = preflight("http://evil.example");
  // A refused origin gets no Allow-Origin header at all, not even a wildcard.
  EXPECT_FALSE(refused.has_header("Access-Control-Allow-Origin"));

  // The real request carries the header too, also when it is refused with 403.
  auto get = cli.Get("//api/v1/user/info", {{"Origin", "app://localhost"}});
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 403);
  // Even the unauthenticated 403 carries Allow-Origin, so the app in a browser can read the
  // refusal.
  EXPECT_EQ(get->get_header_value("Access-Control-Allow-Origin"), "app://localhost");
}

// Health answers 200, an unknown path answers 404 with a nonzero code, and a body that is not JSON
// is refused inside a JSON envelope.
TEST_F(Api, UnknownPathsAndHealth) {
  httplib::Client cli("127.0.0.1", svc().port());
  auto health = cli.Get("/healthz");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  auto missing = svc().call("GET", "/v1/nothing");
  EXPECT_EQ(missing.status, 404);
  EXPECT_NE(missing.code(), 0);
  auto notJson = cli.Post("//api/v1/auth/login", "{not json", "application/json");
  ASSERT_TRUE(notJson);
  // value("code", 0) makes a reply without a code count as success, so this fails unless the
  // envelope holds a nonzero code.
  EXPECT_NE(json::parse(notJson->body).value("code", 0), 0);
}

// Two processes run one after the other on the same data folder: the token and the copy count from
// the first must still work in the second.
TEST(Restart, DataAndTokensSurviveARestart) {
  // The process id in the folder name keeps parallel runs of the test binary apart.
  const std::string dir =
      (std::filesystem::temp_directory_path() / ("vantrel-restart-" + std::to_string(::getpid())))
          .string();
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::string token, translation;
  {
    // Each process lives in its own block, so the first object is destroyed before the second is
    // created.
    ServiceProcess first({}, {}, dir);
    auto account = first.signIn("13800000013");
    token = account.token;
    auto list = first.call("GET", "/v1/trans?phrase=%E7%94%A8%E6%88%B7%E5%90%8D", std::nullopt,
                           token); // 用户名
    // Copies the second candidate, so its move to first place after the restart is visible.
    translation = list.data()["trans_list"][1]["translation"];
    first.call("POST", "/v1/trans/copy", json{{"id", list.data()["trans_list"][1]["id"]}}, token);
  }
  {
    ServiceProcess second({}, {}, dir);
    auto list =
        second.call("GET", "/v1/trans?phrase=%E7%94%A8%E6%88%B7%E5%90%8D", std::nullopt, token);
    ASSERT_EQ(list.status, 200) << "the token outlives the process";
    // In the new process the copied name leads with all_copied "1", so the copy count persisted,
    // and the old token still verifies.
    EXPECT_EQ(list.data()["trans_list"][0]["translation"], translation);
    EXPECT_EQ(list.data()["trans_list"][0]["all_copied"], "1");
  }
  std::filesystem::remove_all(dir);
}

} // namespace
} // namespace vantrel::service::testing

namespace vantrel::service::testing {
namespace {

// A webhook gateway that fails once shows a failed delivery is reported, an immediate retry is
// allowed, and the delivered code logs in.
TEST(SmsWebhook, DeliversTheCodeAndAFailedDeliveryCanBeRetriedAtOnce) {
  httplib::Server gateway;
  std::mutex mu;
  std::vector<json> received;
  // Only the first delivery fails with HTTP 500; later ones are recorded.
  bool failNext = true;
  gateway.Post("/sms", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    if (failNext) {
      failNext = false;
      res.status = 500;
      return;
    }
    received.push_back(json::parse(req.body));
    res.set_content("{}", "application/json");
  });
  // Binds any free local port, so the test does not clash with other listeners.
  int port = gateway.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { gateway.listen_after_bind(); });
  // Waits until the gateway is listening, so the service's first send cannot fail just because
  // nothing is there yet.
  while (!gateway.is_running())
    std::this_thread::sleep_for(std::chrono::milliseconds(5));

  {
    ServiceProcess svc({"--sms", "webhook:http://127.0.0.1:" + std::to_string(port) + "/sms"});
    const std::string mobile = "13700000001";
    auto failed = svc.call("POST", "/v1/auth/sms_code",
                           ServiceProcess::smsRequest(mobile, ServiceProcess::kDevice));
    EXPECT_NE(failed.code(), 0) << "a failed delivery is not reported as sent";
    // Sent straight after the failure: a failed delivery must not start the 60-second wait.
    auto sent = svc.call("POST", "/v1/auth/sms_code",
                         ServiceProcess::smsRequest(mobile, ServiceProcess::kDevice));
    ASSERT_EQ(sent.code(), 0) << sent.message();
    // With the webhook in use, nothing is written to the outbox.
    EXPECT_EQ(svc.outboxLines(), 0u);

    std::string code;
    {
      std::lock_guard lock(mu);
      ASSERT_EQ(received.size(), 1u);
      EXPECT_EQ(received[0]["mobile"], mobile);
      code = received[0]["code"];
    }
    // The code the gateway received logs in, so the webhook carried the live code.
    auto login = svc.call("POST", "/v1/auth/login",
                          ServiceProcess::loginRequest(mobile, code, ServiceProcess::kDevice));
    EXPECT_EQ(login.code(), 0) << login.message();
  }
  // The gateway is stopped before its thread is joined; listen_after_bind only returns once the
  // server stops.
  gateway.stop();
  serving.join();
}

} // namespace
} // namespace vantrel::service::testing
