/*
 * Decodes the release manifest through nlohmann's SAX events instead of building a document tree.
 * ManifestSax keeps a stack of object frames (root, downloads, one entry, skipped) and a Next
 * state saying what the coming value must be. Each key sets Next from the current frame. Each
 * value checks its kind against Next, writes into the LatestVersionInfo, and resets Next to Skip.
 * Unknown keys and everything under them are walked over with no effect. The first value of the
 * wrong kind stops parsing with a message naming the field.
 */
#include "updater/manifest.hpp"

#include <vector>

namespace vantrel::updater {
namespace {

// Lower-cases ASCII letters and maps the two non-ASCII letters whose simple case folding lands on
// an ASCII one (long s, Kelvin sign), so "VERSION" and "ſtatus"-style keys match their field.
std::string foldKey(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  // Bytes are folded one at a time, except the two multi-byte sequences, whose extra bytes are
  // skipped by advancing i; other non-ASCII bytes pass unchanged.
  for (std::size_t i = 0; i < key.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(key[i]);
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else if (key.substr(i, 2) == "\xC5\xBF") {
      out += 's';
      ++i;
    } else if (key.substr(i, 3) == "\xE2\x84\xAA") {
      out += 'k';
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Decodes straight from the parser's events, in document order, so that a later duplicate key
// overrides an earlier one just as it reads.
class ManifestSax {
public:
  using json = nlohmann::json;

  explicit ManifestSax(LatestVersionInfo& out) : out_(out) {}

  const std::string& error() const { return error_; }

  // Null for "downloads" empties the map, null for an entry stores an empty Download under its
  // key, and a top-level null passes with an empty record.
  bool null() {
    switch (next_) {
    case Next::Downloads:
      out_.Downloads.clear();
      break;
    case Next::Entry:
      out_.Downloads[entryKey_] = Download{};
      break;
    default:
      break; // null leaves text and the whole record as they are
    }
    return afterValue();
  }
  bool boolean(bool) { return scalar("bool"); }
  bool number_integer(json::number_integer_t) { return scalar("number"); }
  bool number_unsigned(json::number_unsigned_t) { return scalar("number"); }
  bool number_float(json::number_float_t, const std::string&) { return scalar("number"); }
  bool binary(json::binary_t&) { return scalar("binary"); }
  // A string fills the field text_ points at only right after a text key; anywhere else it goes
  // through scalar, which accepts it only when skipped.
  bool string(std::string& s) {
    if (next_ == Next::Text) {
      *text_ = std::move(s);
      return afterValue();
    }
    return scalar("string");
  }

  // Entry resets entry_, so a repeated entry key starts from empty and replaces the earlier entry
  // instead of merging with it.
  bool start_object(std::size_t) {
    switch (next_) {
    case Next::Root:
      frames_.push_back(Frame::Root);
      return true;
    case Next::Downloads:
      frames_.push_back(Frame::Downloads);
      return true;
    case Next::Entry:
      entry_ = Download{};
      frames_.push_back(Frame::Entry);
      return true;
    case Next::Skip:
      frames_.push_back(Frame::Skip);
      return true;
    case Next::Text:
      return kindError("object");
    }
    return false;
  }
  // Arrays are accepted only where the value is skipped; their elements are then skipped too,
  // since no key changes next_ inside them.
  bool start_array(std::size_t) {
    if (next_ != Next::Skip)
      return kindError("array");
    frames_.push_back(Frame::Skip);
    return true;
  }
  // Only an entry frame writes anything: the entry is stored when its object closes.
  bool end_object() {
    const Frame f = frames_.back();
    frames_.pop_back();
    if (f == Frame::Entry)
      out_.Downloads[entryKey_] = std::move(entry_);
    return afterValue();
  }
  bool end_array() {
    frames_.pop_back();
    return afterValue();
  }

  // next_ starts as Skip, so the value of an unknown key is walked over. Example: "VERSION" folds
  // to "version" and points text_ at Version; a following 3 then fails as "json: cannot unmarshal
  // number into field version of type string".
  bool key(std::string& k) {
    next_ = Next::Skip;
    switch (frames_.back()) {
    case Frame::Root: {
      field_ = k;
      const std::string f = foldKey(k);
      if (f == "version")
        setText(&out_.Version, "version");
      else if (f == "releasedate")
        setText(&out_.ReleaseDate, "releaseDate");
      else if (f == "description")
        setText(&out_.Description, "description");
      else if (f == "changelogurl")
        setText(&out_.ChangelogURL, "changelogUrl");
      else if (f == "downloads") {
        next_ = Next::Downloads;
        field_ = "downloads";
      }
      break;
    }
    // Every key under downloads is an entry. {"downloads":{"x":"y"}} fails with "cannot unmarshal
    // string into field downloads.x of type object".
    case Frame::Downloads:
      next_ = Next::Entry;
      entryKey_ = k;
      field_ = "downloads." + k;
      break;
    case Frame::Entry: {
      const std::string f = foldKey(k);
      if (f == "url")
        setText(&entry_.URL, "downloads." + entryKey_ + ".url");
      else if (f == "md5")
        setText(&entry_.MD5, "downloads." + entryKey_ + ".md5");
      break;
    }
    case Frame::Skip:
      break;
    }
    return true;
  }

  // Keeps the library's message; returning false stops the parse.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error_ = ex.what();
    return false;
  }

private:
  enum class Frame { Root, Downloads, Entry, Skip };
  enum class Next { Root, Text, Downloads, Entry, Skip };

  void setText(std::string* target, std::string name) {
    next_ = Next::Text;
    text_ = target;
    field_ = std::move(name);
  }

  bool afterValue() {
    next_ = Next::Skip;
    return true;
  }

  bool scalar(const char* kind) {
    if (next_ == Next::Skip)
      return afterValue();
    return kindError(kind);
  }

  // At Root the whole document has the wrong kind: "[1]" gives "json: cannot unmarshal array into
  // the release manifest".
  bool kindError(const char* kind) {
    std::string want;
    switch (next_) {
    case Next::Text:
      want = "string";
      break;
    case Next::Root:
      error_ = std::string("json: cannot unmarshal ") + kind + " into the release manifest";
      return false;
    default:
      want = "object";
      break;
    }
    error_ = std::string("json: cannot unmarshal ") + kind + " into field " + field_ + " of type " +
             want;
    return false;
  }

  LatestVersionInfo& out_;
  std::vector<Frame> frames_;
  Next next_ = Next::Root;
  std::string* text_ = nullptr;
  std::string field_;
  std::string entryKey_;
  Download entry_;
  std::string error_;
};

} // namespace

// strict=false lets sax_parse stop after the first value without checking what follows it; a
// generic message covers a failure for which the handler set no text.
Result<LatestVersionInfo> decodeLatestVersionInfo(std::string_view body) {
  LatestVersionInfo info;
  ManifestSax sax(info);
  const bool ok = nlohmann::json::sax_parse(body.begin(), body.end(), &sax,
                                            nlohmann::json::input_format_t::json,
                                            /*strict=*/false);
  if (!ok)
    return fail(sax.error().empty() ? "json: invalid manifest" : sax.error());
  return info;
}

} // namespace vantrel::updater
