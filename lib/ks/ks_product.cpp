// Layer 0 (base): needs only the C library.
//
// Product settings: the interface switches of the environment.
#include <cctype>
#include <cstdlib>

#include "ks/ks_product.h"

namespace {

// One switch, decided on its first reading and kept for the process.
struct Switch {
    const char *variable;
    bool empty_is_on;
    int decided;  // 0 undecided, else 1 + value
};

int read_switch(Switch &s)
{
    if (s.decided == 0) {
        const char *value = std::getenv(s.variable);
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

Switch force_gui{"NORVA_FORCE_GUI", false, 0};
Switch web_gui{"NORVA_WEB_GUI", false, 0};
Switch ptx_dynamic{"NORVA_PTX_DYNAMIC", false, 0};
Switch web_qprompt{"NORVA_WEB_QPROMPT", false, 0};
Switch no_bold{"NORVA_NO_BOLD", true, 0};

}  // namespace

extern "C" int ks_force_gui(void) { return read_switch(force_gui); }
extern "C" int ks_web_gui(void) { return read_switch(web_gui); }
extern "C" int ks_ptx_dynamic(void) { return read_switch(ptx_dynamic); }
extern "C" int ks_web_qprompt(void) { return read_switch(web_qprompt); }
extern "C" int ks_no_bold(void) { return read_switch(no_bold); }
