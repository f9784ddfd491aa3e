// Layer 2: the message core, above the framework and the storage.
//
// Output redirection: the table of output procedures per message type, and
// the older interface of one procedure for normal output, one for errors and
// one for the output box.
#include "imsg_internal.h"

using namespace ks_imsg;

namespace {

// Registered destinations of the older interface.
imsg_out_dest_t normal_dest;
imsg_out_dest_t error_dest;
imsg_out_dest_t box_dest;

bool builtin(imsg_out_fn_t fn)
{
    return fn == imsg_append_proc_default || fn == imsg_append_proc_suppress;
}

// The registered destination behind a compatibility procedure, or null.
const imsg_out_dest_t *registered(imsg_out_fn_t fn)
{
    if (fn == imsg_old_redirect_output_out_proc)
        return &normal_dest;
    if (fn == imsg_old_redirect_output_err_proc)
        return &error_dest;
    if (fn == imsg_old_redirect_output_box_proc)
        return &box_dest;
    return nullptr;
}

void install(int first, int last, imsg_out_fn_t fn, imsg_out_fn_t compat)
{
    for (int type = first; type <= last; type++)
        st.out_fns[type] = builtin(fn) ? fn : compat;
}

}  // namespace

namespace ks_imsg {

bool resolve_compat(imsg_out_fn_t fn, imsg_out_fn_t *target, void **context)
{
    const imsg_out_dest_t *dest = registered(fn);
    if (dest == nullptr)
        return false;
    *target = dest->fn;
    *context = dest->context;
    // A destination that is itself a compatibility procedure would route
    // back here for ever: it stands for the type's stream instead.
    if (registered(*target) != nullptr)
        *target = nullptr;
    return true;
}

}  // namespace ks_imsg

extern "C" void imsg_set_redirect_procs(const imsg_out_fn_t *procs, int count, void *context)
{
    int n = count > IMSG_TYPE_COUNT ? IMSG_TYPE_COUNT : count;
    for (int type = 0; type < n; type++)
        st.out_fns[type] = procs[type];
    st.redirect_context = context;
}

extern "C" void imsg_get_redirect_procs(int count, imsg_out_fn_t *procs, void **context)
{
    int n = count > IMSG_TYPE_COUNT ? IMSG_TYPE_COUNT : count;
    for (int type = 0; type < n; type++)
        procs[type] = st.out_fns[type];
    if (context != nullptr)
        *context = st.redirect_context;
}

extern "C" void imsg_redirect_output(imsg_out_fn_t out_fn, void *out_context, imsg_out_fn_t err_fn,
                                     void *err_context)
{
    ensure_init();
    normal_dest = {out_fn, out_context};
    error_dest = {err_fn, err_context};
    install(IMSG_OK, IMSG_OK_NOPREFIX, out_fn, imsg_old_redirect_output_out_proc);
    install(IMSG_WARNING, IMSG_TRACE_NOPREFIX, err_fn, imsg_old_redirect_output_err_proc);
}

extern "C" void imsg_set_output_box(const imsg_out_dest_t *box)
{
    ensure_init();
    box_dest = box != nullptr ? *box : imsg_out_dest_t{nullptr, nullptr};
    install(IMSG_BOX, IMSG_BOX_NOPREFIX, box_dest.fn, imsg_old_redirect_output_box_proc);
}

extern "C" void imsg_use_window(const imsg_out_dest_t *window)
{
    ensure_init();
    imsg_out_dest_t w = window != nullptr ? *window : imsg_out_dest_t{nullptr, nullptr};
    imsg_redirect_output(w.fn, w.context, w.fn, w.context);
}

extern "C" void imsg_get_redirect_info(imsg_out_fn_t *out_fn, void **out_context,
                                       imsg_out_fn_t *err_fn, void **err_context)
{
    ensure_init();
    if (out_fn != nullptr)
        *out_fn = normal_dest.fn;
    if (out_context != nullptr)
        *out_context = normal_dest.context;
    if (err_fn != nullptr)
        *err_fn = error_dest.fn;
    if (err_context != nullptr)
        *err_context = error_dest.context;
}

extern "C" int imsg_in_gui(void)
{
    ensure_init();
    imsg_out_fn_t fn = st.out_fns[IMSG_OK];
    return fn != nullptr && fn != imsg_append_proc_default;
}

// Called directly (not through the print pipeline, which routes to the
// registered destination itself), each passes the text on with its type.
extern "C" void imsg_old_redirect_output_out_proc(void * /* context */, const char *text)
{
    imsg_dispatch_out_fn(normal_dest.fn, IMSG_OK, normal_dest.context, text);
}

extern "C" void imsg_old_redirect_output_err_proc(void * /* context */, const char *text)
{
    imsg_dispatch_out_fn(error_dest.fn, IMSG_ERROR, error_dest.context, text);
}

extern "C" void imsg_old_redirect_output_box_proc(void * /* context */, const char *text)
{
    imsg_dispatch_out_fn(box_dest.fn, IMSG_BOX, box_dest.context, text);
}
