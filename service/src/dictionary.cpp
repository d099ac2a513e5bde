/*
 * Loads CC-CEDICT text, or the compact form written by compact(), into a single owned buffer, with
 * a sorted vector of Line views (word, proper-noun flag, glosses) pointing into it. Lookups use
 * equal_range on that sorted vector. find builds an entry from a built-in table of programming
 * glosses followed by the dictionary's own glosses, each cleaned into one to three lowercase ASCII
 * words and ranked by position, length and how common they are as identifier words. Up to three
 * short raw glosses are also kept as notes. The file also provides the UTF-8 counting and
 * splitting helpers used elsewhere.
 */
#include "dictionary.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <unordered_set>

namespace vantrel::service {
namespace {

// Glosses a programmer reaches for first. CC-CEDICT lists general senses first ("创建" is "to
// found/to establish"), so these go in front for the words that names are made of most often.
const std::unordered_map<std::string_view, std::string_view>& programmingGlosses() {
  // The values are slash-separated like CC-CEDICT glosses and pass through the same cleanGloss.
  // contains and find treat these words as known even when the dictionary has no line for them,
  // and fromText counts their lengths into maxChars_.
  static const std::unordered_map<std::string_view, std::string_view> table = {
      {"创建", "to create"},
      {"新建", "to create/new"},
      {"添加", "to add"},
      {"新增", "to add/new"},
      {"增加", "to add/to increase"},
      {"修改", "to update/to modify"},
      {"更新", "to update"},
      {"删除", "to delete/to remove"},
      {"移除", "to remove"},
      {"查询", "to query/to search"},
      {"搜索", "to search"},
      {"查找", "to find/to search"},
      {"获取", "to get/to fetch"},
      {"读取", "to read/to load"},
      {"保存", "to save"},
      {"存储", "to store/storage"},
      {"上传", "to upload"},
      {"下载", "to download"},
      {"发送", "to send"},
      {"接收", "to receive"},
      {"登录", "to login/login"},
      {"登陆", "to login/login"},
      {"注册", "to register"},
      {"退出", "to logout/to exit"},
      {"启用", "to enable"},
      {"禁用", "to disable"},
      {"激活", "to activate"},
      {"显示", "to show/to display"},
      {"隐藏", "to hide"},
      {"排序", "to sort/sort order"},
      {"过滤", "to filter"},
      {"审核", "to review/to audit"},
      {"审批", "to approve"},
      {"支付", "to pay/payment"},
      {"付款", "to pay/payment"},
      {"发布", "to publish/to release"},
      {"编辑", "to edit"},
      {"复制", "to copy"},
      {"导入", "to import"},
      {"导出", "to export"},
      {"验证", "to verify/to validate"},
      {"校验", "to check/to validate"},
      {"检查", "to check"},
      {"计算", "to calculate/to compute"},
      {"取消", "to cancel"},
      {"确认", "to confirm"},
      {"提交", "to submit/to commit"},
      {"完成", "to finish/to complete"},
      {"开始", "to start/to begin/start"},
      {"结束", "to end/to finish/end"},
      {"过期", "to expire"},
      {"锁定", "to lock"},
      {"关闭", "to close"},
      {"打开", "to open"},
      {"用户", "user"},
      {"用户名", "username/user name"},
      {"名", "name"},
      {"名称", "name"},
      {"名字", "name"},
      {"昵称", "nickname"},
      {"密码", "password"},
      {"账号", "account"},
      {"帐号", "account"},
      {"账户", "account"},
      {"手机", "mobile/phone/mobile phone"},
      {"电话", "phone/telephone"},
      {"号码", "number"},
      {"编号", "number/serial number"},
      {"序号", "serial number/index"},
      {"编码", "code"},
      {"代码", "code"},
      {"标识", "identifier/flag"},
      {"标志", "flag"},
      {"主键", "primary key"},
      {"时间", "time"},
      {"日期", "date"},
      {"时间戳", "timestamp"},
      {"状态", "status/state"},
      {"类型", "type"},
      {"种类", "kind/type"},
      {"类别", "category"},
      {"分类", "category"},
      {"数量", "count/quantity"},
      {"个数", "count"},
      {"总数", "total/total count"},
      {"次数", "count/times"},
      {"金额", "amount"},
      {"价格", "price"},
      {"单价", "unit price"},
      {"余额", "balance"},
      {"地址", "address"},
      {"邮箱", "email"},
      {"邮件", "email/mail"},
      {"信息", "info/information"},
      {"消息", "message"},
      {"内容", "content"},
      {"标题", "title"},
      {"描述", "description"},
      {"备注", "remark/note"},
      {"说明", "description/note"},
      {"详情", "detail"},
      {"列表", "list"},
      {"订单", "order"},
      {"商品", "product/goods"},
      {"产品", "product"},
      {"库存", "stock/inventory"},
      {"购物车", "cart/shopping cart"},
      {"客户", "customer/client"},
      {"部门", "department"},
      {"角色", "role"},
      {"权限", "permission"},
      {"菜单", "menu"},
      {"配置", "config/configuration"},
      {"设置", "settings/to set"},
      {"参数", "param/parameter"},
      {"文件", "file"},
      {"路径", "path"},
      {"目录", "directory/folder"},
      {"图片", "image/picture"},
      {"头像", "avatar"},
      {"性别", "gender"},
      {"年龄", "age"},
      {"生日", "birthday"},
      {"版本", "version"},
      {"错误", "error"},
      {"异常", "exception/error"},
      {"结果", "result"},
      {"请求", "request"},
      {"响应", "response"},
      {"接口", "interface/api"},
      {"服务", "service"},
      {"系统", "system"},
      {"日志", "log"},
      {"记录", "record/log"},
      {"数据", "data"},
      {"索引", "index"},
      {"页码", "page number/page"},
      {"页", "page"},
      {"分页", "pagination/page"},
      {"大小", "size"},
      {"长度", "length"},
      {"宽度", "width"},
      {"高度", "height"},
      {"最大", "max/maximum"},
      {"最小", "min/minimum"},
      {"默认", "default"},
      {"当前", "current"},
      {"上次", "last"},
      {"最后", "last"},
      {"第一", "first"},
      {"唯一", "unique"},
      {"有效", "valid"},
      {"是否", "whether"},
      {"验证码", "verification code/captcha"},
      {"令牌", "token"},
      {"会话", "session"},
      {"缓存", "cache"},
      {"队列", "queue"},
      {"任务", "task/job"},
      {"项目", "project"},
      {"团队", "team"},
      {"成员", "member"},
      {"公司", "company"},
      {"评论", "comment"},
      {"文章", "article/post"},
      {"链接", "link/url"},
      {"来源", "source"},
      {"目标", "target"},
      {"父", "parent"},
      {"子", "child"},
      {"总", "total"},
      {"号", "number/no"},
      {"码", "code"},
      {"值", "value"},
      {"键", "key"},
      {"人", "person/user"},
      {"者", "er"},
      {"单", "order/form"},
  };
  return table;
}

// Words that make good identifiers; among the dictionary's own glosses these win.
const std::unordered_set<std::string_view>& commonWords() {
  // A cleaned gloss counts as common only when every one of its words is in this set. Entries
  // listed twice collapse into one in the set.
  static const std::unordered_set<std::string_view> words = {
      "id",       "name",     "user",     "time",     "date",     "number",     "code",
      "type",     "status",   "state",    "count",    "list",     "order",      "price",
      "amount",   "total",    "address",  "phone",    "mobile",   "email",      "title",
      "content",  "message",  "info",     "data",     "file",     "path",       "image",
      "size",     "length",   "key",      "value",    "index",    "page",       "item",
      "group",    "level",    "score",    "rate",     "start",    "end",        "begin",
      "open",     "close",    "create",   "update",   "delete",   "remove",     "add",
      "get",      "set",      "save",     "load",     "read",     "write",      "send",
      "receive",  "check",    "search",   "find",     "query",    "sort",       "filter",
      "copy",     "move",     "show",     "hide",     "enable",   "disable",    "lock",
      "login",    "logout",   "account",  "password", "role",     "permission", "menu",
      "config",   "setting",  "option",   "version",  "error",    "result",     "request",
      "response", "service",  "system",   "log",      "record",   "task",       "job",
      "project",  "team",     "member",   "company",  "customer", "client",     "product",
      "goods",    "stock",    "cart",     "payment",  "pay",      "balance",    "money",
      "cost",     "fee",      "tax",      "discount", "coupon",   "point",      "comment",
      "article",  "post",     "tag",      "category", "link",     "url",        "source",
      "target",   "parent",   "child",    "node",     "tree",     "table",      "row",
      "column",   "field",    "default",  "current",  "last",     "first",      "next",
      "previous", "max",      "min",      "unique",   "valid",    "active",     "new",
      "old",      "public",   "private",  "word",     "text",     "line",       "color",
      "width",    "height",   "age",      "gender",   "birthday", "avatar",     "nickname",
      "city",     "country",  "province", "region",   "area",     "location",   "day",
      "month",    "year",     "week",     "hour",     "minute",   "second",     "timestamp",
      "deadline", "duration", "period",   "interval", "limit",    "offset",     "range",
      "version",  "token",    "session",  "cache",    "queue",    "event",      "action",
      "method",   "mode",     "flag",     "label",    "note",     "remark",     "description",
      "detail",   "summary",  "report",   "document", "folder",   "directory",  "server",
      "host",     "port",     "network",  "device",   "door",     "room",       "house",
      "car",      "school",   "student",  "teacher",  "class",    "book",       "card",
      "bank",     "contract", "invoice",  "bill",     "ticket",   "seat",       "department",
      "employee", "manager",  "staff",    "owner",    "author",   "creator",    "editor",
  };
  return words;
}

// Only ASCII letters change case. The cast keeps bytes at or above 0x80 valid arguments for
// tolower.
std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool startsWith(std::string_view s, std::string_view p) {
  return s.substr(0, p.size()) == p;
}

std::string trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
    s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
    s.remove_suffix(1);
  return std::string(s);
}

// Glosses that say nothing about the meaning: grammar notes, cross references, surnames.
bool isReference(std::string_view lowered) {
  static constexpr std::string_view markers[] = {
      "variant of",   "surname ", "see ",   "cl:",   "abbr.",   "used in",        "pr. ",
      "also written", "also pr.", "(used ", "erhua", "radical", "classifier for", "equivalent to",
  };
  for (auto m : markers)
    if (lowered.find(m) != std::string_view::npos)
      return true;
  return lowered.find_first_of("|[") != std::string_view::npos;
}

// Empty pieces are skipped, so "a//b/" gives {"a", "b"}. The views point into the argument, which
// must outlive them.
std::vector<std::string_view> splitGlosses(std::string_view glosses) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < glosses.size()) {
    auto slash = glosses.find('/', start);
    if (slash == std::string_view::npos)
      slash = glosses.size();
    if (slash > start)
      out.push_back(glosses.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

// The result is capped at 60 bytes: a longer note keeps its first 57 bytes and gains "...".
std::string note(std::string_view raw) {
  std::string t = trim(raw);
  if (t.size() > 60)
    t = t.substr(0, 57) + "...";
  return t;
}

} // namespace

// Counts every byte that is not of the form 10xxxxxx, that is, one per lead byte. "名字" is 6 bytes
// and counts as 2.
std::size_t utf8Length(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    n += (c & 0xC0) != 0x80;
  return n;
}

// Each piece is one lead byte followed by the continuation bytes after it.
std::vector<std::string_view> utf8Chars(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = i + 1;
    while (j < s.size() && (static_cast<unsigned char>(s[j]) & 0xC0) == 0x80)
      ++j;
    out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

// Turns a raw gloss into lowercase words, or into an empty Gloss when it is rejected. For example,
// "to make (sth) ready, etc" loses the brackets, is cut at the comma to "to make  ready", is
// marked as a verb and gives ["make", "ready"].
Gloss cleanGloss(std::string_view raw) {
  Gloss g;
  std::string s = lower(raw);
  if (isReference(s))
    return g;
  // Drop notes in brackets: "(purchase) order" -> " order".
  std::string plain;
  int depth = 0;
  for (char c : s) {
    if (c == '(' || c == '[')
      ++depth;
    else if ((c == ')' || c == ']') && depth > 0)
      --depth;
    else if (depth == 0)
      plain.push_back(c);
  }
  // Only the text before the first comma, semicolon or colon is kept.
  if (auto cut = plain.find_first_of(",;:"); cut != std::string::npos)
    plain.resize(cut);
  plain = trim(plain);
  if (startsWith(plain, "to ")) {
    g.verb = true;
    plain.erase(0, 3);
  }
  // At most one leading article is removed, and only after "to " has been removed.
  for (std::string_view article : {"a ", "an ", "the "}) {
    if (startsWith(plain, article)) {
      plain.erase(0, article.size());
      break;
    }
  }
  std::string word;
  std::vector<std::string> words;
  auto flush = [&] {
    static const std::unordered_set<std::string_view> filler = {
        "sth", "sb", "etc", "oneself", "ones", "something", "someone", "somebody"};
    if (!word.empty() && !filler.contains(word))
      words.push_back(word);
    word.clear();
  };
  // Apostrophes are dropped, so "don't" becomes "dont". Letters and digits form words and any
  // other ASCII character ends a word. A byte at or above 0x80 rejects the whole gloss.
  for (char c : plain) {
    if (c == '\'')
      continue;
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
      word.push_back(c);
    else if (static_cast<unsigned char>(c) >= 0x80)
      return Gloss{}; // pinyin with tone marks, or other scripts
    else
      flush();
  }
  flush();
  // A usable gloss has 1 to 3 words, each at most 20 characters.
  if (words.empty() || words.size() > 3)
    return Gloss{};
  for (auto& w : words)
    if (w.size() > 20)
      return Gloss{};
  g.words = std::move(words);
  return g;
}

// Opening at the end lets tellg give the file size, so the whole file is read in one call. A file
// that yields no entries is treated as a failure.
Result<Dictionary> Dictionary::load(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in)
    return fail("cannot open the dictionary " + path);
  std::string text(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  if (!in.read(text.data(), static_cast<std::streamsize>(text.size())))
    return fail("cannot read the dictionary " + path);
  Dictionary d = fromText(std::move(text));
  if (d.size() == 0)
    return fail("no entries in the dictionary " + path);
  return d;
}

// A file starting with exactly this line is parsed as the compact form; compact() writes the same
// line.
constexpr std::string_view kCompactHeader = "vantrel-cedict 1\n";

// The text lives behind a unique_ptr, so its buffer address stays the same when the Dictionary
// moves and the string_views in lines_ stay valid. Equal words sit next to each other after
// sorting, so words_ counts each change of word. maxChars_ takes the longest dictionary word,
// capped at 8 characters, and then the uncapped lengths from the built-in table.
Dictionary Dictionary::fromText(std::string text) {
  Dictionary d;
  d.text_ = std::make_unique<std::string>(std::move(text));
  if (d.text_->starts_with(kCompactHeader))
    d.buildCompact();
  else
    d.build();
  for (std::size_t i = 0; i < d.lines_.size(); ++i) {
    if (i == 0 || d.lines_[i].word != d.lines_[i - 1].word) {
      ++d.words_;
      d.maxChars_ = std::max(d.maxChars_, std::min<std::size_t>(utf8Length(d.lines_[i].word), 8));
    }
  }
  for (auto& [word, _] : programmingGlosses())
    d.maxChars_ = std::max(d.maxChars_, utf8Length(word));
  return d;
}

// Each line reads word, TAB, 'p' or 'c', TAB, glosses. Lines with no tab, or too short to hold the
// flag, are skipped.
void Dictionary::buildCompact() {
  std::string_view all = *text_;
  lines_.reserve(all.size() / 40);
  std::size_t pos = kCompactHeader.size();
  while (pos < all.size()) {
    auto eol = all.find('\n', pos);
    if (eol == std::string_view::npos)
      eol = all.size();
    std::string_view line = all.substr(pos, eol - pos);
    pos = eol + 1;
    auto t1 = line.find('\t');
    if (t1 == std::string_view::npos || t1 + 3 > line.size())
      continue;
    lines_.push_back({line.substr(0, t1), line[t1 + 1] == 'p', line.substr(t1 + 3)});
  }
  // Written sorted; checked rather than trusted, since lookups depend on it.
  if (!std::ranges::is_sorted(lines_, {}, &Line::word))
    std::ranges::stable_sort(lines_, {}, &Line::word);
}

// Reference glosses are tested on a lowercase copy but written in their original case and order.
// An entry with no glosses left is dropped, so "variant of X/to run" becomes "word\tc\tto run".
std::string Dictionary::compact() const {
  std::string out(kCompactHeader);
  for (const Line& l : lines_) {
    std::string kept;
    for (auto g : splitGlosses(l.glosses)) {
      if (isReference(lower(g)))
        continue;
      if (!kept.empty())
        kept += '/';
      kept += g;
    }
    if (kept.empty())
      continue;
    out.append(l.word).append(l.proper ? "\tp\t" : "\tc\t").append(kept).push_back('\n');
  }
  return out;
}

// Converts the vector iterators from equal_range into raw pointers for callers.
std::pair<const Dictionary::Line*, const Dictionary::Line*>
Dictionary::lines(std::string_view word) const {
  auto [first, last] = std::ranges::equal_range(lines_, word, {}, &Line::word);
  return {lines_.data() + (first - lines_.begin()), lines_.data() + (last - lines_.begin())};
}

// Only the simplified form (the second field) is kept. An entry counts as proper when its pinyin
// starts with an uppercase letter. The glosses run from the first '/' after ']' to the last '/'.
// For example, "中國 中国 [Zhong1 guo2] /China/" gives 中国, proper, "China".
void Dictionary::build() {
  std::string_view all = *text_;
  lines_.reserve(all.size() / 70);
  std::size_t pos = 0;
  while (pos < all.size()) {
    auto eol = all.find('\n', pos);
    if (eol == std::string_view::npos)
      eol = all.size();
    std::string_view line = all.substr(pos, eol - pos);
    pos = eol + 1;
    if (line.empty() || line[0] == '#')
      continue;
    // TRADITIONAL SIMPLIFIED [pin1 yin1] /gloss/gloss/
    auto sp1 = line.find(' ');
    auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    auto lb = sp2 == std::string_view::npos ? sp2 : line.find('[', sp2);
    auto rb = lb == std::string_view::npos ? lb : line.find(']', lb);
    auto g1 = rb == std::string_view::npos ? rb : line.find('/', rb);
    auto g2 = line.rfind('/');
    // At least two slashes are needed, with the first coming after the pinyin.
    if (g1 == std::string_view::npos || g2 <= g1)
      continue;
    std::string_view simplified = line.substr(sp1 + 1, sp2 - sp1 - 1);
    bool proper = lb + 1 < rb && std::isupper(static_cast<unsigned char>(line[lb + 1]));
    lines_.push_back(Line{simplified, proper, line.substr(g1 + 1, g2 - g1 - 1)});
  }
  // The stable sort keeps file order among lines for the same word, and find uses that order as
  // gloss position.
  std::ranges::stable_sort(lines_, {}, &Line::word);
}

bool Dictionary::contains(std::string_view word) const {
  auto [first, last] = lines(word);
  return first != last || programmingGlosses().contains(word);
}

// If the word has any common (non-proper) line, only the glosses of common lines are used;
// otherwise only the proper lines' glosses are used. The built-in glosses go in first, then the
// ranked dictionary glosses, and addUnique drops any gloss whose word list repeats an earlier one.
std::optional<DictEntry> Dictionary::find(std::string_view word) const {
  auto [first, last] = lines(word);
  auto preferred = programmingGlosses().find(word);
  if (first == last && preferred == programmingGlosses().end())
    return std::nullopt;

  std::vector<std::string_view> raws;
  bool hasCommon = std::any_of(first, last, [](const Line& l) { return !l.proper; });
  for (const Line* l = first; l != last; ++l)
    if (l->proper == !hasCommon)
      for (auto g : splitGlosses(l->glosses))
        raws.push_back(g);

  DictEntry e;
  auto addUnique = [&](Gloss g) {
    if (g.words.empty())
      return;
    for (const auto& have : e.glosses)
      if (have.words == g.words)
        return;
    e.glosses.push_back(std::move(g));
  };
  if (preferred != programmingGlosses().end())
    for (auto g : splitGlosses(preferred->second))
      addUnique(cleanGloss(g));

  // The dictionary's own glosses: earlier and shorter first, common identifier words ahead.
  struct Ranked {
    double score;
    Gloss g;
  };
  std::vector<Ranked> ranked;
  for (std::size_t i = 0; i < raws.size(); ++i) {
    Gloss g = cleanGloss(raws[i]);
    if (g.words.empty())
      continue;
    bool common = std::ranges::all_of(
        g.words, [](const std::string& w) { return commonWords().contains(w); });
    // The score is the position, plus 0.75 for each extra word, minus 1.5 when every word is
    // common. For example, "to set up" at 0 (where "up" is not common) scores 0.75, while "to
    // create" at 1 scores -0.5, so "create" is ranked first.
    double score = static_cast<double>(i) + 0.75 * static_cast<double>(g.words.size() - 1) -
                   (common ? 1.5 : 0.0);
    ranked.push_back({score, std::move(g)});
  }
  std::ranges::stable_sort(ranked, {}, &Ranked::score);
  for (auto& r : ranked)
    addUnique(std::move(r.g));

  // Up to three distinct, trimmed raw glosses that are not references become notes. If there are
  // none, the built-in glosses are used as notes instead. An entry can come back with notes but no
  // cleaned glosses.
  for (auto raw : raws) {
    if (e.notes.size() >= 3)
      break;
    if (isReference(lower(raw)))
      continue;
    std::string n = note(raw);
    if (!n.empty() && std::ranges::find(e.notes, n) == e.notes.end())
      e.notes.push_back(n);
  }
  if (e.notes.empty() && preferred != programmingGlosses().end())
    for (auto g : splitGlosses(preferred->second))
      if (e.notes.size() < 3)
        e.notes.push_back(std::string(g));
  if (e.glosses.empty() && e.notes.empty())
    return std::nullopt;
  return e;
}

} // namespace vantrel::service
