/* The entry points of the upscaler library, as the engine binds them by name at run time. A C
 * header so that the test stand-in and any real build of the library declare them alike.
 *
 * Pixels are tightly packed rows, top row first, 8 bits per channel in R, G, B (, A) order. The
 * input holds width * height * channels bytes; the output, allocated by the caller, holds
 * 2 * width * 2 * height * channels bytes. */
#ifndef TOLVANE_INFRASTRUCTURE_UPSCALE_REALCUGAN_API_H
#define TOLVANE_INFRASTRUCTURE_UPSCALE_REALCUGAN_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A model for one strategy on GPU `gpu_index` (always 0) at `scale` (always 2), from its two
 * model files given as NUL-terminated paths. Null on failure. */
void* realcugan_create(int32_t gpu_index, const char* param_path, const char* bin_path,
                       int32_t scale);

/* Enlarges one image two-fold; 0 on success. `channels` is 3 or 4; the tile size is passed on
 * unchanged from the caller (0 lets the library choose). */
int32_t realcugan_process(void* handle, const uint8_t* input, int32_t width, int32_t height,
                          int32_t channels, uint8_t* output, uint32_t tile_size);

void realcugan_destroy(void* handle);

/* `realcugan_process` that can be ended early: the run stops, with nothing written, as soon as
 * `stop_fd` (-1: none) becomes readable, and after `time_limit_ms` (0: none). Beyond its result
 * codes: -7 stopped, -8 timed out. Optional: a library without it is run by `realcugan_process`.
 */
int32_t realcugan_process_stoppable(void* handle, const uint8_t* input, int32_t width,
                                    int32_t height, int32_t channels, uint8_t* output,
                                    uint32_t tile_size, int32_t stop_fd, uint32_t time_limit_ms);

/* The device that the library runs on: its index, or -1 for a CPU path, with why it was chosen
 * as a NUL-terminated text in `text` (cut to `size`). Optional. */
int32_t realcugan_device(char* text, uint32_t size);

int32_t realcugan_get_gpu_count(void);

/* Sets up the GPU instance, once per load; its result is not examined. */
int32_t realcugan_init_gpu_instance(void);

void realcugan_destroy_gpu_instance(void);

#ifdef __cplusplus
}
#endif

#endif
