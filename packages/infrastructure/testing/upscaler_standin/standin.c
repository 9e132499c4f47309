/* A stand-in for the upscaler library, for tests and benchmarks only: the same six entry points,
 * with a bilinear two-fold enlargement in place of the neural model. Nothing else is exported. */

#include <errno.h>
#include <fcntl.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "infrastructure/testing/upscaler_standin/standin_control.h"
#include "infrastructure/upscale/realcugan_api.h"

#define EXPORT __attribute__((visibility("default")))

/* Calls in progress, to mark overlapping ones in the log. */
static atomic_int calls_running;

struct standin_model {
  uint32_t magic;
};
#define STANDIN_MODEL_MAGIC 0x5ca1ab1eu

static void append_log(const char* line) {
  const char* path = getenv(STANDIN_LOG_ENV);
  if (path == NULL || *path == '\0') return;
  int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  size_t length = strlen(line);
  while (length > 0) {
    ssize_t written = write(fd, line, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;
    line += written;
    length -= (size_t)written;
  }
  close(fd);
}

/* Logs the call; returns with it counted as running until `end_call`. */
static void begin_call(const char* name, const char* line) {
  if (atomic_fetch_add(&calls_running, 1) > 0) {
    char overlap[64];
    snprintf(overlap, sizeof overlap, "overlap %s\n", name);
    append_log(overlap);
  }
  append_log(line);
}

static void end_call(void) {
  atomic_fetch_sub(&calls_running, 1);
}

static int readable(const char* path) {
  FILE* file = fopen(path, "rb");
  if (file == NULL) return 0;
  fclose(file);
  return 1;
}

static long env_number(const char* name, long fallback) {
  const char* text = getenv(name);
  if (text == NULL || *text == '\0') return fallback;
  return strtol(text, NULL, 10);
}

static void sleep_ms(long ms) {
  struct timespec wait = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

EXPORT void* realcugan_create(int32_t gpu_index, const char* param_path, const char* bin_path,
                              int32_t scale) {
  size_t length = strlen(param_path) + strlen(bin_path) + 64;
  char* line = malloc(length);
  if (line == NULL) return NULL;
  snprintf(line, length, "create %d %s %s %d\n", gpu_index, param_path, bin_path, scale);
  begin_call("create", line);
  free(line);
  struct standin_model* model = NULL;
  if (getenv(STANDIN_FAIL_CREATE_ENV) == NULL && readable(param_path) && readable(bin_path)) {
    model = malloc(sizeof *model);
    if (model != NULL) model->magic = STANDIN_MODEL_MAGIC;
  }
  end_call();
  return model;
}

/* One output sample: the source sampled at half-pixel centres, weights 3/4 and 1/4 on each axis
 * (edges clamped), rounded to nearest. */
static uint8_t bilinear_sample(const uint8_t* input, int32_t width, int32_t height,
                               int32_t channels, int32_t out_x, int32_t out_y, int32_t channel) {
  int32_t x0 = out_x / 2;
  int32_t y0 = out_y / 2;
  int32_t x1 = out_x % 2 == 0 ? x0 - 1 : x0 + 1;
  int32_t y1 = out_y % 2 == 0 ? y0 - 1 : y0 + 1;
  if (x1 < 0) x1 = 0;
  if (x1 >= width) x1 = width - 1;
  if (y1 < 0) y1 = 0;
  if (y1 >= height) y1 = height - 1;
  const size_t row = (size_t)width * (size_t)channels;
#define AT(x, y) \
  ((uint32_t)input[(size_t)(y)*row + (size_t)(x) * (size_t)channels + (size_t)channel])
  uint32_t sum = 9 * AT(x0, y0) + 3 * AT(x1, y0) + 3 * AT(x0, y1) + AT(x1, y1);
#undef AT
  return (uint8_t)((sum + 8) / 16);
}

EXPORT int32_t realcugan_process(void* handle, const uint8_t* input, int32_t width, int32_t height,
                                 int32_t channels, uint8_t* output, uint32_t tile_size) {
  char line[128];
  snprintf(line, sizeof line, "process %d %d %d %u\n", width, height, channels, tile_size);
  begin_call("process", line);
  int32_t result = 0;
  const long sleep = env_number(STANDIN_PROCESS_SLEEP_MS_ENV, 0);
  if (sleep > 0) sleep_ms(sleep);
  const struct standin_model* model = handle;
  if (model == NULL || model->magic != STANDIN_MODEL_MAGIC) {
    result = -1;
  } else if (channels != 3 && channels != 4) {
    result = -2;
  } else if (width <= 0 || height <= 0 || input == NULL || output == NULL) {
    result = -3;
  } else {
    result = (int32_t)env_number(STANDIN_PROCESS_RESULT_ENV, 0);
  }
  if (result == 0) {
    const int32_t out_width = 2 * width;
    const int32_t out_height = 2 * height;
    uint8_t* out = output;
    for (int32_t y = 0; y < out_height; ++y) {
      for (int32_t x = 0; x < out_width; ++x) {
        for (int32_t c = 0; c < channels; ++c) {
          *out++ = bilinear_sample(input, width, height, channels, x, y, c);
        }
      }
    }
  }
  end_call();
  return result;
}

EXPORT void realcugan_destroy(void* handle) {
  begin_call("destroy", "destroy\n");
  struct standin_model* model = handle;
  if (model != NULL) model->magic = 0;
  free(model);
  end_call();
}

EXPORT int32_t realcugan_get_gpu_count(void) {
  begin_call("get_gpu_count", "get_gpu_count\n");
  end_call();
  return STANDIN_GPU_COUNT;
}

EXPORT int32_t realcugan_init_gpu_instance(void) {
  begin_call("init_gpu_instance", "init_gpu_instance\n");
  end_call();
  return 0;
}

#ifndef STANDIN_WITHOUT_DESTROY_GPU_INSTANCE
EXPORT void realcugan_destroy_gpu_instance(void) {
  begin_call("destroy_gpu_instance", "destroy_gpu_instance\n");
  end_call();
}
#endif
