/*
 * Loads the engine library from a path and holds its exported functions as typed pointers, so
 * callers use them like members. Construction runs in a fixed order: the library is opened, each
 * pointer is looked up in it by name, and then the engine is started. A failed open or a missing
 * export throws std::runtime_error, so an object that exists has its full set of pointers.
 */
#pragma once

// Test support: the engine library's exports, loaded from a path through DynamicLibrary and
// called directly (without the program's binding and its lock), for the library's own tests,
// fuzzer and benchmark.

#include <filesystem>
#include <stdexcept>
#include <string>

#include "pdfium_abi.h"
#include "platform/dynlib/dynamic_library.hpp"

namespace tolvane::pdfium_testing {

struct LoadedPdfium {
  explicit LoadedPdfium(const std::filesystem::path& path) : library(open_or_throw(path)) {
    InitLibrary();
  }

  // Declared ahead of the pointers because members are initialised in declaration order and
  // resolve() reads it; moved below them, the lookups would use an unconstructed library.
  platform::dynlib::DynamicLibrary library;

// The header's declaration is used only inside decltype, which gives the pointer its type without
// linking against the engine. A signature change in the header therefore reaches the callers at
// compile time.
#define TOLVANE_PDFIUM_EXPORT(name, symbol) \
  decltype(&::symbol) name = resolve<decltype(::symbol)>(#symbol);
  TOLVANE_PDFIUM_EXPORT(InitLibrary, FPDF_InitLibrary)
  TOLVANE_PDFIUM_EXPORT(LoadMemDocument64, FPDF_LoadMemDocument64)
  TOLVANE_PDFIUM_EXPORT(LoadCustomDocument, FPDF_LoadCustomDocument)
  TOLVANE_PDFIUM_EXPORT(GetLastError, FPDF_GetLastError)
  TOLVANE_PDFIUM_EXPORT(GetFormType, FPDF_GetFormType)
  TOLVANE_PDFIUM_EXPORT(InitFormFillEnvironment, FPDFDOC_InitFormFillEnvironment)
  TOLVANE_PDFIUM_EXPORT(ExitFormFillEnvironment, FPDFDOC_ExitFormFillEnvironment)
  TOLVANE_PDFIUM_EXPORT(GetPageCount, FPDF_GetPageCount)
  TOLVANE_PDFIUM_EXPORT(LoadPage, FPDF_LoadPage)
  TOLVANE_PDFIUM_EXPORT(ClosePage, FPDF_ClosePage)
  TOLVANE_PDFIUM_EXPORT(GetPageWidthF, FPDF_GetPageWidthF)
  TOLVANE_PDFIUM_EXPORT(GetPageHeightF, FPDF_GetPageHeightF)
  TOLVANE_PDFIUM_EXPORT(BitmapCreateEx, FPDFBitmap_CreateEx)
  TOLVANE_PDFIUM_EXPORT(BitmapFillRect, FPDFBitmap_FillRect)
  TOLVANE_PDFIUM_EXPORT(RenderPageBitmap, FPDF_RenderPageBitmap)
  TOLVANE_PDFIUM_EXPORT(FFLDraw, FPDF_FFLDraw)
  TOLVANE_PDFIUM_EXPORT(BitmapGetWidth, FPDFBitmap_GetWidth)
  TOLVANE_PDFIUM_EXPORT(BitmapGetHeight, FPDFBitmap_GetHeight)
  TOLVANE_PDFIUM_EXPORT(BitmapGetBuffer, FPDFBitmap_GetBuffer)
  TOLVANE_PDFIUM_EXPORT(BitmapGetStride, FPDFBitmap_GetStride)
  TOLVANE_PDFIUM_EXPORT(BitmapGetFormat, FPDFBitmap_GetFormat)
  TOLVANE_PDFIUM_EXPORT(BitmapDestroy, FPDFBitmap_Destroy)
  TOLVANE_PDFIUM_EXPORT(CloseDocument, FPDF_CloseDocument)
#undef TOLVANE_PDFIUM_EXPORT

 private:
  // Static because it runs in the initialiser list, before the object has members to use.
  static platform::dynlib::DynamicLibrary open_or_throw(const std::filesystem::path& path) {
    auto opened = platform::dynlib::DynamicLibrary::open(path);
    if (!opened) throw std::runtime_error(opened.error());
    return std::move(*opened);
  }

  template <class Function>
  Function* resolve(const char* name) const {
    auto found = library.function<Function>(name);
    if (!found) throw std::runtime_error(found.error());
    return *found;
  }
};

}  // namespace tolvane::pdfium_testing
