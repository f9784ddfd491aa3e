// Prints one catalogued message and its process id: the program that the
// capture test runs with and without set-group-id.
#include <cstdio>
#include <unistd.h>

#include "ks/imsg.h"
#include "ks_msg.h"

int main()
{
    imsg_print(IMSG_ERROR_NOPREFIX, &_ks_ks_msg_table, ks_msg::kMsgUnexpectedError);
    std::printf("%d", static_cast<int>(getpid()));
    return 0;
}
