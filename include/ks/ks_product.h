/* Layer 0 and 3: the switches and flags are of layer 0 (lower layers read
 * them), the directories and ks_system_init of layer 3. */
/* ks product: where the product lives and how its interface behaves.
 *
 * The installation directory is the value of the first of the variables in
 * product_dir_evs that is set (TESSELHOME, then NORVAHOME), else
 * "/opt/velden/tessel"; its tool directory is "bin" below it. The host data
 * directory is the first directory of hostdata_dirs that exists
 * ("/var/adm/velden/tessel", "/var/adm/norva"), else BRENN_HOSTDATA_DIR when
 * it names an existing path; its configuration directory is "config" below
 * it. Each is found on first use and kept for the process: a later change
 * of the environment changes nothing. In a set-user-id or set-group-id
 * program none of these variables, nor the switches, is taken from the
 * environment (secure_getenv), since they choose programs and files used
 * with the program's privileges.
 *
 * Paths are built into caller's buffers of KS_PRODUCT_PATH_SIZE (1024)
 * bytes. A path that does not fit is never cut (a cut path names another
 * file): the operation fails with errno ENAMETOOLONG and leaves the empty
 * text in the buffer.
 *
 * Threads: the module's caches and switches are process-wide and have no
 * lock of their own. A program with several threads calls it only inside
 * the library critical section (between vxthread_enter_critical_section and
 * vxthread_leave_critical_section, ks/vxthread.h), or makes the first call
 * of each operation during start-up, before other threads use the library.
 * ks_system_init takes the critical section itself; it initialises the
 * thread module and attaches the calling thread to the library.
 */
#ifndef KS_KS_PRODUCT_H
#define KS_KS_PRODUCT_H

#include "ks/ks_api.h"

KS_BEGIN_DECLS

/* The size of every path buffer of this module, terminator included. */
#define KS_PRODUCT_PATH_SIZE 1024

/* The variables naming the installation directory, in search order, and
 * the host data directories, in search order; each list ends with null. */
KS_API extern const char *const product_dir_evs[];
KS_API extern const char *const hostdata_dirs[];

/* ---- Directories (layer 3) ----------------------------------------------*/

/* The installation directory, then "/" and `sub` when `sub` is not null,
 * into `buf` (KS_PRODUCT_PATH_SIZE bytes). Returns 0, or -1 with errno
 * ENAMETOOLONG (buf empty). When the directory's copy cannot be allocated
 * the warning "Unable to allocate storage." is printed and the value found
 * is used as it is. */
KS_API int ks_product_dir(char *buf, const char *sub);
/* The installation directory, "/bin", then "/" and `sub` when given; as
 * ks_product_dir otherwise. */
KS_API int ks_product_tool_dir(char *buf, const char *sub);
/* The same text as ks_product_tool_dir: the form a program is run with as
 * its argument 0. */
KS_API int ks_product_tool_dir_quoted(char *buf, const char *sub);

/* The host data directory, then "/" `sub1` and "/" `sub2` for each that is
 * not null, into `buf` (KS_PRODUCT_PATH_SIZE bytes). Returns 0, or -1 with
 * errno ENAMETOOLONG (buf empty).
 * When no host data directory exists the product is not installed: the
 * messages "This product is not installed correctly." and "Can't find host
 * data directory, tried: ..." (once for each directory of hostdata_dirs)
 * are printed as errors, under an interface that has taken over output
 * "The application will exit ... " is shown as a prompt to proceed, and
 * the process ends with exit status 2 (pfm_exit). */
KS_API int ks_hostdata_dir(char *buf, const char *sub1, const char *sub2);
/* ks_hostdata_dir(buf, "config", sub): the host configuration directory. */
KS_API int ks_host_config_dir(char *buf, const char *sub);

/* The directory of the companion monitoring product, then "/" and `sub`
 * when given, into `buf` (KS_PRODUCT_PATH_SIZE bytes). It is found through
 * the links that the monitoring product keeps in "/opt/velden/kmon/links":
 * the first entry E of that directory whose E/lib is a symbolic link to a
 * directory gives the directory three levels above the link's target (a
 * relative target is taken from the link's own directory), when that
 * exists. Returns `buf`, or null: when the product is not found (errno
 * ENOENT; no message), when the path does not fit (ENAMETOOLONG), or when
 * its copy cannot be allocated (warning "Unable to allocate storage.").
 * The answer, null included, is kept for the process. */
KS_API char *ks_kmon_product_dir(char *buf, const char *sub);

/* The library's process initialisation: initialises the thread module and
 * the library critical section, and inside the section, on the first call
 * only, the process framework, the locale (setlocale(LC_ALL, "") when every
 * category is still "C") and the descriptor limit. Then attaches the
 * calling thread to the library; when another thread is attached already
 * the assertion "vxthread_try_attach_lib() == 0" fails (the process
 * aborts). Returns 1 on the call that did the work, 0 afterwards. */
KS_API int ks_system_init(void);

/* ---- Switches and flags (layer 0) ---------------------------------------*/

/* Interface switches from NORVA_FORCE_GUI, NORVA_WEB_GUI, NORVA_PTX_DYNAMIC,
 * NORVA_WEB_QPROMPT and NORVA_NO_BOLD, decided once per process: unset is
 * off; a value starting with a digit whose number is 0 is off; an empty value
 * is off, except for ks_no_bold where it is on; anything else is on.
 * Return 0 or 1. */
KS_API int ks_force_gui(void);
KS_API int ks_web_gui(void);
KS_API int ks_ptx_dynamic(void);
KS_API int ks_web_qprompt(void);
KS_API int ks_no_bold(void);

/* Put the switch's variable into the environment, "1" when `on` is not 0,
 * else empty, for the child processes to come. The calling process keeps
 * the answer its reader has given (or will give: a reader not yet called
 * reads the new value). Return 0, or 1 when putenv fails (errno set). */
KS_API int ks_set_force_gui(int on);
KS_API int ks_set_web_gui(int on);
KS_API int ks_set_ptx_dynamic(int on);
KS_API int ks_set_web_qprompt(int on);

/* 0 until ks_system_init has run, then 1. */
KS_API extern int ks_system_initialized;

/* ks_connected: always 1. ks_set_connected and ks_disable_long_path do
 * nothing. */
KS_API int ks_connected(void);
KS_API void ks_set_connected(void);
KS_API void ks_disable_long_path(void);

/* ks_enable_rmview_full_cr_check sets the flag ks_enabled_rmview_full_cr_check_var
 * (0 at start) and returns 1; ks_is_enabled_rmview_full_cr_check returns
 * it. */
KS_API extern int ks_enabled_rmview_full_cr_check_var;
KS_API int ks_enable_rmview_full_cr_check(void);
KS_API int ks_is_enabled_rmview_full_cr_check(void);

KS_END_DECLS

#endif
