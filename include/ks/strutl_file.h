/* Layer 3: above the message core. */
/* strutl_file: a whole file or stream read into a string, a string written
 * to a file.
 * Part of ks/strutl.h, which users include and which states the
 * conventions of the string module (characters of the current locale,
 * buffer sizes, results in areas).
 *
 * Threads: the module's state is process-wide and has no lock of its own. A
 * program with several threads calls it only inside the library critical
 * section (between vxthread_enter_critical_section and
 * vxthread_leave_critical_section, ks/vxthread.h), or from the one thread
 * attached to the library while no other thread uses it.
 */
#ifndef KS_STRUTL_FILE_H
#define KS_STRUTL_FILE_H

#include <stddef.h>
#include <stdio.h>

#include "ks/ks_api.h"
#include "ks/stg_area.h"

KS_BEGIN_DECLS

/* Writes `text` to the file `path` (created or truncated, mode 0666 less
 * the umask), with signals inhibited while the file is open. A failure to
 * open, to write or to close it (a full disk may show only then) is
 * reported unless `quiet`: "Unable to open %s: %s" or "Operation %s, %s:
 * %s" with "write" or "close". `large` changes nothing. Returns 0 (also for
 * a null `text`, which touches nothing), or 1 with errno set. */
KS_API int strutl_write(const char *text, const char *path, int large, int quiet);

/* The rest of the stream `fp` as a string in `area`, read with signals left
 * as they are; bytes after a zero byte are kept (strutl_read_fp_len gives
 * the length). With `max` 0 the whole rest is read, the buffer doubling as
 * it fills; otherwise at most max - 1 bytes are read and, when that many
 * were, *truncated (if not null) is set to 1 (else 0). An interrupted read
 * (EINTR) goes on. Null, after a message unless `quiet` ("Operation read:
 * %s", or "No memory available for storage allocation."), on a read error or
 * when memory is short; errno says why. A heap buffer is released on
 * failure. */
KS_API char *strutl_read_fp(stg_area_t *area, size_t max, FILE *fp, int quiet, int *truncated);
KS_API char *strutl_read_fp_len(stg_area_t *area, size_t max, FILE *fp, int quiet, int *truncated,
                                size_t *length);

/* The whole file `path` as a string in `area`, read with signals inhibited
 * while it is open. A regular file that grows while it is read is refused
 * ("File \"%s\" changed size during read.", errno EFBIG); other files
 * (FIFOs, devices, /proc) are read to their end. A missing file gives a new
 * empty string when `missing_ok` is set; other failures print "Unable to
 * open %s: %s" (or the read error) unless `quiet` and give null with errno
 * set. `large` changes nothing. */
KS_API char *strutl_read(stg_area_t *area, const char *path, int large, int quiet, int missing_ok);

KS_END_DECLS

#endif
