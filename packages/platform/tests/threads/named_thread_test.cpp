/*
 * Checks that start_thread names its thread and that an exception leaving the body is logged
 * instead of ending the process.
 */
#include "platform/threads/named_thread.hpp"

#include <pthread.h>

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "platform/logging/log_capture.hpp"

namespace tolvane::platform::threads {
namespace {

TEST(StartThread, NamesTheThreadAndContainsWhatItThrows) {
  logging::LogCapture capture;
  std::string name;
  std::thread thread = start_thread("image-loader-0123456789", [&name] {
    char buffer[32] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    name = buffer;
    throw std::runtime_error("loader failed");
  });
  // Joining comes first: the thread writes name by reference, and the log is complete only after
  // it ends.
  thread.join();
  EXPECT_EQ(name, "image-loader-01");  // cut to 15 characters
  EXPECT_TRUE(capture.contains("panic at "));
  EXPECT_TRUE(capture.contains("loader failed"));
}

}  // namespace
}  // namespace tolvane::platform::threads
