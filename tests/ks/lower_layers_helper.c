/* A program that uses the heap and the framework of the static library but
 * never the message core, so that the message core is not linked in: its
 * reports come from the base layer's raw writer.
 *
 *   lower_layers_helper nomem    an allocation that fails
 *   lower_layers_helper assert   a failed assertion
 */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "ks/pfm.h"
#include "ks/stg_heap.h"

/* The sanitizers' allocator would end the process on an impossible size;
 * the heap's own failure path is what is tested here. */
const char *__asan_default_options(void);
const char *__asan_default_options(void) { return "allocator_may_return_null=1"; }

int main(int argc, char **argv)
{
    if (argc == 2 && strcmp(argv[1], "nomem") == 0) {
        void *p = stg_malloc(SIZE_MAX / 2);
        printf("%s\n", p == NULL ? "null" : "memory");
        return 0;
    }
    if (argc == 2 && strcmp(argv[1], "assert") == 0)
        pfm_assert_fail("count >= 0", "helper.c", 12);
    return 2;
}
