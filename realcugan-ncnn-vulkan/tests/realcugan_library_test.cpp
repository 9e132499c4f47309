// The library on its own, over stand-in programs (shell scripts) in the place of
// realcugan-ncnn-vulkan: what it starts and how, and every way a run fails. The real program is
// tried by the engine's tests on lavapipe.

#include <dlfcn.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "infrastructure/upscale/realcugan_api.h"
#include "platform/testing/scoped_env.hpp"
#include "platform/testing/temp_dir.hpp"
#include "realcugan_ncnn_vulkan_status.h"

namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const std::string& text, fs::perms mode) {
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, mode);
}

// A copy of the library in a folder of its own, loaded, with a stand-in program beside it and
// the model files of "up2x-no-denoise" in models/.
class RealCuganLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::permissions(root_.path(), fs::perms(0755));
    fs::create_directories(engine_);
    fs::permissions(engine_, fs::perms(0755));
    fs::copy_file(TOLVANE_REALCUGAN_LIBRARY, engine_ / "librealcugan-ncnn-vulkan.so");
    fs::create_directories(models_);
    write_file(models_ / "up2x-no-denoise.param", "param", fs::perms(0644));
    write_file(models_ / "up2x-no-denoise.bin", "bin", fs::perms(0644));
    env_.set("TMPDIR", scratch_.string());
    // No Vulkan driver: the library takes the program's CPU path, whatever this machine has.
    env_.set("VK_ICD_FILENAMES", (root_.path() / "no-driver.json").string());
    fs::create_directories(scratch_);
    handle_ = dlopen((engine_ / "librealcugan-ncnn-vulkan.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    create_ = reinterpret_cast<decltype(create_)>(dlsym(handle_, "realcugan_create"));
    process_ = reinterpret_cast<decltype(process_)>(dlsym(handle_, "realcugan_process"));
    destroy_ = reinterpret_cast<decltype(destroy_)>(dlsym(handle_, "realcugan_destroy"));
    gpu_count_ = reinterpret_cast<decltype(gpu_count_)>(dlsym(handle_, "realcugan_get_gpu_count"));
    stoppable_ = reinterpret_cast<decltype(stoppable_)>(
        dlsym(handle_, "realcugan_process_stoppable"));
    device_ = reinterpret_cast<decltype(device_)>(dlsym(handle_, "realcugan_device"));
    ASSERT_TRUE(create_ && process_ && destroy_ && gpu_count_ && stoppable_ && device_);
  }
  void TearDown() override {
    if (handle_ != nullptr) dlclose(handle_);
  }

  // The stand-in program: a shell script whose body is `body`.
  void program(const std::string& body, fs::perms mode = fs::perms(0755)) {
    write_file(engine_ / "realcugan-ncnn-vulkan", "#!/bin/sh\n" + body + "\n", mode);
  }

  void* model() {
    return create_(0, (models_ / "up2x-no-denoise.param").c_str(),
                   (models_ / "up2x-no-denoise.bin").c_str(), 2);
  }

  // One 3 x 2 RGB image through the library with tile size 64.
  std::int32_t process() {
    void* handle = model();
    EXPECT_NE(handle, nullptr);
    std::vector<std::uint8_t> input(3 * 2 * 3, 7);
    output_.assign(6 * 4 * 3, 0);
    const std::int32_t status = process_(handle, input.data(), 3, 2, 3, output_.data(), 64);
    destroy_(handle);
    return status;
  }

  // One 3 x 2 RGB image through the stoppable run, stopped through `stop_fd` or timed out.
  std::int32_t process_stoppable(int stop_fd, std::uint32_t limit_ms) {
    void* handle = model();
    EXPECT_NE(handle, nullptr);
    std::vector<std::uint8_t> input(3 * 2 * 3, 7);
    std::vector<std::uint8_t> output(6 * 4 * 3, 0);
    const std::int32_t status = stoppable_(handle, input.data(), 3, 2, 3, output.data(), 64,
                                           stop_fd, limit_ms);
    destroy_(handle);
    return status;
  }

  // A stand-in that writes its process id to `pid_file` and then never ends by itself.
  void endless_program(const fs::path& pid_file) {
    program("echo $$ > " + pid_file.string() + ".tmp\nmv " + pid_file.string() + ".tmp " +
            pid_file.string() + "\nexec sleep 1000");
  }

  tolvane::platform::testing::TempDir root_;
  fs::path engine_ = root_.path() / "engine";
  fs::path models_ = root_.path() / "models";
  fs::path scratch_ = root_.path() / "tmp";
  tolvane::platform::testing::ScopedEnv env_;
  void* handle_ = nullptr;
  decltype(&realcugan_create) create_ = nullptr;
  decltype(&realcugan_process) process_ = nullptr;
  decltype(&realcugan_destroy) destroy_ = nullptr;
  decltype(&realcugan_get_gpu_count) gpu_count_ = nullptr;
  decltype(&realcugan_process_stoppable) stoppable_ = nullptr;
  decltype(&realcugan_device) device_ = nullptr;
  std::vector<std::uint8_t> output_;
};

TEST_F(RealCuganLibrary, RunsTheProgramBesideItWithItsFixedArgumentsAndAnswersItsExitStatus) {
  // The stand-in keeps its arguments, its input and the model folder's listing, then fails.
  const fs::path kept = root_.path() / "kept";
  program("printf '%s\\n' \"$@\" > " + (kept / "arguments").string() + "\ncat /dev/fd/3 > " +
          (kept / "input").string() + "\nls \"${14}\" > " + (kept / "models").string() +
          "\nexit 7");
  fs::create_directories(kept);
  EXPECT_EQ(process(), 7);

  std::vector<std::string> arguments;
  std::ifstream in(kept / "arguments");
  for (std::string line; std::getline(in, line);) arguments.push_back(line);
  ASSERT_EQ(arguments.size(), 16u);
  // The result and the models in one private folder under TMPDIR, gone after the run.
  const fs::path folder = fs::path(arguments[3]).parent_path();
  EXPECT_EQ(folder.parent_path(), scratch_);
  EXPECT_EQ(arguments, (std::vector<std::string>{
                           "-i", "/dev/fd/3", "-o", (folder / "out.png").string(), "-s", "2",
                           "-n", "0", "-t", "64", "-g", "-1", "-m", (folder / "models-se").string(),
                           "-f", "png"}));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(fs::is_empty(scratch_));
  EXPECT_EQ(read_text(kept / "input").substr(1, 3), "PNG");
  EXPECT_EQ(read_text(kept / "models"), "up2x-no-denoise.bin\nup2x-no-denoise.param\n");
}

TEST_F(RealCuganLibrary, ARunWithoutTheRightResultFails) {
  // A PNG as the program writes it, of the size given, every sample 0x10.
  const fs::path writer = root_.path() / "write_png.py";
  write_file(writer,
             "import struct, sys, zlib\n"
             "path, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])\n"
             "def chunk(kind, data):\n"
             "    body = kind + data\n"
             "    return struct.pack('>I', len(data)) + body + struct.pack('>I', zlib.crc32(body))\n"
             "rows = b''.join(b'\\0' + b'\\x10' * (3 * width) for _ in range(height))\n"
             "header = struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0)\n"
             "open(path, 'wb').write(b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', header) +\n"
             "                       chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b''))\n",
             fs::perms(0644));
  const std::string png_of = "python3 " + writer.string() + " ";
  struct Case {
    const char* name;
    std::string body;
    std::int32_t status;
  };
  const std::vector<Case> cases = {
      {"no result, exit 0", "exit 0", REALCUGAN_STATUS_NO_RESULT},
      {"not a PNG", "echo text > \"$4\"", REALCUGAN_STATUS_NO_RESULT},
      {"the wrong size", png_of + "\"$4\" 2 2", REALCUGAN_STATUS_BAD_RESULT},
      {"killed", "kill -9 $$", 128 + 9},
      {"the right size", png_of + "\"$4\" 6 4", REALCUGAN_STATUS_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    program(c.body);
    EXPECT_EQ(process(), c.status);
    EXPECT_TRUE(fs::is_empty(scratch_));
  }
  EXPECT_EQ(output_, std::vector<std::uint8_t>(6 * 4 * 3, 0x10));
}

TEST_F(RealCuganLibrary, OnlyATrustedProgramIsRun) {
  const fs::path ran = root_.path() / "ran";
  const std::string body = "touch " + ran.string() + "\nexit 0";
  program(body, fs::perms(0775));
  EXPECT_EQ(process(), REALCUGAN_STATUS_NO_PROGRAM);
  program(body);
  fs::permissions(engine_, fs::perms(0777));
  EXPECT_EQ(process(), REALCUGAN_STATUS_NO_PROGRAM);
  fs::permissions(engine_, fs::perms(0755));
  fs::remove(engine_ / "realcugan-ncnn-vulkan");
  EXPECT_EQ(process(), REALCUGAN_STATUS_NO_PROGRAM);
  EXPECT_FALSE(fs::exists(ran));
}

TEST_F(RealCuganLibrary, AModelIsOnlyThePairOfFilesOfAModelThatTheProgramKnows) {
  write_file(models_ / "up2x-denoise3x.param", "param", fs::perms(0644));
  write_file(models_ / "up3x-conservative.param", "param", fs::perms(0644));
  write_file(models_ / "up3x-conservative.bin", "bin", fs::perms(0644));
  const auto create = [&](const char* param, const char* bin, std::int32_t scale = 2) {
    void* handle = create_(0, (models_ / param).c_str(), (models_ / bin).c_str(), scale);
    const bool made = handle != nullptr;
    destroy_(handle);
    return made;
  };
  EXPECT_TRUE(create("up2x-no-denoise.param", "up2x-no-denoise.bin"));
  EXPECT_FALSE(create("up2x-no-denoise.param", "up2x-no-denoise.bin", 3));
  EXPECT_FALSE(create("up2x-denoise3x.param", "up2x-no-denoise.bin"));
  EXPECT_FALSE(create("up2x-denoise3x.param", "up2x-denoise3x.bin"));  // no bin file
  EXPECT_FALSE(create("up3x-conservative.param", "up3x-conservative.bin"));
  EXPECT_FALSE(create("up2x-no-denoise.bin", "up2x-no-denoise.param"));
}

// Whether process `pid` is still there (a zombie counts: it was not reaped).
bool process_exists(pid_t pid) {
  return kill(pid, 0) == 0 || errno != ESRCH;
}

pid_t pid_in(const fs::path& file) {
  return static_cast<pid_t>(std::stol(read_text(file)));
}

TEST_F(RealCuganLibrary, WithoutAGpuTheProgramsCpuPathIsTheOneDevice) {
  struct Case {
    const char* name;
    std::string icd;
    const char* reason;
  };
  // Lavapipe is a Vulkan device of the CPU type: never chosen.
  const std::vector<Case> cases = {
      {"no driver", (root_.path() / "no-driver.json").string(), "CPU path: no Vulkan driver"},
      {"lavapipe only", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json",
       "CPU path: the only Vulkan devices run on the CPU (llvmpipe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env_.set("VK_ICD_FILENAMES", c.icd);
    EXPECT_EQ(gpu_count_(), 1);
    char reason[256] = "";
    EXPECT_EQ(device_(reason, sizeof reason), -1);
    EXPECT_TRUE(std::string(reason).starts_with(c.reason)) << reason;
  }
}

TEST_F(RealCuganLibrary, AStopEndsTheRunAtOnceAndLeavesNothingBehind) {
  const fs::path pid_file = root_.path() / "pid";
  endless_program(pid_file);
  const int stop = eventfd(0, EFD_CLOEXEC);
  ASSERT_GE(stop, 0);
  auto run = std::async(std::launch::async, [&] { return process_stoppable(stop, 0); });
  // The stop comes once the program runs.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(pid_file) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(fs::exists(pid_file));
  const pid_t pid = pid_in(pid_file);
  const std::uint64_t one = 1;
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_EQ(write(stop, &one, sizeof one), ssize_t{sizeof one});
  EXPECT_EQ(run.get(), REALCUGAN_STATUS_STOPPED);
  RecordProperty("stopped_after_ms",
                 static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - asked)
                                      .count()));
  // Killed and reaped, its private folder gone.
  EXPECT_FALSE(process_exists(pid));
  EXPECT_TRUE(fs::is_empty(scratch_));
  // A stop asked before the call starts no program at all.
  fs::remove(pid_file);
  EXPECT_EQ(process_stoppable(stop, 0), REALCUGAN_STATUS_STOPPED);
  EXPECT_FALSE(fs::exists(pid_file));
  close(stop);
}

TEST_F(RealCuganLibrary, AProgramPastTheTimeLimitIsKilled) {
  const fs::path pid_file = root_.path() / "pid";
  endless_program(pid_file);
  EXPECT_EQ(process_stoppable(-1, 300), REALCUGAN_STATUS_TIMED_OUT);
  ASSERT_TRUE(fs::exists(pid_file));
  EXPECT_FALSE(process_exists(pid_in(pid_file)));
  EXPECT_TRUE(fs::is_empty(scratch_));
  // A program that ends in time is not touched by the limit.
  program("exit 3");
  EXPECT_EQ(process_stoppable(-1, 60'000), 3);
}

}  // namespace
