// Prints one catalogued message and its process id: the program that the
// capture test runs with and without set-group-id.
#include <cstdio>
#include <unistd.h>

#include "ks/imsg.h"

int main()
{
    imsg_print(IMSG_ERROR_NOPREFIX, &_ks_ks_msg_table, 6);
    std::printf("%d", static_cast<int>(getpid()));
    return 0;
}
