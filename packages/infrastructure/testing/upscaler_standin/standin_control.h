/* What the tests tell the upscaler stand-in, and what it tells them. Every variable is read at
 * each call, so a test may change them between calls without reloading the library. */
#ifndef TOLVANE_INFRASTRUCTURE_TESTING_UPSCALER_STANDIN_CONTROL_H
#define TOLVANE_INFRASTRUCTURE_TESTING_UPSCALER_STANDIN_CONTROL_H

/* A file that each call appends one line to, its name and arguments: "create 0 {param} {bin} 2",
 * "process {width} {height} {channels} {tile size}", "destroy", "get_gpu_count",
 * "init_gpu_instance", "destroy_gpu_instance". A call that starts while another is running first
 * appends "overlap {name}". */
#define STANDIN_LOG_ENV "TOLVANE_UPSCALER_STANDIN_LOG"
/* Set (to anything): `realcugan_create` returns null even when the model files can be read. */
#define STANDIN_FAIL_CREATE_ENV "TOLVANE_UPSCALER_STANDIN_FAIL_CREATE"
/* A decimal number: `realcugan_process` returns it instead of processing. */
#define STANDIN_PROCESS_RESULT_ENV "TOLVANE_UPSCALER_STANDIN_PROCESS_RESULT"
/* A decimal number of milliseconds that `realcugan_process` sleeps before it works. */
#define STANDIN_PROCESS_SLEEP_MS_ENV "TOLVANE_UPSCALER_STANDIN_PROCESS_SLEEP_MS"

/* What `realcugan_get_gpu_count` answers. */
#define STANDIN_GPU_COUNT 3

#endif
