#pragma once

// libjpeg reports errors through a callback that must not return: ours formats the message and
// jumps back to the `setjmp` of the function that started the work, whose frame must hold only
// trivially destructible locals. For the JPEG decoder and encoder alike.

// jpeglib.h needs size_t and FILE declared before it.
// clang-format off
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <csetjmp>

namespace tolvane::infrastructure::image::internal {

struct LibjpegErrors {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// The `error_exit` of a `LibjpegErrors`.
[[noreturn]] inline void jump_on_libjpeg_error(j_common_ptr cinfo) {
  auto* errors = reinterpret_cast<LibjpegErrors*>(cinfo->err);
  errors->base.format_message(cinfo, errors->message);
  std::longjmp(errors->jump, 1);
}

}  // namespace tolvane::infrastructure::image::internal
