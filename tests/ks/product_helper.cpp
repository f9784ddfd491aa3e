// Prints what the product module takes from the environment: the program
// that the product test runs with and without set-group-id.
#include <cstdio>

#include "ks/ks_product.h"

int main()
{
    char tool[KS_PRODUCT_PATH_SIZE];
    if (ks_product_tool_dir(tool, "qprompt") != 0)
        return 1;
    std::printf("%s gui=%d web=%d\n", tool, ks_force_gui(), ks_web_gui());
    return 0;
}
