// Layer 2: the message core, above the framework and the storage.
//
// Message lists (ks/imsg_list.h): messages formatted by the message core
// into one growing text on the heap.
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "ks/imsg.h"
#include "ks/stg_heap.h"
#include "ks_assert.h"

namespace {

constexpr int kMsgBufSize = 16384;
constexpr int kListBufIncr = 512;

// The growth step of `list`: its own when it is usable.
size_t increment(const imsg_list_t *list)
{
    return list->list_buf_incr > 0 ? static_cast<size_t>(list->list_buf_incr) : kListBufIncr;
}

size_t round_up(size_t n, size_t step)
{
    return (n + step - 1) / step * step;
}

void new_msg_buf(imsg_list_t *list, size_t size)
{
    list->one_msg_buf = static_cast<char *>(stg_malloc(size));
    KS_ASSERT(list->one_msg_buf != nullptr, "imsg_list_p->one_msg_buf != NULL");
    list->one_msg_buf_size = static_cast<int>(size);
    list->one_msg_buf[0] = '\0';
}

// Makes room for `need` more bytes and the terminator. The buffer grows by
// at least its own size: growing by the bare need (a few hundred bytes at
// a time) would copy the whole report again for each message, which makes
// building a report of megabytes take time in the square of its length.
void reserve(imsg_list_t *list, size_t need)
{
    if (list->list_buf == nullptr || list->list_buf_size <= 0) {
        list->list_buf_size = 0;  // a destroyed list starts again
        list->list_buf_len = 0;
    }
    auto size = static_cast<size_t>(list->list_buf_size);
    size_t want = static_cast<size_t>(list->list_buf_len) + need + 1;  // at most INT_MAX
    if (want <= size)
        return;
    size_t step = round_up(want - size, increment(list));
    size_t grown = size + (step > size ? step : size);
    if (grown > INT_MAX)
        grown = INT_MAX;
    auto p = static_cast<char *>(stg_realloc(size == 0 ? nullptr : list->list_buf, grown));
    KS_ASSERT(p != nullptr, "imsg_list_p->list_buf != NULL");
    if (size == 0)
        p[0] = '\0';
    list->list_buf = p;
    list->list_buf_size = static_cast<int>(grown);
}

}  // namespace

extern "C" void imsg_list_create_taggable(int mode, imsg_list_t *list)
{
    KS_ASSERT(list != nullptr, "imsg_list_p != NULL");
    list->tag_mode = mode >= IMSG_TAG_PLAIN && mode <= IMSG_TAG_ALWAYS ? mode : IMSG_TAG_TAGGABLE;
    new_msg_buf(list, kMsgBufSize);
    list->list_buf_incr = kListBufIncr;
    list->list_buf = static_cast<char *>(stg_malloc(kListBufIncr));
    KS_ASSERT(list->list_buf != nullptr, "imsg_list_p->list_buf != NULL");
    list->list_buf_size = kListBufIncr;
    list->list_buf_len = 0;
    list->list_buf[0] = '\0';
}

extern "C" void imsg_list_create(imsg_list_t *list)
{
    imsg_list_create_taggable(IMSG_TAG_PLAIN, list);
}

extern "C" void imsg_list_add_str(imsg_list_t *list, const char *text)
{
    KS_ASSERT(list != nullptr, "imsg_list_p != NULL");
    if (text == nullptr || *text == '\0')
        return;
    size_t n = std::strlen(text);
    // A text out of the list's own buffer (a report that quotes itself)
    // moves with it when the buffer grows.
    const char *base = list->list_buf;
    bool own = base != nullptr && text >= base && text < base + list->list_buf_size;
    size_t offset = own ? static_cast<size_t>(text - base) : 0;
    KS_ASSERT(n <= static_cast<size_t>(INT_MAX - 1 - list->list_buf_len),
              "imsg_list_p->list_buf != NULL");
    reserve(list, n);
    if (own)
        text = list->list_buf + offset;
    std::memmove(list->list_buf + list->list_buf_len, text, n);
    list->list_buf_len += static_cast<int>(n);
    list->list_buf[list->list_buf_len] = '\0';
}

extern "C" void imsg_list_add_msg(imsg_list_t *list, const void *msg, int num, ...)
{
    KS_ASSERT(list != nullptr, "imsg_list_p != NULL");
    if (list->one_msg_buf == nullptr || list->one_msg_buf_size <= 0)
        new_msg_buf(list, kMsgBufSize);
    // A message that fails before anything is written leaves the buffer as
    // it was: without this, the previous message would be appended again.
    list->one_msg_buf[0] = '\0';
    va_list ap;
    va_start(ap, num);
    va_list aq;
    va_copy(aq, ap);
    int result = imsg_vsnprintf_taggable(list->tag_mode, list->one_msg_buf, list->one_msg_buf_size,
                                         msg, num, aq);
    va_end(aq);
    if (result >= list->one_msg_buf_size && result < INT_MAX) {
        stg_free(list->one_msg_buf);
        list->one_msg_buf = nullptr;
        new_msg_buf(list, static_cast<size_t>(result) + 1);
        va_copy(aq, ap);
        result = imsg_vsnprintf_taggable(list->tag_mode, list->one_msg_buf, list->one_msg_buf_size,
                                         msg, num, aq);
        va_end(aq);
        // The same message with the same arguments: it fits now, or the
        // text would be cut without a word.
        KS_ASSERT(result < list->one_msg_buf_size, "result <= imsg_list_p->one_msg_buf_size");
    }
    va_end(ap);
    if (result < 0 || result >= list->one_msg_buf_size) {
        list->one_msg_buf[list->one_msg_buf_size - 1] = '\0';
        if (imsg_get_desired_verbosity() >= 1 && imsg_should_trace("ks/imsg", 1))
            std::fprintf(stderr, "error writing message to `one_msg_buf'. (sz: %d).\n",
                         list->one_msg_buf_size);
    }
    imsg_list_add_str(list, list->one_msg_buf);
}

extern "C" const char *imsg_list_get_buf(const imsg_list_t *list, const char **text)
{
    const char *buf = list != nullptr ? list->list_buf : nullptr;
    if (text != nullptr)
        *text = buf;
    return buf;
}

extern "C" void imsg_list_fprint(const imsg_list_t *list, FILE *stream)
{
    if (list == nullptr || list->list_buf == nullptr || stream == nullptr)
        return;
    imsg_fputs(list->list_buf, stream);
    std::fflush(stream);
}

extern "C" void imsg_list_print(const imsg_list_t *list, int type)
{
    if (list == nullptr || list->list_buf == nullptr)
        return;
    imsg_print(type, "%s", -1, list->list_buf);
}

extern "C" void imsg_list_reset(imsg_list_t *list)
{
    if (list == nullptr || list->list_buf == nullptr || list->list_buf_len == 0)
        return;
    size_t incr = increment(list);
    if (static_cast<size_t>(list->list_buf_size) > incr) {
        stg_free(list->list_buf);
        list->list_buf = static_cast<char *>(stg_malloc(incr));
        KS_ASSERT(list->list_buf != nullptr, "imsg_list_p->list_buf != NULL");
        list->list_buf_size = static_cast<int>(incr);
    }
    list->list_buf[0] = '\0';
    list->list_buf_len = 0;
}

extern "C" void imsg_list_destroy(imsg_list_t *list)
{
    if (list == nullptr)
        return;
    stg_free(list->one_msg_buf);
    stg_free(list->list_buf);
    list->one_msg_buf = nullptr;
    list->list_buf = nullptr;
    list->one_msg_buf_size = 0;
    list->list_buf_size = 0;
    list->list_buf_len = 0;
}
