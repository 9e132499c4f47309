// The engine library as the program loads it: through DynamicLibrary, over the generated
// fixtures.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing/files.hpp"
#include "testing/loaded_pdfium.hpp"

namespace {

using tolvane::pdfium_testing::LoadedPdfium;
using tolvane::platform::testing::read_file;

// Loaded at the first call and then shared by the tests and the deleters below, so the engine is
// started once in this process. If loading throws, the next call tries again.
LoadedPdfium& engine() {
  static LoadedPdfium loaded(TOLVANE_PDFIUM_LIBRARY);
  return loaded;
}

// Returned by value: a test that opens a document from it keeps the string in a variable that
// outlives the document.
std::string fixture(const std::string& name) {
  return read_file(std::string(TOLVANE_PDF_FIXTURES_DIR) + "/" + name);
}

// unique_ptr skips its deleter for null, so a failed load needs no special case here. Locals are
// destroyed in reverse order, so a test declares its bytes first, then the document, then the
// pages.
struct DocumentCloser {
  void operator()(fpdf_document_t__* document) const { engine().CloseDocument(document); }
};
using Document = std::unique_ptr<fpdf_document_t__, DocumentCloser>;

struct PageCloser {
  void operator()(fpdf_page_t__* page) const { engine().ClosePage(page); }
};
using Page = std::unique_ptr<fpdf_page_t__, PageCloser>;

struct BitmapDestroyer {
  void operator()(fpdf_bitmap_t__* bitmap) const { engine().BitmapDestroy(bitmap); }
};
using Bitmap = std::unique_ptr<fpdf_bitmap_t__, BitmapDestroyer>;

// The bytes stay alive as long as the test holds them, as the engine requires.
Document load_memory(const std::string& bytes, const char* password = "") {
  return Document(engine().LoadMemDocument64(bytes.data(), bytes.size(), password));
}

// A block-read source over bytes that can be told to fail from its n-th block on.
struct BlockSource {
  // The source has its own copy of the file. With -1 the callback never fails on purpose; blocks
  // counts the requests that were let through.
  std::string bytes;
  int fail_from_block = -1;
  int blocks = 0;

  // Returns 1 when the whole request was copied and 0 for failure. With fail_from_block 1, the
  // first request finds blocks at 0, is served and raises it to 1; the second finds 1 >= 1 and is
  // refused without being counted.
  static int get_block(void* param, unsigned long position, unsigned char* out,
                       unsigned long size) {
    auto* source = static_cast<BlockSource*>(param);
    if (source->fail_from_block >= 0 && source->blocks >= source->fail_from_block) return 0;
    ++source->blocks;
    // A request reaching past the end fails as a whole instead of being cut short, so the last
    // block must be asked for with its true length.
    if (position + size > source->bytes.size()) return 0;
    std::memcpy(out, source->bytes.data() + position, size);
    return 1;
  }

  // The record points back at this object, which therefore must not move or end while a document
  // opened from it is in use.
  [[nodiscard]] FPDF_FILEACCESS access() {
    return FPDF_FILEACCESS{static_cast<unsigned long>(bytes.size()), &BlockSource::get_block, this};
  }
};

Document load_custom(BlockSource& source, const char* password = "") {
  // The record itself ends with this call; what has to outlive the document is the source behind
  // it.
  FPDF_FILEACCESS access = source.access();
  return Document(engine().LoadCustomDocument(&access, password));
}

// Four bytes in memory order, left without colour names because the render flags decide whether b0
// is blue or red.
struct Pixel {
  std::uint8_t b0, b1, b2, b3;
  bool operator==(const Pixel&) const = default;
};

// Lets a failed expectation print the values. The casts matter, as std::uint8_t would be written
// as a character.
std::ostream& operator<<(std::ostream& out, const Pixel& p) {
  return out << "(" << int(p.b0) << "," << int(p.b1) << "," << int(p.b2) << "," << int(p.b3) << ")";
}

// Renders page `index` at width x height over white and returns the bitmap.
Bitmap render(fpdf_document_t__* document, int index, int width, int height, int flags) {
  // An empty result means that the page did not load or the bitmap was not made. The page is
  // closed on return, while the bitmap goes on to the caller.
  Page page(engine().LoadPage(document, index));
  if (!page) return nullptr;
  // A null buffer with stride 0 leaves the allocation of the pixels to the engine.
  Bitmap bitmap(engine().BitmapCreateEx(width, height, FPDFBitmap_BGRA, nullptr, 0));
  if (!bitmap) return nullptr;
  // Opaque white goes in before the page is drawn, so places the page leaves blank read as 255 in
  // all four bytes.
  engine().BitmapFillRect(bitmap.get(), 0, 0, width, height, 0xFFFFFFFF);
  engine().RenderPageBitmap(bitmap.get(), page.get(), 0, 0, width, height, 0, flags);
  return bitmap;
}

// Rows are found by the stride, not the width, since a row may end in padding: with a stride of
// 256, pixel (15, 20) starts at byte 20 * 256 + 15 * 4 = 5180. The point must lie inside a bitmap
// of four bytes per pixel; nothing is checked here.
Pixel pixel_at(fpdf_bitmap_t__* bitmap, int x, int y) {
  const auto* buffer = static_cast<const std::uint8_t*>(engine().BitmapGetBuffer(bitmap));
  const std::uint8_t* p = buffer + y * engine().BitmapGetStride(bitmap) + x * 4;
  return {p[0], p[1], p[2], p[3]};
}

// Compares the dynamic symbol table with the list below in both directions, so a stray export
// fails as much as a missing one. A new function has to be added here and to LoadedPdfium.
TEST(PdfiumLibrary, ExportsExactlyTheApiFunctions) {
  const std::string command =
      std::string("nm -D --defined-only ") + TOLVANE_PDFIUM_LIBRARY + " | awk '{print $3}'";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> names;
  std::array<char, 256> line{};
  while (std::fgets(line.data(), line.size(), pipe) != nullptr) {
    std::string name(line.data());
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
    if (!name.empty()) names.insert(name);
  }
  // The status is that of awk, the last command of the pipe; if nm itself fails, the names are
  // missing and the comparison below shows it.
  ASSERT_EQ(::pclose(pipe), 0);
  const std::set<std::string> expected = {"FPDF_InitLibrary",
                                          "FPDF_LoadMemDocument64",
                                          "FPDF_LoadCustomDocument",
                                          "FPDF_GetLastError",
                                          "FPDF_GetFormType",
                                          "FPDFDOC_InitFormFillEnvironment",
                                          "FPDFDOC_ExitFormFillEnvironment",
                                          "FPDF_GetPageCount",
                                          "FPDF_LoadPage",
                                          "FPDF_ClosePage",
                                          "FPDF_GetPageWidthF",
                                          "FPDF_GetPageHeightF",
                                          "FPDFBitmap_CreateEx",
                                          "FPDFBitmap_FillRect",
                                          "FPDF_RenderPageBitmap",
                                          "FPDF_FFLDraw",
                                          "FPDFBitmap_GetWidth",
                                          "FPDFBitmap_GetHeight",
                                          "FPDFBitmap_GetBuffer",
                                          "FPDFBitmap_GetStride",
                                          "FPDFBitmap_GetFormat",
                                          "FPDFBitmap_Destroy",
                                          "FPDF_CloseDocument"};
  EXPECT_EQ(names, expected);
}

TEST(PdfiumLibrary, CountsAndSizesFromMemoryAndThroughCallback) {
  const std::string bytes = fixture("pages.pdf");
  BlockSource source{bytes};
  Document from_memory = load_memory(bytes);
  Document from_callback = load_custom(source);
  // Both ways of opening must give the same answers, so the checks run once over each document.
  for (fpdf_document_t__* document : {from_memory.get(), from_callback.get()}) {
    ASSERT_NE(document, nullptr);
    ASSERT_EQ(engine().GetPageCount(document), 3);
    const std::array<std::pair<float, float>, 3> sizes = {{{600, 800}, {800, 600}, {500, 500}}};
    for (int i = 0; i < 3; ++i) {
      Page page(engine().LoadPage(document, i));
      ASSERT_NE(page, nullptr);
      EXPECT_FLOAT_EQ(engine().GetPageWidthF(page.get()), sizes[i].first) << i;
      EXPECT_FLOAT_EQ(engine().GetPageHeightF(page.get()), sizes[i].second) << i;
    }
    // With three pages the valid indices are 0 to 2, so the first one past the end and a negative
    // one are tried.
    EXPECT_EQ(engine().LoadPage(document, 3), nullptr);
    EXPECT_EQ(engine().LoadPage(document, -1), nullptr);
  }
  // Shows that the second document was really read through the callback.
  EXPECT_GT(source.blocks, 0);
  // The temporaries live to the end of the statement and go in reverse order, so the document is
  // closed before its bytes are freed.
  EXPECT_EQ(engine().GetPageCount(load_memory(fixture("500-pages.pdf")).get()), 500);
  EXPECT_EQ(engine().GetPageCount(load_memory(fixture("no-pages.pdf")).get()), 0);
}

TEST(PdfiumLibrary, PasswordsDecideWhetherEncryptedDocumentsOpen) {
  struct Case {
    const char* file;
    const char* password;
    bool opens;
  };
  // Null and the empty string must behave alike: both are refused where a user password is set,
  // and both open the file that has an owner password alone. The user and the owner password each
  // open aes256.pdf.
  const Case cases[] = {
      {"aes256.pdf", nullptr, false},       {"aes256.pdf", "", false},
      {"aes256.pdf", "wrong", false},       {"aes256.pdf", "user-secret", true},
      {"aes256.pdf", "owner-secret", true}, {"rc4-128.pdf", "", false},
      {"rc4-128.pdf", "wrong", false},      {"rc4-128.pdf", "user-secret", true},
      {"owner-only.pdf", "", true},         {"owner-only.pdf", nullptr, true},
  };
  for (const Case& c : cases) {
    const std::string bytes = fixture(c.file);
    BlockSource source{bytes};
    Document from_memory = load_memory(bytes, c.password);
    EXPECT_EQ(from_memory != nullptr, c.opens)
        << c.file << " " << (c.password ? c.password : "null");
    // The error is read before the next load, which could replace it.
    if (!c.opens) {
      EXPECT_EQ(engine().GetLastError(), static_cast<unsigned long>(FPDF_ERR_PASSWORD));
    }
    Document from_callback = load_custom(source, c.password);
    EXPECT_EQ(from_callback != nullptr, c.opens) << c.file;
    if (c.opens) {
      EXPECT_EQ(engine().GetPageCount(from_memory.get()), 3) << c.file;
    } else {
      EXPECT_EQ(engine().GetLastError(), static_cast<unsigned long>(FPDF_ERR_PASSWORD));
    }
  }
}

TEST(PdfiumLibrary, DamagedFilesOpenWithWhatSurvivesOrFailCleanly) {
  Document garbage = load_memory(fixture("garbage.pdf"));
  EXPECT_EQ(garbage, nullptr);
  EXPECT_EQ(engine().GetLastError(), static_cast<unsigned long>(FPDF_ERR_FORMAT));
  EXPECT_EQ(load_memory(std::string()), nullptr);
  EXPECT_EQ(engine().GetLastError(), static_cast<unsigned long>(FPDF_ERR_FORMAT));

  // Either outcome is accepted for these files: refusal with a format error, or a document whose
  // pages can all be put through a render. The bitmaps are dropped, as only getting through
  // without a crash counts here.
  for (const char* name : {"cut-in-half.pdf", "broken-xref.pdf", "broken-content.pdf"}) {
    const std::string bytes = fixture(name);
    Document document = load_memory(bytes);
    if (!document) {
      EXPECT_EQ(engine().GetLastError(), static_cast<unsigned long>(FPDF_ERR_FORMAT)) << name;
      continue;
    }
    const int pages = engine().GetPageCount(document.get());
    for (int i = 0; i < pages; ++i) (void)render(document.get(), i, 60, 80, FPDF_ANNOT);
  }

  // Pages 1 and 3 of broken-content.pdf draw their square; page 2 draws nothing, nor fails.
  const std::string bytes = fixture("broken-content.pdf");
  Document document = load_memory(bytes);
  ASSERT_NE(document, nullptr);
  ASSERT_EQ(engine().GetPageCount(document.get()), 3);
  // In BGRA order, since the renders below do not ask for reversed bytes: blue is the first byte.
  const Pixel blue{255, 0, 0, 255};
  const Pixel white{255, 255, 255, 255};
  for (int i = 0; i < 3; ++i) {
    Bitmap bitmap = render(document.get(), i, 60, 60, 0);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(pixel_at(bitmap.get(), 30, 30), i == 1 ? white : blue) << i;
  }
}

TEST(PdfiumLibrary, FailingCallbackGivesFileError) {
  // The first block read fails, or the second (500-pages.pdf spans several 64 KiB blocks).
  const std::string bytes = fixture("pages.pdf");
  const std::string many = fixture("500-pages.pdf");
  // The number is how many requests succeed before the failure: 0 refuses the first one, 1 serves
  // one block and refuses the second.
  for (auto [file, fail_from] : {std::pair(&bytes, 0), std::pair(&many, 1)}) {
    BlockSource source{*file, fail_from};
    EXPECT_EQ(load_custom(source), nullptr) << fail_from;
    EXPECT_EQ(engine().GetLastError(), static_cast<unsigned long>(FPDF_ERR_FILE)) << fail_from;
  }
  // Blocks read once are kept: opening and measuring every page asks for each block once.
  BlockSource counted{many};
  Document document = load_custom(counted);
  ASSERT_NE(document, nullptr);
  // Each temporary Page is closed at once, so ten pages from 0 to 450 are opened in turn, never
  // two together.
  for (int i = 0; i < 500; i += 50) Page(engine().LoadPage(document.get(), i));
  // The file size in 64 KiB blocks, rounded up: 65536 bytes make 1 block and 65537 make 2. A block
  // fetched twice could push the count over this.
  EXPECT_LE(counted.blocks, static_cast<int>((many.size() + 65535) / 65536));
  // A record whose callback is missing is refused.
  FPDF_FILEACCESS no_callback{static_cast<unsigned long>(bytes.size()), nullptr, nullptr};
  EXPECT_EQ(engine().LoadCustomDocument(&no_callback, ""), nullptr);
}

TEST(PdfiumLibrary, ByteOrderFollowsTheFlagAndBlankIsWhite) {
  const std::string bytes = fixture("pages.pdf");
  Document document = load_memory(bytes);
  ASSERT_NE(document, nullptr);
  // Quadrants of the 600 x 800 page at 60 x 80: red top left, green top right, blue bottom left,
  // blank bottom right.
  struct Case {
    int x, y;
    Pixel bgra;
    Pixel rgba;
  };
  // Each point is the middle of a quadrant: at a tenth of the page's size, (15, 20) stands for
  // (150, 200) from the top left. Red and blue swap their first and third bytes between the two
  // orders; green and white look the same in both, so they check the drawing and not the order.
  const Case cases[] = {{15, 20, {0, 0, 255, 255}, {255, 0, 0, 255}},
                        {45, 20, {0, 255, 0, 255}, {0, 255, 0, 255}},
                        {15, 60, {255, 0, 0, 255}, {0, 0, 255, 255}},
                        {45, 60, {255, 255, 255, 255}, {255, 255, 255, 255}}};
  Bitmap plain = render(document.get(), 0, 60, 80, FPDF_ANNOT);
  Bitmap reversed = render(document.get(), 0, 60, 80, FPDF_ANNOT | FPDF_REVERSE_BYTE_ORDER);
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(reversed, nullptr);
  for (const Case& c : cases) {
    EXPECT_EQ(pixel_at(plain.get(), c.x, c.y), c.bgra) << c.x << "," << c.y;
    EXPECT_EQ(pixel_at(reversed.get(), c.x, c.y), c.rgba) << c.x << "," << c.y;
  }
}

TEST(PdfiumLibrary, BitmapsWithOwnOrCallersBufferAndSizeLimits) {
  // Refused in turn: a zero width, a negative height, a size just past the limit and a format of
  // one byte per pixel. 8192 x 8192, which takes 256 MiB at four bytes per pixel, must still be
  // made.
  EXPECT_EQ(engine().BitmapCreateEx(0, 10, FPDFBitmap_BGRA, nullptr, 0), nullptr);
  EXPECT_EQ(engine().BitmapCreateEx(10, -1, FPDFBitmap_BGRA, nullptr, 0), nullptr);
  EXPECT_EQ(engine().BitmapCreateEx(8193, 8193, FPDFBitmap_BGRA, nullptr, 0), nullptr);
  EXPECT_EQ(engine().BitmapCreateEx(10, 10, FPDFBitmap_Gray, nullptr, 0), nullptr);
  Bitmap own(engine().BitmapCreateEx(8192, 8192, FPDFBitmap_BGRA, nullptr, 0));
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(engine().BitmapGetStride(own.get()), 8192 * 4);
  EXPECT_EQ(engine().BitmapGetFormat(own.get()), FPDFBitmap_BGRA);

  // The caller's buffer, with padding at the end of every row that the render leaves alone.
  const int width = 60, height = 80, stride = width * 4 + 16;
  // The stride is 60 * 4 + 16 = 256 bytes, and 0x5A marks bytes nobody has written. The vector is
  // declared before the bitmap that draws into it, so it is freed after it.
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(stride) * height, 0x5A);
  // A stride of 60 bytes cannot hold a row of 60 * 4 = 240, so this is refused.
  EXPECT_EQ(engine().BitmapCreateEx(width, height, FPDFBitmap_BGRA, buffer.data(), width), nullptr);
  Bitmap theirs(engine().BitmapCreateEx(width, height, FPDFBitmap_BGRA, buffer.data(), stride));
  ASSERT_NE(theirs, nullptr);
  // The same address shows that the engine draws into the caller's memory and not into a copy.
  EXPECT_EQ(engine().BitmapGetBuffer(theirs.get()), buffer.data());
  const std::string bytes = fixture("pages.pdf");
  Document document = load_memory(bytes);
  Page page(engine().LoadPage(document.get(), 0));
  engine().BitmapFillRect(theirs.get(), 0, 0, width, height, 0xFFFFFFFF);
  engine().RenderPageBitmap(theirs.get(), page.get(), 0, 0, width, height, 0,
                            FPDF_REVERSE_BYTE_ORDER);
  EXPECT_EQ(pixel_at(theirs.get(), 15, 20), (Pixel{255, 0, 0, 255}));
  // The first padding byte of row 40, at 256 * 40 + 240 = 10480. It lies right after the last
  // pixel, so a fill or render that ran over the row's end would change it.
  EXPECT_EQ(buffer[static_cast<std::size_t>(stride) * 40 + width * 4], 0x5A);
}

TEST(PdfiumLibrary, FormFieldIsDrawnOnlyWithAnnotFlag) {
  const std::string form_bytes = fixture("form.pdf");
  const std::string plain_bytes = fixture("pages.pdf");
  Document form = load_memory(form_bytes);
  Document plain = load_memory(plain_bytes);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(engine().GetFormType(form.get()), FORMTYPE_ACRO_FORM);
  EXPECT_EQ(engine().GetFormType(plain.get()), FORMTYPE_NONE);

  // Zeroed, so that apart from the version the record holds no callbacks. It is declared before
  // the handle is made and stays alive until after the environment is ended.
  FPDF_FORMFILLINFO info{};
  info.version = 2;
  FPDF_FORMHANDLE handle = engine().InitFormFillEnvironment(form.get(), &info);
  ASSERT_NE(handle, nullptr);
  // The field's blue background at (300, 250) from the top of the 600 x 800 page, at scale 1.
  Bitmap without = render(form.get(), 0, 600, 800, FPDF_REVERSE_BYTE_ORDER);
  Bitmap with = render(form.get(), 0, 600, 800, FPDF_ANNOT | FPDF_REVERSE_BYTE_ORDER);
  Page page(engine().LoadPage(form.get(), 0));
  // Draws over the render made without FPDF_ANNOT. The pixel must still be white afterwards, so
  // this call is expected not to paint the field; the flag given to the page render does that.
  engine().FFLDraw(handle, without.get(), page.get(), 0, 0, 600, 800, 0, FPDF_REVERSE_BYTE_ORDER);
  EXPECT_EQ(pixel_at(without.get(), 200, 250), (Pixel{255, 255, 255, 255}));
  EXPECT_EQ(pixel_at(with.get(), 200, 250), (Pixel{0, 0, 255, 255}));
  // Ended by hand while the form document is still open; the document closes itself when the test
  // returns.
  engine().ExitFormFillEnvironment(handle);
}

// In a child process, so that the peak counts this render only.
TEST(PdfiumLibrary, ImageBombStaysWithinTheMemoryBudget) {
  const std::string bytes = fixture("image-bomb.pdf");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child loads its own engine and keeps raw pointers, because the smart pointers' deleters
    // would call the shared one. It leaves through _exit, which skips destructors and the test
    // framework's own exit work, and reports by status: 2 for no document, 3 for no page, 4 for
    // too much memory.
    LoadedPdfium own(TOLVANE_PDFIUM_LIBRARY);
    fpdf_document_t__* document = own.LoadMemDocument64(bytes.data(), bytes.size(), "");
    if (document == nullptr) ::_exit(2);
    fpdf_page_t__* page = own.LoadPage(document, 0);
    if (page == nullptr) ::_exit(3);
    fpdf_bitmap_t__* bitmap = own.BitmapCreateEx(200, 200, FPDFBitmap_BGRA, nullptr, 0);
    own.BitmapFillRect(bitmap, 0, 0, 200, 200, 0xFFFFFFFF);
    own.RenderPageBitmap(bitmap, page, 0, 0, 200, 200, 0, FPDF_ANNOT);
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // On Linux ru_maxrss is the highest resident size so far, in KiB, so memory already freed
    // still counts. The limit is 1100 * 1024 = 1126400 KiB.
    const long peak_kib = usage.ru_maxrss;
    std::fprintf(stderr, "image bomb: peak RSS %ld KiB\n", peak_kib);
    ::_exit(peak_kib < 1100L * 1024 ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child ended by a signal, such as a crash or the out-of-memory killer, stops the test here;
  // the exit status below has meaning only after a normal exit.
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
