/* A stand-in for the PDF engine library, for the binding's tests. It serves one made-up
 * document of three 600 x 800 point pages (read whole through the block callback when loaded)
 * and renders every page solid red. Compiled once per behaviour:
 *   STANDIN_LACKING_FFLDRAW    exports everything but FPDF_FFLDraw, so binding must fail;
 *   STANDIN_COUNTING_INIT      counts FPDF_InitLibrary calls (standin_init_calls);
 *   STANDIN_DETECTING_OVERLAP  counts calls that ran while another was inside
 *                              (standin_overlapping_calls), each call lingering a little.
 * Every variant counts its FPDF_LoadPage calls (standin_load_page_calls). */
#define FPDF_EXPORT __attribute__((visibility("default")))

#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "pdfium_abi.h"

#define PAGES 3

struct fpdf_document_t__ {
  int pages;
};
struct fpdf_page_t__ {
  int index;
};
/* `buffer` belongs to the bitmap and holds four bytes per pixel with no padding between rows;
   FPDFBitmap_GetStride and the fill and render loops all rely on that. */
struct fpdf_bitmap_t__ {
  int width, height;
  unsigned char* buffer;
};
/* The member is there because standard C does not allow an empty struct; the form handle only
   needs an address of its own. */
struct fpdf_form_handle_t__ {
  int unused;
};

/* Atomic because calls may come from several threads at once. `inside` and `overlapping` change
   only in the variant built to detect overlap and stay 0 in the others. */
static atomic_int init_calls;
static atomic_int inside;
static atomic_int overlapping;
static atomic_int load_page_calls;

/* The counter readers skip enter() and leave(), so a test that reads a counter is not itself taken
   for an engine call. */
FPDF_EXPORT int standin_load_page_calls(void) {
  return atomic_load(&load_page_calls);
}

FPDF_EXPORT int standin_init_calls(void) {
  return atomic_load(&init_calls);
}
FPDF_EXPORT int standin_overlapping_calls(void) {
  return atomic_load(&overlapping);
}

/* Marks the start of an engine call, and every enter() needs a matching leave(), or all later
   calls would count as overlapping. The fetch-and-add returns the old value: a thread that comes
   in alone sees 0, a second one sees 1 and raises `overlapping`. */
static void enter(void) {
#ifdef STANDIN_DETECTING_OVERLAP
  if (atomic_fetch_add(&inside, 1) != 0) atomic_fetch_add(&overlapping, 1);
  /* Twenty microseconds inside each call widen the window in which a second, unserialised call
     would be caught. */
  const struct timespec linger = {0, 20000};
  nanosleep(&linger, NULL);
#endif
}
static void leave(void) {
#ifdef STANDIN_DETECTING_OVERLAP
  atomic_fetch_sub(&inside, 1);
#endif
}

FPDF_EXPORT void FPDF_InitLibrary(void) {
  enter();
  /* Counted before the pause, so a second thread that arrives while the first one sleeps still
     shows up in the total. */
  atomic_fetch_add(&init_calls, 1);
#ifdef STANDIN_COUNTING_INIT
  /* Long enough that threads binding at once would all get here unless one binding wins. */
  const struct timespec pause = {0, 50 * 1000 * 1000};
  nanosleep(&pause, NULL);
#endif
  leave();
}

/* Ignores the bytes and the password, so a load from memory gives the three-page document whatever
   it is passed. */
FPDF_EXPORT FPDF_DOCUMENT FPDF_LoadMemDocument64(const void* data, size_t size,
                                                 FPDF_BYTESTRING password) {
  (void)data;
  (void)size;
  (void)password;
  enter();
  FPDF_DOCUMENT document = calloc(1, sizeof *document);
  document->pages = PAGES;
  leave();
  return document;
}

FPDF_EXPORT FPDF_DOCUMENT FPDF_LoadCustomDocument(FPDF_FILEACCESS* access,
                                                  FPDF_BYTESTRING password) {
  (void)password;
  enter();
  unsigned char block[4096];
  FPDF_DOCUMENT document = NULL;
  int readable = 1;
  /* Fetches the whole file in order through the caller's callback, in blocks of up to 4096 bytes:
     10000 bytes arrive as 4096, 4096 and 1808. The first block the callback refuses ends the loop
     and the load returns NULL. With a length of 0 the loop never runs and the document opens. */
  for (unsigned long at = 0; at < access->m_FileLen && readable; at += sizeof block) {
    unsigned long count = access->m_FileLen - at;
    if (count > sizeof block) count = sizeof block;
    readable = access->m_GetBlock(access->m_Param, at, block, count);
  }
  if (readable) {
    document = calloc(1, sizeof *document);
    document->pages = PAGES;
  }
  leave();
  return document;
}

/* A fixed code, which fits the one way a load fails here: a block that could not be read. It never
   reports a password error. */
FPDF_EXPORT unsigned long FPDF_GetLastError(void) {
  enter();
  leave();
  return FPDF_ERR_FILE;
}

FPDF_EXPORT int FPDF_GetFormType(FPDF_DOCUMENT document) {
  (void)document;
  enter();
  leave();
  return FORMTYPE_NONE;
}

/* Keeps neither argument; the handle is a separate allocation that FPDFDOC_ExitFormFillEnvironment
   frees. */
FPDF_EXPORT FPDF_FORMHANDLE FPDFDOC_InitFormFillEnvironment(FPDF_DOCUMENT document,
                                                            FPDF_FORMFILLINFO* info) {
  (void)document;
  (void)info;
  enter();
  FPDF_FORMHANDLE form = calloc(1, sizeof *form);
  leave();
  return form;
}

FPDF_EXPORT void FPDFDOC_ExitFormFillEnvironment(FPDF_FORMHANDLE form) {
  enter();
  free(form);
  leave();
}

FPDF_EXPORT int FPDF_GetPageCount(FPDF_DOCUMENT document) {
  enter();
  leave();
  return document->pages;
}

FPDF_EXPORT FPDF_PAGE FPDF_LoadPage(FPDF_DOCUMENT document, int index) {
  enter();
  /* Counts before the index is checked, so calls for pages that do not exist are included. Valid
     indices are 0 to 2; others return NULL. */
  atomic_fetch_add(&load_page_calls, 1);
  FPDF_PAGE page = NULL;
  if (index >= 0 && index < document->pages) {
    page = calloc(1, sizeof *page);
    page->index = index;
  }
  leave();
  return page;
}

FPDF_EXPORT void FPDF_ClosePage(FPDF_PAGE page) {
  enter();
  free(page);
  leave();
}

/* Width and height do not depend on the page, so a size other than 600 x 800 cannot have come from
   this library. */
FPDF_EXPORT float FPDF_GetPageWidthF(FPDF_PAGE page) {
  (void)page;
  enter();
  leave();
  return 600.0f;
}

FPDF_EXPORT float FPDF_GetPageHeightF(FPDF_PAGE page) {
  (void)page;
  enter();
  leave();
  return 800.0f;
}

/* Allocates its own zeroed pixels and ignores `first_scan` and `stride`, so callers have to reach
   the pixels through FPDFBitmap_GetBuffer and FPDFBitmap_GetStride. A width or height of 0 or less
   gives NULL. */
FPDF_EXPORT FPDF_BITMAP FPDFBitmap_CreateEx(int width, int height, int format, void* first_scan,
                                            int stride) {
  (void)format;
  (void)first_scan;
  (void)stride;
  enter();
  FPDF_BITMAP bitmap = NULL;
  if (width > 0 && height > 0) {
    bitmap = calloc(1, sizeof *bitmap);
    bitmap->width = width;
    bitmap->height = height;
    /* The cast makes the product a size_t; as int, 50000 x 50000 would overflow. */
    bitmap->buffer = calloc((size_t)width * height, 4);
  }
  leave();
  return bitmap;
}

FPDF_EXPORT FPDF_BOOL FPDFBitmap_FillRect(FPDF_BITMAP bitmap, int left, int top, int width,
                                          int height, FPDF_DWORD color) {
  (void)left;
  (void)top;
  (void)width;
  (void)height;
  enter();
  /* Fills the whole bitmap, not the given rectangle, and repeats the lowest byte of the colour:
     0xFFFFFFFF gives 0xFF everywhere. */
  memset(bitmap->buffer, (int)(color & 0xFF), (size_t)bitmap->width * bitmap->height * 4);
  leave();
  return 1;
}

FPDF_EXPORT void FPDF_RenderPageBitmap(FPDF_BITMAP bitmap, FPDF_PAGE page, int start_x,
                                       int start_y, int size_x, int size_y, int rotate,
                                       int flags) {
  (void)page;
  (void)start_x;
  (void)start_y;
  (void)size_x;
  (void)size_y;
  (void)rotate;
  (void)flags;
  enter();
  /* Writes each pixel of the bitmap and ignores page, offset, size and rotation, so all pages come
     out alike. */
  for (size_t i = 0; i < (size_t)bitmap->width * bitmap->height; ++i) {
    unsigned char* pixel = bitmap->buffer + i * 4;
    pixel[0] = 255;
    pixel[1] = 0;
    pixel[2] = 0;
    pixel[3] = 255;
  }
  leave();
}

#ifndef STANDIN_LACKING_FFLDRAW
/* Draws nothing, so the pixels stay as the page render left them. What matters is whether the
   symbol exists: without it, looking the name up in the library fails. */
FPDF_EXPORT void FPDF_FFLDraw(FPDF_FORMHANDLE form, FPDF_BITMAP bitmap, FPDF_PAGE page,
                              int start_x, int start_y, int size_x, int size_y, int rotate,
                              int flags) {
  (void)form;
  (void)bitmap;
  (void)page;
  (void)start_x;
  (void)start_y;
  (void)size_x;
  (void)size_y;
  (void)rotate;
  (void)flags;
  enter();
  leave();
}
#endif

FPDF_EXPORT int FPDFBitmap_GetWidth(FPDF_BITMAP bitmap) {
  enter();
  leave();
  return bitmap->width;
}
FPDF_EXPORT int FPDFBitmap_GetHeight(FPDF_BITMAP bitmap) {
  enter();
  leave();
  return bitmap->height;
}
FPDF_EXPORT void* FPDFBitmap_GetBuffer(FPDF_BITMAP bitmap) {
  enter();
  leave();
  return bitmap->buffer;
}
FPDF_EXPORT int FPDFBitmap_GetStride(FPDF_BITMAP bitmap) {
  enter();
  leave();
  return bitmap->width * 4;
}
FPDF_EXPORT int FPDFBitmap_GetFormat(FPDF_BITMAP bitmap) {
  (void)bitmap;
  enter();
  leave();
  return FPDFBitmap_BGRA;
}
FPDF_EXPORT void FPDFBitmap_Destroy(FPDF_BITMAP bitmap) {
  enter();
  /* The pixels go first because their address is stored in the bitmap, which therefore must not be
     null. */
  free(bitmap->buffer);
  free(bitmap);
  leave();
}

FPDF_EXPORT void FPDF_CloseDocument(FPDF_DOCUMENT document) {
  enter();
  /* Frees the document alone. Pages and form handles are separate allocations with their own
     closing calls. */
  free(document);
  leave();
}
