/* The upscaler library over the realcugan-ncnn-vulkan program: the six entry points the program's
 * engine binds, each enlargement one run of the program that lies beside this library.
 *
 * The pixels go to the program as a PNG in an anonymous memory file, inherited as descriptor 3
 * and named /dev/fd/3; the program writes its PNG only to a path ending in ".png", so the result
 * comes back through a private folder (mode 0700) that is removed after each call. The program is
 * started by its absolute path with a fixed argument vector (no shell), and only when it and its
 * folder are owned by root or the current user and writable by nobody else, the rule the program
 * applies to this library. It exits 0 even when it could not read or write an image, so a result
 * counts only when its PNG has exactly the doubled size and the caller's channel count.
 *
 * The device is this library's choice: the first Vulkan device that is a real GPU, else the
 * program's own CPU path (-g -1). A device of the CPU type (Mesa's lavapipe) is never chosen:
 * the program's shaders on it leave coloured speckles along dark edges, and its CPU path is both
 * clean and many times cheaper. The GPU count is the number of real GPUs, or 1 for the CPU path.
 *
 * A run ends when it is asked to stop (its stop descriptor becomes readable) or passes its time
 * limit: the program is killed and reaped and its private folder removed before the call
 * returns. The program sets up its own Vulkan instance at every run, so the GPU-instance entry
 * points have nothing to do. */

#define _GNU_SOURCE

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <png.h>
#include <signal.h>
#include <spawn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define VK_NO_PROTOTYPES
#include <vulkan/vulkan.h>

#include "infrastructure/upscale/realcugan_api.h"
#include "realcugan_ncnn_vulkan_status.h"

#define EXPORT __attribute__((visibility("default")))

extern char** environ;

static const char kProgramName[] = "realcugan-ncnn-vulkan";
/* The descriptor the input PNG has in the program. */
#define INPUT_FD 3
#define INPUT_PATH "/dev/fd/3"

struct realcugan_model {
  char* param_path;
  char* bin_path;
  const char* stem;
  int noise;
  int gpu;
};

/* The model files the program knows, "{stem}.param" and ".bin", and its -n value for each. */
static const struct {
  const char* stem;
  int noise;
} kModels[] = {
    {"up2x-conservative", -1}, {"up2x-no-denoise", 0}, {"up2x-denoise1x", 1},
    {"up2x-denoise2x", 2},     {"up2x-denoise3x", 3},
};
/* The program takes a folder of models only by a name that says their kind. */
static const char kModelsFolder[] = "models-se";

static int is_regular_file(const char* path) {
  struct stat info;
  return stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

static int trusted(const struct stat* info) {
  return (info->st_uid == 0 || info->st_uid == geteuid()) &&
         (info->st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

/* "{folder}/{name}{suffix}", malloc'd, or null. */
static char* joined(const char* folder, const char* name, const char* suffix) {
  char* path = NULL;
  return asprintf(&path, "%s/%s%s", folder, name, suffix) < 0 ? NULL : path;
}

/* The folder of this library's file, links resolved; malloc'd, or null. */
static char* library_folder(void) {
  Dl_info info;
  /* Any object of this library names its file. */
  if (dladdr(kProgramName, &info) == 0 || info.dli_fname == NULL) return NULL;
  char* file = realpath(info.dli_fname, NULL);
  if (file == NULL) return NULL;
  char* slash = strrchr(file, '/');
  if (slash == NULL) {
    free(file);
    return NULL;
  }
  *slash = '\0';
  return file;
}

/* The program beside this library when it and its folder may be run; malloc'd, or null. */
static char* trusted_program(void) {
  char* folder = library_folder();
  if (folder == NULL) return NULL;
  struct stat info;
  char* path = NULL;
  if (stat(folder, &info) == 0 && S_ISDIR(info.st_mode) && trusted(&info)) {
    path = joined(folder, kProgramName, "");
  }
  free(folder);
  if (path != NULL && (lstat(path, &info) != 0 || !S_ISREG(info.st_mode) || !trusted(&info) ||
                       (info.st_mode & S_IXUSR) == 0)) {
    free(path);
    path = NULL;
  }
  return path;
}


/* The device the program is given: an index of the Vulkan devices in the loader's order, or -1
 * for the program's CPU path; with the count of real GPUs and why it was chosen. */
struct device_choice {
  int32_t index;
  int32_t gpus;
  char reason[256];
};

static void choose_device(int32_t wanted_gpu, struct device_choice* choice) {
  choice->index = -1;
  choice->gpus = 0;
  snprintf(choice->reason, sizeof choice->reason, "CPU path: no Vulkan loader");
  void* loader = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
  if (loader == NULL) return;
  PFN_vkGetInstanceProcAddr get = NULL;
  /* POSIX's way from dlsym's object pointer to a function pointer. */
  *(void**)&get = dlsym(loader, "vkGetInstanceProcAddr");
  PFN_vkCreateInstance create =
      get == NULL ? NULL : (PFN_vkCreateInstance)get(VK_NULL_HANDLE, "vkCreateInstance");
  VkInstance instance = VK_NULL_HANDLE;
  const VkApplicationInfo application = {
      .sType = VK_STRUCTURE_TYPE_APPLICATION_INFO,
      .pApplicationName = "tolvane",
      .apiVersion = VK_API_VERSION_1_0,
  };
  const VkInstanceCreateInfo info = {
      .sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO,
      .pApplicationInfo = &application,
  };
  snprintf(choice->reason, sizeof choice->reason, "CPU path: no Vulkan driver");
  if (create == NULL || create(&info, NULL, &instance) != VK_SUCCESS) {
    dlclose(loader);
    return;
  }
  PFN_vkEnumeratePhysicalDevices enumerate =
      (PFN_vkEnumeratePhysicalDevices)get(instance, "vkEnumeratePhysicalDevices");
  PFN_vkGetPhysicalDeviceProperties properties_of =
      (PFN_vkGetPhysicalDeviceProperties)get(instance, "vkGetPhysicalDeviceProperties");
  PFN_vkDestroyInstance destroy = (PFN_vkDestroyInstance)get(instance, "vkDestroyInstance");
  uint32_t count = 0;
  VkPhysicalDevice* devices = NULL;
  if (enumerate != NULL && properties_of != NULL &&
      enumerate(instance, &count, NULL) == VK_SUCCESS && count > 0) {
    devices = calloc(count, sizeof *devices);
    if (devices != NULL && enumerate(instance, &count, devices) < 0) count = 0;
  }
  if (devices == NULL) count = 0;
  snprintf(choice->reason, sizeof choice->reason, "CPU path: no Vulkan device");
  char cpu_devices[160] = "";
  for (uint32_t i = 0; i < count; ++i) {
    VkPhysicalDeviceProperties properties;
    properties_of(devices[i], &properties);
    if (properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU) {
      /* Names are cut to what the reason has room for. */
      const size_t used = strlen(cpu_devices);
      if (used + 4 < sizeof cpu_devices) {
        snprintf(cpu_devices + used, sizeof cpu_devices - used, "%s%.*s", used > 0 ? ", " : "",
                 (int)(sizeof cpu_devices - used - 3), properties.deviceName);
      }
      continue;
    }
    if (choice->gpus++ == wanted_gpu) {
      choice->index = (int32_t)i;
      snprintf(choice->reason, sizeof choice->reason, "Vulkan device %u: %.200s", i,
               properties.deviceName);
    }
  }
  if (choice->index < 0 && cpu_devices[0] != '\0') {
    snprintf(choice->reason, sizeof choice->reason,
             "CPU path: the only Vulkan devices run on the CPU (%.160s)", cpu_devices);
  }
  free(devices);
  if (destroy != NULL) destroy(instance, NULL);
  dlclose(loader);
}

EXPORT void* realcugan_create(int32_t gpu_index, const char* param_path, const char* bin_path,
                              int32_t scale) {
  if (param_path == NULL || bin_path == NULL || scale != 2 || gpu_index < 0) return NULL;
  /* The program finds a model by its folder and denoise level: the two files must be the param
   * and bin file of one of its models. */
  const char* slash = strrchr(param_path, '/');
  const char* name = slash == NULL ? param_path : slash + 1;
  slash = strrchr(bin_path, '/');
  const char* bin_name = slash == NULL ? bin_path : slash + 1;
  struct realcugan_model* model = NULL;
  for (size_t i = 0; i < sizeof kModels / sizeof kModels[0] && model == NULL; ++i) {
    const size_t length = strlen(kModels[i].stem);
    if (strncmp(name, kModels[i].stem, length) != 0 || strcmp(name + length, ".param") != 0 ||
        strncmp(bin_name, kModels[i].stem, length) != 0 || strcmp(bin_name + length, ".bin") != 0) {
      continue;
    }
    model = calloc(1, sizeof *model);
    if (model == NULL) return NULL;
    model->stem = kModels[i].stem;
    model->noise = kModels[i].noise;
    struct device_choice choice;
    choose_device(gpu_index, &choice);
    model->gpu = choice.index;
  }
  if (model == NULL) return NULL;
  model->param_path = realpath(param_path, NULL);
  model->bin_path = realpath(bin_path, NULL);
  if (model->param_path == NULL || model->bin_path == NULL || !is_regular_file(model->param_path) ||
      !is_regular_file(model->bin_path)) {
    realcugan_destroy(model);
    return NULL;
  }
  return model;
}

EXPORT void realcugan_destroy(void* handle) {
  struct realcugan_model* model = handle;
  if (model == NULL) return;
  free(model->param_path);
  free(model->bin_path);
  free(model);
}

/* The pixels as a PNG in a new anonymous memory file, rewound; the descriptor, or -1. */
static int input_png(const uint8_t* input, int32_t width, int32_t height, int32_t channels) {
  int fd = memfd_create("realcugan-input", MFD_CLOEXEC);
  if (fd < 0) return -1;
  int written = 0;
  int stream_fd = dup(fd);
  FILE* stream = stream_fd < 0 ? NULL : fdopen(stream_fd, "wb");
  if (stream == NULL) {
    if (stream_fd >= 0) close(stream_fd);
  } else {
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = (png_uint_32)width;
    image.height = (png_uint_32)height;
    image.format = channels == 4 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    /* The program reads it once: speed over size. */
    image.flags = PNG_IMAGE_FLAG_FAST;
    written = png_image_write_to_stdio(&image, stream, 0, input, 0, NULL) != 0;
    written = fclose(stream) == 0 && written;
  }
  if (!written || lseek(fd, 0, SEEK_SET) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

/* The program's PNG at `path` into `output`, when it has exactly the expected size and layout. */
static int32_t read_result(const char* path, int32_t width, int32_t height, int32_t channels,
                           uint8_t* output) {
  png_image image;
  memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path)) return REALCUGAN_STATUS_NO_RESULT;
  const int has_alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
  if (image.width != 2 * (png_uint_32)width || image.height != 2 * (png_uint_32)height ||
      (image.format & PNG_FORMAT_FLAG_COLOR) == 0 || has_alpha != (channels == 4)) {
    png_image_free(&image);
    return REALCUGAN_STATUS_BAD_RESULT;
  }
  image.format = channels == 4 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  if (!png_image_finish_read(&image, NULL, output, 0, NULL)) {
    png_image_free(&image);
    return REALCUGAN_STATUS_BAD_RESULT;
  }
  return REALCUGAN_STATUS_OK;
}

static int readable_now(int fd) {
  if (fd < 0) return 0;
  struct pollfd ready = {.fd = fd, .events = POLLIN};
  return poll(&ready, 1, 0) > 0 && (ready.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

static int64_t now_ms(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

/* Waits for the program until it ends, `stop_fd` becomes readable or `limit_ms` (0: none)
 * passes; a program not ended by itself is killed. Always reaps it. */
static int32_t wait_program(pid_t pid, int stop_fd, uint32_t limit_ms) {
  /* Readable when the child ends; without it (old kernels) the wait looks every 20 ms. */
  const int child_fd = (int)syscall(SYS_pidfd_open, pid, 0);
  const int64_t deadline = now_ms() + limit_ms;
  int32_t ended = REALCUGAN_STATUS_OK;
  for (;;) {
    int wait_status = 0;
    const pid_t waited = waitpid(pid, &wait_status, WNOHANG);
    if (waited == pid) {
      if (child_fd >= 0) close(child_fd);
      if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
      return WIFSIGNALED(wait_status) ? 128 + WTERMSIG(wait_status)
                                      : REALCUGAN_STATUS_NOT_STARTED;
    }
    if (waited < 0 && errno != EINTR) {
      if (child_fd >= 0) close(child_fd);
      return REALCUGAN_STATUS_NOT_STARTED;
    }
    if (readable_now(stop_fd)) {
      ended = REALCUGAN_STATUS_STOPPED;
      break;
    }
    int timeout = -1;
    if (limit_ms > 0) {
      const int64_t left = deadline - now_ms();
      if (left <= 0) {
        ended = REALCUGAN_STATUS_TIMED_OUT;
        break;
      }
      timeout = left > INT32_MAX ? INT32_MAX : (int)left;
    }
    if (child_fd < 0 && (timeout < 0 || timeout > 20)) timeout = 20;
    struct pollfd waits[2];
    nfds_t count = 0;
    if (child_fd >= 0) waits[count++] = (struct pollfd){.fd = child_fd, .events = POLLIN};
    if (stop_fd >= 0) waits[count++] = (struct pollfd){.fd = stop_fd, .events = POLLIN};
    (void)poll(waits, count, timeout);
  }
  kill(pid, SIGKILL);
  while (waitpid(pid, NULL, 0) < 0 && errno == EINTR) {
  }
  if (child_fd >= 0) close(child_fd);
  return ended;
}

/* Runs the program on `argv` with the input PNG as descriptor 3, no standard input and output,
 * and its error output in `errors`, until it ends, is stopped or times out; its status in the
 * terms of the result codes. */
static int32_t run_program(const char* program, char* const argv[], int input_fd, int errors_fd,
                           int stop_fd, uint32_t limit_ms) {
  /* Above the input's number in the program, so that its dup2 really makes a new descriptor,
   * one that stays open across the exec. */
  const int source_fd = fcntl(input_fd, F_DUPFD_CLOEXEC, INPUT_FD + 1);
  if (source_fd < 0) return REALCUGAN_STATUS_NOT_STARTED;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (posix_spawn_file_actions_init(&actions) != 0) {
    close(source_fd);
    return REALCUGAN_STATUS_NOT_STARTED;
  }
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    close(source_fd);
    return REALCUGAN_STATUS_NOT_STARTED;
  }
  /* The caller's blocked and handled signals are not the program's business. */
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  int ready = posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
              posix_spawnattr_setsigdefault(&attributes, &all) == 0 &&
              posix_spawnattr_setflags(&attributes,
                                       POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0 &&
              posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) ==
                  0 &&
              posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY,
                                               0) == 0 &&
              posix_spawn_file_actions_adddup2(&actions, errors_fd, STDERR_FILENO) == 0 &&
              posix_spawn_file_actions_adddup2(&actions, source_fd, INPUT_FD) == 0 &&
              /* Nothing else the caller has open reaches the program. */
              posix_spawn_file_actions_addclosefrom_np(&actions, INPUT_FD + 1) == 0;
  pid_t pid = 0;
  int32_t status = REALCUGAN_STATUS_NOT_STARTED;
  if (ready && posix_spawn(&pid, program, &actions, &attributes, argv, environ) == 0) {
    status = wait_program(pid, stop_fd, limit_ms);
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  close(source_fd);
  return status;
}

/* The program's error output, on the caller's, for a run that failed. */
static void pass_on_errors(int errors_fd) {
  char buffer[4096];
  if (lseek(errors_fd, 0, SEEK_SET) != 0) return;
  ssize_t got;
  while ((got = read(errors_fd, buffer, sizeof buffer)) > 0) {
    ssize_t done = 0;
    while (done < got) {
      ssize_t put = write(STDERR_FILENO, buffer + done, (size_t)(got - done));
      if (put <= 0) return;
      done += put;
    }
  }
}

/* The private folder of one run (mode 0700): the model's two files linked into models-se/, and
 * the program's result, out.png. */
struct workspace {
  char* folder;
  char* models;
  char* param_link;
  char* bin_link;
  char* result;
};

static void remove_workspace(struct workspace* space) {
  if (space->result != NULL) unlink(space->result);
  if (space->param_link != NULL) unlink(space->param_link);
  if (space->bin_link != NULL) unlink(space->bin_link);
  if (space->models != NULL) rmdir(space->models);
  if (space->folder != NULL) rmdir(space->folder);
  free(space->result);
  free(space->param_link);
  free(space->bin_link);
  free(space->models);
  free(space->folder);
  memset(space, 0, sizeof *space);
}

/* A link to `target` as "{folder}/{stem}{extension}" in `*link`; 0 when it could not be made. */
static int link_into(char** link, const char* target, const char* folder, const char* stem,
                     const char* extension) {
  char* path = joined(folder, stem, extension);
  if (path == NULL || symlink(target, path) != 0) {
    free(path);
    return 0;
  }
  *link = path;
  return 1;
}

/* Under $TMPDIR when that is absolute, else /tmp; 0 when it is ready. */
static int make_workspace(struct workspace* space, const struct realcugan_model* model) {
  memset(space, 0, sizeof *space);
  const char* base = getenv("TMPDIR");
  if (base == NULL || base[0] != '/') base = "/tmp";
  space->folder = joined(base, "tolvane-realcugan-XXXXXX", "");
  if (space->folder != NULL && mkdtemp(space->folder) == NULL) {
    free(space->folder);
    space->folder = NULL;
  }
  if (space->folder == NULL) return -1;
  char* models = joined(space->folder, kModelsFolder, "");
  if (models == NULL || mkdir(models, 0700) != 0) {
    free(models);
    goto failed;
  }
  space->models = models;
  if (!link_into(&space->param_link, model->param_path, models, model->stem, ".param") ||
      !link_into(&space->bin_link, model->bin_path, models, model->stem, ".bin")) {
    goto failed;
  }
  space->result = joined(space->folder, "out.png", "");
  if (space->result != NULL) return 0;
failed:
  remove_workspace(space);
  return -1;
}

EXPORT int32_t realcugan_process_stoppable(void* handle, const uint8_t* input, int32_t width,
                                           int32_t height, int32_t channels, uint8_t* output,
                                           uint32_t tile_size, int32_t stop_fd,
                                           uint32_t time_limit_ms) {
  const struct realcugan_model* model = handle;
  if (model == NULL || input == NULL || output == NULL || (channels != 3 && channels != 4) ||
      width < 1 || height < 1 || width > INT32_MAX / 2 || height > INT32_MAX / 2 ||
      (uint64_t)width * (uint64_t)height > SIZE_MAX / 4 / (uint64_t)channels) {
    return REALCUGAN_STATUS_BAD_ARGUMENTS;
  }
  if (readable_now(stop_fd)) return REALCUGAN_STATUS_STOPPED;
  char* program = trusted_program();
  if (program == NULL) return REALCUGAN_STATUS_NO_PROGRAM;
  int32_t status = REALCUGAN_STATUS_NO_RESOURCES;
  int input_fd = input_png(input, width, height, channels);
  int errors_fd = memfd_create("realcugan-errors", MFD_CLOEXEC);
  struct workspace space;
  if (input_fd >= 0 && errors_fd >= 0 && make_workspace(&space, model) == 0) {
    char noise[16];
    char tile[16];
    char gpu[16];
    snprintf(noise, sizeof noise, "%d", model->noise);
    snprintf(tile, sizeof tile, "%u", tile_size);
    snprintf(gpu, sizeof gpu, "%d", model->gpu);
    char* const argv[] = {program, "-i", INPUT_PATH, "-o", space.result, "-s", "2", "-n", noise,
                          "-t", tile, "-g", gpu, "-m", space.models, "-f", "png", NULL};
    status = run_program(program, argv, input_fd, errors_fd, stop_fd, time_limit_ms);
    if (status == 0) status = read_result(space.result, width, height, channels, output);
    if (status != REALCUGAN_STATUS_OK && status != REALCUGAN_STATUS_STOPPED) {
      pass_on_errors(errors_fd);
    }
    remove_workspace(&space);
  }
  if (errors_fd >= 0) close(errors_fd);
  if (input_fd >= 0) close(input_fd);
  free(program);
  return status;
}

EXPORT int32_t realcugan_process(void* handle, const uint8_t* input, int32_t width, int32_t height,
                                 int32_t channels, uint8_t* output, uint32_t tile_size) {
  return realcugan_process_stoppable(handle, input, width, height, channels, output, tile_size,
                                     -1, 0);
}

EXPORT int32_t realcugan_get_gpu_count(void) {
  struct device_choice choice;
  choose_device(0, &choice);
  /* The CPU path counts as the one device when there is no GPU. */
  return choice.gpus > 0 ? choice.gpus : 1;
}

EXPORT int32_t realcugan_device(char* text, uint32_t size) {
  struct device_choice choice;
  choose_device(0, &choice);
  if (text != NULL && size > 0) snprintf(text, size, "%s", choice.reason);
  return choice.index;
}

EXPORT int32_t realcugan_init_gpu_instance(void) {
  return 0;
}

EXPORT void realcugan_destroy_gpu_instance(void) {}
