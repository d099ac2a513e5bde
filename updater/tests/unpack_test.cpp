/*
 * Tests the unpacking and replacement steps of the updater. It covers the names
 * matchExecutableName accepts, and how UncompressCommand picks zip, tar.gz, gzip or raw handling
 * from the ending of the download address. It also covers how replaceExecutable swaps the target
 * through dotted .new and .old siblings. The unpack helper captures stderr around each run so log
 * lines can be checked, and it drains the returned stream with readAll, because some damage only
 * shows while reading. FaultyOps and the small local FileOps classes pass calls through to
 * systemFileOps but fail one chosen call, so each failure branch of a replacement runs against a
 * real temporary folder.
 */
#include "updater/replace.hpp"
#include "updater/unpack.hpp"

#include "support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <sys/stat.h>

namespace vantrel::updater {
namespace {

using testing::exists;
using ::testing::HasSubstr;
using testing::makeGzip;
using testing::makeTar;
using testing::makeTarGz;
using testing::makeZip;
using testing::Member;
using testing::readFile;
using testing::TempDir;

// With the Windows suffix ".exe", the two platform forms of "tool.exe" are the full name followed
// by _windows_amd64.exe or -windows-amd64.exe.
const Platform windows{"windows", "amd64", ".exe"};

// A candidate must be the exact name, or the full name (extension kept) plus a separator, os, the
// same separator, arch and the suffix. The test expects mixed separators, a stripped extension, a
// missing suffix, other letter case, an empty string and a path with a folder all to be refused.
TEST(MatchExecutableName, AcceptsOnlyTheNameAndItsTwoPlatformForms) {
  struct Case {
    const char* candidate;
    bool want;
  };
  const Case cases[] = {
      {"tool.exe", true},
      {"tool.exe_windows_amd64.exe", true},
      {"tool.exe-windows-amd64.exe", true},
      {"tool_windows_amd64.exe", false},
      {"tool.exe_windows-amd64.exe", false},
      {"Tool.exe", false},
      {"tool.exe_windows_amd64", false},
      {"", false},
      {"bin/tool.exe", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(matchExecutableName("tool.exe", c.candidate, windows), c.want) << c.candidate;

  // With an empty suffix, as on this linux platform, the forms carry no extension, and a name
  // built for another platform is refused.
  const Platform linux{"linux", "amd64", ""};
  EXPECT_TRUE(matchExecutableName("vantrel", "vantrel", linux));
  EXPECT_TRUE(matchExecutableName("vantrel", "vantrel_linux_amd64", linux));
  EXPECT_TRUE(matchExecutableName("vantrel", "vantrel-linux-amd64", linux));
  EXPECT_FALSE(matchExecutableName("vantrel", "vantrel_windows_amd64.exe", linux));
}

// Holds the unpack result together with whatever was written to stderr while it ran.
struct Unpacked {
  Result<std::string> content;
  std::string stderrText;
};

// Runs UncompressCommand and reads its stream to the end.
Unpacked unpack(const std::string& download, const std::string& url,
                const std::string& cmd = "tool.exe") {
  ::testing::internal::CaptureStderr();
  MemoryReader in(download);
  // The lambda lets an error from UncompressCommand and an error from reading the stream end up in
  // one Result, so read-time failures such as CRC errors are checked the same way as open-time
  // ones.
  Result<std::string> content = [&]() -> Result<std::string> {
    auto exe = UncompressCommand(in, url, cmd, windows);
    if (!exe)
      return std::unexpected(exe.error());
    // The first dereference unwraps the Result and the second reaches the stream object that
    // readAll drains.
    return readAll(**exe);
  }();
  // Capture stops only after the stream was read, so the captured text covers the whole run,
  // reading included.
  return {std::move(content), ::testing::internal::GetCapturedStderr()};
}

// ASSERT_FALSE returns from this helper only, not from the calling test. It keeps error() from
// being called on a value, and the streamed message reports how many bytes came out instead.
void expectError(const Unpacked& u, const std::string& text) {
  ASSERT_FALSE(u.content) << "got content of " << u.content->size() << " bytes";
  EXPECT_EQ(u.content.error().text(), text);
}

// The zip member is matched by its last path component, so bin/tool.exe counts, and the log line
// names the full member path.
TEST(Uncompress, ZipPicksTheFirstMatchingMemberInDirectoryOrder) {
  const std::string url = "http://h/r/tool.zip";
  auto nested =
      unpack(makeZip({{"README", "r"}, {"bin/", "", true}, {"bin/tool.exe", "NEW"}}), url);
  ASSERT_TRUE(nested.content) << nested.content.error().text();
  EXPECT_EQ(*nested.content, "NEW");
  // Each log line starts with a stamp of the form YYYY/MM/DD HH:MM:SS and a space, so the pattern
  // matches whatever the time was.
  const std::string stamp = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )";
  EXPECT_TRUE(std::regex_match(nested.stderrText,
                               std::regex(stamp + "正在解压zip文件 http://h/r/tool.zip\n" + stamp +
                                          "在zip归档中找到可执行文件 bin/tool.exe\n")))
      << nested.stderrText;

  // Both orders are tried, so neither the plain name nor the suffixed form is preferred; only the
  // position in the archive decides.
  auto suffixedFirst =
      unpack(makeZip({{"tool.exe_windows_amd64.exe", "A"}, {"tool.exe", "B"}}), url);
  ASSERT_TRUE(suffixedFirst.content);
  EXPECT_EQ(*suffixedFirst.content, "A");
  auto plainFirst = unpack(makeZip({{"tool.exe", "B"}, {"tool.exe-windows-amd64.exe", "A"}}), url);
  ASSERT_TRUE(plainFirst.content);
  EXPECT_EQ(*plainFirst.content, "B");

  // A folder named like the executable is no candidate.
  auto dirOnly = unpack(makeZip({{"tool.exe/", "", true}, {"x/tool.exe", "C"}}), url);
  ASSERT_TRUE(dirOnly.content);
  EXPECT_EQ(*dirOnly.content, "C");

  // A member named with the extension stripped does not match, so the not-found error names the
  // address and the command.
  expectError(unpack(makeZip({{"tool_windows_amd64.exe", "A"}}), url),
              "在http://h/r/tool.zip中未找到命令'tool.exe'的文件");
}

TEST(Uncompress, ZipSizeAndDamage) {
  const std::string url = "http://h/tool.zip";
  // 21 bytes is refused as too small, while 22 bytes, the size of a zip end-of-central-directory
  // record, passes the size check and fails later as not a zip.
  expectError(unpack(std::string(21, 'P'), url), "ZIP文件太小，可能不完整");
  auto notZip = unpack(std::string(22, 'P'), url);
  ASSERT_FALSE(notZip.content);
  EXPECT_TRUE(notZip.content.error().text().starts_with("解压zip文件失败: "))
      << notZip.content.error().text();

  // A stored member whose bytes changed after the CRC was taken: the read fails.
  std::string zip = makeZip({{"tool.exe", "ORIGINAL CONTENT"}}, /*stored=*/true);
  // Stored members keep their text as-is in the archive, so find lands in the member's data.
  // Changing one byte there leaves every header valid but the CRC wrong.
  const auto at = zip.find("ORIGINAL");
  ASSERT_NE(at, std::string::npos);
  zip[at] = 'X';
  auto damaged = unpack(zip, url);
  ASSERT_FALSE(damaged.content);
  EXPECT_THAT(damaged.content.error().text(), HasSubstr("CRC"));
}

// The large member checks that the streamed content arrives complete, not just its first part.
TEST(Uncompress, TarGzStreamsTheMatchingMember) {
  const std::string members = "release/tool.exe";
  // Both the .tar.gz and the .tgz ending select the tar.gz path, as the log line for each run
  // shows.
  for (const std::string url : {"http://h/tool.tar.gz", "http://h/tool.tgz"}) {
    auto u = unpack(makeTarGz({{"release/", "", true},
                               {"release/notes", "n"},
                               {"release/tool.exe", std::string(300000, 'T')}}),
                    url);
    ASSERT_TRUE(u.content) << url << ": " << u.content.error().text();
    EXPECT_EQ(*u.content, std::string(300000, 'T'));
    EXPECT_THAT(u.stderrText, HasSubstr("正在解压tar.gz文件 " + url + "\n"));
    EXPECT_THAT(u.stderrText, HasSubstr("在tar归档中找到可执行文件 release/tool.exe\n"));
  }
  const std::string url = "http://h/tool.tar.gz";
  expectError(unpack(makeTarGz({{"other", "o"}}), url),
              "在http://h/tool.tar.gz中未找到命令'tool.exe'的文件");
  // An empty gzip yields an empty tar stream, which ends without members and gives the not-found
  // error rather than a decode failure.
  expectError(unpack(makeGzip("", std::nullopt), url),
              "在http://h/tool.tar.gz中未找到命令'tool.exe'的文件");

  // An uncompressed tar under a .tar.gz address fails in the gzip layer, whose error prefix
  // differs from the tar layer's prefix checked below.
  auto plainTar = unpack(makeTar({{"tool.exe", "x"}}), url);
  ASSERT_FALSE(plainTar.content);
  EXPECT_TRUE(plainTar.content.error().text().starts_with("解压.tar.gz文件失败: "))
      << plainTar.content.error().text();

  // 2000 repeated bytes inflate fine but are no tar header, so this failure comes from the tar
  // layer.
  auto notTar = unpack(makeGzip(std::string(2000, 'g'), std::nullopt), url);
  ASSERT_FALSE(notTar.content);
  EXPECT_TRUE(notTar.content.error().text().starts_with("解压.tar文件失败: "))
      << notTar.content.error().text();

  // Cut inside the member's data: the header is fine, reading the content fails.
  std::string cut = makeTar({{"tool.exe", std::string(5000, 'c')}});
  // 512 bytes is one tar header block, so the cut keeps the header and 1000 of the 5000 content
  // bytes; only draining the stream shows the loss.
  cut.resize(512 + 1000);
  auto truncated = unpack(makeGzip(cut, std::nullopt), url);
  EXPECT_FALSE(truncated.content);
}

// For a .gz address, the name stored in the gzip header decides and must pass matchExecutableName.
// A missing name shows as '' in the error, and a name with a folder is refused.
TEST(Uncompress, GzipNeedsAMatchingStoredName) {
  const std::string url = "http://h/tool.exe.gz";
  auto named = unpack(makeGzip("GZ CONTENT", "tool.exe"), url);
  ASSERT_TRUE(named.content) << named.content.error().text();
  EXPECT_EQ(*named.content, "GZ CONTENT");
  EXPECT_THAT(named.stderrText, HasSubstr("正在解压gzip文件 http://h/tool.exe.gz\n"));
  EXPECT_THAT(named.stderrText, HasSubstr("在gzip文件中找到可执行文件 tool.exe\n"));

  // .gzip works as an ending as well as .gz, and the stored name may be the suffixed platform
  // form.
  auto gzipEnding = unpack(makeGzip("G", "tool.exe-windows-amd64.exe"), "http://h/t.gzip");
  ASSERT_TRUE(gzipEnding.content);
  EXPECT_EQ(*gzipEnding.content, "G");

  expectError(unpack(makeGzip("x", std::nullopt), url),
              "在http://h/tool.exe.gz中找到的文件名''与命令'tool.exe'不匹配");
  expectError(unpack(makeGzip("x", "dir/tool.exe"), url),
              "在http://h/tool.exe.gz中找到的文件名'dir/tool.exe'与命令'tool.exe'不匹配");

  // Data that is not gzip at all fails at once, with an error that names the address.
  auto garbage = unpack("definitely not gzip", url);
  ASSERT_FALSE(garbage.content);
  EXPECT_TRUE(
      garbage.content.error().text().starts_with("解压从http://h/tool.exe.gz下载的gzip文件失败: "))
      << garbage.content.error().text();

  // Damage past the header shows when the data is read, not at the start.
  std::string gz = makeGzip(std::string(10000, 'z'), "tool.exe");
  // A gzip ends with an 8-byte trailer, 4 bytes of CRC32 and then 4 of size, so size minus 5 is
  // the last CRC byte; the header and data inflate cleanly.
  gz[gz.size() - 5] ^= 0x55; // inside the CRC/size trailer
  auto damaged = unpack(gz, url);
  EXPECT_FALSE(damaged.content);
}

// Any other ending, such as .exe, passes the download bytes through unchanged.
TEST(Uncompress, AnythingElseIsTheExecutableItself) {
  auto u = unpack("MZ raw bytes", "http://h/tool.exe");
  ASSERT_TRUE(u.content);
  EXPECT_EQ(*u.content, "MZ raw bytes");
  EXPECT_THAT(u.stderrText, HasSubstr("无需解压 http://h/tool.exe\n"));
  // Endings count with their letter case as written.
  auto upper = unpack("still raw", "http://h/TOOL.ZIP");
  ASSERT_TRUE(upper.content);
  EXPECT_EQ(*upper.content, "still raw");
}

// ---- replacement ----

// The real file system, with one chosen call failing.
class FaultyOps final : public FileOps {
public:
  // Each operation has its own counter in calls_, indexed by the enum value, so calls to other
  // operations never shift which call fails.
  enum class Op { Write, Remove, Rename, SetHidden };
  Op failOp = Op::Write;
  int failCall = 0; // 1-based call of failOp that fails; 0: none
  // Records every path passed to setHidden, including the one whose call is made to fail.
  std::vector<std::string> hidden;

  Result<void> writeFile(const std::string& p, std::string_view d, unsigned m) override {
    if (hit(Op::Write))
      return fail("write " + p + ": injected");
    // Calls not chosen to fail go to the real file system.
    return systemFileOps().writeFile(p, d, m);
  }
  Result<void> remove(const std::string& p) override {
    if (hit(Op::Remove))
      return fail("remove " + p + ": injected");
    return systemFileOps().remove(p);
  }
  Result<void> rename(const std::string& a, const std::string& b) override {
    if (hit(Op::Rename))
      return fail("rename " + a + " " + b + ": injected");
    return systemFileOps().rename(a, b);
  }
  Result<void> setHidden(const std::string& p) override {
    hidden.push_back(p);
    if (hit(Op::SetHidden))
      return fail("hide " + p + ": injected");
    // Hiding never touches the disk here; success is reported without a real call.
    return {};
  }

private:
  // The counter advances only for failOp. With Rename and failCall 2, the first rename passes, the
  // second fails, and later ones pass again because the count has moved past 2.
  bool hit(Op op) { return op == failOp && ++calls_[static_cast<int>(op)] == failCall; }
  int calls_[4] = {};
};

// Each test gets a fresh folder whose tool.exe holds OLD; the .new and .old names are the dotted
// siblings the tests expect next to the target.
class Replace : public ::testing::Test {
protected:
  TempDir dir;
  std::string target = dir / "tool.exe";
  std::string newFile = dir / ".tool.exe.new";
  std::string oldFile = dir / ".tool.exe.old";

  void SetUp() override { testing::writeFile(target, "OLD"); }

  // Feeds the content through an in-memory reader, so the only faults come from ops.
  Result<void> replace(FileOps& ops, const std::string& content = "NEW") {
    MemoryReader in(content);
    return replaceExecutable(in, target, ops);
  }
};

// Left-over .old and .new files must not block the swap. The longer stale .new file ends up
// replaced exactly by NEW, and the owner execute bit shows the file is written with an executable
// mode.
TEST_F(Replace, SwapsInTheNewFileAndRemovesTheOld) {
  testing::writeFile(oldFile, "left over from a running program");
  testing::writeFile(newFile, "a much longer left-over new file from a failed update");
  auto r = replace(systemFileOps());
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(readFile(target), "NEW");
  EXPECT_FALSE(exists(oldFile));
  EXPECT_FALSE(exists(newFile));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
}

// The reader fails on its first read. Its error text comes back unchanged, and neither the target
// nor a .new file is left changed on disk.
TEST_F(Replace, AReadFailureLeavesTheDiskUntouched) {
  class Broken final : public Reader {
  public:
    Result<std::size_t> read(char*, std::size_t) override { return fail("unexpected EOF"); }
  } broken;
  auto r = replaceExecutable(broken, target, systemFileOps());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "unexpected EOF");
  EXPECT_EQ(readFile(target), "OLD");
  EXPECT_FALSE(exists(newFile));
}

// Each block uses a fresh FaultyOps so counters start at zero. Blocks that succeed write OLD back
// into the target so the next one starts from the same state.
TEST_F(Replace, EachFailingStepLeavesWhatItShould) {
  using Op = FaultyOps::Op;
  {
    SCOPED_TRACE("writing the new file");
    FaultyOps ops;
    ops.failOp = Op::Write;
    ops.failCall = 1;
    auto r = replace(ops);
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().text(), HasSubstr("injected"));
    EXPECT_EQ(readFile(target), "OLD");
  }
  {
    // The first remove is the clean-up of the stale .old file; its failure is ignored and the
    // update still succeeds.
    SCOPED_TRACE("deleting a left-over old file is not fatal");
    testing::writeFile(oldFile, "stale");
    FaultyOps ops;
    ops.failOp = Op::Remove;
    ops.failCall = 1;
    ASSERT_TRUE(replace(ops));
    EXPECT_EQ(readFile(target), "NEW");
    testing::writeFile(target, "OLD");
  }
  {
    // The first rename moves the target to .old. When it fails, the target stays and the already
    // written .new file is left in place.
    SCOPED_TRACE("moving the target aside");
    FaultyOps ops;
    ops.failOp = Op::Rename;
    ops.failCall = 1;
    auto r = replace(ops);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "rename " + target + " " + oldFile + ": injected");
    EXPECT_EQ(readFile(target), "OLD");
    EXPECT_EQ(readFile(newFile), "NEW");
  }
  {
    // The second rename moves .new onto the target. After it fails, the old file is moved back, so
    // the target holds OLD, .old is gone, and the error has no cause.
    SCOPED_TRACE("moving the new file in, restored");
    FaultyOps ops;
    ops.failOp = Op::Rename;
    ops.failCall = 2;
    auto r = replace(ops);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "rename " + newFile + " " + target + ": injected");
    EXPECT_EQ(r.error().cause(), nullptr);
    EXPECT_EQ(readFile(target), "OLD");
    EXPECT_EQ(readFile(newFile), "NEW");
    EXPECT_FALSE(exists(oldFile));
  }
  {
    // Every rename from the second on fails, so the restore, the third rename, fails as well. Its
    // error becomes the cause of the second one, and the old content is left only in .old. The raw
    // rename at the end puts it back for the next block.
    SCOPED_TRACE("moving the new file in, restore failing too");
    class TwoRenames final : public FileOps {
    public:
      int renames = 0;
      Result<void> writeFile(const std::string& p, std::string_view d, unsigned m) override {
        return systemFileOps().writeFile(p, d, m);
      }
      Result<void> remove(const std::string& p) override { return systemFileOps().remove(p); }
      Result<void> rename(const std::string& a, const std::string& b) override {
        if (++renames >= 2)
          return fail("rename " + a + " " + b + ": injected " + std::to_string(renames));
        return systemFileOps().rename(a, b);
      }
      Result<void> setHidden(const std::string&) override { return {}; }
    } ops;
    auto r = replace(ops);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "rename " + newFile + " " + target + ": injected 2");
    ASSERT_NE(r.error().cause(), nullptr);
    EXPECT_EQ(r.error().cause()->text(), "rename " + oldFile + " " + target + ": injected 3");
    EXPECT_FALSE(exists(target));
    EXPECT_EQ(readFile(oldFile), "OLD");
    ASSERT_EQ(::rename(oldFile.c_str(), target.c_str()), 0);
  }
  {
    // Failing the second remove leaves the moved-aside OLD content at .old, and that path is the
    // only one passed to setHidden.
    SCOPED_TRACE("deleting the old file fails: it is hidden instead");
    FaultyOps ops;
    ops.failOp = Op::Remove;
    ops.failCall = 2;
    ASSERT_TRUE(replace(ops));
    EXPECT_EQ(readFile(target), "NEW");
    EXPECT_EQ(readFile(oldFile), "OLD");
    EXPECT_THAT(ops.hidden, ::testing::ElementsAre(oldFile));
    testing::writeFile(target, "OLD");
  }
  {
    // RemoveNever refuses every remove and forwards the rest to a FaultyOps whose only fault is
    // setHidden. The update still succeeds after exactly one hide attempt.
    SCOPED_TRACE("hiding fails too: still a success");
    FaultyOps ops;
    ops.failOp = Op::SetHidden;
    ops.failCall = 1;
    class RemoveNever final : public FileOps {
    public:
      FaultyOps& inner;
      explicit RemoveNever(FaultyOps& i) : inner(i) {}
      Result<void> writeFile(const std::string& p, std::string_view d, unsigned m) override {
        return inner.writeFile(p, d, m);
      }
      Result<void> remove(const std::string& p) override { return fail("remove " + p + ": busy"); }
      Result<void> rename(const std::string& a, const std::string& b) override {
        return inner.rename(a, b);
      }
      Result<void> setHidden(const std::string& p) override { return inner.setHidden(p); }
    } busy(ops);
    ASSERT_TRUE(replace(busy));
    EXPECT_EQ(readFile(target), "NEW");
    EXPECT_EQ(ops.hidden.size(), 1u);
  }
}

// uncompressAndUpdate picks the zip path from the address ending and installs the matching member.
// Stderr is captured only to keep the unpack log out of the test output.
TEST_F(Replace, UnpacksByAddressThenReplaces) {
  const std::string zip = makeZip({{"tool.exe", "FROM ZIP"}});
  MemoryReader in(zip);
  ::testing::internal::CaptureStderr();
  auto r = uncompressAndUpdate(in, "http://h/tool.zip", target, windows, systemFileOps());
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(readFile(target), "FROM ZIP");
}

} // namespace
} // namespace vantrel::updater
