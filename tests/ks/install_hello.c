/* A C program outside the tree, built against the installed ks_lib. */
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <ks/imsg.h>
#include <ks/pfm.h>
#include <tbs/tbs_version_id.h>

int main(int argc, char **argv)
{
    char line[256];
    (void)argc;
    imsg_set_app_name(argv[0]);
    imsg_print(IMSG_WARNING, &_ks_ks_msg_table, 4, "/nowhere", imsg_strerror(ENOENT));
    vxgzip_sprintf_verid(line);
    imsg_print(IMSG_OK, "%.6s|%d\n", -1, line, vxgzip_copyright_array()[9] == NULL);
    return strcmp(imsg_get_app_name(), "hello") == 0 ? 0 : 1;
}
