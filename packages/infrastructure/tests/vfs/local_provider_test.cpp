/*
 * Runs LocalProvider against real files, folders, links, FIFOs and sockets on a Linux file system
 * and checks what it lists, opens and reports. The fixture gives a test its own provider and
 * temporary folder; the test fills the folder, runs the provider's tasks to completion and
 * compares the results with the bytes written or with the system's own answer. Failures are mostly
 * compared as display text through outcome. Two tests need more than that: one guards against an
 * open that blocks on a FIFO, and one runs in an unprivileged child process.
 */
#include "infrastructure/vfs/local_provider.hpp"

#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "platform/logging/log_capture.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/testing/child_process.hpp"
#include "platform/testing/temp_dir.hpp"
#include "platform/testing/test_runtime.hpp"
#include "platform/text/path_text.hpp"
#include "platform/text/utf8.hpp"

namespace tolvane::infrastructure::vfs {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using domain::vfs::IoErrorKind;
using domain::vfs::Task;
using domain::vfs::VfsError;
using domain::vfs::VfsErrorKind;
using domain::vfs::VfsFile;
using domain::vfs::VfsMetadata;
using domain::vfs::VfsResult;
using domain::vfs::VfsUri;
using platform::runtime::Runtime;
using Bytes = std::vector<std::uint8_t>;

// Level and log target as they stand next to each other in a captured line; the empty-file test
// searches for this text as a substring.
constexpr std::string_view kWarning = "WARN tolvane_infrastructure::vfs::local_provider";

using platform::testing::block_on_value;
using platform::testing::run;
using platform::testing::test_runtime;

// "ok", or the error's display text.
template <class T>
std::string outcome(const VfsResult<T>& result) {
  return result ? "ok" : result.error().to_string();
}

VfsUri local(const fs::path& path) {
  return VfsUri::local(path);
}

// 7 is odd, so the pattern runs through 256 different byte values before it repeats: 3, 10, 17 and
// so on, wrapping from 255 at index 36 to 6 at index 37. Data read from a slightly wrong offset
// therefore does not compare equal.
Bytes numbered(std::size_t count) {
  Bytes bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return bytes;
}

// The stream is closed when the function returns, so the bytes are in the file before the caller's
// next step looks at it.
void write_file(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

class LocalProviderTest : public ::testing::Test {
 protected:
  fs::path at(const std::string& name) const { return dir_.path() / name; }

  LocalProvider provider_;
  platform::testing::TempDir dir_;
};

TEST_F(LocalProviderTest, ListsEveryEntryInTheSystemsOrder) {
  write_file(at(".hidden"), {1});
  write_file(at("b.jpg"), {1, 2});
  write_file(at("a.jpg"), {1, 2, 3});
  fs::create_directory(at("sub"));
  write_file(at("sub/deeper.png"), {1});

  auto listed = run(provider_.list(local(dir_.path())));
  ASSERT_TRUE(listed.has_value()) << outcome(listed);
  // The order is whatever the system hands out, so it is read back from the same folder instead of
  // being written down here. Nothing may be added or removed between the two listings, or they
  // could differ for that reason alone.
  std::vector<VfsUri> system_order;
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    system_order.push_back(local(entry.path()));
  }
  EXPECT_EQ(*listed, system_order);
  const std::set<std::string> names = [&] {
    std::set<std::string> found;
    for (const VfsUri& uri : *listed) found.insert(std::string(*uri.file_name()));
    return found;
  }();
  // sub appears but deeper.png does not: a listing stops at the folder's direct entries.
  EXPECT_EQ(names, (std::set<std::string>{".hidden", "a.jpg", "b.jpg", "sub"}));
  EXPECT_EQ(listed->front().scheme, "local");

  // The path leads through sub/.. back into sub, whose one entry is deeper.png.
  auto empty = run(provider_.list(local(at("sub/..") / "sub")));
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->size(), 1u);
}

TEST_F(LocalProviderTest, ListWithMetadataDoesNotFollowLinksButMetadataDoes) {
  write_file(at("page.jpg"), numbered(1234));
  fs::create_directory(at("real"));
  fs::create_directory_symlink(at("real"), at("link"));
  fs::create_symlink(at("gone"), at("dangling"));

  auto listed = run(provider_.list_with_metadata(local(dir_.path())));
  ASSERT_TRUE(listed.has_value()) << outcome(listed);
  std::map<std::string, VfsMetadata> by_name;
  for (const auto& [uri, metadata] : *listed) by_name[std::string(*uri.file_name())] = metadata;
  ASSERT_EQ(by_name.size(), 4u);
  // The listing leaves the modification time unset, even for a plain file; the metadata call
  // further down does fill it in.
  EXPECT_EQ(by_name["page.jpg"], (VfsMetadata{1234, std::nullopt, false}));
  EXPECT_TRUE(by_name["real"].is_dir);
  // The links themselves: no folder, their size the length of the target's path.
  EXPECT_EQ(by_name["link"], (VfsMetadata{at("real").string().size(), std::nullopt, false}));
  EXPECT_EQ(by_name["dangling"], (VfsMetadata{at("gone").string().size(), std::nullopt, false}));

  auto followed = run(provider_.metadata(local(at("link"))));
  ASSERT_TRUE(followed.has_value());
  EXPECT_TRUE(followed->is_dir);
  auto page = run(provider_.metadata(local(at("page.jpg"))));
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->size, 1234u);
  EXPECT_FALSE(page->is_dir);
  ASSERT_TRUE(page->modified.has_value());
  // last_write_time counts on the file clock, whose epoch need not be the system clock's, so it is
  // converted before the two durations are compared.
  const auto written = fs::last_write_time(at("page.jpg"));
  EXPECT_EQ(page->modified->time_since_epoch(),
            std::chrono::file_clock::to_sys(written).time_since_epoch());
  // Following the link ends at a target that does not exist, so the same entry that could be
  // listed is not found here, and the error names the link instead of its target.
  EXPECT_EQ(outcome(run(provider_.metadata(local(at("dangling"))))),
            "URI not found: local:" + at("dangling").string());
}

TEST_F(LocalProviderTest, ErrorsNameTheUriOrTheSystemsCause) {
  write_file(at("file.bin"), {1, 2, 3});
  const std::string missing = at("missing").string();
  EXPECT_EQ(outcome(run(provider_.list(local(missing)))), "URI not found: local:" + missing);
  EXPECT_EQ(outcome(run(provider_.list_with_metadata(local(missing)))),
            "URI not found: local:" + missing);
  EXPECT_EQ(outcome(run(provider_.metadata(local(missing)))), "URI not found: local:" + missing);
  EXPECT_EQ(outcome(run(provider_.open(local(missing)))), "URI not found: local:" + missing);
  EXPECT_EQ(outcome(run(provider_.read_header(local(missing), 8192))),
            "URI not found: local:" + missing);

  auto of_file = run(provider_.list(local(at("file.bin"))));
  ASSERT_FALSE(of_file.has_value());
  EXPECT_EQ(of_file.error().kind(), VfsErrorKind::Io);
  // Error 20 is Linux's ENOTDIR. It has no kind of its own here, so it comes through as a general
  // IO error with the system's text, without the URI.
  EXPECT_EQ(of_file.error().to_string(), "IO error: Not a directory (os error 20)");

  // The path inside this URI names an existing file, so the refusals below rest on the scheme and
  // not on something being absent.
  const VfsUri zip{"zip", "local:" + at("file.bin").string() + "!/a.jpg"};
  const std::string wrong = "Invalid URI: Expected local URI, got: zip";
  EXPECT_EQ(outcome(run(provider_.list(zip))), wrong);
  EXPECT_EQ(outcome(run(provider_.list_with_metadata(zip))), wrong);
  EXPECT_EQ(outcome(run(provider_.metadata(zip))), wrong);
  EXPECT_EQ(outcome(run(provider_.open(zip))), wrong);
  EXPECT_EQ(outcome(run(provider_.read_header(zip, 10))), wrong);
  EXPECT_FALSE(provider_.can_handle(zip));
  // Schemes are compared with case: "Local" is not "local".
  EXPECT_FALSE(provider_.can_handle(VfsUri{"Local", "/x"}));
  EXPECT_TRUE(provider_.can_handle(local(at("file.bin"))));

  // A NUL would make the system read a shorter path: such a file cannot exist.
  const VfsUri with_nul{"local", at("file.bin").string() + std::string("\0/x", 3)};
  EXPECT_EQ(run(provider_.open(with_nul)).error().kind(), VfsErrorKind::NotFound);
}

// Names unpacked from old archives are often GBK or Shift_JIS bytes: listed under the text that
// gives their bytes back (shown with U+FFFD), they open under it, and names that would show alike
// are files of their own.
TEST_F(LocalProviderTest, NamesThatAreNotUtf8OpenUnderTheTextOfTheirBytes) {
  // 0xC2 starts a two-byte UTF-8 sequence, but 0xFE cannot continue one, so the name is not valid
  // UTF-8.
  const std::string gbk_comic = "\xC2\xFE\xBB\xAD";  // "漫画" in GBK
  fs::create_directory(at(gbk_comic));
  const Bytes page = numbered(300);
  write_file(at(gbk_comic) / "001.jpg", page);
  write_file(at(gbk_comic) / "\x83\x65.jpg", {9});  // Shift_JIS, inside the GBK folder

  auto comics = run(provider_.list(local(dir_.path())));
  ASSERT_TRUE(comics.has_value()) << outcome(comics);
  ASSERT_EQ(comics->size(), 1u);
  const VfsUri comic = comics->front();
  // The listing and a URI built straight from the path must agree, since other code may reach the
  // same folder either way.
  EXPECT_EQ(comic, VfsUri::local(at(gbk_comic)));
  EXPECT_TRUE(platform::text::is_valid_utf8(comic.path));
  // The URI holds valid UTF-8, yet system_path turns it back into the exact GBK bytes; the display
  // name below is the lossy form and is for showing only.
  EXPECT_EQ(platform::text::system_path(comic.path), at(gbk_comic));
  EXPECT_EQ(comic.display_name(), platform::text::to_utf8_lossy(gbk_comic));

  EXPECT_TRUE(run(provider_.metadata(comic)).value().is_dir);
  auto pages = run(provider_.list_with_metadata(comic));
  ASSERT_TRUE(pages.has_value()) << outcome(pages);
  ASSERT_EQ(pages->size(), 2u);
  for (const auto& [uri, metadata] : *pages) {
    // The folder's order is not fixed, so the ASCII name tells the 300-byte page from the one-byte
    // file.
    const Bytes expected = uri.path.ends_with("001.jpg") ? page : Bytes{9};
    EXPECT_EQ(metadata.size, expected.size()) << uri.path;
    auto opened = run(provider_.open(uri));
    ASSERT_TRUE(opened.has_value()) << outcome(opened);
    EXPECT_EQ(run(VfsFile::read_all(std::move(*opened))), expected);
    // With a limit of 4 the page yields 4 bytes and the other file its single byte; the min keeps
    // the expected range from running past the end.
    EXPECT_EQ(run(provider_.read_header(uri, 4)).value(),
              Bytes(expected.begin(), expected.begin() + std::min<std::size_t>(4, expected.size())));
  }
  EXPECT_EQ(run(provider_.list(comic)).value().size(), 2u);

  // Missing: not found, with the URI as given.
  const VfsUri absent = VfsUri::local(at(gbk_comic) / "\xFF.jpg");
  EXPECT_EQ(outcome(run(provider_.open(absent))), "URI not found: " + absent.to_string());
  // A name stored with U+FFFD for its bytes, as earlier versions stored it, no longer opens.
  EXPECT_EQ(run(provider_.metadata(
                    VfsUri::local_from_str(platform::text::to_utf8_lossy(at(gbk_comic).native()))))
                .error()
                .kind(),
            VfsErrorKind::NotFound);
}

TEST_F(LocalProviderTest, NamesShownAlikeAreFilesOfTheirOwn) {
  fs::create_directory(at("mixed"));
  write_file(at("mixed/caf\xE9.txt"), {1});
  write_file(at("mixed/caf\xE8.txt"), {2});
  // This name really contains U+FFFD as EF BF BD, while E9 and E8 above are stray bytes that are
  // merely shown that way. An escape that treated them alike would make two URIs lead to one file.
  write_file(at("mixed/caf\xEF\xBF\xBD.txt"), {3});
  auto listed = run(provider_.list(local(at("mixed"))));
  ASSERT_TRUE(listed.has_value()) << outcome(listed);
  ASSERT_EQ(listed->size(), 3u);
  // The set reaches three members only if the three URIs open three different files; two URIs
  // reaching the same one would leave it smaller.
  std::set<Bytes> contents;
  for (const VfsUri& uri : *listed) {
    EXPECT_EQ(uri.display_name(), "caf\xEF\xBF\xBD.txt");
    contents.insert(run(VfsFile::read_all(run(provider_.open(uri)).value())).value());
  }
  EXPECT_EQ(contents, (std::set<Bytes>{{1}, {2}, {3}}));
}

TEST_F(LocalProviderTest, OpenMapsTheWholeFile) {
  const Bytes content = numbered(10'000);
  write_file(at("page.jpg"), content);
  fs::create_symlink(at("page.jpg"), at("alias.jpg"));
  // Opening through the link must map the target's 10,000 bytes, not something sized by the link
  // itself.
  for (const char* name : {"page.jpg", "alias.jpg"}) {
    auto opened = run(provider_.open(local(at(name))));
    ASSERT_TRUE(opened.has_value()) << outcome(opened);
    // The pointer reaches into opened, so the window is checked before opened is moved into
    // read_all.
    const auto* mapped = std::get_if<VfsFile::Mmap>(&opened->form());
    ASSERT_NE(mapped, nullptr) << name;
    EXPECT_EQ(mapped->window.start(), 0u);
    EXPECT_EQ(mapped->window.end(), content.size());
    EXPECT_EQ(run(VfsFile::read_all(std::move(*opened))), content);
  }
}

TEST_F(LocalProviderTest, OpenOfAFolderIsNotAFile) {
  fs::create_directory(at("chapter"));
  fs::create_directory_symlink(at("chapter"), at("link"));
  for (const char* name : {"chapter", "link"}) {
    auto opened = run(provider_.open(local(at(name))));
    ASSERT_FALSE(opened.has_value());
    // For the link, the error carries the path that was asked for, not the folder it leads to.
    EXPECT_EQ(opened.error(), VfsError::not_a_file("local:" + at(name).string()));
    EXPECT_EQ(run(provider_.read_header(local(at(name)), 10)).error().kind(),
              VfsErrorKind::NotAFile);
  }
}

TEST_F(LocalProviderTest, AnEmptyFileIsAStreamAfterOneWarning) {
  // Linux refuses a mapping of length zero with EINVAL, error 22, which is the cause the warning
  // quotes below before the file is handed out as a stream.
  write_file(at("empty.jpg"), {});
  // The capture has to exist before the open, because the warning is logged during that call.
  platform::logging::LogCapture capture("warn");
  auto opened = run(provider_.open(local(at("empty.jpg"))));
  ASSERT_TRUE(opened.has_value()) << outcome(opened);
  EXPECT_TRUE(std::holds_alternative<VfsFile::Stream>(opened->form()));
  EXPECT_EQ(run(VfsFile::read_all(std::move(*opened))), Bytes{});
  // Counted after read_all, so reading the stream must not log a second warning.
  ASSERT_EQ(capture.lines().size(), 1u);
  const std::string line = capture.lines().front();
  EXPECT_NE(line.find(kWarning), std::string::npos) << line;
  EXPECT_NE(line.find(at("empty.jpg").string()), std::string::npos) << line;
  EXPECT_NE(line.find("asynchronous stream"), std::string::npos) << line;
  EXPECT_NE(line.find("IO error: Invalid argument (os error 22)"), std::string::npos) << line;

  // read_header falls back without a word.
  capture.clear();
  EXPECT_EQ(run(provider_.read_header(local(at("empty.jpg")), 8192)), Bytes{});
  EXPECT_TRUE(capture.lines().empty());
}

TEST_F(LocalProviderTest, AFileThatCannotBeMappedIsReadAsAStream) {
  // Virtual files report no length and refuse mapping, but read.
  const fs::path status = "/proc/self/status";
  auto opened = run(provider_.open(local(status)));
  ASSERT_TRUE(opened.has_value()) << outcome(opened);
  ASSERT_TRUE(std::holds_alternative<VfsFile::Stream>(opened->form()));
  auto whole = run(VfsFile::read_all(std::move(*opened)));
  ASSERT_TRUE(whole.has_value());
  // The kernel starts this file with the process name's field, which makes the first five bytes
  // predictable while the rest changes from run to run.
  EXPECT_EQ(std::string(whole->begin(), whole->begin() + 5), "Name:");

  auto head = run(provider_.read_header(local(status), 5));
  ASSERT_TRUE(head.has_value()) << outcome(head);
  EXPECT_EQ(std::string(head->begin(), head->end()), "Name:");
  // The limit is 1 TiB, far more than the file holds: it is a ceiling on the bytes returned, and
  // must not be taken as the amount to expect.
  auto large = run(provider_.read_header(local(status), std::size_t{1} << 40));
  ASSERT_TRUE(large.has_value()) << outcome(large);
  EXPECT_GT(large->size(), 100u);
}

TEST_F(LocalProviderTest, ReadHeaderGivesAtMostTheLimit) {
  const Bytes content = numbered(100);
  write_file(at("small.png"), content);
  struct Case {
    std::size_t limit;
    std::size_t expected;
  };
  // The cases lie above, exactly at and below the file's 100 bytes. A limit of zero is valid and
  // gives an empty header, not an error.
  for (const Case c : {Case{8192, 100}, Case{100, 100}, Case{10, 10}, Case{0, 0}}) {
    auto head = run(provider_.read_header(local(at("small.png")), c.limit));
    ASSERT_TRUE(head.has_value()) << outcome(head);
    EXPECT_EQ(*head, Bytes(content.begin(), content.begin() + static_cast<long>(c.expected)))
        << c.limit;
  }
}

// Opens a FIFO for writing after a while, which would let a blocked reader's open go on, and
// notes whether it had to.
class FifoRescue {
 public:
  // The thread waits up to ten seconds for finish. If that comes in time it leaves without
  // touching the FIFO; otherwise it records the rescue and opens the FIFO itself.
  explicit FifoRescue(fs::path fifo)
      : thread_([this, fifo = std::move(fifo)] {
          std::unique_lock lock(mutex_);
          if (done_cv_.wait_for(lock, 10s, [this] { return done_; })) return;
          rescued_ = true;
          // On Linux, opening a FIFO with O_RDWR does not wait for a peer and counts as a writer,
          // so a reader stuck in open can return.
          const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
          if (fd >= 0) {
            // The lock is released before the sleep so that finish can set its flag meanwhile,
            // although its join still waits for the thread to end.
            lock.unlock();
            // Holding the descriptor for a second gives the blocked reader time to wake; closing
            // it then lets a reader that goes on to read see the end of the data.
            std::this_thread::sleep_for(1s);
            ::close(fd);
          }
        }) {}
  // Covers a test that leaves early: destroying a std::thread that is still joinable would end the
  // whole process.
  ~FifoRescue() { finish(); }

  // Setting done_ under the mutex keeps the wake-up from slipping between the thread's check and
  // its wait. rescued_ is read after the join, so it needs no lock. A second call, as from the
  // destructor after an explicit finish, skips the join and gives the same answer.
  bool finish() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    return rescued_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  bool rescued_ = false;
  // Declared last because members are initialised in order: the thread starts at once and uses the
  // mutex, the condition variable and both flags.
  std::thread thread_;
};

TEST_F(LocalProviderTest, FifosSocketsAndDevicesAreNotFilesAndNeverBlock) {
  ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0600), 0);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = at("sock").string();
  // Strictly less, so that one of the zeros from the initialisation remains after the copied path
  // as its terminator.
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::copy(socket_path.begin(), socket_path.end(), address.sun_path);
  // Binding is what creates the socket's entry in the folder; no listen is needed, since nothing
  // connects.
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  for (const fs::path& path : {at("pipe"), at("sock"), fs::path("/dev/null")}) {
    const std::string expected = "Not a file: local:" + path.string();
    // A new rescue for each path restarts the ten seconds. It watches the pipe in all three
    // rounds, but only the round that opens the pipe could need it; a blocking open then shows as
    // a failed check instead of a hung test run.
    FifoRescue rescue(at("pipe"));
    EXPECT_EQ(outcome(run(provider_.open(local(path)))), expected);
    EXPECT_EQ(outcome(run(provider_.read_header(local(path), 8192))), expected);
    EXPECT_FALSE(rescue.finish()) << path << ": the open waited for a writer";
  }
  ::close(listener);

  // Listed like anything else, without being opened.
  auto listed = run(provider_.list_with_metadata(local(dir_.path())));
  ASSERT_TRUE(listed.has_value()) << outcome(listed);
  // The pipe and the socket; the socket's entry stays after its descriptor is closed, and
  // /dev/null lies outside this folder.
  EXPECT_EQ(listed->size(), 2u);
}

TEST_F(LocalProviderTest, AFileTruncatedWhileMappedGivesAReadErrorNotACrash) {
  // Three pages of 4 KiB, so the mapping covers more than the page at its start.
  const Bytes content = numbered(3 * 4096);
  write_file(at("shrinking.cbz"), content);
  auto opened = run(provider_.open(local(at("shrinking.cbz"))));
  ASSERT_TRUE(opened.has_value()) << outcome(opened);
  ASSERT_TRUE(std::holds_alternative<VfsFile::Mmap>(opened->form()));
  // A second VfsFile made from the same form gives a random-access source, while opened itself is
  // kept for read_all; both ways of reading are then tried on the shrunken file.
  auto source = VfsFile(opened->form()).into_random_access();
  ASSERT_TRUE(source.has_value());

  // The file shrinks after it has been mapped and before anything is read. On Linux, touching a
  // mapped page beyond the file's new end raises SIGBUS, which would kill the process if it were
  // not turned into an error.
  ASSERT_EQ(::truncate(at("shrinking.cbz").c_str(), 0), 0);
  auto whole = run(VfsFile::read_all(std::move(*opened)));
  ASSERT_FALSE(whole.has_value());
  EXPECT_EQ(whole.error().kind, IoErrorKind::UnexpectedEof);
  EXPECT_EQ(whole.error().message, "mapped file was truncated while being read");
  // The range lies within the original 12288 bytes, so the error stems from the truncation and not
  // from a bad request.
  auto range = run((*source)->read_range(4096, 8192));
  ASSERT_FALSE(range.has_value());
  EXPECT_EQ(range.error().to_string(), "IO error: mapped file was truncated while being read");
}

TEST_F(LocalProviderTest, RefusedAccessIsPermissionDenied) {
  // The child runs without the parent's privileges, so group and others need to read and enter the
  // temporary folder; otherwise the denials would come from there and even open.cbz would fail.
  fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec);
  fs::create_directory(at("locked"));
  write_file(at("locked/page.jpg"), numbered(10));
  write_file(at("secret.cbz"), numbered(10));
  write_file(at("open.cbz"), numbered(10));
  // Rights are taken away last, since page.jpg has to be created inside locked first.
  fs::permissions(at("locked"), fs::perms::none);
  fs::permissions(at("secret.cbz"), fs::perms::none);
  fs::permissions(at("open.cbz"), fs::perms::owner_read | fs::perms::others_read);

  // Root ignores permission bits, so the calls have to run in a child that has given up its
  // privileges. It returns the outcomes as text, and the parent does the comparing.
  const auto lines = platform::testing::run_unprivileged([&] {
    // A runtime of the child's own: the parent's threads did not survive the fork.
    auto runtime = Runtime::create({.worker_threads = 1});
    // A single line can never equal the six expected ones, so a failed start shows up in the
    // comparison.
    if (!runtime) return std::vector<std::string>{"no runtime"};
    Runtime& rt = **runtime;
    std::vector<std::string> results = {
        outcome(block_on_value(rt, provider_.list(local(at("locked"))))),
        outcome(block_on_value(rt, provider_.list_with_metadata(local(at("locked"))))),
        outcome(block_on_value(rt, provider_.metadata(local(at("locked/page.jpg"))))),
        outcome(block_on_value(rt, provider_.open(local(at("secret.cbz"))))),
        outcome(block_on_value(rt, provider_.read_header(local(at("secret.cbz")), 8192))),
        outcome(block_on_value(rt, provider_.read_header(local(at("open.cbz")), 8192))),
    };
    (*runtime)->shutdown();
    return results;
  });
  const std::string denied = "Permission denied: local:";
  // Same order as the calls in the child. The metadata of page.jpg is refused because locked may
  // not be entered, whatever the file's own rights; open.cbz shows that the child can read what it
  // is allowed to.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       denied + at("locked").string(),
                       denied + at("locked").string(),
                       denied + at("locked/page.jpg").string(),
                       denied + at("secret.cbz").string(),
                       denied + at("secret.cbz").string(),
                       "ok",
                   }));
  // Deleting page.jpg takes write and search rights on its folder, so they are given back for the
  // clean-up.
  fs::permissions(at("locked"), fs::perms::owner_all);
}

}  // namespace
}  // namespace tolvane::infrastructure::vfs
