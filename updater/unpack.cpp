/*
 * Chooses an unpacking route from the ending of the download address and returns a Reader that
 * yields only the bytes of the matching executable. ZIP downloads are held whole in memory and
 * scanned with libarchive's seekable reader. tar.gz downloads are inflated by GzipReader and
 * pulled by libarchive through the TarSource callback. A plain gzip is accepted only when its
 * header's stored name matches. Anything else is handed back unchanged. Each returned Reader owns
 * the libarchive handle and whatever buffer or stream feeds it, so destruction order inside those
 * classes matters. diagnostic lines go to an installed sink, or else straight to standard error.
 */
#include "updater/unpack.hpp"

#include "updater/format.hpp"
#include "updater/logger.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <unistd.h>
#include <vector>

namespace vantrel::updater {
namespace {

// Case-sensitive, so "app.ZIP" does not count as a ZIP download.
bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Accepts both separators, so "dir\\tool.exe" and "dir/tool.exe" both give "tool.exe". A path
// without a separator comes back whole.
std::string_view baseName(std::string_view path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// libarchive can leave the message null, so a fixed text stands in.
std::string archiveError(archive* a) {
  const char* s = archive_error_string(a);
  return s ? s : "unknown archive error";
}

// RFC 1952 stores header strings in ISO 8859-1.
std::string latin1ToUtf8(std::string_view s) {
  std::string out;
  // Bytes below 0x80 pass through. Any other byte becomes two UTF-8 bytes, e.g. 0xE9 gives 0xC0|3
  // = 0xC3 and 0x80|0x29 = 0xA9.
  for (unsigned char c : s) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

struct ArchiveDeleter {
  // Frees the libarchive reader when the owning pointer goes away.
  void operator()(archive* a) const noexcept { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveDeleter>;

// The content of the current member of an open archive.
class MemberReader final : public Reader {
public:
  // size is the entry size from the archive header, or 0 when the header gave none.
  MemberReader(ArchivePtr a, std::size_t size) : a_(std::move(a)), size_(size) {}
  Result<std::size_t> read(char* buf, std::size_t n) override {
    // libarchive returns 0 at the end of the current member's data, which callers read as end of
    // stream. A negative value means failure.
    const la_ssize_t got = archive_read_data(a_.get(), buf, n);
    if (got < 0)
      return fail(archiveError(a_.get()));
    return static_cast<std::size_t>(got);
  }
  std::size_t sizeHint() const override { return size_; }

private:
  ArchivePtr a_;
  std::size_t size_;
};

// Keeps what a stream reads from alive as long as the stream.
class Holder final : public Reader {
public:
  // inner is the GzipReader, and outer is the tar member that reads through it.
  Holder(std::unique_ptr<Reader> inner, std::unique_ptr<Reader> outer)
      : inner_(std::move(inner)), outer_(std::move(outer)) {}
  // Resetting outer_ here makes the tar member and its libarchive handle go before inner_,
  // whatever the field order.
  ~Holder() override { outer_.reset(); }
  Result<std::size_t> read(char* buf, std::size_t n) override { return outer_->read(buf, n); }
  std::optional<std::string_view> takeInMemory() override { return outer_->takeInMemory(); }
  std::size_t sizeHint() const override { return outer_->sizeHint(); }

private:
  std::unique_ptr<Reader> inner_;
  std::unique_ptr<Reader> outer_;
};

// A non-owning view of the download, for the executable that needs no unpacking.
class Passthrough final : public Reader {
public:
  // Only a reference: the download must outlive this object.
  explicit Passthrough(Reader& r) : r_(r) {}
  Result<std::size_t> read(char* buf, std::size_t n) override { return r_.read(buf, n); }
  std::optional<std::string_view> takeInMemory() override { return r_.takeInMemory(); }
  std::size_t sizeHint() const override { return r_.sizeHint(); }

private:
  Reader& r_;
};

// When takeInMemory supplied the bytes, owned_ stays empty and libarchive reads straight from the
// download's memory, so the download must outlive this reader.
class ZipData final : public Reader {
public:
  ZipData(std::string owned, ArchivePtr a, std::size_t size)
      : owned_(std::move(owned)), member_(std::move(a), size) {}
  Result<std::size_t> read(char* buf, std::size_t n) override { return member_.read(buf, n); }
  std::size_t sizeHint() const override { return member_.sizeHint(); }

private:
  std::string owned_; // the archive's bytes when they had to be copied; read by member_
  MemberReader member_;
};

Result<std::unique_ptr<Reader>> unzip(Reader& download, const std::string& url,
                                      const std::string& cmd, const Platform& platform) {
  diagnostic("正在解压zip文件", url);
  // The directory lies at the end, so the whole archive is needed first.
  std::string owned;
  // Points either into the download's own memory or into owned.
  std::string_view bytes;
  // Memory the download already holds is used without a copy. Otherwise the whole stream is read
  // into owned.
  if (auto mem = download.takeInMemory()) {
    bytes = *mem;
  } else {
    auto all = readAll(download);
    if (!all)
      return fail("为zip文件创建缓冲区失败: " + all.error().text());
    owned = std::move(*all);
    bytes = owned;
  }
  // 22 bytes is the smallest end-of-central-directory record a ZIP ends with, so anything shorter
  // cannot be a whole archive.
  if (bytes.size() < 22)
    return fail("ZIP文件太小，可能不完整");

  ArchivePtr a(archive_read_new());
  if (!a)
    return fail("解压zip文件失败: out of memory");
  // The seekable ZIP reader works from the central directory at the end of the archive.
  archive_read_support_format_zip_seekable(a.get());
  // The archive is read from this buffer in place, which is why the bytes must stay alive inside
  // ZipData.
  if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
    return fail("解压zip文件失败: " + archiveError(a.get()));

  for (;;) {
    archive_entry* entry = nullptr;
    const int rc = archive_read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF)
      break;
    // Warnings are tolerated; only harder failures stop the scan.
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN)
      return fail("解压zip文件失败: " + archiveError(a.get()));
    if (archive_entry_filetype(entry) == AE_IFDIR)
      continue;
    // The UTF-8 name can be missing when libarchive cannot convert it, so the raw name is tried
    // next. An entry with neither gets an empty name.
    const char* path = archive_entry_pathname_utf8(entry);
    if (!path)
      path = archive_entry_pathname(entry);
    const std::string name = path ? path : "";
    // Only the final path component is matched, so "pkg/bin/tool" matches cmd "tool".
    if (!matchExecutableName(cmd, baseName(name), platform))
      continue;
    diagnostic("在zip归档中找到可执行文件", name);
    // A size that is unset or not positive becomes 0, which is then what sizeHint reports.
    const auto size = archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0
                          ? static_cast<std::size_t>(archive_entry_size(entry))
                          : 0;
    // The first matching entry wins. The archive handle and any copied bytes move into ZipData,
    // which positions reads at this entry.
    return std::unique_ptr<Reader>(std::make_unique<ZipData>(std::move(owned), std::move(a), size));
  }
  return fail(formatText("在%s中未找到命令'%s'的文件", url, cmd));
}

// libarchive pulls the tar stream through this.
struct TarSource {
  // The stream the tar bytes are pulled from; it must outlive the archive reading it.
  Reader* src;
  std::vector<char> buf = std::vector<char>(64 * 1024);

  // Hands libarchive a pointer into buf, which stays valid until the next call. Returning 0 tells
  // libarchive the input has ended, and -1 signals a failure whose message was set.
  static la_ssize_t read(archive* a, void* self, const void** out) {
    auto* s = static_cast<TarSource*>(self);
    auto n = s->src->read(s->buf.data(), s->buf.size());
    if (!n) {
      // The message is passed as an argument to "%s", so a '%' in it is not read as a format
      // directive.
      archive_set_error(a, EIO, "%s", n.error().text().c_str());
      return -1;
    }
    *out = s->buf.data();
    return static_cast<la_ssize_t>(*n);
  }
};

// Owns both the callback source and the archive, because libarchive keeps the raw TarSource
// pointer given at open.
class TarData final : public Reader {
public:
  TarData(std::unique_ptr<TarSource> src, ArchivePtr a, std::size_t size)
      : src_(std::move(src)), member_(std::move(a), size) {}
  Result<std::size_t> read(char* buf, std::size_t n) override { return member_.read(buf, n); }
  std::size_t sizeHint() const override { return member_.sizeHint(); }

private:
  std::unique_ptr<TarSource> src_;
  MemberReader member_; // reads through src_, so it goes first
};

} // namespace

namespace {
// Null means lines go to standard error. The atomic lets another thread swap the sink while lines
// are being written.
std::atomic<DiagnosticSink> diagnosticSink{nullptr};
} // namespace

// Swaps the sink in one step and hands back the previous one, so a harness can restore it
// afterwards.
DiagnosticSink setDiagnosticSink(DiagnosticSink sink) {
  return diagnosticSink.exchange(sink);
}

void diagnostic(std::string_view message, std::string_view value) {
  // The whole line is built first, so the sink gets one call and standard error gets as few writes
  // as possible.
  std::string line = localTimestamp();
  line.append(message).append(" ").append(value).append("\n");
  if (DiagnosticSink sink = diagnosticSink.load()) {
    sink(line);
    return;
  }
  std::string_view rest = line;
  // write may take only part of the line, so the loop continues from where it stopped. An EINTR
  // interruption is retried.
  while (!rest.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return; // no standard error attached: the line is lost
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

// For cmd "tool", os "linux", arch "amd64" and an empty suffix, the accepted names are "tool",
// "tool_linux_amd64" and "tool-linux-amd64". Mixed separators such as "tool_linux-amd64" do not
// match.
bool matchExecutableName(std::string_view cmd, std::string_view candidate,
                         const Platform& platform) {
  if (candidate == cmd)
    return true;
  for (const char sep : {'_', '-'}) {
    std::string suffixed(cmd);
    suffixed += sep;
    suffixed += platform.os;
    suffixed += sep;
    suffixed += platform.arch;
    suffixed += platform.exeSuffix;
    if (candidate == suffixed)
      return true;
  }
  return false;
}

Result<std::unique_ptr<Reader>> unarchiveTar(Reader& tar, const std::string& url,
                                             const std::string& cmd, const Platform& platform) {
  // Heap-allocated so the address given to libarchive stays the same when the pointer later moves
  // into TarData.
  auto src = std::make_unique<TarSource>();
  src->src = &tar;
  ArchivePtr a(archive_read_new());
  if (!a)
    return fail("解压.tar文件失败: out of memory");
  archive_read_support_format_tar(a.get());
  // An empty input is then recognized and ends at ARCHIVE_EOF, giving the "not found" error rather
  // than a format error.
  archive_read_support_format_empty(a.get());
  // Only a read callback is given. libarchive pulls data through TarSource::read until it returns
  // 0.
  if (archive_read_open(a.get(), src.get(), nullptr, &TarSource::read, nullptr) != ARCHIVE_OK)
    return fail("解压.tar文件失败: " + archiveError(a.get()));
  for (;;) {
    archive_entry* entry = nullptr;
    const int rc = archive_read_next_header(a.get(), &entry);
    // The stream ended before any member matched.
    if (rc == ARCHIVE_EOF)
      return fail(formatText("在%s中未找到命令'%s'的文件", url, cmd));
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN)
      return fail("解压.tar文件失败: " + archiveError(a.get()));
    const char* path = archive_entry_pathname_utf8(entry);
    if (!path)
      path = archive_entry_pathname(entry);
    const std::string name = path ? path : "";
    if (!matchExecutableName(cmd, baseName(name), platform))
      continue; // the next header read skips this member's content
    diagnostic("在tar归档中找到可执行文件", name);
    const auto size = archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0
                          ? static_cast<std::size_t>(archive_entry_size(entry))
                          : 0;
    // The archive is left positioned at this member, so TarData reads its content next.
    return std::unique_ptr<Reader>(std::make_unique<TarData>(std::move(src), std::move(a), size));
  }
}

// ---- gzip ----

struct GzipReader::State {
  // Set by the constructor; the source must outlive the GzipReader.
  Reader* src = nullptr;
  z_stream zs{};
  // Filled in by zlib as the header is parsed. head.done turns non-zero once the header is
  // complete.
  gz_header head{};
  // One byte more than name_max, and zero-filled, so the stored name always has a terminating zero
  // within the buffer.
  std::vector<unsigned char> nameBuf = std::vector<unsigned char>(64 * 1024 + 1, 0);
  std::vector<unsigned char> in;
  // Taken once from the source. Each refill slices off the next part of this view.
  std::optional<std::string_view> mem; // the source's bytes when they already lie in memory
  // takeInMemory is asked only once, on the first refill.
  bool memChecked = false;
  bool inited = false;
  // Distinguishes a source that was empty from the start ("EOF") from one cut off mid-header
  // ("unexpected EOF").
  bool anyInput = false;
  // Set once the source has reported a zero-byte read or the memory view is used up.
  bool srcEnded = false;
  // Set when inflate reports the end of a gzip member. The next read then looks for another
  // member.
  bool memberEnded = false;
  std::string pending; // output inflated while the header was read
  // How much of pending read has already handed out.
  std::size_t pendingOff = 0;

  std::string zlibError(int rc) const {
    // zlib's own message is preferred. The generic text for the return code is used when zlib set
    // none.
    return std::string("gzip: ") + (zs.msg ? zs.msg : zError(rc));
  }
};

// Only records the source. start() must succeed before read, because inflate needs the stream
// initialized there.
GzipReader::GzipReader(Reader& src) : s_(std::make_unique<State>()) {
  s_->src = &src;
}

GzipReader::~GzipReader() {
  // inflateEnd runs only when inflateInit2 succeeded.
  if (s_->inited)
    inflateEnd(&s_->zs);
}

Result<void> GzipReader::refill() {
  State& s = *s_;
  // A no-op while zlib still has unconsumed input, so a buffer is never overwritten before inflate
  // has taken all of it.
  if (s.srcEnded || s.zs.avail_in > 0)
    return {};
  if (!s.memChecked) {
    s.memChecked = true;
    s.mem = s.src->takeInMemory();
    if (!s.mem)
      s.in.resize(64 * 1024);
  }
  if (s.mem) {
    if (s.mem->empty()) {
      s.srcEnded = true;
      return {};
    }
    // zlib counts input in uInt, so a large buffer goes in slices.
    const std::size_t slice = std::min<std::size_t>(s.mem->size(), std::size_t{1} << 30);
    s.zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(s.mem->data()));
    s.zs.avail_in = static_cast<uInt>(slice);
    // Advances the view, so the next refill starts right after this slice.
    s.mem->remove_prefix(slice);
    s.anyInput = true;
    return {};
  }
  // Reads at most 64 KiB, so the count always fits zlib's uInt.
  auto n = s.src->read(reinterpret_cast<char*>(s.in.data()), s.in.size());
  if (!n)
    return std::unexpected(n.error());
  if (*n == 0) {
    s.srcEnded = true;
    return {};
  }
  s.zs.next_in = s.in.data();
  s.zs.avail_in = static_cast<uInt>(*n);
  s.anyInput = true;
  return {};
}

Result<void> GzipReader::start() {
  State& s = *s_;
  // Adding 16 to the window bits makes zlib accept only the gzip wrapper and not bare zlib data.
  if (inflateInit2(&s.zs, 16 + MAX_WBITS) != Z_OK)
    return fail("gzip: cannot start decompression");
  s.inited = true;
  s.head.name = s.nameBuf.data();
  // One byte short of the buffer, so a name truncated by zlib still leaves a terminating zero.
  s.head.name_max = static_cast<uInt>(s.nameBuf.size() - 1);
  // Must come after inflateInit2 and before the first inflate for the header to be recorded.
  inflateGetHeader(&s.zs, &s.head);
  // inflate can decompress data past the header in the same call. That output is kept here and
  // handed out first by read.
  s.pending.resize(64 * 1024);
  std::size_t have = 0;
  while (s.head.done == 0) {
    if (auto r = refill(); !r)
      return r;
    // Either the source gave nothing at all or it ended inside the header.
    if (s.zs.avail_in == 0)
      return fail(s.anyInput ? "unexpected EOF" : "EOF");
    s.zs.next_out = reinterpret_cast<Bytef*>(s.pending.data() + have);
    s.zs.avail_out = static_cast<uInt>(s.pending.size() - have);
    const int rc = inflate(&s.zs, Z_NO_FLUSH);
    have = s.pending.size() - s.zs.avail_out;
    // A tiny member can end before the header loop finishes; read then starts by looking for the
    // next member.
    if (rc == Z_STREAM_END) {
      s.memberEnded = true;
      break;
    }
    // Z_BUF_ERROR only means no progress could be made, so the loop refills and tries again.
    if (rc != Z_OK && rc != Z_BUF_ERROR)
      return fail(s.zlibError(rc));
    // Stops once 64 KiB of output is buffered and there is no more room.
    if (have == s.pending.size())
      break;
  }
  s.pending.resize(have);
  // zlib sets head.name to null when the header carries no file name, leaving name_ empty.
  if (s.head.name != Z_NULL) {
    const auto* p = s.nameBuf.data();
    // The name runs up to the first zero byte, bounded by name_max.
    const std::size_t len = std::find(p, p + s.head.name_max, 0) - p;
    name_ = latin1ToUtf8(std::string_view(reinterpret_cast<const char*>(p), len));
  }
  return {};
}

Result<std::size_t> GzipReader::read(char* buf, std::size_t n) {
  State& s = *s_;
  // Asking for zero bytes returns 0 without touching zlib.
  if (n == 0)
    return std::size_t{0};
  // Output produced during start() is returned before any new inflating.
  if (s.pendingOff < s.pending.size()) {
    const std::size_t k = std::min(n, s.pending.size() - s.pendingOff);
    std::memcpy(buf, s.pending.data() + s.pendingOff, k);
    s.pendingOff += k;
    if (s.pendingOff == s.pending.size())
      std::string().swap(s.pending);
    return k;
  }
  // Caps the request at 1 GiB, so the room always fits zlib's uInt.
  const std::size_t room = std::min<std::size_t>(n, std::size_t{1} << 30);
  for (;;) {
    // Concatenated gzip members, such as two gzip files joined end to end, are read as one stream.
    if (s.memberEnded) {
      // Another member may follow; only a clean end of input ends the stream.
      if (auto r = refill(); !r)
        return std::unexpected(r.error());
      if (s.zs.avail_in == 0)
        return std::size_t{0};
      // Starts a fresh member on the input that follows, without re-initializing the stream.
      inflateReset(&s.zs);
      s.memberEnded = false;
    }
    if (auto r = refill(); !r)
      return std::unexpected(r.error());
    s.zs.next_out = reinterpret_cast<Bytef*>(buf);
    s.zs.avail_out = static_cast<uInt>(room);
    const int rc = inflate(&s.zs, Z_NO_FLUSH);
    const std::size_t got = room - s.zs.avail_out;
    // A member that ended without producing output loops round to look for the next member.
    if (rc == Z_STREAM_END) {
      s.memberEnded = true;
      if (got > 0)
        return got;
      continue;
    }
    // Z_OK with no output means only header or input bytes were consumed, so inflating continues.
    if (rc == Z_OK) {
      if (got > 0)
        return got;
      continue;
    }
    if (rc == Z_BUF_ERROR) {
      if (got > 0)
        return got;
      // The input is used up and the source has ended, but the member is unfinished: the stream
      // was cut off.
      if (s.zs.avail_in == 0 && s.srcEnded)
        return fail("unexpected EOF");
      // More input is needed; the next pass refills.
      if (s.zs.avail_in == 0)
        continue;
    }
    return fail(s.zlibError(rc));
  }
}

// Checks run in order, so ".tar.gz" is caught before the plain ".gz" test, which it would also
// pass. Endings are case-sensitive.
Result<std::unique_ptr<Reader>> UncompressCommand(Reader& download, const std::string& url,
                                                  const std::string& cmd,
                                                  const Platform& platform) {
  if (endsWith(url, ".zip"))
    return unzip(download, url, cmd, platform);
  if (endsWith(url, ".tar.gz") || endsWith(url, ".tgz")) {
    diagnostic("正在解压tar.gz文件", url);
    // Reads from download, which must stay alive as long as the returned reader.
    auto gz = std::make_unique<GzipReader>(download);
    if (auto r = gz->start(); !r)
      return fail("解压.tar.gz文件失败: " + r.error().text());
    auto member = unarchiveTar(*gz, url, cmd, platform);
    if (!member)
      return member;
    // The tar member reads through gz, so Holder takes ownership of both and keeps gz alive as
    // long as the member.
    return std::unique_ptr<Reader>(std::make_unique<Holder>(std::move(gz), std::move(*member)));
  }
  if (endsWith(url, ".gzip") || endsWith(url, ".gz")) {
    diagnostic("正在解压gzip文件", url);
    auto gz = std::make_unique<GzipReader>(download);
    if (auto r = gz->start(); !r)
      return fail(formatText("解压从%s下载的gzip文件失败: %s", url, r.error()));
    // A header without a stored name gives an empty name, which matches only an empty cmd.
    if (!matchExecutableName(cmd, gz->name(), platform))
      return fail(formatText("在%s中找到的文件名'%s'与命令'%s'不匹配", url, gz->name(), cmd));
    diagnostic("在gzip文件中找到可执行文件", gz->name());
    return std::unique_ptr<Reader>(std::move(gz));
  }
  diagnostic("无需解压", url);
  // Any other ending is taken to be the executable itself.
  return std::unique_ptr<Reader>(std::make_unique<Passthrough>(download));
}

} // namespace vantrel::updater
