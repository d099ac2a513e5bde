/*
 * Tests the bridge between the page and bound host objects: Bindings::call checks the argument
 * count, decodes each argument and encodes the method's return value into an Outcome; parseMessage
 * reads what the page posts; settleScript and jsStringLiteral produce scripts that a real
 * JavaScriptCore context runs. The last test joins these into a full round trip: the injected page
 * script posts a message, the test parses it, calls the table, and settles the page's promise with
 * the result.
 */
#include "shell/bridge.hpp"
#include "shell/shell.hpp"

#include <jsc/jsc.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace vantrel::shell {
namespace {

using nlohmann::json;

// Echo, Many and Nothing increment runs, so a test can tell whether a call reached the method; the
// last* fields keep Echo's decoded arguments.
struct Recorder {
  std::atomic<int> runs{0};
  std::string lastText;
  std::int64_t lastNumber = -1;
  bool lastFlag = true;

  // With ("a", 5, true) this returns "a|5|true", so the resolved value shows how each argument was
  // decoded.
  std::string Echo(const std::string& text, std::int64_t number, bool flag) {
    ++runs;
    lastText = text;
    lastNumber = number;
    lastFlag = flag;
    return text + "|" + std::to_string(number) + "|" + (flag ? "true" : "false");
  }
  bool Flag() { return true; }
  Result<std::string> Value(bool ok) {
    if (ok)
      return "fine";
    // The error text contains quotes, so the rejection must carry them through without change.
    return fail("broken \"badly\"");
  }
  Result<void> Done(bool ok) {
    if (ok)
      return {};
    return fail("could not");
  }
  // The tuple result resolves null whether or not it failed, but runs still counts each call.
  Result<std::tuple<bool, std::string>> Many(bool ok) {
    ++runs;
    if (ok)
      return std::tuple{true, std::string("v2")};
    return fail("lookup failed");
  }
  Result<json> Record() { return json{{"version", "v1.2.0"}, {"downloads", json::object()}}; }
  // addOperation catches the exception and rejects with its what() text.
  int Throws() { throw std::runtime_error("went wrong"); }
  void Nothing() { ++runs; }
};

Bindings makeBindings(const std::shared_ptr<Recorder>& r) {
  Bindings b;
  // Binding with no op() calls records "main.App" in types() but adds no operations, so the page
  // sees an empty object and every call under that path is unknown.
  b.bind("main", "App", r);
  b.bind("test", "Recorder", r)
      .op("Echo", &Recorder::Echo)
      .op("Flag", &Recorder::Flag)
      .op("Value", &Recorder::Value)
      .op("Done", &Recorder::Done)
      .op("Many", &Recorder::Many)
      .op("Record", &Recorder::Record)
      .op("Throws", &Recorder::Throws)
      .op("Nothing", &Recorder::Nothing);
  return b;
}

TEST(Bridge, ArgumentDecoding) {
  struct Case {
    const char* args;
    bool ok;
    const char* expected; // the resolved value's JSON, or the rejection text
  };
  // A null argument decodes to the type's empty value: "", 0 and false. -9007199254740991 is the
  // smallest integer a JavaScript number holds exactly, and it fits int64. A wrong argument count
  // is rejected before any argument is decoded. 1.5 fails because integer arguments accept only
  // JSON integers. Only number mismatches print the value itself.
  const Case cases[] = {
      {R"(["a", 5, true])", true, R"("a|5|true")"},
      // null (an undefined argument on the page) gives the empty value of each type
      {R"([null, null, null])", true, R"("|0|false")"},
      {R"(["a", -9007199254740991, false])", true, R"("a|-9007199254740991|false")"},
      {R"(["a", 5])", false,
       "error parsing arguments: received 2 arguments to method 'test.Recorder.Echo', expected 3"},
      {R"(["a", 5, true, 1])", false,
       "error parsing arguments: received 4 arguments to method 'test.Recorder.Echo', expected 3"},
      {R"([])", false,
       "error parsing arguments: received 0 arguments to method 'test.Recorder.Echo', expected 3"},
      {R"([7, 5, true])", false,
       "error parsing arguments: cannot decode number 7 into argument 1 of type string"},
      {R"(["a", 1.5, true])", false,
       "error parsing arguments: cannot decode number 1.5 into argument 2 of type int64"},
      {R"(["a", "5", true])", false,
       "error parsing arguments: cannot decode string into argument 2 of type int64"},
      {R"(["a", 5, "true"])", false,
       "error parsing arguments: cannot decode string into argument 3 of type bool"},
      {R"(["a", 5, {}])", false,
       "error parsing arguments: cannot decode object into argument 3 of type bool"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    // Each case gets a fresh Recorder, so runs counts only that case's call.
    auto r = std::make_shared<Recorder>();
    Bindings b = makeBindings(r);
    Outcome o = b.call("test.Recorder.Echo", json::parse(c.args));
    EXPECT_EQ(o.ok, c.ok);
    if (c.ok) {
      EXPECT_EQ(o.value, json::parse(c.expected));
      EXPECT_EQ(r->runs, 1);
    } else {
      EXPECT_EQ(o.error, c.expected);
      // Arity and decoding failures reject before the method is invoked.
      EXPECT_EQ(r->runs, 0) << "the operation must not run";
    }
  }
}

TEST(Bridge, ResultEncodings) {
  auto r = std::make_shared<Recorder>();
  Bindings b = makeBindings(r);
  struct Case {
    const char* path;
    const char* args;
    bool ok;
    json value;
    const char* error;
  };
  const Case cases[] = {
      {"test.Recorder.Flag", "[]", true, true, ""},
      {"test.Recorder.Value", "[true]", true, "fine", ""},
      {"test.Recorder.Value", "[false]", false, nullptr, "broken \"badly\""},
      {"test.Recorder.Done", "[true]", true, nullptr, ""},
      {"test.Recorder.Done", "[false]", false, nullptr, "could not"},
      // more results than a value and an error: runs, resolves null either way
      {"test.Recorder.Many", "[true]", true, nullptr, ""},
      {"test.Recorder.Many", "[false]", true, nullptr, ""},
      {"test.Recorder.Record", "[]", true,
       json{{"version", "v1.2.0"}, {"downloads", json::object()}}, ""},
      {"test.Recorder.Throws", "[]", false, nullptr, "went wrong"},
      {"test.Recorder.Nothing", "[]", true, nullptr, ""},
      {"test.Recorder.Missing", "[]", false, nullptr, "unknown method 'test.Recorder.Missing'"},
      {"main.App.startup", "[]", false, nullptr, "unknown method 'main.App.startup'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + c.args);
    Outcome o = b.call(c.path, json::parse(c.args));
    EXPECT_EQ(o.ok, c.ok);
    if (c.ok)
      EXPECT_EQ(o.value, c.value);
    else
      EXPECT_EQ(o.error, c.error);
  }
  // In this list only Many and Nothing increment runs: Many runs twice, Nothing once.
  EXPECT_EQ(r->runs, 3); // Many twice, Nothing once
}

TEST(Bridge, ParsesMessages) {
  // A "path" key gives a bound call with window false; a "window" key instead gives a window call
  // with the command in name.
  auto bound = bridge::parseMessage(
      R"({"id":4,"path":"config.ConfigManager.ReadConfig","args":["k",null]})");
  ASSERT_TRUE(bound);
  EXPECT_EQ(bound->id, 4);
  EXPECT_FALSE(bound->window);
  EXPECT_EQ(bound->name, "config.ConfigManager.ReadConfig");
  EXPECT_EQ(bound->args, json::parse(R"(["k",null])"));

  auto window = bridge::parseMessage(R"({"id":5,"window":"minimise","args":[]})");
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->window);
  EXPECT_EQ(window->name, "minimise");

  // Each of these fails to parse: an empty body, an array, a message without an id, one with an id
  // but no path or window, and one whose id is a string.
  for (const char* bad :
       {"", "[]", "{\"path\":\"a.b.c\"}", "{\"id\":1}", "{\"id\":\"1\",\"path\":\"x\"}"})
    EXPECT_FALSE(bridge::parseMessage(bad)) << bad;
}

// A JavaScriptCore context standing in for the page: the real engine decodes what we send.
class Page {
public:
  // Page owns one reference to the context; copying is deleted so that the destructor releases it
  // exactly once.
  Page() : ctx_(jsc_context_new()) {}
  ~Page() { g_object_unref(ctx_); }
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  // On a thrown exception eval records a test failure and returns empty text; otherwise it returns
  // the result's JavaScript string form, so 3 comes back as "3" and true as "true".
  std::string eval(const std::string& code) {
    JSCValue* v = jsc_context_evaluate(ctx_, code.c_str(), static_cast<gssize>(code.size()));
    if (JSCException* e = jsc_context_get_exception(ctx_)) {
      std::string text = jsc_exception_get_message(e);
      jsc_context_clear_exception(ctx_);
      g_object_unref(v);
      ADD_FAILURE() << "script threw: " << text << "\n" << code.substr(0, 200);
      return {};
    }
    gchar* s = jsc_value_to_string(v);
    std::string out = s != nullptr ? s : "";
    g_free(s);
    g_object_unref(v);
    return out;
  }

private:
  JSCContext* ctx_;
};

TEST(Bridge, SettledTextsReachJsonParseIntact) {
  // The text mixes quotes, a backslash, a closing script tag, an HTML comment opener, the
  // separator bytes checked below, control characters, DEL, multibyte and four-byte characters,
  // template-literal syntax and both quote marks.
  const std::string nasty = "say \"hi\" \\ </script><!-- \xE2\x80\xA8 and \xE2\x80\xA9 \n\r\t"
                            "\x01 \x7f 名字 \xF0\x9F\x98\x80 ${x} `tick` '";
  Page page;
  // The stub passes the third argument through JSON.parse, so a settle script must deliver JSON
  // text: the value on resolve, and the error encoded as a JSON string on reject.
  page.eval(
      "var window = globalThis; var got = null;"
      "window.__vantrelSettle = (id, ok, text) => { got = {id, ok, value: JSON.parse(text)}; };");

  page.eval(bridge::settleScript(7, Outcome::resolve(json{{"text", nasty}, {"n", 1}})));
  json got = json::parse(page.eval("JSON.stringify(got)"));
  EXPECT_EQ(got["id"], 7);
  EXPECT_EQ(got["ok"], true);
  EXPECT_EQ(got["value"]["text"], nasty);

  page.eval(bridge::settleScript(8, Outcome::reject(nasty)));
  got = json::parse(page.eval("JSON.stringify(got)"));
  EXPECT_EQ(got["ok"], false);
  EXPECT_EQ(got["value"], nasty);

  // The literal on its own, also inside HTML: no raw "</" or line separators.
  std::string literal = bridge::jsStringLiteral(nasty);
  // Without a raw "</" the literal cannot close an enclosing script element when it is embedded in
  // HTML.
  EXPECT_EQ(literal.find("</"), std::string::npos);
  EXPECT_EQ(literal.find("\xE2\x80\xA8"), std::string::npos);
  // The literal evaluates to the same string as a second encoding of the same text and survives a
  // JSON round trip unchanged.
  EXPECT_EQ(page.eval("(" + literal + ") === " + bridge::jsStringLiteral(nasty)), "true");
  EXPECT_EQ(json::parse(page.eval("JSON.stringify(" + literal + ")")), nasty);

  // Invalid UTF-8 in an error text does not break the call.
  page.eval(bridge::settleScript(9, Outcome::reject("bad \xFF byte")));
  EXPECT_EQ(page.eval("got.ok"), "false");
}

// The injected page script against the real protocol: window.host is built from the table,
// calls post {id, path, args}, and settling resolves or rejects the right promise.
TEST(Bridge, PageScriptRoundTrip) {
  auto r = std::make_shared<Recorder>();
  Bindings b = makeBindings(r);
  Page page;
  // These are minimal browser globals so the page script can load in bare JavaScriptCore; posted
  // collects each message in the order it is sent.
  page.eval(R"(
    var window = globalThis; var posted = [];
    window.webkit = { messageHandlers: { vantrel: { postMessage: (m) => posted.push(m) } } };
    window.addEventListener = () => {};
    var Element = function () {};
  )");
  page.eval(bridge::pageScript(b));
  // window.host gets one key per bound module from types(), including "main", which has no
  // operations; "startup" is absent because it was never added with op().
  EXPECT_EQ(page.eval("JSON.stringify(Object.keys(window.host).sort())"), R"(["main","test"])");
  EXPECT_EQ(page.eval("JSON.stringify(Object.keys(window.host.main.App))"), "[]");
  EXPECT_EQ(page.eval("typeof window.host.test.Recorder.Echo"), "function");
  EXPECT_EQ(page.eval("typeof window.host.test.Recorder.startup"), "undefined");
  EXPECT_EQ(page.eval("JSON.stringify(Object.keys(window.shell).sort())"),
            R"(["log","minimise","openExternal","quit","setAlwaysOnTop"])");

  page.eval(R"(
    var results = [];
    window.host.test.Recorder.Echo('x', 3, undefined).then((v) => results.push(['ok', v]));
    window.host.test.Recorder.Echo('x').then(null, (e) => results.push(['err', e]));
    window.shell.minimise().then((v) => results.push(['min', v]));
  )");
  ASSERT_EQ(page.eval("posted.length"), "3");
  for (int i = 0; i < 3; ++i) {
    // Because each posted entry's string form parses as a message, the page must post JSON text
    // rather than objects.
    auto m = bridge::parseMessage(page.eval("posted[" + std::to_string(i) + "]"));
    ASSERT_TRUE(m);
    // Window commands never go through the table; here they are simply resolved with null.
    Outcome o = m->window ? Outcome::resolve(nullptr) : b.call(m->name, m->args);
    page.eval(bridge::settleScript(m->id, o));
  }
  page.eval("0"); // let promise reactions run
  json results = json::parse(page.eval("JSON.stringify(results)"));
  EXPECT_EQ(results, json::parse(R"([
    ["ok", "x|3|false"],
    ["err", "error parsing arguments: received 1 arguments to method 'test.Recorder.Echo', expected 3"],
    ["min", null]
  ])"));
  // Only the first Echo ran; the rejected call never reached the method.
  EXPECT_EQ(r->runs, 1);
}

} // namespace
} // namespace vantrel::shell
