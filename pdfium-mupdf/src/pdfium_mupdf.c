/* The PDFium C API of pdfium_abi.h over MuPDF's PDF interpreter.
 *
 * One MuPDF context serves the whole process; every export takes one lock for its duration, so
 * callers on any thread are serialised here. MuPDF reports errors by longjmp (fz_try/fz_catch):
 * nothing between fz_try and fz_catch may be a frame that must unwind, which is why this file is
 * C. Only the PDF interpreter is used, never MuPDF's other document handlers, and PDF JavaScript
 * is never enabled. MuPDF allocates from a budget, so a hostile file fails to load or render
 * instead of exhausting memory, and its warning and error printers are silenced: the library
 * writes nothing to standard output or error. */
#define FPDF_EXPORT __attribute__((visibility("default")))

#include <limits.h>
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include "pdfium_abi.h"

/* What MuPDF may hold at once, all allocations together, and what its resource store (fonts,
 * images, decoded objects) may keep for reuse. */
#define ENGINE_MEMORY_BUDGET ((size_t)1 << 30)
#define ENGINE_STORE_LIMIT ((size_t)64 << 20)
/* The largest bitmap FPDFBitmap_CreateEx makes: 64 megapixels. */
#define MAX_BITMAP_PIXELS ((int64_t)64 << 20)
/* The engine looks for "%PDF" this far into the file, as PDFium's parser does. */
#define HEADER_SEARCH_BYTES 1024
/* How much one block-read callback asks for, at block-aligned offsets, and how many such blocks
 * a document keeps: MuPDF goes back and forth between the cross-reference table at the end and
 * the objects it points to, and a block read once is not asked of the caller again while kept. */
#define BLOCK_SIZE 65536
#define KEPT_BLOCKS 16

struct fpdf_document_t__ {
  pdf_document* pdf;
  fz_stream* stream;
};

struct fpdf_page_t__ {
  pdf_page* page;
  fz_rect bounds;
};

struct fpdf_bitmap_t__ {
  int width;
  int height;
  int stride;
  int format;
  unsigned char* buffer;
  int owns_buffer;
};

struct fpdf_form_handle_t__ {
  FPDF_DOCUMENT document;
};

static pthread_mutex_t engine_lock = PTHREAD_MUTEX_INITIALIZER;
static fz_context* engine = NULL;
/* Documents loaded and not yet closed: each needs the context. */
static size_t open_documents = 0;
/* Per thread, as each caller reads back the reason of its own failed load. */
static _Thread_local unsigned long last_error = FPDF_ERR_SUCCESS;

/* ---- allocator with a budget (called by MuPDF under engine_lock only) ---- */

typedef union {
  size_t size;
  max_align_t align;
} allocation_header;

static size_t memory_in_use = 0;

static void* budget_malloc(void* user, size_t size) {
  (void)user;
  if (size > ENGINE_MEMORY_BUDGET - memory_in_use) return NULL;
  allocation_header* block = malloc(sizeof(allocation_header) + size);
  if (block == NULL) return NULL;
  block->size = size;
  memory_in_use += size;
  return block + 1;
}

static void budget_free(void* user, void* pointer) {
  (void)user;
  if (pointer == NULL) return;
  allocation_header* block = (allocation_header*)pointer - 1;
  memory_in_use -= block->size;
  free(block);
}

static void* budget_realloc(void* user, void* pointer, size_t size) {
  if (pointer == NULL) return budget_malloc(user, size);
  if (size == 0) {
    budget_free(user, pointer);
    return NULL;
  }
  allocation_header* block = (allocation_header*)pointer - 1;
  const size_t old_size = block->size;
  if (size > old_size && size - old_size > ENGINE_MEMORY_BUDGET - memory_in_use) return NULL;
  allocation_header* moved = realloc(block, sizeof(allocation_header) + size);
  if (moved == NULL) return NULL;
  moved->size = size;
  memory_in_use = memory_in_use - old_size + size;
  return moved + 1;
}

static const fz_alloc_context budget_allocator = {NULL, budget_malloc, budget_realloc,
                                                  budget_free};

static void print_nothing(void* user, const char* message) {
  (void)user;
  (void)message;
}

/* ---- block-read stream ---- */

typedef struct {
  int64_t offset; /* -1 while empty */
  size_t length;
  uint64_t last_use;
  unsigned char bytes[BLOCK_SIZE];
} kept_block;

typedef struct {
  FPDF_FILEACCESS access;
  int read_failed;
  uint64_t uses;
  kept_block blocks[KEPT_BLOCKS];
} block_stream;

/* The kept block at `offset` (block-aligned), read through the callback when it is not kept, in
 * place of the block used longest ago. */
static kept_block* block_at(fz_context* ctx, block_stream* state, int64_t offset) {
  kept_block* oldest = &state->blocks[0];
  for (int i = 0; i < KEPT_BLOCKS; ++i) {
    kept_block* block = &state->blocks[i];
    if (block->offset == offset) {
      block->last_use = ++state->uses;
      return block;
    }
    if (block->last_use < oldest->last_use) oldest = block;
  }
  int64_t count = (int64_t)state->access.m_FileLen - offset;
  if (count > BLOCK_SIZE) count = BLOCK_SIZE;
  oldest->offset = -1;
  if (!state->access.m_GetBlock(state->access.m_Param, (unsigned long)offset, oldest->bytes,
                                (unsigned long)count)) {
    state->read_failed = 1;
    fz_throw(ctx, FZ_ERROR_GENERIC, "block read failed");
  }
  oldest->offset = offset;
  oldest->length = (size_t)count;
  oldest->last_use = ++state->uses;
  return oldest;
}

/* Where rp and wp rest between blocks: real memory with a byte before it, as MuPDF's lexer steps
 * back one byte after reading EOF. */
static unsigned char* resting_place(block_stream* state) {
  return state->blocks[0].bytes + 1;
}

static int next_block(fz_context* ctx, fz_stream* stream, size_t max) {
  (void)max;
  block_stream* state = stream->state;
  if (stream->pos >= (int64_t)state->access.m_FileLen) {
    if (stream->rp == NULL) stream->rp = stream->wp = resting_place(state);
    return EOF;
  }
  const int64_t offset = stream->pos - stream->pos % BLOCK_SIZE;
  kept_block* block = block_at(ctx, state, offset);
  stream->rp = block->bytes + (stream->pos - offset);
  stream->wp = block->bytes + block->length;
  stream->pos = offset + (int64_t)block->length;
  return *stream->rp++;
}

static void seek_block(fz_context* ctx, fz_stream* stream, int64_t offset, int whence) {
  (void)ctx;
  block_stream* state = stream->state;
  const int64_t length = (int64_t)state->access.m_FileLen;
  if (whence == SEEK_CUR) offset += stream->pos - (stream->wp - stream->rp);
  if (whence == SEEK_END) offset += length;
  if (offset < 0) offset = 0;
  if (offset > length) offset = length;
  stream->pos = offset;
  stream->rp = stream->wp = resting_place(state);
}

static void drop_block(fz_context* ctx, void* state) {
  fz_free(ctx, state);
}

/* ---- loading ---- */

static int has_pdf_header(fz_context* ctx, fz_stream* stream) {
  unsigned char head[HEADER_SEARCH_BYTES];
  fz_seek(ctx, stream, 0, SEEK_SET);
  const size_t count = fz_read(ctx, stream, head, sizeof head);
  fz_seek(ctx, stream, 0, SEEK_SET);
  for (size_t i = 0; i + 4 <= count; ++i) {
    if (memcmp(head + i, "%PDF", 4) == 0) return 1;
  }
  return 0;
}

/* Opens the document in `stream` (taking it over) with `password`. `read_failed` tells, when
 * not null, whether the source failed a read. Under engine_lock. */
static FPDF_DOCUMENT load_document(fz_stream* stream, const int* read_failed,
                                   FPDF_BYTESTRING password) {
  pdf_document* pdf = NULL;
  fz_var(pdf);
  FPDF_DOCUMENT document = NULL;
  fz_var(document);
  unsigned long error = FPDF_ERR_FORMAT;
  fz_var(error);
  fz_try(engine) {
    if (!has_pdf_header(engine, stream)) fz_throw(engine, FZ_ERROR_GENERIC, "no PDF header");
    pdf = pdf_open_document_with_stream(engine, stream);
    if (pdf_needs_password(engine, pdf) &&
        !pdf_authenticate_password(engine, pdf, password == NULL ? "" : password)) {
      error = FPDF_ERR_PASSWORD;
      fz_throw(engine, FZ_ERROR_GENERIC, "password");
    }
    /* A file whose page tree cannot be found is no readable document. */
    (void)pdf_count_pages(engine, pdf);
    if (read_failed != NULL && *read_failed) {
      error = FPDF_ERR_FILE;
      fz_throw(engine, FZ_ERROR_GENERIC, "block read failed");
    }
    document = fz_malloc_struct(engine, struct fpdf_document_t__);
    document->pdf = pdf;
    document->stream = stream;
    ++open_documents;
  }
  fz_catch(engine) {
    if (fz_caught(engine) == FZ_ERROR_MEMORY) error = FPDF_ERR_UNKNOWN;
    /* Read before the stream goes: it owns the flag. */
    if (read_failed != NULL && *read_failed && error != FPDF_ERR_PASSWORD) error = FPDF_ERR_FILE;
    pdf_drop_document(engine, pdf);
    fz_drop_stream(engine, stream);
    last_error = error;
    return NULL;
  }
  last_error = FPDF_ERR_SUCCESS;
  return document;
}

FPDF_EXPORT void FPDF_InitLibrary(void) {
  pthread_mutex_lock(&engine_lock);
  if (engine == NULL) {
    engine = fz_new_context(&budget_allocator, NULL, ENGINE_STORE_LIMIT);
    if (engine != NULL) {
      fz_set_error_callback(engine, print_nothing, NULL);
      fz_set_warning_callback(engine, print_nothing, NULL);
    }
  }
  pthread_mutex_unlock(&engine_lock);
}

/* The context goes with the library when a host unloads it, or every load after the first would
 * leave one behind; one that a document still open needs is kept. A host that keeps the library
 * loaded meets this only at exit. */
__attribute__((destructor)) static void drop_engine(void) {
  pthread_mutex_lock(&engine_lock);
  if (engine != NULL && open_documents == 0) {
    fz_drop_context(engine);
    engine = NULL;
  }
  pthread_mutex_unlock(&engine_lock);
}

FPDF_EXPORT FPDF_DOCUMENT FPDF_LoadMemDocument64(const void* data_buf, size_t size,
                                                 FPDF_BYTESTRING password) {
  pthread_mutex_lock(&engine_lock);
  FPDF_DOCUMENT document = NULL;
  last_error = FPDF_ERR_UNKNOWN;
  if (engine != NULL && (data_buf != NULL || size == 0)) {
    fz_stream* stream = NULL;
    fz_var(stream);
    fz_try(engine) { stream = fz_open_memory(engine, data_buf, size); }
    fz_catch(engine) { stream = NULL; }
    if (stream != NULL) document = load_document(stream, NULL, password);
  }
  pthread_mutex_unlock(&engine_lock);
  return document;
}

FPDF_EXPORT FPDF_DOCUMENT FPDF_LoadCustomDocument(FPDF_FILEACCESS* pFileAccess,
                                                  FPDF_BYTESTRING password) {
  pthread_mutex_lock(&engine_lock);
  FPDF_DOCUMENT document = NULL;
  last_error = FPDF_ERR_UNKNOWN;
  if (engine != NULL && pFileAccess != NULL && pFileAccess->m_GetBlock != NULL) {
    block_stream* state = NULL;
    fz_var(state);
    fz_stream* stream = NULL;
    fz_var(stream);
    fz_try(engine) {
      state = fz_malloc_struct(engine, block_stream);
      state->access = *pFileAccess;
      for (int i = 0; i < KEPT_BLOCKS; ++i) state->blocks[i].offset = -1;
      stream = fz_new_stream(engine, state, next_block, drop_block);
      stream->seek = seek_block;
    }
    fz_catch(engine) {
      if (stream == NULL) fz_free(engine, state);
      fz_drop_stream(engine, stream);
      stream = NULL;
    }
    if (stream != NULL) document = load_document(stream, &state->read_failed, password);
  }
  pthread_mutex_unlock(&engine_lock);
  return document;
}

FPDF_EXPORT unsigned long FPDF_GetLastError(void) {
  return last_error;
}

FPDF_EXPORT void FPDF_CloseDocument(FPDF_DOCUMENT document) {
  if (document == NULL) return;
  pthread_mutex_lock(&engine_lock);
  pdf_drop_document(engine, document->pdf);
  fz_drop_stream(engine, document->stream);
  fz_free(engine, document);
  --open_documents;
  pthread_mutex_unlock(&engine_lock);
}

FPDF_EXPORT int FPDF_GetPageCount(FPDF_DOCUMENT document) {
  if (document == NULL) return 0;
  pthread_mutex_lock(&engine_lock);
  int count = 0;
  fz_var(count);
  fz_try(engine) { count = pdf_count_pages(engine, document->pdf); }
  fz_catch(engine) { count = 0; }
  pthread_mutex_unlock(&engine_lock);
  return count;
}

FPDF_EXPORT int FPDF_GetFormType(FPDF_DOCUMENT document) {
  if (document == NULL) return -1;
  pthread_mutex_lock(&engine_lock);
  int type = FORMTYPE_NONE;
  fz_var(type);
  fz_try(engine) {
    pdf_obj* form = pdf_dict_getp(engine, pdf_trailer(engine, document->pdf), "Root/AcroForm");
    if (pdf_is_dict(engine, form)) type = FORMTYPE_ACRO_FORM;
  }
  fz_catch(engine) { type = FORMTYPE_NONE; }
  pthread_mutex_unlock(&engine_lock);
  return type;
}

FPDF_EXPORT FPDF_FORMHANDLE FPDFDOC_InitFormFillEnvironment(FPDF_DOCUMENT document,
                                                            FPDF_FORMFILLINFO* formInfo) {
  if (document == NULL || formInfo == NULL || formInfo->version < 1 || formInfo->version > 2) {
    return NULL;
  }
  FPDF_FORMHANDLE form = calloc(1, sizeof *form);
  if (form != NULL) form->document = document;
  return form;
}

FPDF_EXPORT void FPDFDOC_ExitFormFillEnvironment(FPDF_FORMHANDLE hHandle) {
  free(hHandle);
}

/* ---- pages ---- */

FPDF_EXPORT FPDF_PAGE FPDF_LoadPage(FPDF_DOCUMENT document, int page_index) {
  if (document == NULL || page_index < 0) return NULL;
  pthread_mutex_lock(&engine_lock);
  pdf_page* loaded = NULL;
  fz_var(loaded);
  FPDF_PAGE page = NULL;
  fz_var(page);
  fz_try(engine) {
    if (page_index >= pdf_count_pages(engine, document->pdf)) {
      fz_throw(engine, FZ_ERROR_GENERIC, "no such page");
    }
    loaded = pdf_load_page(engine, document->pdf, page_index);
    page = fz_malloc_struct(engine, struct fpdf_page_t__);
    page->page = loaded;
    page->bounds = fz_bound_page(engine, &loaded->super);
  }
  fz_catch(engine) {
    fz_drop_page(engine, (fz_page*)loaded);
    page = NULL;
  }
  pthread_mutex_unlock(&engine_lock);
  return page;
}

FPDF_EXPORT void FPDF_ClosePage(FPDF_PAGE page) {
  if (page == NULL) return;
  pthread_mutex_lock(&engine_lock);
  fz_drop_page(engine, &page->page->super);
  fz_free(engine, page);
  pthread_mutex_unlock(&engine_lock);
}

/* The page's crop box after /Rotate, as MuPDF bounds the page. */
FPDF_EXPORT float FPDF_GetPageWidthF(FPDF_PAGE page) {
  return page == NULL ? 0.0f : page->bounds.x1 - page->bounds.x0;
}

FPDF_EXPORT float FPDF_GetPageHeightF(FPDF_PAGE page) {
  return page == NULL ? 0.0f : page->bounds.y1 - page->bounds.y0;
}

/* ---- bitmaps ---- */

FPDF_EXPORT FPDF_BITMAP FPDFBitmap_CreateEx(int width, int height, int format, void* first_scan,
                                            int stride) {
  if (width <= 0 || height <= 0 || (int64_t)width * height > MAX_BITMAP_PIXELS) return NULL;
  if (format != FPDFBitmap_BGRA) return NULL;
  const int row_bytes = width * 4;
  if (first_scan != NULL && stride < row_bytes) return NULL;
  FPDF_BITMAP bitmap = calloc(1, sizeof *bitmap);
  if (bitmap == NULL) return NULL;
  bitmap->width = width;
  bitmap->height = height;
  bitmap->format = format;
  if (first_scan != NULL) {
    bitmap->stride = stride;
    bitmap->buffer = first_scan;
  } else {
    bitmap->stride = row_bytes;
    /* Undefined until filled, as with PDFium: callers fill before they render, and clearing
     * here would touch every byte twice. */
    bitmap->buffer = malloc((size_t)height * (size_t)row_bytes);
    bitmap->owns_buffer = 1;
    if (bitmap->buffer == NULL) {
      free(bitmap);
      return NULL;
    }
  }
  return bitmap;
}

FPDF_EXPORT void FPDFBitmap_Destroy(FPDF_BITMAP bitmap) {
  if (bitmap == NULL) return;
  if (bitmap->owns_buffer) free(bitmap->buffer);
  free(bitmap);
}

FPDF_EXPORT int FPDFBitmap_GetWidth(FPDF_BITMAP bitmap) {
  return bitmap == NULL ? 0 : bitmap->width;
}
FPDF_EXPORT int FPDFBitmap_GetHeight(FPDF_BITMAP bitmap) {
  return bitmap == NULL ? 0 : bitmap->height;
}
FPDF_EXPORT int FPDFBitmap_GetStride(FPDF_BITMAP bitmap) {
  return bitmap == NULL ? 0 : bitmap->stride;
}
FPDF_EXPORT int FPDFBitmap_GetFormat(FPDF_BITMAP bitmap) {
  return bitmap == NULL ? FPDFBitmap_Unknown : bitmap->format;
}
FPDF_EXPORT void* FPDFBitmap_GetBuffer(FPDF_BITMAP bitmap) {
  return bitmap == NULL ? NULL : bitmap->buffer;
}

/* `color` is 0xAARRGGBB; the bitmap holds B, G, R, A. */
FPDF_EXPORT FPDF_BOOL FPDFBitmap_FillRect(FPDF_BITMAP bitmap, int left, int top, int width,
                                          int height, FPDF_DWORD color) {
  if (bitmap == NULL || width <= 0 || height <= 0) return 0;
  int64_t x0 = left < 0 ? 0 : left;
  int64_t y0 = top < 0 ? 0 : top;
  int64_t x1 = (int64_t)left + width;
  int64_t y1 = (int64_t)top + height;
  if (x1 > bitmap->width) x1 = bitmap->width;
  if (y1 > bitmap->height) y1 = bitmap->height;
  if (x0 >= x1 || y0 >= y1) return 1;
  const unsigned char pixel[4] = {(unsigned char)color, (unsigned char)(color >> 8),
                                  (unsigned char)(color >> 16), (unsigned char)(color >> 24)};
  unsigned char* first = bitmap->buffer + y0 * bitmap->stride + x0 * 4;
  for (int64_t x = x0; x < x1; ++x) memcpy(first + (x - x0) * 4, pixel, 4);
  for (int64_t y = y0 + 1; y < y1; ++y) {
    memcpy(bitmap->buffer + y * bitmap->stride + x0 * 4, first, (size_t)(x1 - x0) * 4);
  }
  return 1;
}

/* Page space to the device rectangle (start, size), turned `rotate` quarter turns clockwise. */
static fz_matrix page_to_device(const fz_rect bounds, int start_x, int start_y, int size_x,
                                int size_y, int rotate) {
  const float width = bounds.x1 - bounds.x0;
  const float height = bounds.y1 - bounds.y0;
  fz_matrix matrix = fz_translate(-bounds.x0, -bounds.y0);
  float turned_width = width;
  float turned_height = height;
  switch (rotate & 3) {
    case 1:
      matrix = fz_concat(fz_concat(matrix, fz_rotate(90)), fz_translate(height, 0));
      turned_width = height;
      turned_height = width;
      break;
    case 2:
      matrix = fz_concat(fz_concat(matrix, fz_rotate(180)), fz_translate(width, height));
      break;
    case 3:
      matrix = fz_concat(fz_concat(matrix, fz_rotate(270)), fz_translate(0, width));
      turned_width = height;
      turned_height = width;
      break;
    default:
      break;
  }
  if (turned_width <= 0 || turned_height <= 0) return fz_scale(0, 0);
  matrix = fz_concat(matrix, fz_scale(size_x / turned_width, size_y / turned_height));
  return fz_concat(matrix, fz_translate((float)start_x, (float)start_y));
}

/* Composites the page over what the bitmap holds. Annotations and form widgets are drawn with
 * FPDF_ANNOT (so FPDF_FFLDraw has nothing left to add); FPDF_REVERSE_BYTE_ORDER writes R, G, B,
 * A instead of B, G, R, A. */
FPDF_EXPORT void FPDF_RenderPageBitmap(FPDF_BITMAP bitmap, FPDF_PAGE page, int start_x,
                                       int start_y, int size_x, int size_y, int rotate,
                                       int flags) {
  if (bitmap == NULL || page == NULL || size_x <= 0 || size_y <= 0) return;
  pthread_mutex_lock(&engine_lock);
  fz_pixmap* pixmap = NULL;
  fz_var(pixmap);
  fz_device* device = NULL;
  fz_var(device);
  fz_try(engine) {
    fz_colorspace* order =
        (flags & FPDF_REVERSE_BYTE_ORDER) ? fz_device_rgb(engine) : fz_device_bgr(engine);
    pixmap = fz_new_pixmap_with_data(engine, order, bitmap->width, bitmap->height, NULL, 1,
                                     bitmap->stride, bitmap->buffer);
    const fz_matrix matrix =
        page_to_device(page->bounds, start_x, start_y, size_x, size_y, rotate);
    device = fz_new_draw_device(engine, fz_identity, pixmap);
    fz_run_page_contents(engine, &page->page->super, device, matrix, NULL);
    if (flags & FPDF_ANNOT) {
      fz_run_page_annots(engine, &page->page->super, device, matrix, NULL);
      fz_run_page_widgets(engine, &page->page->super, device, matrix, NULL);
    }
    fz_close_device(engine, device);
  }
  fz_always(engine) {
    fz_drop_device(engine, device);
    fz_drop_pixmap(engine, pixmap);
  }
  fz_catch(engine) {
    /* What was drawn before the failure stays; PDFium reports no render errors either. */
  }
  pthread_mutex_unlock(&engine_lock);
}

FPDF_EXPORT void FPDF_FFLDraw(FPDF_FORMHANDLE hHandle, FPDF_BITMAP bitmap, FPDF_PAGE page,
                              int start_x, int start_y, int size_x, int size_y, int rotate,
                              int flags) {
  (void)hHandle;
  (void)bitmap;
  (void)page;
  (void)start_x;
  (void)start_y;
  (void)size_x;
  (void)size_y;
  (void)rotate;
  (void)flags;
}
