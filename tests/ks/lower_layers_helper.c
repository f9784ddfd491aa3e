/* A program that uses the heap and the framework of the static test build but
 * never the message core, so that the message core is not linked in: its
 * reports come from the base layer's raw writer.
 *
 *   lower_layers_helper nomem    an allocation that fails
 *   lower_layers_helper assert   a failed assertion
 */
#include <stdio.h>
#include <string.h>

#include "ks/pfm.h"
#include "ks/stg_heap.h"

/* The allocation countdown of the library's test build (ks_seams.h, a C++
 * header): the system allocator's failure, made on demand. */
void ks_seams_fail_allocation(unsigned long n);

int main(int argc, char **argv)
{
    if (argc == 2 && strcmp(argv[1], "nomem") == 0) {
        ks_seams_fail_allocation(1);
        void *p = stg_malloc(16);
        printf("%s\n", p == NULL ? "null" : "memory");
        return 0;
    }
    if (argc == 2 && strcmp(argv[1], "assert") == 0)
        pfm_assert_fail("count >= 0", "helper.c", 12);
    return 2;
}
