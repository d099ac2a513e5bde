/*
 * Produces naming candidates by asking a chat-completions HTTP service and turning its answer into
 * snake_case identifiers. generate builds a system and user prompt, post sends it with libcurl,
 * candidatesIn digs the list of names out of the reply, and each entry is normalised and
 * de-duplicated before the fallback generator passed in tops the list up. Any transport, status or
 * parse failure leaves the model's part empty, which marks the result as fallback and lets the
 * fallback supply every name.
 */
#include "generator.hpp"

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <memory>
#include <unordered_set>

namespace vantrel::service {
namespace {

using json = nlohmann::json;

// libcurl write callback that collects the reply into the std::string given as WRITEDATA.
// Returning a count other than size*n makes curl abort the transfer with a write error, which is
// how replies past 1 MiB (1 << 20 bytes) are cut off.
std::size_t appendBody(char* data, std::size_t size, std::size_t n, void* user) {
  auto* body = static_cast<std::string*>(user);
  if (body->size() + size * n > 1 << 20)
    return 0; // a chat reply is never this large
  body->append(data, size * n);
  return size * n;
}

std::string endpoint(std::string url) {
  constexpr std::string_view tail = "/chat/completions";
  if (url.size() >= tail.size() && url.ends_with(tail))
    return url;
  while (!url.empty() && url.back() == '/')
    url.pop_back();
  return url + std::string(tail);
}

// One blocking POST of a JSON body. It yields the reply text only for a completed transfer with a
// 2xx status, and otherwise an error naming the curl failure or the status.
Result<std::string> post(const LlmOptions& opt, const std::string& body) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl)
    return fail("curl unavailable");
  std::string url = endpoint(opt.url), reply;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  headers = curl_slist_append(headers, "Accept: application/json");
  if (!opt.apiKey.empty())
    headers = curl_slist_append(headers, ("Authorization: Bearer " + opt.apiKey).c_str());
  // The header list must stay alive until curl_easy_perform returns, so this guard frees it only
  // when post returns.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> guard(headers, curl_slist_free_all);
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers);
  // With CURLOPT_POSTFIELDS, curl reads from body's buffer during perform without copying it. The
  // explicit size avoids relying on a terminating zero.
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, appendBody);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reply);
  // The same limit bounds both the connect phase and the whole transfer.
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(opt.timeout.count()));
  curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(opt.timeout.count()));
  // NOSIGNAL keeps curl from using signals for its timeouts, which matters because requests run on
  // many server threads.
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, 10L);
  CURLcode rc = curl_easy_perform(curl.get());
  if (rc != CURLE_OK)
    return fail(curl_easy_strerror(rc));
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299)
    return fail("HTTP status " + std::to_string(status));
  return reply;
}

// The model's text: a JSON object {"candidates": [...]} or a bare list, maybe in a code fence.
Result<json> candidatesIn(const std::string& reply) {
  // Parsing without exceptions yields a discarded value on bad JSON. That value fails the
  // is_object test and is reported as a reply without choices.
  auto outer = json::parse(reply, nullptr, false);
  if (!outer.is_object() || !outer.contains("choices") || !outer["choices"].is_array() ||
      outer["choices"].empty())
    return fail("reply without choices");
  const json& msg = outer["choices"][0].value("message", json::object());
  if (!msg.is_object() || !msg.contains("content") || !msg["content"].is_string())
    return fail("reply without message content");
  std::string text = msg["content"].get<std::string>();
  // Taking the span from the first "{" or "[" to the last "}" or "]" strips a code fence or
  // surrounding prose: "```json\n{\"candidates\":[...]}\n```" leaves just the object.
  auto start = text.find_first_of("{[");
  auto end = text.find_last_of("}]");
  if (start == std::string::npos || end == std::string::npos || end < start)
    return fail("no JSON in the model's answer");
  auto inner = json::parse(text.substr(start, end - start + 1), nullptr, false);
  // An object is searched for the first of these keys that holds an array. An object with none of
  // them falls through to the failure below.
  if (inner.is_object()) {
    for (const char* key : {"candidates", "names", "identifiers", "items"})
      if (inner.contains(key) && inner[key].is_array())
        return inner[key];
  }
  if (inner.is_array())
    return inner;
  return fail("the model's answer is not a list of names");
}

} // namespace

LlmGenerator::LlmGenerator(LlmOptions options, NameGenerator& fallback)
    : opt_(std::move(options)), fallback_(fallback) {
  // An empty model name is replaced by a fixed default, so the request always names a model.
  if (opt_.model.empty())
    opt_.model = "gpt-4o-mini";
}

Generated LlmGenerator::generate(std::string_view phrase, std::size_t limit) {
  const std::string system =
      "You name variables for programmers. The user gives a short phrase, usually Chinese, "
      "describing the thing to name. Answer with only a JSON object of the form "
      "{\"candidates\": [{\"identifier\": \"user_name\", \"meaning\": \"用户名\"}]} holding up "
      "to " +
      std::to_string(limit) +
      " candidates, best first. Each identifier is lower-case English words joined by "
      "underscores (ASCII letters and digits only); each meaning is a short explanation in "
      "Chinese.";
  json request = {
      {"model", opt_.model},
      {"temperature", 0.2},
      {"messages", json::array({{{"role", "system"}, {"content", system}},
                                {{"role", "user"}, {"content", std::string(phrase)}}})}};

  Generated out;
  std::unordered_set<std::string> seen;
  auto reply = post(opt_, request.dump());
  // A transport failure is carried into list, so the single error path below reports either kind
  // of failure.
  Result<json> list = reply ? candidatesIn(*reply) : std::unexpected(reply.error());
  if (list) {
    for (const auto& item : *list) {
      if (out.names.size() >= limit)
        break;
      std::string raw, meaning;
      // Entries may be bare strings or objects. For objects the first string among identifier,
      // name and translation is taken; anything else leaves raw empty, and the entry is then
      // dropped.
      if (item.is_string()) {
        raw = item.get<std::string>();
      } else if (item.is_object()) {
        for (const char* key : {"identifier", "name", "translation"})
          if (item.contains(key) && item[key].is_string()) {
            raw = item[key].get<std::string>();
            break;
          }
        if (item.contains("meaning") && item["meaning"].is_string())
          meaning = item["meaning"].get<std::string>();
      }
      std::string name = toSnakeIdentifier(raw);
      // Names are compared after normalisation, so "userName" and "user_name" count as one
      // candidate.
      if (name.empty() || !seen.insert(name).second)
        continue;
      // Meanings are capped at 300 bytes, and a missing meaning falls back to the phrase itself.
      if (meaning.size() > 300)
        meaning.resize(300);
      out.names.push_back({name, meaning.empty() ? std::string(phrase) : meaning});
    }
  }
  if (out.names.empty()) {
    std::fprintf(stderr, "vantrel-service: name model unavailable (%s); using the dictionary\n",
                 list ? "no usable names" : list.error().text().c_str());
    out.fallback = true;
  }
  // Fill the rest from the dictionary so the list is as long as asked.
  if (out.names.size() < limit) {
    // The fallback is asked for limit plus the names already held, so enough remain after repeats
    // are removed. With limit 5 and 3 model names it is asked for 8, and the first 2 not yet seen
    // are appended.
    for (auto& c : fallback_.generate(phrase, limit + out.names.size()).names) {
      if (out.names.size() >= limit)
        break;
      if (seen.insert(c.translation).second)
        out.names.push_back(std::move(c));
    }
  }
  return out;
}

} // namespace vantrel::service
