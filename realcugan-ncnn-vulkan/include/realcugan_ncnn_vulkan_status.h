/* What `realcugan_process` of the library over the realcugan-ncnn-vulkan program answers: 0 for
 * an enlarged image in the output buffer; the program's exit status (1 to 255) when it failed, or
 * 128 plus the signal that ended it; and below 0 a failure of the library's own. */
#ifndef TOLVANE_REALCUGAN_NCNN_VULKAN_STATUS_H
#define TOLVANE_REALCUGAN_NCNN_VULKAN_STATUS_H

#define REALCUGAN_STATUS_OK 0
/* No model handle, no buffer, a channel count other than 3 or 4, or a size out of range. */
#define REALCUGAN_STATUS_BAD_ARGUMENTS (-1)
/* No program beside the library that may be run: missing, or not owned by root or the user, or
 * writable by others, or in a folder that is. */
#define REALCUGAN_STATUS_NO_PROGRAM (-2)
/* The memory file of the input or the private folder of the result could not be made. */
#define REALCUGAN_STATUS_NO_RESOURCES (-3)
#define REALCUGAN_STATUS_NOT_STARTED (-4)
/* The program ended well but wrote no readable PNG (it exits 0 on images it cannot handle). */
#define REALCUGAN_STATUS_NO_RESULT (-5)
/* The program's PNG is not of twice the width and height in the caller's channel layout. */
#define REALCUGAN_STATUS_BAD_RESULT (-6)
/* The caller asked the run to stop: the program was killed, nothing was written. */
#define REALCUGAN_STATUS_STOPPED (-7)
/* The program ran past the time limit and was killed. */
#define REALCUGAN_STATUS_TIMED_OUT (-8)

#endif
