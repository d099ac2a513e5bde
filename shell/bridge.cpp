/*
 * Builds the JavaScript the web view runs and the messages passed between it and native code.
 * pageScript fills a template that defines window.host, with one function per bound operation
 * path, and window.shell for window operations. Each call posts a JSON message with a fresh id
 * over the named message handler and returns a promise. parseMessage reads such a message
 * natively, and settleScript builds the script that resolves or rejects the matching promise
 * through window.__vantrelSettle. jsStringLiteral escapes all text placed into these scripts.
 */
#include "shell/bridge.hpp"

#include <cstdio>

namespace vantrel::shell::bridge {

namespace {

using nlohmann::json;

// -1 gives compact output, and false leaves non-ASCII as raw UTF-8.
std::string dumpJson(const json& j) {
  // Replace invalid UTF-8 (say, a file name in an error text) rather than fail the call.
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The own-property check makes a second injection do nothing. Pending calls are keyed by id;
// settle ignores unknown ids and rejects when the text is not JSON. host and shell are frozen and
// defined non-writable. Only a single primary press on an element whose computed drag property is
// "drag" arms the drag, and the first move with that button held sends startDrag.
constexpr std::string_view pageScriptTemplate = R"JS((() => {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, 'host')) return;
  const channel = window.webkit.messageHandlers.@CHANNEL@;
  const pending = new Map();
  let nextId = 0;
  const send = (message) =>
    new Promise((resolve, reject) => {
      const id = ++nextId;
      pending.set(id, { resolve, reject });
      try {
        // undefined arguments become null on the way.
        channel.postMessage(JSON.stringify(Object.assign({ id }, message)));
      } catch (e) {
        pending.delete(id);
        reject(e);
      }
    });
  Object.defineProperty(window, '__vantrelSettle', {
    value: (id, ok, text) => {
      const p = pending.get(id);
      if (!p) return;
      pending.delete(id);
      let value;
      try {
        value = JSON.parse(text);
      } catch (e) {
        p.reject(e);
        return;
      }
      if (ok) p.resolve(value);
      else p.reject(value);
    },
  });
  const node = (root, parts) => {
    let o = root;
    for (const part of parts) {
      if (!Object.prototype.hasOwnProperty.call(o, part)) o[part] = {};
      o = o[part];
    }
    return o;
  };
  const host = {};
  for (const type of @TYPES@) node(host, type.split('.'));
  for (const path of @PATHS@) {
    const parts = path.split('.');
    const name = parts.pop();
    node(host, parts)[name] = (...args) => send({ path, args });
  }
  const freeze = (o) => {
    for (const v of Object.values(o)) if (typeof v === 'object') freeze(v);
    return Object.freeze(o);
  };
  Object.defineProperty(window, 'host', { value: freeze(host), enumerable: true });
  const op = (name) => (...args) => send({ window: name, args });
  Object.defineProperty(window, 'shell', {
    enumerable: true,
    value: Object.freeze({
      log: op('log'),
      setAlwaysOnTop: op('setAlwaysOnTop'),
      minimise: op('minimise'),
      quit: op('quit'),
      openExternal: op('openExternal'),
    }),
  });
  // A single primary press in the drag region followed by a move hands the move to the window
  // manager; a press without a move stays an ordinary click.
  const inDragRegion = (target) => {
    const el = target instanceof Element ? target : target && target.parentElement;
    return !!el && getComputedStyle(el).getPropertyValue('@DRAG@').trim() === 'drag';
  };
  let armed = false;
  window.addEventListener('mousedown', (e) => {
    armed = e.button === 0 && e.detail <= 1 && inDragRegion(e.target);
  }, true);
  window.addEventListener('mousemove', (e) => {
    if (!armed) return;
    armed = false;
    if (e.buttons & 1) send({ window: 'startDrag', args: [] }).catch(() => {});
  }, true);
  window.addEventListener('mouseup', () => {
    armed = false;
  }, true);
})();
)JS";

void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that contains the pattern is not
  // matched again.
  for (auto pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
    s.replace(pos, from.size(), to);
}

} // namespace

// An integer id is required. When both are strings, path takes precedence over window, and args
// may be any JSON value or absent. For example, {"id":3,"window":"quit"} gives window true, name
// "quit" and args left at their default.
Result<Message> parseMessage(std::string_view text) {
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object())
    return fail("malformed call: not a JSON object");
  auto id = j.find("id");
  if (id == j.end() || !id->is_number_integer())
    return fail("malformed call: no id");
  Message m;
  m.id = id->get<std::int64_t>();
  auto path = j.find("path");
  auto window = j.find("window");
  if (path != j.end() && path->is_string()) {
    m.name = path->get<std::string>();
  } else if (window != j.end() && window->is_string()) {
    m.window = true;
    m.name = window->get<std::string>();
  } else {
    return fail("malformed call: no path");
  }
  auto args = j.find("args");
  if (args != j.end())
    m.args = std::move(*args);
  return m;
}

std::string jsStringLiteral(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
    case '"':
      out += "\\\"";
      continue;
    case '\\':
      out += "\\\\";
      continue;
    case '\n':
      out += "\\n";
      continue;
    case '\r':
      out += "\\r";
      continue;
    case '\t':
      out += "\\t";
      continue;
    case '<': // "</script>" and "<!--" mean nothing here, but do inside HTML
      out += "\\u003c";
      continue;
    default:
      break;
    }
    if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else if (c == 0xE2 && i + 2 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      // U+2028 and U+2029 end a line in older script parsers.
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
  return out;
}

std::string settleScript(std::int64_t id, const Outcome& outcome) {
  // The payload is JSON text wrapped as a string literal and parsed by the page. For example, id 7
  // with value {"a":1} gives window.__vantrelSettle(7,true,"{\"a\":1}");
  std::string payload = outcome.ok ? dumpJson(outcome.value) : dumpJson(json(outcome.error));
  return "window.__vantrelSettle(" + std::to_string(id) + "," + (outcome.ok ? "true" : "false") +
         "," + jsStringLiteral(payload) + ");";
}

std::string pageScript(const Bindings& bindings) {
  json paths = json::array();
  for (const auto& op : bindings.operations())
    paths.push_back(op.path);
  json types = json::array();
  for (const auto& t : bindings.types())
    types.push_back(t);
  std::string s(pageScriptTemplate);
  // The channel and drag property names go in verbatim, while the type and path lists become JSON
  // text that the page parses at load time.
  replaceAll(s, "@CHANNEL@", channel);
  replaceAll(s, "@DRAG@", dragProperty);
  // Names go in as data, never as code.
  replaceAll(s, "@TYPES@", "JSON.parse(" + jsStringLiteral(dumpJson(types)) + ")");
  replaceAll(s, "@PATHS@", "JSON.parse(" + jsStringLiteral(dumpJson(paths)) + ")");
  return s;
}

} // namespace vantrel::shell::bridge
