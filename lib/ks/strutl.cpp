// Layer 3: above the message core.
//
// Wide characters and strings of the current locale, with the module's
// messages for text that does not convert.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <cwchar>

#include "ks/pfm.h"
#include "ks/stg_area.h"
#include "ks/strutl.h"
#include "strutl_internal.h"

using namespace ks_strutl;

extern "C" wchar_t strutl_wide_char_from_str(const char *s, const char **s_tail)
{
    const char *c = strutl_mb_char_from_str(s, s_tail);
    if (*c == '\0')
        return 0;
    wchar_t wc;
    std::mbstate_t state{};
    if (!converts(std::mbrtowc(&wc, c, std::strlen(c), &state))) {
        imsg_print(IMSG_ERROR, &_strutl_ks_msg_table, kMsgInvalidChar, c);
        return 0;
    }
    return wc;
}

extern "C" wchar_t *strutl_cvt_str_to_wide_str(const char *s, stg_area_t *area)
{
    PFM_ASSERT(area != STG_AREA_NULL);
    if (s == nullptr) {
        imsg_print(IMSG_ERROR, &_strutl_ks_msg_table, kMsgNullString);
        return nullptr;
    }
    size_t count = count_chars(s);
    wchar_t *ws = count < SIZE_MAX / sizeof(wchar_t) - 1
                      ? static_cast<wchar_t *>(stg_alloc(area, (count + 1) * sizeof(wchar_t)))
                      : nullptr;
    if (ws == nullptr) {
        imsg_print(IMSG_ERROR, &_strutl_ks_msg_table, kMsgNoMemory);
        errno = ENOMEM;
        return nullptr;
    }
    std::mbstate_t state{};
    const char *src = s;
    // An invalid byte counts as a character but does not convert: then
    // the numbers differ.
    if (std::mbsrtowcs(ws, &src, count, &state) != count) {
        imsg_print(IMSG_ERROR, &_strutl_ks_msg_table, kMsgToWide, s);
        ws[0] = 0;
        return ws;
    }
    ws[count] = 0;
    return ws;
}

extern "C" char *strutl_cvt_wide_str_to_str(const wchar_t *ws, stg_area_t *area)
{
    PFM_ASSERT(area != STG_AREA_NULL);
    if (ws == nullptr) {
        imsg_print(IMSG_ERROR, &_strutl_ks_msg_table, kMsgNullString);
        return nullptr;
    }
    std::mbstate_t state{};
    const wchar_t *src = ws;
    size_t len = std::wcsrtombs(nullptr, &src, 0, &state);
    // A failed length query is (size_t)-1: "that length plus one" would be
    // no room at all for the terminator written below.
    bool convertible = len != static_cast<size_t>(-1);
    auto s = static_cast<char *>(stg_alloc(area, convertible ? len + 1 : 1));
    if (s == nullptr) {
        imsg_print(IMSG_ERROR, &_strutl_ks_msg_table, kMsgNoMemory);
        errno = ENOMEM;
        return nullptr;
    }
    if (convertible && len > 0) {
        state = {};
        src = ws;
        convertible = std::wcsrtombs(s, &src, len + 1, &state) == len;
    }
    if (!convertible) {
        imsg_print(IMSG_ERROR, &_strutl_ks_msg_table, kMsgFromWide);
        s[0] = '\0';
        return s;
    }
    s[len] = '\0';
    return s;
}
