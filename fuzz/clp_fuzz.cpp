// The command-line parser on arbitrary command strings, in single- and
// multibyte locales: the tokenizer, and a handle over its tokens walked with
// every kind of call (flags, arguments, comma pieces, stepping back, flag
// names, a switch to another table, a saved position). The first byte of an
// input picks the locale and the quiet bit; the rest is the command.
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ks/clp.h"
#include "ks/imsg.h"
#include "ks/stg_area.h"

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

const clp_flag_desc_t kFlags[] = {
    {"-ex", 7, CLP_ALIAS_FLAG},
    {"-a", 1, 0},
    {"-b[ig]", 2, 0},
    {"-rec[urse]", 3, 0},
    {"-v", 4, CLP_REPEATABLE_FLAG},
    {"-l", 5, 0},
    {"-long", 5, CLP_ALIAS_FLAG},
    {"-old", 6, CLP_OBSOLETE_FLAG},
    CLP_START_MUTUAL_EXCLUSION,
    {"-x", 7, CLP_REPEATABLE_FLAG},
    {"-y", 8, 0},
    {"-\xa5\x5b[\xa5\x5d]", 9, 0},  // Big5 characters with '[' and ']' as second bytes
    CLP_END_MUTUAL_EXCLUSION,
    {"-why", 8, CLP_ALIAS_FLAG},
    {"-f[ile]", 10, 0},
    {"[", 11, 0},
    {nullptr, 0, 0},
};

const clp_flag_desc_t kSub[] = {{"-a", 1, 0}, {"-c", 3, CLP_REPEATABLE_FLAG}, {nullptr, 0, 0}};

void split(const char *command)
{
    stg_area_t *area = stg_create_area(1000);
    int argc = -1;
    char **argv = nullptr;
    if (clp_parse_string(command, area, &argc, &argv) == 0) {
        check(argc >= 0 && argv != nullptr && argv[argc] == nullptr);
        size_t total = 0;
        for (int i = 0; i < argc; i++) {
            size_t len = std::strlen(argv[i]);
            check(len < CLP_TOKEN_MAX);
            total += len;
            check(clp_match(argv[i], argv[i]) == 1);
        }
        check(total <= std::strlen(command));  // quotes and escapes only go
    } else {
        check(argc == 0 && argv == nullptr);
    }
    stg_delete_area(&area);
}

void walk(const char *command, int quiet)
{
    clp_hdl_t *h = clp_create_hdl_using_string(command, kFlags, STG_AREA_NULL);
    if (h == nullptr)
        return;
    const int argc = clp_get_argc(h);
    clp_hdl_t *saved = clp_save_hdl(h);
    char *arg = nullptr;
    char name[32];
    bool switched = false;
    int steps = 0;
    // Every step but an unget consumes or ends; an unget comes only after a
    // step that consumed, so the walk ends within a bound.
    for (int limit = 6 * argc + 10; steps < limit; steps++) {
        int value = 0;
        int rc = clp_get_next_flag_value(h, quiet, &value);
        check(rc == CLP_OK || rc == CLP_ERROR || rc == CLP_NO_MORE);
        if (rc == CLP_OK) {
            check(value >= 1 && value <= 11);
            check(clp_get_last_flag_name(h, steps % 2, sizeof name, name) == CLP_OK);
            check(std::strlen(name) < sizeof name);
            if (value == 10) {
                char *sub = nullptr;
                for (int n = 0; n <= argc && clp_get_next_subarg(h, &sub) == CLP_OK; n++)
                    check(sub != nullptr);
            }
            if (value == 4 && !switched) {
                check(clp_switch_flags(h, kSub, STG_AREA_NULL) == 0);
                switched = true;
            }
            continue;
        }
        check(value == -1);
        if (clp_get_next_arg(h, &arg) != CLP_OK) {
            check(arg == nullptr);
            break;
        }
        check(arg != nullptr);
        if (steps % 7 == 3) {
            check(clp_unget_arg(h) == CLP_OK);
            check(clp_get_next_arg(h, &arg) == CLP_OK);
        }
    }
    check(steps < 6 * argc + 10);
    if (saved != nullptr)
        clp_restore_hdl(h, saved);
    char *command_name = nullptr;
    clp_get_command_name(h, &command_name);
    check((argc == 0) == (command_name == nullptr));
    clp_destroy_hdl(&h);
    check(h == nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    setenv("LOCPATH", FUZZ_LOCPATH, 1);
    setenv("TESSEL_OBSO_SYN", "WARN", 1);
    // The parser's reports of bad command lines are expected: drop them.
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
    static const char *const locales[] = {"C", "C.UTF-8", "zh_TW.BIG5", "ja_JP.SJIS"};
    if (std::setlocale(LC_ALL, locales[data[0] % 4]) == nullptr)
        std::setlocale(LC_ALL, "C");
    std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    const char *command = text.c_str();  // stops at the first zero byte, as a string does
    split(command);
    walk(command, (data[0] >> 2) & 1);
    return 0;
}
