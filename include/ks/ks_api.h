/* Shared definitions of the ks_lib public headers: the export mark of the
 * library's functions and the C linkage brackets. */
#ifndef KS_KS_API_H
#define KS_KS_API_H

/* Everything the library exports carries KS_API; the rest of the library is
 * hidden, so that a program linked with the shared library sees only the
 * documented interface. */
#if defined(__GNUC__) || defined(__clang__)
#define KS_API __attribute__((visibility("default")))
#else
#define KS_API
#endif

#ifdef __cplusplus
#define KS_BEGIN_DECLS extern "C" {
#define KS_END_DECLS }
#else
#define KS_BEGIN_DECLS
#define KS_END_DECLS
#endif

/* Marks the functions that never return (assertions, panics, raises). */
#if defined(__GNUC__) || defined(__clang__)
#define KS_NORETURN __attribute__((noreturn))
#else
#define KS_NORETURN
#endif

/* printf-style argument checking of a function's format and arguments. */
#if defined(__GNUC__) || defined(__clang__)
#define KS_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define KS_PRINTF(fmt, args)
#endif

#endif
