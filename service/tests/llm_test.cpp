// The model-backed generator against a local stand-in for a chat-completions API.

#include "service_process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

namespace vantrel::service::testing {
namespace {

// The server listens on a loopback port chosen at bind time and picks its reply by the last
// message's content. For 用户名 it sends a fenced JSON block of good and bad candidates, and for 订单编号
// it sends prose. Anything else gets a valid answer only after 2.5 s.
class FakeChat {
public:
  FakeChat() {
    server_.Post("/v1/chat/completions", [this](const httplib::Request& req,
                                                httplib::Response& res) {
      auto body = json::parse(req.body, nullptr, false);
      std::string phrase = body["messages"].back()["content"];
      {
        std::lock_guard lock(mu_);
        // The handler runs on the server thread while the test reads these from its own, hence the
        // mutex; each request overwrites the previous values.
        authorization_ = req.get_header_value("Authorization");
        model_ = body.value("model", "");
      }
      std::string content;
      if (phrase == "用户名") {
        content = "```json\n" +
                  json{{"candidates",
                        {{{"identifier", "account_name"}, {"meaning", "账户名称"}},
                         {{"identifier", "userName"}, {"meaning", "用户的名字"}},
                         {{"identifier", "account_name"}, {"meaning", "重复"}},
                         {{"identifier", "bad name!"}, {"meaning", "不是标识符"}},
                         {{"identifier", "名字"}, {"meaning", "不是英文"}}}}}
                      .dump() +
                  "\n```";
      } else if (phrase == "订单编号") {
        content = "Sorry, I can only chat about the weather.";
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(2500)); // past the timeout
        content = R"({"candidates": [{"identifier": "too_late", "meaning": "迟到"}]})";
      }
      json reply = {{"choices", {{{"message", {{"role", "assistant"}, {"content", content}}}}}}};
      res.set_content(reply.dump(), "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // Waiting until the server reports running means a request made right after construction finds
    // it listening.
    while (!server_.is_running())
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~FakeChat() {
    // stop makes listen_after_bind return, which lets the join complete.
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  std::string authorization() {
    std::lock_guard lock(mu_);
    return authorization_;
  }
  std::string model() {
    std::lock_guard lock(mu_);
    return model_;
  }

private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  std::string authorization_, model_;
};

// data() uses at, so a reply without data throws here rather than yielding an empty list.
std::vector<std::string> names(const ApiReply& r) {
  std::vector<std::string> out;
  for (const auto& item : r.data()["trans_list"])
    out.push_back(item["translation"]);
  return out;
}

TEST(LlmGenerator, UsesValidModelNamesAndFallsBackOnGarbageOrTimeout) {
  FakeChat chat;
  // The one-second timeout is shorter than the 2.5 s delay for other phrases, so the third request
  // must time out; the key reaches the service only through the environment.
  ServiceProcess svc({"--llm-url", "http://127.0.0.1:" + std::to_string(chat.port()) + "/v1",
                      "--llm-model", "namer-1", "--llm-timeout", "1"},
                     {{"VANTREL_LLM_API_KEY", "test-key"}});
  auto account = svc.signIn("13900000001");

  auto valid = svc.call("GET", "/v1/trans?phrase=%E7%94%A8%E6%88%B7%E5%90%8D", std::nullopt,
                        account.token); // 用户名
  ASSERT_EQ(valid.code(), 0) << valid.message();
  auto list = names(valid);
  // Of the five model candidates, the repeat, the one with a space and "!" and the Chinese one are
  // dropped. userName becomes user_name, and the two survivors keep the model's order and
  // meanings.
  ASSERT_GE(list.size(), 2u);
  EXPECT_EQ(list[0], "account_name");
  EXPECT_EQ(list[1], "user_name") << "camel case from the model becomes snake case";
  EXPECT_EQ(valid.data()["trans_list"][0]["meaning"], "账户名称");
  EXPECT_EQ(std::ranges::count(list, "account_name"), 1);
  EXPECT_EQ(list.size(), 5u) << "the dictionary fills up to ai_count";
  EXPECT_EQ(chat.authorization(), "Bearer test-key");
  EXPECT_EQ(chat.model(), "namer-1");

  auto garbage = svc.call("GET", "/v1/trans?phrase=%E8%AE%A2%E5%8D%95%E7%BC%96%E5%8F%B7",
                          std::nullopt, account.token); // 订单编号
  ASSERT_EQ(garbage.code(), 0) << garbage.message();
  list = names(garbage);
  // A reply with no JSON in it must still succeed, with the names taken from the dictionary.
  EXPECT_NE(std::ranges::find(list, "order_number"), list.end());

  auto slow = svc.call("GET", "/v1/trans?phrase=%E5%88%9B%E5%BB%BA%E6%97%B6%E9%97%B4", std::nullopt,
                       account.token); // 创建时间
  ASSERT_EQ(slow.code(), 0) << slow.message();
  list = names(slow);
  // The late answer must not leak in, while the dictionary names still appear.
  EXPECT_EQ(std::ranges::find(list, "too_late"), list.end());
  EXPECT_NE(std::ranges::find(list, "created_at"), list.end());
}

} // namespace
} // namespace vantrel::service::testing
