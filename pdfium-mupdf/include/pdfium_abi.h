/* The part of the PDFium C API that Tolvane uses: handles, records, flags, error codes and the
 * exported functions, written from PDFium's public API documentation (fpdfview.h,
 * fpdf_formfill.h). Shared by the library over MuPDF, which exports these functions, and by the
 * program's binding, which resolves them by name at run time; a PDFium build binds the same way.
 * Plain C, so that both a C and a C++ compiler read it. */
#ifndef TOLVANE_PDFIUM_ABI_H
#define TOLVANE_PDFIUM_ABI_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifndef FPDF_EXPORT
#define FPDF_EXPORT
#endif

typedef int FPDF_BOOL;
typedef unsigned long FPDF_DWORD;
typedef const char* FPDF_BYTESTRING;
typedef const unsigned short* FPDF_WIDESTRING;

/* Each handle points to its own incomplete struct, so callers cannot look inside and the compiler
   rejects a page passed where a document is expected. */
typedef struct fpdf_document_t__* FPDF_DOCUMENT;
typedef struct fpdf_page_t__* FPDF_PAGE;
typedef struct fpdf_bitmap_t__* FPDF_BITMAP;
typedef struct fpdf_form_handle_t__* FPDF_FORMHANDLE;
typedef struct fpdf_widget_t__* FPDF_WIDGET;
typedef struct fpdf_annotation_t__* FPDF_ANNOTATION;

/* Last-error codes of a failed load (FPDF_GetLastError). */
#define FPDF_ERR_SUCCESS 0
/* Over MuPDF this is set before a load starts, so it remains when the engine was not initialised
   or an argument is unusable; running out of memory also reports it. */
#define FPDF_ERR_UNKNOWN 1
/* Over MuPDF, a block callback returned 0 during the load. It replaces a format error, which may
   only be a consequence of the failed read, but not a password error. */
#define FPDF_ERR_FILE 2
/* The default reason over MuPDF, for example when "%PDF" is not found in the first 1024 bytes or
   the page tree cannot be counted. */
#define FPDF_ERR_FORMAT 3
#define FPDF_ERR_PASSWORD 4
#define FPDF_ERR_SECURITY 5
#define FPDF_ERR_PAGE 6

/* Render flags (FPDF_RenderPageBitmap, FPDF_FFLDraw). */
#define FPDF_ANNOT 0x01
#define FPDF_LCD_TEXT 0x02
#define FPDF_NO_NATIVETEXT 0x04
#define FPDF_GRAYSCALE 0x08
/* Affects rendering only: FPDFBitmap_FillRect still writes B, G, R, A, so a coloured background
   needs red and blue swapped beforehand. White is the same either way. */
#define FPDF_REVERSE_BYTE_ORDER 0x10

/* Bitmap formats (FPDFBitmap_CreateEx, FPDFBitmap_GetFormat). */
#define FPDFBitmap_Unknown 0
#define FPDFBitmap_Gray 1
#define FPDFBitmap_BGR 2
#define FPDFBitmap_BGRx 3
/* Four bytes per pixel, and the only format FPDFBitmap_CreateEx accepts over MuPDF. */
#define FPDFBitmap_BGRA 4

/* Form types (FPDF_GetFormType). */
#define FORMTYPE_NONE 0
/* Over MuPDF, reported whenever the catalog's AcroForm entry is a dictionary, so XFA forms are not
   told apart from it. */
#define FORMTYPE_ACRO_FORM 1
#define FORMTYPE_XFA_FULL 2
#define FORMTYPE_XFA_FOREGROUND 3

/* A document read through a callback. The callback fills `size` bytes at `position` into `pBuf`
 * and returns non-zero, or returns 0 on failure; it must fill the whole block whenever it
 * returns non-zero. The record itself need not outlive the load call; what m_Param points to
 * must outlive the document. */
typedef struct FPDF_FILEACCESS {
  unsigned long m_FileLen;
  /* Over MuPDF, called with the engine lock held, so it must not call back into the library's
     locking functions, which would deadlock. Reads are block-aligned and stay within m_FileLen: a
     length of 100000 gives 65536 bytes at 0 and 34464 at 65536. Calls can also come after the
     load, when a page needs a block that is not kept. */
  int (*m_GetBlock)(void* param, unsigned long position, unsigned char* pBuf, unsigned long size);
  void* m_Param;
} FPDF_FILEACCESS;

typedef struct _FPDF_SYSTEMTIME {
  unsigned short wYear;
  unsigned short wMonth;
  unsigned short wDayOfWeek;
  unsigned short wDay;
  unsigned short wHour;
  unsigned short wMinute;
  unsigned short wSecond;
  unsigned short wMilliseconds;
} FPDF_SYSTEMTIME;

typedef struct _IPDF_JsPlatform IPDF_JSPLATFORM;
typedef struct FPDF_FILEHANDLER_ FPDF_FILEHANDLER;
typedef struct _FPDF_BSTR FPDF_BSTR;
typedef void (*TimerCallback)(int idEvent);

/* The form-fill callbacks of an application, version 2 (with the XFA members) at its full size.
 * Every callback may be null. */
typedef struct _FPDF_FORMFILLINFO {
  /* Over MuPDF, FPDFDOC_InitFormFillEnvironment returns null unless this is 1 or 2. Member order
     and types below are binary layout shared with the library, so they must not be rearranged. */
  int version;
  void (*Release)(struct _FPDF_FORMFILLINFO* pThis);
  void (*FFI_Invalidate)(struct _FPDF_FORMFILLINFO* pThis, FPDF_PAGE page, double left,
                         double top, double right, double bottom);
  void (*FFI_OutputSelectedRect)(struct _FPDF_FORMFILLINFO* pThis, FPDF_PAGE page, double left,
                                 double top, double right, double bottom);
  void (*FFI_SetCursor)(struct _FPDF_FORMFILLINFO* pThis, int nCursorType);
  int (*FFI_SetTimer)(struct _FPDF_FORMFILLINFO* pThis, int uElapse, TimerCallback lpTimerFunc);
  void (*FFI_KillTimer)(struct _FPDF_FORMFILLINFO* pThis, int nTimerID);
  FPDF_SYSTEMTIME (*FFI_GetLocalTime)(struct _FPDF_FORMFILLINFO* pThis);
  void (*FFI_OnChange)(struct _FPDF_FORMFILLINFO* pThis);
  FPDF_PAGE (*FFI_GetPage)(struct _FPDF_FORMFILLINFO* pThis, FPDF_DOCUMENT document,
                           int nPageIndex);
  FPDF_PAGE (*FFI_GetCurrentPage)(struct _FPDF_FORMFILLINFO* pThis, FPDF_DOCUMENT document);
  int (*FFI_GetRotation)(struct _FPDF_FORMFILLINFO* pThis, FPDF_PAGE page);
  void (*FFI_ExecuteNamedAction)(struct _FPDF_FORMFILLINFO* pThis, FPDF_BYTESTRING namedAction);
  void (*FFI_SetTextFieldFocus)(struct _FPDF_FORMFILLINFO* pThis, FPDF_WIDESTRING value,
                                FPDF_DWORD valueLen, FPDF_BOOL is_focus);
  void (*FFI_DoURIAction)(struct _FPDF_FORMFILLINFO* pThis, FPDF_BYTESTRING bsURI);
  void (*FFI_DoGoToAction)(struct _FPDF_FORMFILLINFO* pThis, int nPageIndex, int zoomMode,
                           float* fPosArray, int sizeofArray);
  IPDF_JSPLATFORM* m_pJsPlatform;
  /* Version 2 on. */
  FPDF_BOOL xfa_disabled;
  void (*FFI_DisplayCaret)(struct _FPDF_FORMFILLINFO* pThis, FPDF_PAGE page, FPDF_BOOL bVisible,
                           double left, double top, double right, double bottom);
  int (*FFI_GetCurrentPageIndex)(struct _FPDF_FORMFILLINFO* pThis, FPDF_DOCUMENT document);
  void (*FFI_SetCurrentPage)(struct _FPDF_FORMFILLINFO* pThis, FPDF_DOCUMENT document,
                             int iCurPage);
  void (*FFI_GotoURL)(struct _FPDF_FORMFILLINFO* pThis, FPDF_DOCUMENT document,
                      FPDF_WIDESTRING wsURL);
  void (*FFI_GetPageViewRect)(struct _FPDF_FORMFILLINFO* pThis, FPDF_PAGE page, double* left,
                              double* top, double* right, double* bottom);
  void (*FFI_PageEvent)(struct _FPDF_FORMFILLINFO* pThis, int page_count, FPDF_DWORD event_type);
  FPDF_BOOL (*FFI_PopupMenu)(struct _FPDF_FORMFILLINFO* pThis, FPDF_PAGE page,
                             FPDF_WIDGET hWidget, int menuFlag, float x, float y);
  FPDF_FILEHANDLER* (*FFI_OpenFile)(struct _FPDF_FORMFILLINFO* pThis, int fileFlag,
                                    FPDF_WIDESTRING wsURL, const char* mode);
  void (*FFI_EmailTo)(struct _FPDF_FORMFILLINFO* pThis, FPDF_FILEHANDLER* fileHandler,
                      FPDF_WIDESTRING pTo, FPDF_WIDESTRING pSubject, FPDF_WIDESTRING pCC,
                      FPDF_WIDESTRING pBcc, FPDF_WIDESTRING pMsg);
  void (*FFI_UploadTo)(struct _FPDF_FORMFILLINFO* pThis, FPDF_FILEHANDLER* fileHandler,
                       int fileFlag, FPDF_WIDESTRING uploadTo);
  int (*FFI_GetPlatform)(struct _FPDF_FORMFILLINFO* pThis, void* platform, int length);
  int (*FFI_GetLanguage)(struct _FPDF_FORMFILLINFO* pThis, void* language, int length);
  FPDF_FILEHANDLER* (*FFI_DownloadFromURL)(struct _FPDF_FORMFILLINFO* pThis, FPDF_WIDESTRING URL);
  FPDF_BOOL (*FFI_PostRequestURL)(struct _FPDF_FORMFILLINFO* pThis, FPDF_WIDESTRING wsURL,
                                  FPDF_WIDESTRING wsData, FPDF_WIDESTRING wsContentType,
                                  FPDF_WIDESTRING wsEncode, FPDF_WIDESTRING wsHeader,
                                  FPDF_BSTR* response);
  FPDF_BOOL (*FFI_PutRequestURL)(struct _FPDF_FORMFILLINFO* pThis, FPDF_WIDESTRING wsURL,
                                 FPDF_WIDESTRING wsData, FPDF_WIDESTRING wsEncode);
  void (*FFI_OnFocusChange)(struct _FPDF_FORMFILLINFO* pThis, FPDF_ANNOTATION annot,
                            int page_index);
  void (*FFI_DoURIActionWithKeyboardModifier)(struct _FPDF_FORMFILLINFO* param,
                                              FPDF_BYTESTRING uri, int modifiers);
} FPDF_FORMFILLINFO;

/* Must come before any load. Over MuPDF, repeated calls keep the existing context. */
FPDF_EXPORT void FPDF_InitLibrary(void);
/* The bytes are not copied, so the buffer must stay valid and unchanged until the document is
   closed. */
FPDF_EXPORT FPDF_DOCUMENT FPDF_LoadMemDocument64(const void* data_buf, size_t size,
                                                 FPDF_BYTESTRING password);
/* Over MuPDF, up to 16 blocks of 64 KiB are kept per document, and the one used longest ago is
   replaced first. */
FPDF_EXPORT FPDF_DOCUMENT FPDF_LoadCustomDocument(FPDF_FILEACCESS* pFileAccess,
                                                  FPDF_BYTESTRING password);
/* Over MuPDF the value is kept per thread and set by loads only: read it on the loading thread,
   before that thread's next load. */
FPDF_EXPORT unsigned long FPDF_GetLastError(void);
FPDF_EXPORT int FPDF_GetFormType(FPDF_DOCUMENT document);
/* Over MuPDF the handle merely stores the document pointer and does not keep the document open;
   none of the callbacks is called. */
FPDF_EXPORT FPDF_FORMHANDLE FPDFDOC_InitFormFillEnvironment(FPDF_DOCUMENT document,
                                                            FPDF_FORMFILLINFO* formInfo);
FPDF_EXPORT void FPDFDOC_ExitFormFillEnvironment(FPDF_FORMHANDLE hHandle);
/* Over MuPDF, 0 stands for a null document and a failed count as well as for no pages. */
FPDF_EXPORT int FPDF_GetPageCount(FPDF_DOCUMENT document);
/* Null when the index is outside 0 to count - 1 or the page cannot be read. Over MuPDF the bounds
   are computed here once, and the size getters just subtract them. */
FPDF_EXPORT FPDF_PAGE FPDF_LoadPage(FPDF_DOCUMENT document, int page_index);
FPDF_EXPORT void FPDF_ClosePage(FPDF_PAGE page);
FPDF_EXPORT float FPDF_GetPageWidthF(FPDF_PAGE page);
FPDF_EXPORT float FPDF_GetPageHeightF(FPDF_PAGE page);
/* Over MuPDF the limit is 64 << 20 pixels, so 8192 x 8192 just fits. With `first_scan` the caller
   keeps ownership and `stride` must be at least width * 4; without it, `stride` is ignored and the
   pixels are undefined until filled. */
FPDF_EXPORT FPDF_BITMAP FPDFBitmap_CreateEx(int width, int height, int format, void* first_scan,
                                            int stride);
/* Overwrites rather than blends, clipped to the bitmap: over MuPDF, left -10 and width 30 fill
   columns 0 to 19. A rectangle wholly outside still returns 1, an empty one 0. */
FPDF_EXPORT FPDF_BOOL FPDFBitmap_FillRect(FPDF_BITMAP bitmap, int left, int top, int width,
                                          int height, FPDF_DWORD color);
/* Start and size place the whole page, not the visible part, so a negative start renders a tile of
   a larger image. Each axis scales on its own: a 200 x 100 page turned once needs a size in the
   ratio 1:2 to keep its shape. Failures are not reported. */
FPDF_EXPORT void FPDF_RenderPageBitmap(FPDF_BITMAP bitmap, FPDF_PAGE page, int start_x,
                                       int start_y, int size_x, int size_y, int rotate, int flags);
FPDF_EXPORT void FPDF_FFLDraw(FPDF_FORMHANDLE hHandle, FPDF_BITMAP bitmap, FPDF_PAGE page,
                              int start_x, int start_y, int size_x, int size_y, int rotate,
                              int flags);
FPDF_EXPORT int FPDFBitmap_GetWidth(FPDF_BITMAP bitmap);
FPDF_EXPORT int FPDFBitmap_GetHeight(FPDF_BITMAP bitmap);
FPDF_EXPORT void* FPDFBitmap_GetBuffer(FPDF_BITMAP bitmap);
/* Bytes from one row to the next, which may exceed width * 4 in a caller's buffer; the pixel at
   (x, y) starts at y * stride + x * 4. */
FPDF_EXPORT int FPDFBitmap_GetStride(FPDF_BITMAP bitmap);
FPDF_EXPORT int FPDFBitmap_GetFormat(FPDF_BITMAP bitmap);
/* Frees the pixels only if the library allocated them, so a buffer from FPDFBitmap_GetBuffer must
   not be used afterwards in that case. */
FPDF_EXPORT void FPDFBitmap_Destroy(FPDF_BITMAP bitmap);
/* Over MuPDF, a document left open also keeps the shared context from being dropped when the
   library is unloaded. */
FPDF_EXPORT void FPDF_CloseDocument(FPDF_DOCUMENT document);

#ifdef __cplusplus
}
#endif

#endif
