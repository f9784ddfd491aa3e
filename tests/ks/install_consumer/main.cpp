/*
 * Prints a message-table error, then a line with its own format.
 */
#include <ks/imsg.h>

int main()
{
    imsg_set_app_name("hello");
    imsg_print(IMSG_ERROR, &_ks_ks_msg_table, 6);
    imsg_print(IMSG_OK, "%s\n", -1, imsg_strerror_gethost(1));
    return 0;
}
