// Prints the expansion of its argument: the program that the expansion test
// runs with and without set-group-id.
#include <cstdio>

#include "ks/stg_heap.h"
#include "ks/strutl.h"

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    char *text = strutl_expand_evs(argv[1]);
    if (text == nullptr)
        return 1;
    std::fputs(text, stdout);
    stg_free(text);
    return 0;
}
