// Names from the dictionary generator, judged the way a programmer would judge them.

#include "dictionary.hpp"
#include "generator.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace vantrel::service {
namespace {

// Built once on first use and shared by every test below; if the load fails, the throw fails
// whichever test asks first, instead of each test reloading the file.
const Dictionary& cedict() {
  static const Dictionary d = [] {
    auto loaded = Dictionary::load(VANTREL_CEDICT_PATH);
    if (!loaded)
      throw std::runtime_error(loaded.error().text());
    return std::move(*loaded);
  }();
  return d;
}

// Each call builds its own generator over the shared dictionary and keeps only the translations,
// in the order generate returns them.
std::vector<std::string> topNames(std::string_view phrase, std::size_t n) {
  DictionaryGenerator g(cedict());
  std::vector<std::string> out;
  for (auto& c : g.generate(phrase, n).names)
    out.push_back(c.translation);
  return out;
}

struct Case {
  const char* phrase;
  std::vector<std::string> acceptable; // any one of these in the top 3 will do
};

// A phrase passes when any of its top three names is in its acceptable list; the names are joined
// with spaces so a miss shows what came out instead.
TEST(DictionaryGenerator, CommonPhrasesGiveNamesAProgrammerWouldPick) {
  const std::vector<Case> cases = {
      {"用户名", {"user_name", "username"}},
      {"创建时间", {"created_at", "create_time", "creation_time", "created_time"}},
      {"订单编号", {"order_no", "order_number", "order_id", "order_num"}},
      {"手机号码", {"phone_number", "mobile_number", "mobile", "phone", "mobile_no", "phone_no"}},
      {"是否删除", {"is_deleted", "deleted", "is_delete"}},
  };
  for (const auto& c : cases) {
    auto names = topNames(c.phrase, 3);
    ASSERT_FALSE(names.empty()) << c.phrase;
    bool hit = std::ranges::any_of(names, [&](const std::string& n) {
      return std::ranges::find(c.acceptable, n) != c.acceptable.end();
    });
    std::string shown;
    for (auto& n : names)
      shown += n + " ";
    EXPECT_TRUE(hit) << c.phrase << " gave: " << shown;
  }
}

TEST(DictionaryGenerator, NamesAreDistinctSnakeCaseWithAMeaning) {
  DictionaryGenerator g(cedict());
  // The inputs mix Chinese, English with a space and mixed text such as "用户ID", so every kind of
  // input is held to the same rules: already snake_case, a non-empty meaning, and no repeats
  // within one phrase.
  for (const char* phrase : {"订单编号", "最后登录时间", "user name", "用户ID", "商品价格"}) {
    auto names = g.generate(phrase, 10).names;
    ASSERT_FALSE(names.empty()) << phrase;
    std::vector<std::string> seen;
    for (const auto& c : names) {
      EXPECT_EQ(toSnakeIdentifier(c.translation), c.translation) << phrase;
      EXPECT_FALSE(c.meaning.empty()) << c.translation;
      EXPECT_EQ(std::ranges::count(seen, c.translation), 0) << c.translation;
      seen.push_back(c.translation);
    }
  }
  // English words pass through joined, and a phrase of punctuation alone must give no candidates
  // at all.
  EXPECT_EQ(topNames("user name", 1), std::vector<std::string>{"user_name"});
  EXPECT_TRUE(topNames("。，！", 5).empty()) << "nothing to name";
}

TEST(DictionaryGenerator, AbbreviationsAndMeaningComeFromTheGlosses) {
  auto names = topNames("订单编号", 10);
  EXPECT_NE(std::ranges::find(names, "order_no"), names.end());
  EXPECT_NE(std::ranges::find(names, "order_num"), names.end());
  DictionaryGenerator g(cedict());
  // at(0) throws on an empty result, so a generator that returns nothing fails here instead of
  // reading past the end; the meaning must carry both the Chinese word and its English gloss.
  auto first = g.generate("订单编号", 1).names.at(0);
  EXPECT_NE(first.meaning.find("订单"), std::string::npos) << first.meaning;
  EXPECT_NE(first.meaning.find("order"), std::string::npos) << first.meaning;
}

// The text has two readings of 单, so both a surname entry and ordinary glosses are present; the
// expected split keeps 删除 and 订单 whole rather than breaking at 单.
TEST(DictionaryGenerator, WorksOnASmallDictionaryText) {
  // Parenthesised notes, "to", classifiers and surnames never reach a name.
  auto d = Dictionary::fromText("# comment\n"
                                "訂單 订单 [ding4 dan1] /(purchase) order/CL:張|张[zhang1]/\n"
                                "刪除 删除 [shan1 chu2] /to delete/to cancel/\n"
                                "單 单 [Shan4] /surname Shan/\n"
                                "單 单 [dan1] /bill/list/form/\n");
  DictionaryGenerator g(d);
  auto names = g.generate("删除订单", 3).names;
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names[0].translation, "delete_order");
  EXPECT_EQ(g.segment("删除订单"), (std::vector<std::string>{"删除", "订单"}));
}

TEST(Glosses, AreCleanedForNames) {
  // Each case is the raw gloss, the words left and whether it reads as a verb. Verb is checked
  // only when words remain: a leading "to" sets it and is dropped, "user's" becomes "users", and
  // classifier, variant, surname and overlong glosses give nothing.
  const std::vector<std::tuple<const char*, std::vector<std::string>, bool>> cases = {
      {"to delete", {"delete"}, true},
      {"(purchase) order", {"order"}, false},
      {"a user's manual", {"users", "manual"}, false},
      {"to take sth away", {"take", "away"}, true},
      {"CL:個|个[ge4]", {}, false},
      {"variant of 創|创[chuang4]", {}, false},
      {"surname Shan", {}, false},
      {"a very long gloss of many words", {}, false},
  };
  for (const auto& [raw, words, verb] : cases) {
    auto g = cleanGloss(raw);
    EXPECT_EQ(g.words, words) << raw;
    if (!words.empty()) {
      EXPECT_EQ(g.verb, verb) << raw;
    }
  }
}

TEST(Words, ParticiplesAndIdentifiers) {
  // The pairs cover a doubled final consonant (stop), y to ied (copy), irregular forms (send, pay)
  // and plain -d and -ed.
  const std::vector<std::pair<const char*, const char*>> participles = {
      {"delete", "deleted"}, {"stop", "stopped"}, {"send", "sent"},      {"copy", "copied"},
      {"open", "opened"},    {"lock", "locked"},  {"enable", "enabled"}, {"pay", "paid"}};
  for (const auto& [verb, pp] : participles)
    EXPECT_EQ(pastParticiple(verb), pp);
  // camelCase and acronym runs split ("HTTPServer" gives "http_server"), and hyphens and spaces
  // become underscores. A leading digit, non-ASCII letters or other punctuation give "".
  const std::vector<std::pair<const char*, const char*>> identifiers = {
      {"userName", "user_name"},
      {"HTTPServer", "http_server"},
      {"order-no", "order_no"},
      {"Created At", "created_at"},
      {"1abc", ""},
      {"名字", ""},
      {"a;b", ""}};
  for (const auto& [raw, id] : identifiers)
    EXPECT_EQ(toSnakeIdentifier(raw), id) << raw;
}

} // namespace
} // namespace vantrel::service
