/*
 * Loads the system math library through the wrapper, calls a function from it, and checks the
 * errors for a missing library, a missing symbol and a file of the wrong kind. A library must be
 * opened before symbols are looked up, and errors come back as text in the result.
 */
#include "platform/dynlib/dynamic_library.hpp"

#include <gtest/gtest.h>

namespace tolvane::platform::dynlib {
namespace {

TEST(DynamicLibrary, LoadsALibraryAndCallsAFunction) {
  auto library = DynamicLibrary::open("libm.so.6");
  ASSERT_TRUE(library.has_value()) << library.error();
  // The template argument supplies the signature, because a symbol looked up by name carries no
  // type.
  auto cosine = library->function<double(double)>("cos");
  ASSERT_TRUE(cosine.has_value()) << cosine.error();
  EXPECT_DOUBLE_EQ((*cosine)(0.0), 1.0);

  // Moving hands the library over; the moved-from object holds none.
  DynamicLibrary moved = std::move(*library);
  EXPECT_TRUE(moved.symbol("sin").has_value());
  EXPECT_EQ(library->symbol("sin").error(), "no library loaded");
}

TEST(DynamicLibrary, ReportsTheLoadersMessage) {
  auto missing = DynamicLibrary::open("/nonexistent/libtolvane-missing.so");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("libtolvane-missing.so"), std::string::npos) << missing.error();

  auto library = DynamicLibrary::open("libm.so.6");
  ASSERT_TRUE(library.has_value());
  auto symbol = library->symbol("tolvane_no_such_symbol");
  ASSERT_FALSE(symbol.has_value());
  EXPECT_NE(symbol.error().find("tolvane_no_such_symbol"), std::string::npos) << symbol.error();

  // A file that is no shared library.
  auto not_a_library = DynamicLibrary::open(TOLVANE_SOURCE_DIR "/CMakeLists.txt");
  ASSERT_FALSE(not_a_library.has_value());
  // Only the presence of a text is checked, as its wording belongs to the loader.
  EXPECT_FALSE(not_a_library.error().empty());
}

}  // namespace
}  // namespace tolvane::platform::dynlib
