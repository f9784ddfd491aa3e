// Joining an argument vector and the command stack's text on arbitrary
// arguments: the input split at its zero bytes is the vector (the first
// byte picks the escape character). A joined text never passes the size
// computed for it and a refusal leaves no text; the stack's text stays
// below its limit and is made of whole names.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ks/clp.h"
#include "ks/imsg.h"
#include "ks/stg_area.h"
#include "ks/stg_heap.h"

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The reports of unterminated quotes are expected: drop them.
    imsg_out_fn_t none[IMSG_TYPE_COUNT];
    for (imsg_out_fn_t &fn : none)
        fn = IMSG_OUT_FN_NONE;
    imsg_set_redirect_procs(none, IMSG_TYPE_COUNT, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    char escape = static_cast<char>(data[0]);
    std::string rest(reinterpret_cast<const char *>(data) + 1, size - 1);
    std::vector<std::string> args;
    size_t start = 0;
    for (;;) {
        size_t end = rest.find('\0', start);
        args.push_back(rest.substr(start, end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    std::vector<char *> argv;
    size_t bound = 1;
    for (std::string &a : args) {
        argv.push_back(a.data());
        bound += a.size() + 3;
    }
    char *out = nullptr;
    int rc =
        clp_argv_to_string(static_cast<int>(argv.size()), argv.data(), STG_AREA_HEAP, escape, &out);
    check((rc == 0) == (out != nullptr));
    if (out != nullptr) {
        check(std::strlen(out) < bound);
        stg_free(out);
    }

    unsigned generation = 0;
    for (const std::string &a : args)
        clp_push_cmd(a.c_str());
    const char *text = clp_get_cmd_stack(&generation);
    check(text == nullptr || std::strlen(text) < CLP_MAX_STACK_STRING);
    if (text != nullptr) {
        // Whole names, each followed by ":", outermost first.
        std::string expect;
        for (const std::string &a : args) {
            if (expect.size() + a.size() + 1 >= CLP_MAX_STACK_STRING || &a - &args[0] >= 10)
                break;
            expect += a + ":";
        }
        check(expect == text);
    }
    for (size_t i = 0; i < args.size() + 1; i++)
        clp_pop_cmd();
    return 0;
}
