/* Protected regions written in C, as a C caller of the framework writes
 * them (pfm_protocol.c). Each function runs its regions and returns what
 * they saw, in a static buffer that the next call overwrites. Run each in a
 * process of its own: they install signal handlers and leave them. */
#ifndef TESTS_KS_PFM_PROTOCOL_H
#define TESTS_KS_PFM_PROTOCOL_H

#ifdef __cplusplus
extern "C" {
#endif

/* Codes 7, 3, 0 and -3 raised in a region; after the negative one, a
 * second raise of 5 in the same, still armed, record. */
const char *pfmc_raise_codes(void);
/* 7 raised in an inner region and passed on to the outer one. */
const char *pfmc_inner_to_outer(void);
/* A code raised by the handler of a real SIGUSR1. */
const char *pfmc_raise_from_handler(void);
/* pfm_select_inhibited inside a region: woken by a signal from another
 * process; a synchronous signal whose handler raises during the wait; the
 * reserved wake code raised by the region itself. */
const char *pfmc_select_in_region(void);

#ifdef __cplusplus
}
#endif

#endif
