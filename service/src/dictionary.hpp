#pragma once
// CC-CEDICT, indexed by simplified headword. The file stays in memory as loaded and glosses are
// cleaned only when a word is looked up, so start-up costs one pass over the text.

#include "common/error.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vantrel::service {

struct Gloss {
  std::vector<std::string> words; // lower-case ASCII words, e.g. {"serial", "number"}
  bool verb = false;              // the dictionary said "to ..."
};

struct DictEntry {
  std::vector<Gloss> glosses;     // best first: common programming words, then short ones
  std::vector<std::string> notes; // a few readable glosses for the meaning text
};

class Dictionary {
public:
  // Reads a CC-CEDICT file (the cedict_ts.u8 format).
  // Reads a CC-CEDICT file (the cedict_ts.u8 format), or the compact form that compact()
  // writes (recognised by its first line).
  static Result<Dictionary> load(const std::string& path);
  // The compact form: sorted "simplified<TAB>c|p<TAB>glosses" lines, references dropped.
  std::string compact() const;
  // The same from text in memory (tests use small fixtures).
  static Dictionary fromText(std::string text);

  bool contains(std::string_view word) const;
  std::optional<DictEntry> find(std::string_view word) const;
  std::size_t size() const { return words_; }
  std::size_t maxWordChars() const { return maxChars_; }

private:
  struct Line {
    std::string_view word;
    bool proper; // pinyin starts with a capital: a name or place
    std::string_view glosses;
  };
  void build();
  void buildCompact();
  std::pair<const Line*, const Line*> lines(std::string_view word) const;

  std::unique_ptr<std::string> text_; // the views below point into it
  std::vector<Line> lines_;           // sorted by word, file order within a word
  std::size_t words_ = 0;
  std::size_t maxChars_ = 1;
};

// Turns one dictionary gloss into words for a name: "to delete" -> {delete} (verb),
// "(purchase) order" -> {order}; no words when the gloss is no use in a name.
Gloss cleanGloss(std::string_view raw);

// Number of UTF-8 code points.
std::size_t utf8Length(std::string_view s);
// Splits UTF-8 text into code points (each as its bytes).
std::vector<std::string_view> utf8Chars(std::string_view s);

} // namespace vantrel::service
