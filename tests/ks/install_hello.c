/* A C program outside the tree, built against the installed ks_lib. */
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <ks/imsg.h>
#include <ks/list.h>
#include <ks/llist.h>
#include <ks/pfm.h>
#include <ks/stg_area.h>
#include <tbs/tbs_version_id.h>

int main(int argc, char **argv)
{
    char line[256];
    stg_area_t *area = stg_create_area(100);
    list_t *list = list_create(area, sizeof(int));
    llist_d_node_t head = {NULL, NULL, NULL}, node = {NULL, NULL, NULL};
    int stored;
    (void)argc;
    list_append(list, argv[0]);
    llist_d_insert(&head, argv[0], &node, LLIST_D_AT_TAIL);
    /* Worked out before the area is deleted, because the list was created in it; the node must
       return the same argv[0] pointer, not just equal text. */
    stored = list_length(list) == 1 && llist_d_remove(&node) == argv[0];
    stg_delete_area(&area);
    imsg_set_app_name(argv[0]);
    imsg_print(IMSG_WARNING, &_ks_ks_msg_table, 4, "/nowhere", imsg_strerror(ENOENT));
    vxgzip_sprintf_verid(line);
    imsg_print(IMSG_OK, "%.6s|%d\n", -1, line, vxgzip_copyright_array()[9] == NULL);
    /* Exit status 0 needs the name set from argv[0] to read back as "hello", and stg_delete_area
       to have reset the handle through its address. */
    return strcmp(imsg_get_app_name(), "hello") == 0 && stored && area == STG_AREA_NULL ? 0 : 1;
}
