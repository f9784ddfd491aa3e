// Layer 0 (base): needs only the C library.
//
// Product settings: the interface switches of the environment, their
// setters, and the flags that need no other module.
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "ks/ks_product.h"

extern "C" {
KS_API int ks_system_initialized = 0;
KS_API int ks_enabled_rmview_full_cr_check_var = 0;
}

namespace {

// One switch, decided on its first reading and kept for the process. Its
// setter's text lives in `assignment`: putenv keeps the pointer, so the
// buffer must outlive every later reading of the environment.
struct Switch {
    const char *variable;
    bool empty_is_on;
    int decided;  // 0 undecided, else 1 + value
    char assignment[128];
};

int read_switch(Switch &s)
{
    if (s.decided == 0) {
        // secure_getenv: in a set-id program the caller's environment must
        // not choose how the program talks to the user (NORVA_WEB_GUI, for
        // one, changes what a child process keeps).
        const char *value = secure_getenv(s.variable);
        int on;
        if (value == nullptr)
            on = 0;
        else if (*value == '\0')
            on = s.empty_is_on;
        else if (std::isdigit(static_cast<unsigned char>(*value)))
            on = std::atoi(value) != 0;
        else
            on = 1;
        s.decided = 1 + on;
    }
    return s.decided - 1;
}

int set_switch(Switch &s, int on)
{
    int n = std::snprintf(s.assignment, sizeof s.assignment, "%s=%s", s.variable, on ? "1" : "");
    if (n < 0 || static_cast<size_t>(n) >= sizeof s.assignment)
        return 1;
    return putenv(s.assignment) == 0 ? 0 : 1;
}

Switch force_gui{"NORVA_FORCE_GUI", false, 0, {}};
Switch web_gui{"NORVA_WEB_GUI", false, 0, {}};
Switch ptx_dynamic{"NORVA_PTX_DYNAMIC", false, 0, {}};
Switch web_qprompt{"NORVA_WEB_QPROMPT", false, 0, {}};
Switch no_bold{"NORVA_NO_BOLD", true, 0, {}};

}  // namespace

extern "C" int ks_force_gui(void) { return read_switch(force_gui); }
extern "C" int ks_web_gui(void) { return read_switch(web_gui); }
extern "C" int ks_ptx_dynamic(void) { return read_switch(ptx_dynamic); }
extern "C" int ks_web_qprompt(void) { return read_switch(web_qprompt); }
extern "C" int ks_no_bold(void) { return read_switch(no_bold); }

extern "C" int ks_set_force_gui(int on)
{
    return set_switch(force_gui, on);
}
extern "C" int ks_set_web_gui(int on)
{
    return set_switch(web_gui, on);
}
extern "C" int ks_set_ptx_dynamic(int on)
{
    return set_switch(ptx_dynamic, on);
}
extern "C" int ks_set_web_qprompt(int on)
{
    return set_switch(web_qprompt, on);
}

extern "C" int ks_connected(void)
{
    return 1;
}
extern "C" void ks_set_connected(void) {}
extern "C" void ks_disable_long_path(void) {}

extern "C" int ks_enable_rmview_full_cr_check(void)
{
    ks_enabled_rmview_full_cr_check_var = 1;
    return 1;
}

extern "C" int ks_is_enabled_rmview_full_cr_check(void)
{
    return ks_enabled_rmview_full_cr_check_var;
}
