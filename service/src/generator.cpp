/*
 * Turns a phrase, mostly Chinese with optional ASCII words, into ranked snake_case identifiers
 * using the dictionary. readPhrase cuts the phrase with Segmenter's cheapest-split search into
 * segments, and each segment carries scored options: its top glosses plus abbreviated variants.
 * combine keeps a beam of the cheapest option picks across segments, and addDrafts adds name
 * shapes such as is_, can_, _at and reversed order. generate joins each draft with underscores,
 * drops invalid names, sorts by score (lower is better), removes duplicates and stops at the
 * limit. A Segmenter memoises lookups, so generate builds one and shares it between its two
 * readings.
 */
#include "generator.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace vantrel::service {
namespace {

// One rendering of a segment; score is a penalty added to the draft's total, so smaller ranks
// earlier.
struct Option {
  std::vector<std::string> words;
  double score = 0;
  bool verb = false;
};

struct Segment {
  std::string text;
  std::vector<Option> options;
  std::vector<std::string> notes;
};

// The words of one draft, one list per segment; reversed tells meaningOf how to map lists back to
// segments.
struct Draft {
  std::vector<std::vector<std::string>> words; // per segment
  double score = 0;
  bool reversed = false; // words[i] belongs to segment n-1-i
};

// Abbreviations programmers use in names, with how much less likely each is than the word.
const std::vector<std::tuple<std::string_view, std::string_view, double>>& abbreviations() {
  // The third value is added to an option's score when the abbreviation replaces the word. A
  // rank-0 option with "number" yields "no" at 0.3 and "num" at 0.6, so the full word still ranks
  // first.
  static const std::vector<std::tuple<std::string_view, std::string_view, double>> table = {
      {"number", "no", 0.3},        {"number", "num", 0.6},           {"identifier", "id", 0.2},
      {"information", "info", 0.2}, {"configuration", "config", 0.2}, {"description", "desc", 0.5},
      {"parameter", "param", 0.3},  {"quantity", "qty", 0.8},         {"address", "addr", 0.9},
      {"password", "pwd", 0.9},     {"message", "msg", 0.9},
  };
  return table;
}

bool isAsciiAlnum(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0;
}

// Empty words are skipped so separators never double: {"is", "", "deleted"} with "_" gives
// "is_deleted".
std::string join(const std::vector<std::string>& words, std::string_view sep) {
  std::string out;
  for (const auto& w : words) {
    if (w.empty())
      continue;
    if (!out.empty())
      out += sep;
    out += w;
  }
  return out;
}

// "userName" -> {user, name}; "HTTPServer" -> {http, server}.
std::vector<std::string> splitAsciiWord(std::string_view word) {
  std::vector<std::string> out;
  std::string cur;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = word[i];
    bool upper = std::isupper(static_cast<unsigned char>(c)) != 0;
    if (upper && !cur.empty()) {
      bool prevLower = std::islower(static_cast<unsigned char>(word[i - 1])) != 0 ||
                       std::isdigit(static_cast<unsigned char>(word[i - 1])) != 0;
      bool nextLower =
          i + 1 < word.size() && std::islower(static_cast<unsigned char>(word[i + 1])) != 0;
      if (prevLower || nextLower) {
        out.push_back(cur);
        cur.clear();
      }
    }
    cur.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  if (!cur.empty())
    out.push_back(cur);
  return out;
}

class Segmenter {
public:
  explicit Segmenter(const Dictionary& d) : dict_(d) {}

  // Entries with no glosses are stored as empty, so split treats them as unknown. References stay
  // valid because unordered_map never moves its elements.
  const std::optional<DictEntry>& entry(const std::string& word) {
    auto it = memo_.find(word);
    if (it == memo_.end()) {
      std::optional<DictEntry> e;
      if (dict_.contains(word)) {
        e = dict_.find(word);
        if (e && e->glosses.empty())
          e.reset();
      }
      it = memo_.emplace(word, std::move(e)).first;
    }
    return it->second;
  }

  // Fewest words wins, single characters cost extra, characters without an entry are skipped.
  // maxLen caps the word length (to look inside a long word).
  std::vector<std::pair<std::string, bool>> split(const std::vector<std::string_view>& chars,
                                                  std::size_t maxLen) {
    // best[i] is the cheapest cost of covering the first i characters, and back/known record the
    // last piece. A known multi-character word costs 1.0, a known single character 1.6 and an
    // unknown single character 3.0. Unknown longer spans are never tried, so unknown text is
    // always cut one character at a time. For 用户名 present in the dictionary, the whole word costs
    // 1.0 against 2.6 for 用户 + 名.
    const std::size_t n = chars.size();
    std::vector<double> best(n + 1, 1e18);
    std::vector<std::size_t> back(n + 1, 0);
    std::vector<bool> known(n + 1, false);
    best[0] = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (best[i] >= 1e18)
        continue;
      std::string word;
      // word grows by one code point per step, so every prefix up to maxLen characters is looked
      // up once per start.
      for (std::size_t len = 1; len <= std::min(maxLen, n - i); ++len) {
        word.append(chars[i + len - 1]);
        bool ok = entry(word).has_value();
        if (!ok && len > 1)
          continue;
        double cost = ok ? (len == 1 ? 1.6 : 1.0) : 3.0;
        // The strict comparison keeps the split found first on a tie, which is the one whose last
        // piece starts earliest.
        if (best[i] + cost < best[i + len]) {
          best[i + len] = best[i] + cost;
          back[i + len] = i;
          known[i + len] = ok;
        }
      }
    }
    std::vector<std::pair<std::string, bool>> out;
    // Back pointers give the pieces from last to first, which is why the list is reversed
    // afterwards.
    for (std::size_t end = n; end > 0; end = back[end]) {
      std::string word;
      for (std::size_t k = back[end]; k < end; ++k)
        word.append(chars[k]);
      out.emplace_back(std::move(word), known[end]);
    }
    std::ranges::reverse(out);
    return out;
  }

private:
  const Dictionary& dict_;
  std::unordered_map<std::string, std::optional<DictEntry>> memo_;
};

// Gloss ranks 0, 1 and 2 get penalties 0, 0.5 and 1.0; rankPenalty has three entries, matching the
// cap of three senses.
Segment dictionarySegment(const std::string& text, const DictEntry& e) {
  static constexpr double rankPenalty[] = {0.0, 0.5, 1.0};
  Segment s{text, {}, e.notes};
  // A lone character has many unrelated senses; only its first one is a safe guess.
  const std::size_t senses = utf8Length(text) == 1 ? 1 : 3;
  for (std::size_t i = 0; i < e.glosses.size() && i < senses; ++i)
    s.options.push_back({e.glosses[i].words, rankPenalty[i], e.glosses[i].verb});
  // Abbreviated forms of the same glosses.
  std::size_t base = s.options.size();
  for (std::size_t i = 0; i < base; ++i) {
    for (const auto& [word, abbr, penalty] : abbreviations()) {
      Option o = s.options[i];
      bool hit = false;
      for (auto& w : o.words)
        if (w == word) {
          w = abbr;
          hit = true;
        }
      if (hit) {
        o.score += penalty;
        s.options.push_back(std::move(o));
      }
    }
  }
  return s;
}

// One reading of the phrase: its segments, ASCII words kept as they are.
std::vector<Segment> readPhrase(std::string_view phrase, Segmenter& seg, bool lookInside,
                                std::size_t maxLen, bool& changed) {
  // ASCII letters and digits form one segment with a single zero-score option. Other ASCII bytes
  // end the current run of non-ASCII characters and are dropped.
  std::vector<Segment> out;
  std::vector<std::string_view> run;
  auto flushRun = [&] {
    if (run.empty())
      return;
    // Pieces without an entry are dropped entirely, so they never reach the options.
    for (auto& [word, known] : seg.split(run, maxLen)) {
      if (!known)
        continue; // no entry: nothing to name it by
      auto chars = utf8Chars(word);
      // The re-split caps pieces at one character fewer than the word, so the whole word cannot
      // win again. The result is used only when it has several pieces and all of them are known;
      // changed then tells the caller that this reading differs.
      if (lookInside && chars.size() >= 3) {
        auto inner = seg.split(chars, chars.size() - 1);
        if (inner.size() > 1 && std::ranges::all_of(inner, [](auto& p) { return p.second; })) {
          changed = true;
          for (auto& [w, _] : inner)
            out.push_back(dictionarySegment(w, *seg.entry(w)));
          continue;
        }
      }
      out.push_back(dictionarySegment(word, *seg.entry(word)));
    }
    run.clear();
  };
  std::size_t i = 0;
  while (i < phrase.size()) {
    unsigned char c = static_cast<unsigned char>(phrase[i]);
    if (c < 0x80) {
      flushRun();
      if (isAsciiAlnum(phrase[i])) {
        std::size_t j = i;
        while (j < phrase.size() && isAsciiAlnum(phrase[j]))
          ++j;
        std::string_view word = phrase.substr(i, j - i);
        out.push_back(Segment{std::string(word), {{splitAsciiWord(word), 0, false}}, {}});
        i = j;
      } else {
        ++i;
      }
      continue;
    }
    std::size_t j = i + 1;
    // Bytes of the form 10xxxxxx continue the current UTF-8 code point.
    while (j < phrase.size() && (static_cast<unsigned char>(phrase[j]) & 0xC0) == 0x80)
      ++j;
    run.push_back(phrase.substr(i, j - i));
    i = j;
  }
  flushRun();
  return out;
}

// Every combination of the segments' options, best first, kept to a beam.
std::vector<std::pair<std::vector<const Option*>, double>>
combine(const std::vector<Segment>& segs) {
  // The beam starts with one empty pick, and each segment extends every pick with each of its
  // options. A stable sort by summed score then keeps the 48 cheapest. The pointers refer into
  // segs, so segs must outlive the result.
  std::vector<std::pair<std::vector<const Option*>, double>> beam{{{}, 0.0}};
  for (const auto& s : segs) {
    std::vector<std::pair<std::vector<const Option*>, double>> next;
    for (const auto& [picked, score] : beam)
      for (const auto& o : s.options) {
        auto p = picked;
        p.push_back(&o);
        next.emplace_back(std::move(p), score + o.score);
      }
    std::ranges::stable_sort(next, {}, [](const auto& x) { return x.second; });
    if (next.size() > 48)
      next.resize(48);
    beam = std::move(next);
  }
  return beam;
}

bool isWhether(std::string_view s) {
  return s == "是否" || s == "是不是";
}
bool isCan(std::string_view s) {
  return s == "能否" || s == "可否" || s == "能不能";
}

// The usual shapes of names around the plain joins: is_deleted, created_at, time_created.
void addDrafts(const std::vector<Segment>& segs, const std::vector<const Option*>& picked,
               double score, std::vector<Draft>& out) {
  // For 是否 followed by a verb "delete" at score s: is_deleted scores s-0.5, deleted s+0.6,
  // is_delete s+0.5, and the plain whether_delete s+3. Only the first word of the next option is
  // turned into a participle.
  const std::size_t n = segs.size();
  Draft plain;
  plain.score = score;
  for (auto* o : picked)
    plain.words.push_back(o->words);

  bool idiom = false;
  for (std::size_t k = 0; k + 1 < n; ++k) {
    if (isWhether(segs[k].text) || isCan(segs[k].text)) {
      idiom = true;
      const std::string prefix = isWhether(segs[k].text) ? "is" : "can";
      Draft d = plain;
      d.words[k] = {prefix};
      // picked[k + 1] exists because k stops before the last segment.
      const Option* next = picked[k + 1];
      if (prefix == "is" && next->verb && !next->words.empty()) {
        Draft pp = d;
        pp.words[k + 1][0] = pastParticiple(next->words[0]);
        pp.score -= 0.5;
        out.push_back(pp);
        Draft bare = pp; // "deleted"
        bare.words[k] = {};
        bare.score += 1.1;
        out.push_back(bare);
        d.score += 0.5; // "is_delete"
      } else {
        d.score -= 0.3;
      }
      out.push_back(d);
    }
  }
  // A final 时间 after a verb gives created_at at -0.5 and created_time at +0.4. login and logout
  // stay bare in the _at form: login_at.
  if (n >= 2 && segs[n - 1].text == "时间" && picked[n - 2]->verb &&
      !picked[n - 2]->words.empty()) {
    Draft at = plain; // created_at
    const std::string& verb = picked[n - 2]->words[0];
    at.words[n - 2][0] = verb == "login" || verb == "logout" ? verb : pastParticiple(verb);
    at.words[n - 1] = {"at"};
    at.score -= 0.5;
    out.push_back(at);
    Draft ppTime = at; // created_time
    ppTime.words[n - 2][0] = pastParticiple(verb);
    ppTime.words[n - 1] = {"time"};
    ppTime.score += 0.9;
    out.push_back(ppTime);
  }
  if (idiom)
    plain.score += 3; // "whether_delete" reads badly
  out.push_back(plain);
  // The reversed draft keeps the per-segment word lists but puts them in the opposite order, at
  // +2.5.
  if (n >= 2) {
    Draft reversed = plain; // word order as in English noun phrases: time_create
    std::ranges::reverse(reversed.words);
    reversed.reversed = true;
    reversed.score += 2.5;
    out.push_back(reversed);
  }
}

// A single segment with notes reads "text：note; note". Otherwise each segment's text is followed
// by the words chosen for it, joined with full-width commas. The words are left out when they
// equal the text, as for ASCII segments.
std::string meaningOf(const std::vector<Segment>& segs, const Draft& d) {
  if (segs.size() == 1 && !segs[0].notes.empty()) {
    std::string m = segs[0].text + "：";
    for (std::size_t i = 0; i < segs[0].notes.size(); ++i)
      m += (i ? "; " : "") + segs[0].notes[i];
    return m;
  }
  std::string m;
  for (std::size_t i = 0; i < segs.size(); ++i) {
    if (!m.empty())
      m += "，";
    m += segs[i].text;
    std::string w = join(d.words[d.reversed ? segs.size() - 1 - i : i], " ");
    if (!w.empty() && w != segs[i].text)
      m += " " + w;
  }
  return m;
}

// Accepts 1 to 80 characters starting with a lower-case letter, with only lower-case letters,
// digits and underscores.
bool validIdentifier(std::string_view s) {
  if (s.empty() || s.size() > 80 || !(s[0] >= 'a' && s[0] <= 'z'))
    return false;
  return std::ranges::all_of(
      s, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

} // namespace

// The irregular table is checked first, then the rules below. "copy" becomes "copied". "stop" (one
// vowel, consonant-vowel-consonant) becomes "stopped". "play" ends in y after a vowel and y never
// doubles, so it becomes "played"; "open" has two vowels and becomes "opened".
std::string pastParticiple(std::string_view verb) {
  static const std::unordered_map<std::string_view, std::string_view> irregular = {
      {"set", "set"},           {"get", "got"},       {"put", "put"},
      {"read", "read"},         {"send", "sent"},     {"build", "built"},
      {"buy", "bought"},        {"pay", "paid"},      {"hide", "hidden"},
      {"show", "shown"},        {"write", "written"}, {"do", "done"},
      {"make", "made"},         {"begin", "begun"},   {"find", "found"},
      {"lose", "lost"},         {"hold", "held"},     {"keep", "kept"},
      {"sell", "sold"},         {"run", "run"},       {"cut", "cut"},
      {"choose", "chosen"},     {"give", "given"},    {"take", "taken"},
      {"see", "seen"},          {"know", "known"},    {"forbid", "forbidden"},
      {"freeze", "frozen"},     {"bind", "bound"},    {"login", "logged_in"},
      {"logout", "logged_out"}, {"reset", "reset"},   {"upload", "uploaded"},
      {"quit", "quit"},         {"lead", "led"},      {"feed", "fed"},
  };
  if (auto it = irregular.find(verb); it != irregular.end())
    return std::string(it->second);
  std::string v(verb);
  if (v.empty())
    return v;
  auto vowel = [](char c) { return std::string_view("aeiou").find(c) != std::string_view::npos; };
  if (v.back() == 'e')
    return v + "d";
  if (v.size() >= 2 && v.back() == 'y' && !vowel(v[v.size() - 2]))
    return v.substr(0, v.size() - 1) + "ied";
  // One-syllable consonant-vowel-consonant words double the last letter: stop -> stopped.
  int vowels = static_cast<int>(std::ranges::count_if(v, vowel));
  if (v.size() >= 3 && vowels == 1 && !vowel(v.back()) && vowel(v[v.size() - 2]) &&
      !vowel(v[v.size() - 3]) && std::string_view("wxy").find(v.back()) == std::string_view::npos)
    return v + v.back() + "ed";
  return v + "ed";
}

// Spaces, hyphens and underscores collapse into one underscore, and leading ones are dropped. Any
// other non-alphanumeric byte, including non-ASCII, empties the result. Capitals split as in
// splitAsciiWord: "HTTPServer" gives "http_server" and "user-Name" gives "user_name". A result
// over 64 characters, or one starting with a digit, becomes empty.
std::string toSnakeIdentifier(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == ' ' || c == '-' || c == '_') {
      if (!out.empty() && out.back() != '_')
        out.push_back('_');
      continue;
    }
    if (!isAsciiAlnum(c))
      return {};
    if (std::isupper(static_cast<unsigned char>(c)) && i > 0 && !out.empty() && out.back() != '_') {
      char prev = text[i - 1];
      bool nextLower =
          i + 1 < text.size() && std::islower(static_cast<unsigned char>(text[i + 1])) != 0;
      if (std::islower(static_cast<unsigned char>(prev)) ||
          std::isdigit(static_cast<unsigned char>(prev)) ||
          (std::isupper(static_cast<unsigned char>(prev)) && nextLower))
        out.push_back('_');
    }
    out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  while (!out.empty() && out.back() == '_')
    out.pop_back();
  return validIdentifier(out) && out.size() <= 64 ? out : std::string{};
}

// Only the plain reading is used: ASCII words are kept and characters without an entry are left
// out.
std::vector<std::string> DictionaryGenerator::segment(std::string_view phrase) const {
  Segmenter seg(dict_);
  bool changed = false;
  std::vector<std::string> out;
  for (auto& s : readPhrase(phrase, seg, false, dict_.maxWordChars(), changed))
    out.push_back(s.text);
  return out;
}

Generated DictionaryGenerator::generate(std::string_view phrase, std::size_t limit) {
  Segmenter seg(dict_);
  struct Scored {
    double score;
    Candidate c;
  };
  std::vector<Scored> all;
  // Words emptied by a draft are skipped before joining, and names failing validIdentifier are
  // discarded.
  auto collect = [&](const std::vector<Segment>& segs, double extra) {
    if (segs.empty())
      return;
    std::vector<Draft> drafts;
    for (const auto& [picked, score] : combine(segs))
      addDrafts(segs, picked, score + extra, drafts);
    for (const auto& d : drafts) {
      std::vector<std::string> words;
      for (const auto& w : d.words)
        for (const auto& x : w)
          if (!x.empty())
            words.push_back(x);
      std::string name = join(words, "_");
      if (validIdentifier(name))
        all.push_back({d.score, {name, meaningOf(segs, d)}});
    }
  };
  bool changed = false;
  // The plain reading never sets changed, because lookInside is false.
  collect(readPhrase(phrase, seg, false, dict_.maxWordChars(), changed), 0.0);
  // A long dictionary word read as its parts too: 用户名 -> 用户 + 名 -> user_name.
  auto inner = readPhrase(phrase, seg, true, dict_.maxWordChars(), changed);
  // The inner reading is added only when it differs, with 1.0 added to every score so the plain
  // reading wins ties.
  if (changed)
    collect(inner, 1.0);

  // The stable sort keeps draft order among equal scores. Candidates are then deduplicated on
  // their translation field, so only the cheapest copy survives, and a limit of 0 returns none.
  std::ranges::stable_sort(all, {}, &Scored::score);
  Generated g;
  std::unordered_set<std::string> seen;
  for (auto& s : all) {
    if (g.names.size() >= limit)
      break;
    if (seen.insert(s.c.translation).second)
      g.names.push_back(std::move(s.c));
  }
  return g;
}

} // namespace vantrel::service
