// Document sessions over the registry, with the real engine library (and stand-ins in child
// processes where the binding must differ).

#include "infrastructure/pdf/session.hpp"

#include <dlfcn.h>

#include <filesystem>
#include <mutex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "infrastructure/testing/pdf_engine_child.hpp"
#include "infrastructure/testing/pdf_fixtures.hpp"
#include "infrastructure/testing/pdf_registry.hpp"
#include "platform/testing/temp_dir.hpp"

namespace tolvane::infrastructure::pdf {
namespace {

namespace fs = std::filesystem;
using domain::vfs::VfsError;
using domain::vfs::VfsErrorKind;
using domain::vfs::VfsUri;
using testing::CredentialProvider;
using testing::pdf_fixture_path;
using testing::PdfRegistry;
using testing::run;
using ::testing::StartsWith;
using testing::threads_named;

// Answers with a list that the test sets, and records what was remembered.
class FakeResolver final : public domain::vfs::ArchivePasswordResolver {
 public:
  // Notes the key first, then returns a copy of `offered`, so a test can change the list between
  // two opens and see each of them ask.
  std::vector<std::string> candidate_passwords(std::string_view archive_key) override {
    std::lock_guard lock(mutex);
    asked.emplace_back(archive_key);
    return offered;
  }
  void remember_password(std::string_view archive_key, std::string_view password) override {
    std::lock_guard lock(mutex);
    remembered.emplace_back(archive_key, password);
  }
  // Guards the lists inside the two methods. The tests read and set them without it, but only
  // between calls to run(), when no open is in progress.
  std::mutex mutex;
  std::vector<std::string> offered;
  std::vector<std::string> asked;
  std::vector<std::pair<std::string, std::string>> remembered;
};

// Both opens use one cache and one URI. Threads are counted against `before` because other workers
// may already be running in this process; what matters is that the first open adds exactly one and
// the second adds none.
TEST(PdfSession, ASecondOpenWhileCachedStartsNothing) {
  PdfRegistry fixture;
  const VfsUri uri = CredentialProvider::uri_of(pdf_fixture_path("pages.pdf"));
  const int before = threads_named("tolvane-pdf");
  auto first = run(PdfSession::open(*fixture.cache, fixture.registry, uri));
  ASSERT_TRUE(first);
  EXPECT_EQ(threads_named("tolvane-pdf"), before + 1);
  auto second = run(PdfSession::open(*fixture.cache, fixture.registry, uri));
  ASSERT_TRUE(second);
  // Equal addresses show that the cache handed out the same session, not a second one over the
  // same document.
  EXPECT_EQ(first->get(), second->get());
  EXPECT_EQ(fixture.cred->opens.load(), 1);
  EXPECT_EQ(threads_named("tolvane-pdf"), before + 1);
  EXPECT_EQ((*first)->page_count(), 3u);
  // Page numbers start at 0, so 3 is the first index past a three-page document, and the error
  // text repeats that zero-based index.
  auto beyond = run((*first)->render_page(3, 100));
  ASSERT_FALSE(beyond);
  EXPECT_THAT(beyond.error().text(), StartsWith("PDF page 3: "));
  EXPECT_TRUE(run((*first)->render_page(0, 100)));  // still usable
}

// Runs the same open twice against one resolver: first with nothing to offer, then with a list
// whose second entry is right. The second open can only succeed if the first left nothing behind
// in the cache.
TEST(PdfSession, EncryptedDocumentAsksForAPasswordThenOpensWithTheRightOne) {
  PdfRegistry fixture;
  auto resolver = std::make_shared<FakeResolver>();
  fixture.registry.set_password_resolver(resolver);
  const VfsUri uri = CredentialProvider::uri_of(pdf_fixture_path("aes256.pdf"));

  auto refused = run(PdfSession::open(*fixture.cache, fixture.registry, uri));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), VfsError::password_required(uri.to_string()));
  EXPECT_THAT(refused.error().to_string(), ::testing::Not(::testing::HasSubstr("s3cret")));
  // A refused open must leave no entry, or the retry below would meet the old refusal instead of
  // loading the document again.
  EXPECT_EQ(fixture.cache->entry_count(), 0u);

  resolver->offered = {"wrong", "user-secret"};
  auto opened = run(PdfSession::open(*fixture.cache, fixture.registry, uri));
  ASSERT_TRUE(opened) << opened.error().to_string();
  // Two keys for two opens: the resolver is asked once per open and not once per candidate, and
  // the key is the document's full URI.
  EXPECT_EQ(resolver->asked, (std::vector<std::string>{uri.to_string(), uri.to_string()}));
  // Only the candidate that opened the document is remembered; "wrong" was tried before it and
  // leaves no trace.
  EXPECT_EQ(resolver->remembered,
            (std::vector<std::pair<std::string, std::string>>{{uri.to_string(), "user-secret"}}));
  EXPECT_EQ(fixture.cache->entry_count(), 1u);
}

// Failures are not cached: each attempt has to reach the provider again, so its count of opens
// equals the attempt number.
TEST(PdfSession, DamagedDocumentFailsAndTheNextOpenTriesAgain) {
  PdfRegistry fixture;
  const VfsUri uri = CredentialProvider::uri_of(pdf_fixture_path("garbage.pdf"));
  for (int attempt = 1; attempt <= 2; ++attempt) {
    auto failed = run(PdfSession::open(*fixture.cache, fixture.registry, uri));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), VfsErrorKind::Pdf);
    EXPECT_THAT(failed.error().text(), StartsWith("PDF load: "));
    EXPECT_EQ(fixture.cred->opens.load(), attempt);
  }
  EXPECT_EQ(fixture.cache->entry_count(), 0u);
  // A file that does not exist keeps its own error kind, so callers can tell it from a document
  // that was read but could not be parsed.
  EXPECT_EQ(
      run(PdfSession::open(*fixture.cache, fixture.registry, VfsUri::local("/no/such.pdf")))
          .error()
          .kind(),
      VfsErrorKind::NotFound);
}

// Each copy has its own path because the cache goes by URI; opening one path nine times would fill
// a single entry. The first session is held while eight more are opened, which makes nine for a
// limit of eight.
TEST(PdfSession, NineDocumentsLeaveAtMostEightCachedWhileAHeldOneRenders) {
  PdfRegistry fixture;
  platform::testing::TempDir dir;
  std::vector<VfsUri> uris;
  for (int i = 0; i < 9; ++i) {
    const fs::path copy = dir / ("doc" + std::to_string(i) + ".pdf");
    fs::copy_file(pdf_fixture_path("pages.pdf"), copy);
    uris.push_back(VfsUri::local(copy));
  }
  auto held = run(PdfSession::open(*fixture.cache, fixture.registry, uris[0]));
  ASSERT_TRUE(held);
  for (std::size_t i = 1; i < uris.size(); ++i) {
    ASSERT_TRUE(run(PdfSession::open(*fixture.cache, fixture.registry, uris[i])));
  }
  EXPECT_LE(fixture.cache->entry_count(), 8u);
  // The held handle must keep its session usable whether or not its entry was dropped. Page 1 is
  // 800 x 600, so a target of 200 applies to the longer side, the width, and gives 200 x 150.
  auto rendered = run((*held)->render_page(1, 200));
  ASSERT_TRUE(rendered);
  EXPECT_EQ(testing::decode_png(*rendered)->width, 200u);
}

using PdfSessionEngine = testing::PdfEngineChildTest;
using testing::report;

// Runs in a child process because the engine library is chosen through an environment variable,
// which has to be set before anything binds the engine.
TEST_F(PdfSessionEngine, OnePageSizeRequestPerPageHoweverOftenAsked) {
  EXPECT_IN_CHILD([] {
    const fs::path counting = testing::pdfium_standin("counting_init");
    ::setenv("TOLVANE_PDFIUM_LIB", counting.c_str(), 1);
    PdfRegistry fixture;
    auto session = run(PdfSession::open(*fixture.cache, fixture.registry,
                                             VfsUri::local(pdf_fixture_path("pages.pdf"))));
    // ASSERT_ macros need a function that returns void, so checks inside the child go through
    // report() and its result becomes the lambda's return value.
    if (!session) return report(false, session.error().to_string());
    bool answered = true;
    for (int round = 0; round < 5; ++round) {
      for (std::uint32_t page : {0u, 1u}) {
        auto size = run((*session)->page_size(page));
        answered = answered && size && *size == PdfPageSize{600, 800};
      }
    }
    // RTLD_NOLOAD returns the copy that is already loaded and never loads a new one, so the
    // counter read here is the one the binding has been raising.
    void* handle = ::dlopen(counting.c_str(), RTLD_NOW | RTLD_NOLOAD);
    auto* loads = reinterpret_cast<int (*)()>(::dlsym(handle, "standin_load_page_calls"));
    // Five rounds over two pages make ten requests, which must come to two page loads: the first
    // answer for each page is kept.
    return report(answered, "page sizes") &&
           report(loads() == 2, "page loads: " + std::to_string(loads()));
  }());
}

TEST_F(PdfSessionEngine, WithoutAnEngineEveryOpenFailsAndNoWorkerStarts) {
  EXPECT_IN_CHILD([] {
    ::setenv("TOLVANE_PDFIUM_LIB", testing::pdfium_standin("lacking_ffldraw").c_str(), 1);
    PdfRegistry fixture;
    const VfsUri file = VfsUri::local(pdf_fixture_path("pages.pdf"));
    bool all_missing = true;
    // The second attempt checks that a failed binding keeps giving the same error.
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto opened = run(PdfSession::open(*fixture.cache, fixture.registry, file));
      all_missing = all_missing && !opened &&
                    opened.error() == VfsError::pdf("PDF rendering library is missing (pdfium)");
    }
    auto listed = run(fixture.pdf()->list(VfsUri::pdf_root(file)));
    auto page =
        run(fixture.pdf()->read_header(VfsUri::pdf_entry(file.to_string(), "1.jpg"), 10));
    auto root = run(fixture.pdf()->metadata(VfsUri::pdf_root(file)));
    // The && chain stops at the first failed check, so the message printed is that of the earliest
    // one. The thread count is compared with 0 because the child has no earlier workers.
    return report(all_missing, "open did not fail as missing") &&
           report(!listed && listed.error().text() == "PDF rendering library is missing (pdfium)",
                  "list") &&
           report(!page, "read_header") && report(root && root->is_dir, "root metadata") &&
           report(threads_named("tolvane-pdf") == 0, "a worker started");
  }());
}

}  // namespace
}  // namespace tolvane::infrastructure::pdf
