// Layer 3: above the message core (it asks the prompts).
//
// Encoded prompts: a prompt request and its answer as XDR records (RFC
// 4506), so that a process without a user can have a prompt asked by one
// that has a user. Every record starts with the prompt type. Answers come
// from another process: each count and length is checked against the bytes
// that remain before anything is allocated for it.
#include <cerrno>
#include <climits>
#include <cstring>
#include <rpc/xdr.h>
#include <string.h>

#include "imsg_prompt_internal.h"
#include "ks/stg_heap.h"

using namespace ks_imsg_prompt;

namespace {

// The limit holds on both sides of a request: the encoders refuse a longer list and the readers
// refuse a larger count, so 1024 elements pass and 1025 fail before anything is sent.
constexpr u_int kMaxArray = 1024;

// Running out of memory is kept apart from a malformed record because to_code reports them
// differently; the decoders turn both into an abort.
enum class St { ok, bad, nomem };

// ---- Writing ---------------------------------------------------------------

bool put_int(XDR *x, int v)
{
    return xdr_int(x, &v) != 0;
}
bool put_uint(XDR *x, unsigned v)
{
    return xdr_u_int(x, &v) != 0;
}
bool put_bool(XDR *x, bool v)
{
    bool_t b = v ? TRUE : FALSE;
    return xdr_bool(x, &b) != 0;
}

// Writes the length, then the bytes, which xdr_opaque pads with zeros to a multiple of four:
// "hello" takes 4 + 5 + 3 = 12 bytes. A null string arrives as an empty one; where the difference
// matters, put_opt_string is used.
bool put_string(XDR *x, const char *s)
{
    if (s == nullptr)
        s = "";
    size_t n = std::strlen(s);
    // Keeps the length within the 32-bit count, with room for the padding and the count itself
    // without wrapping.
    if (n > UINT_MAX - 8)
        return false;
    auto len = static_cast<u_int>(n);
    return xdr_u_int(x, &len) != 0 && xdr_opaque(x, const_cast<char *>(s), len) != 0;
}

// A flag comes first, so null and empty stay distinct: null is the single word 0, an empty string
// is the words 1 and 0.
bool put_opt_string(XDR *x, const char *s)
{
    return put_bool(x, s != nullptr) && (s == nullptr || put_string(x, s));
}

// `n` ints of `v`.
bool put_ints(XDR *x, const int *v, u_int n)
{
    if (!put_uint(x, n))
        return false;
    for (u_int i = 0; i < n; i++)
        if (!put_int(x, v[i]))
            return false;
    return true;
}

// The elements of `v` before the first `end`; false when more than the
// records allow.
bool count_until(const int *v, int end, u_int *n)
{
    *n = 0;
    // The array must hold `end` unless it has more than kMaxArray elements; the last element
    // looked at is v[1024].
    while (v[*n] != end)
        if (++*n > kMaxArray)
            return false;
    return true;
}

// ---- Reading ---------------------------------------------------------------

// A reader over `size` bytes that knows how many remain.
struct Reader {
    XDR x;
    u_int size;
    // The position counts the bytes consumed so far: after two integers of a 20-byte record, 12
    // remain.
    u_int remaining() { return size - xdr_getpos(&x); }
};

// The caller must have ruled out a negative size, which the cast would turn into a huge one. The
// const_cast is sound because a decoding stream only reads its buffer.
void open_reader(Reader &r, const char *buf, int size)
{
    r.size = static_cast<u_int>(size);
    xdrmem_create(&r.x, const_cast<char *>(buf), r.size, XDR_DECODE);
}

bool get_int(Reader &r, int *v)
{
    return xdr_int(&r.x, v) != 0;
}
bool get_uint(Reader &r, u_int *v)
{
    return xdr_u_int(&r.x, v) != 0;
}
// Read as an unsigned integer because xdr_bool accepts any non-zero value as true; here only 0 and
// 1 are valid.
bool get_bool(Reader &r, bool *v)
{
    u_int b = 0;
    if (!get_uint(r, &b) || b > 1)
        return false;
    *v = b == 1;
    return true;
}

St get_string(Reader &r, char **out)
{
    *out = nullptr;
    u_int len = 0;
    // A record that claims four billion bytes with 12 left fails here, before the allocation.
    if (!get_uint(r, &len) || len > r.remaining())
        return St::bad;
    // Widened before the addition, so that the byte for the terminator cannot wrap the size to 0.
    auto *s = static_cast<char *>(stg_malloc(static_cast<size_t>(len) + 1));
    if (s == nullptr)
        return St::nomem;
    // This can still fail after the length check, since the padding is read too: a length of 5
    // with only 5 bytes left lacks its 3 bytes of padding.
    if (xdr_opaque(&r.x, s, len) == 0) {
        stg_free(s);
        return St::bad;
    }
    s[len] = '\0';
    *out = s;
    return St::ok;
}

// An absent string is a success that leaves *out null, so callers must look at the status and not
// at the pointer.
St get_opt_string(Reader &r, char **out)
{
    *out = nullptr;
    bool present = false;
    if (!get_bool(r, &present))
        return St::bad;
    return present ? get_string(r, out) : St::ok;
}

// An array of at most kMaxArray ints, into a new heap block with `end`
// after the elements; *count gets the number of elements.
St get_ints(Reader &r, int end, int **out, u_int *count)
{
    *out = nullptr;
    u_int n = 0;
    // Each integer takes four bytes, so 40 remaining bytes can hold at most 10 elements; a larger
    // count is a lie and is refused before the allocation.
    if (!get_uint(r, &n) || n > kMaxArray || n > r.remaining() / 4)
        return St::bad;
    auto *v = static_cast<int *>(stg_malloc((static_cast<size_t>(n) + 1) * sizeof(int)));
    if (v == nullptr)
        return St::nomem;
    for (u_int i = 0; i < n; i++) {
        if (!get_int(r, &v[i])) {
            stg_free(v);
            return St::bad;
        }
    }
    v[n] = end;
    *out = v;
    if (count != nullptr)
        *count = n;
    return St::ok;
}

St get_opt_ints(Reader &r, int end, int **out)
{
    *out = nullptr;
    bool present = false;
    if (!get_bool(r, &present))
        return St::bad;
    return present ? get_ints(r, end, out, nullptr) : St::ok;
}

// Stops at the first null, so a partly filled array can be released too, provided its unused slots
// are null.
void free_strings(char **v)
{
    if (v == nullptr)
        return;
    for (char **p = v; *p != nullptr; p++)
        stg_free(*p);
    stg_free(v);
}

// An array of at most kMaxArray strings, as a null-terminated heap array.
St get_strings(Reader &r, char ***out)
{
    *out = nullptr;
    u_int n = 0;
    // Even an empty string takes four bytes for its length, so the division by 4 bounds the count
    // here as well.
    if (!get_uint(r, &n) || n > kMaxArray || n > r.remaining() / 4)
        return St::bad;
    auto **v = static_cast<char **>(stg_malloc((static_cast<size_t>(n) + 1) * sizeof(char *)));
    if (v == nullptr)
        return St::nomem;
    // Clears all n + 1 slots before the first read: when string i fails, free_strings stops at
    // slot i, and on success the last slot is the terminator.
    for (u_int i = 0; i <= n; i++)
        v[i] = nullptr;
    for (u_int i = 0; i < n; i++) {
        St s = get_string(r, &v[i]);
        if (s != St::ok) {
            free_strings(v);
            return s;
        }
    }
    *out = v;
    return St::ok;
}

// The type at the start of an answer matches `type`.
bool open_answer(Reader &r, const char *buf, int size, int type)
{
    if (buf == nullptr || size < 0)
        return false;
    open_reader(r, buf, size);
    int t = 0;
    return get_int(r, &t) && t == type;
}

// ---- Encoders ---------------------------------------------------------------

// Starts a request of `type` in `buf`; false when even that does not fit.
bool open_request(XDR *x, char *buf, int size, int type)
{
    if (buf == nullptr || size < 0)
        return false;
    xdrmem_create(x, buf, static_cast<u_int>(size), XDR_ENCODE);
    return put_int(x, type);
}

// The position is asked for only on success, because open_request may have failed before it
// created the stream. The length includes the leading type.
int finish(XDR *x, bool ok)
{
    return ok ? static_cast<int>(xdr_getpos(x)) : -1;
}

// The field order must match what answer_decision reads. With the prompt "Go?" the record is 4 + 4
// + 8 + 4 + 4 = 24 bytes.
int encode_decision(char *buf, int size, int prompt_type, int type, const char *prompt, int mask,
                    int dflt)
{
    XDR x;
    bool ok = open_request(&x, buf, size, prompt_type) && put_int(&x, type) &&
              put_string(&x, prompt) && put_uint(&x, static_cast<unsigned>(mask)) &&
              put_uint(&x, static_cast<unsigned>(dflt));
    return finish(&x, ok);
}

int to_code(St s)
{
    return s == St::nomem ? ENOMEM : EBADMSG;
}

// Compares whole values, so a combination of both choices is refused as well.
bool valid_result(u_int r)
{
    return r == IMSG_CHOICE_ABORT || r == IMSG_CHOICE_PROCEED;
}

// ---- Answering -------------------------------------------------------------
// Each reads the rest of its request from `r`, asks the prompt and writes
// the answer's fields after the type into `w`. 0, or the failure code.

int answer_decision(Reader &r, XDR *w, bool yes_no)
{
    int type = 0;
    u_int mask = 0, dflt = 0;
    char *prompt = nullptr;
    St s = St::bad;
    if (get_int(r, &type))
        s = get_string(r, &prompt);
    if (s == St::ok && (!get_uint(r, &mask) || !get_uint(r, &dflt)))
        s = St::bad;
    // The prompt may have been read already when the mask or the default is missing, so it is
    // released on this path too.
    if (s != St::ok) {
        stg_free(prompt);
        return to_code(s);
    }
    int m = static_cast<int>(mask), d = static_cast<int>(dflt);
    int choice =
        yes_no ? imsg_prompt_yes_no(type, prompt, m, d) : imsg_prompt_proceed(type, prompt, m, d);
    stg_free(prompt);
    return put_uint(w, static_cast<unsigned>(choice)) ? 0 : EMSGSIZE;
}

// The fields after the prompt depend on the type: a text has an optional default and the
// multi-line flag, a password has none, a file has an optional default, directory and pattern.
// After the first failure the remaining reads are skipped and everything meets at one cleanup.
int answer_text_like(Reader &r, XDR *w, int prompt_type)
{
    char *prompt = nullptr, *dflt = nullptr, *directory = nullptr, *pattern = nullptr;
    bool multi = false;
    St s = get_string(r, &prompt);
    if (s == St::ok && prompt_type != IMSG_PROMPT_TYPE_PASSWORD)
        s = get_opt_string(r, &dflt);
    if (s == St::ok && prompt_type == IMSG_PROMPT_TYPE_TEXT && !get_bool(r, &multi))
        s = St::bad;
    if (s == St::ok && prompt_type == IMSG_PROMPT_TYPE_FILE) {
        s = get_opt_string(r, &directory);
        if (s == St::ok)
            s = get_opt_string(r, &pattern);
    }
    int code = 0;
    if (s != St::ok) {
        code = to_code(s);
    } else {
        char *answer = nullptr;
        int result = IMSG_CHOICE_ABORT;
        if (prompt_type == IMSG_PROMPT_TYPE_TEXT)
            result = imsg_prompt_text(prompt, dflt, multi ? 1 : 0, &answer);
        else if (prompt_type == IMSG_PROMPT_TYPE_PASSWORD)
            result = imsg_prompt_password(prompt, &answer);
        else
            result = imsg_prompt_file(prompt, dflt, directory, pattern, &answer);
        if (!put_uint(w, static_cast<unsigned>(result)) || !put_opt_string(w, answer))
            code = EMSGSIZE;
        // Released through free_secret, unlike the other strings, since it may be a password; this
        // happens also when the answer did not fit.
        free_secret(answer);
    }
    stg_free(prompt);
    stg_free(dflt);
    stg_free(directory);
    stg_free(pattern);
    return code;
}

int answer_list(Reader &r, XDR *w)
{
    char *prompt = nullptr;
    char **items = nullptr;
    int *defaults = nullptr;
    bool multi = false;
    St s = get_string(r, &prompt);
    if (s == St::ok)
        s = get_strings(r, &items);
    if (s == St::ok)
        s = get_opt_ints(r, -1, &defaults);
    if (s == St::ok && !get_bool(r, &multi))
        s = St::bad;
    int code = 0;
    if (s != St::ok) {
        code = to_code(s);
    } else {
        int *sel = nullptr;
        int result = imsg_prompt_list(prompt, const_cast<const char **>(items), defaults,
                                      multi ? 1 : 0, &sel);
        u_int n = 0;
        // Counts up to the first 0 or the maximum, whichever comes first. The 0 is not sent:
        // selections 3, 5, 0 travel as the flag 1, the count 2, then 3 and 5.
        while (sel != nullptr && n < IMSG_PROMPT_MAX_SELECTIONS && sel[n] != 0)
            n++;
        if (!put_uint(w, static_cast<unsigned>(result)) || !put_bool(w, sel != nullptr) ||
            (sel != nullptr && !put_ints(w, sel, n)))
            code = EMSGSIZE;
        stg_free(sel);
    }
    stg_free(prompt);
    free_strings(items);
    stg_free(defaults);
    return code;
}

// Anything malformed reads as an abort. A well-formed abort may still carry a string, so the
// caller owns *answer whenever it is not null, whatever the result.
int decode_text_like(const char *buf, int size, int type, char **answer)
{
    *answer = nullptr;
    Reader r;
    u_int result = 0;
    if (!open_answer(r, buf, size, type) || !get_uint(r, &result) || !valid_result(result))
        return IMSG_CHOICE_ABORT;
    if (get_opt_string(r, answer) != St::ok)
        return IMSG_CHOICE_ABORT;
    return static_cast<int>(result);
}

int decode_decision(const char *buf, int size, int type, int allowed)
{
    Reader r;
    u_int choice = 0;
    if (!open_answer(r, buf, size, type) || !get_uint(r, &choice))
        return IMSG_CHOICE_ABORT;
    // Exactly one bit must be set: 6 & 5 is 4, so 6 is refused, while 8 & 7 is 0. Zero needs its
    // own test, as it would pass the second one.
    bool one = choice != 0 && (choice & (choice - 1)) == 0;
    return one && (choice & static_cast<u_int>(allowed)) != 0 ? static_cast<int>(choice)
                                                              : IMSG_CHOICE_ABORT;
}

}  // namespace

// The fields must stay in the order in which answer_text_like reads them; the chain stops at the
// first one that does not fit.
extern "C" int imsg_encode_prompt_text(char *buf, int size, const char *prompt, const char *dflt,
                                       int multi_line)
{
    XDR x;
    bool ok = open_request(&x, buf, size, IMSG_PROMPT_TYPE_TEXT) && put_string(&x, prompt) &&
              put_opt_string(&x, dflt) && put_bool(&x, multi_line != 0);
    return finish(&x, ok);
}

extern "C" int imsg_encode_prompt_password(char *buf, int size, const char *prompt)
{
    XDR x;
    bool ok = open_request(&x, buf, size, IMSG_PROMPT_TYPE_PASSWORD) && put_string(&x, prompt);
    return finish(&x, ok);
}

// A null default, directory or pattern is sent as absent and reaches the prompt as null again.
extern "C" int imsg_encode_prompt_file(char *buf, int size, const char *prompt, const char *dflt,
                                       const char *directory, const char *pattern)
{
    XDR x;
    bool ok = open_request(&x, buf, size, IMSG_PROMPT_TYPE_FILE) && put_string(&x, prompt) &&
              put_opt_string(&x, dflt) && put_opt_string(&x, directory) &&
              put_opt_string(&x, pattern);
    return finish(&x, ok);
}

extern "C" int imsg_encode_prompt_list(char *buf, int size, const char *prompt, const char **items,
                                       const int *defaults, int multi)
{
    // Both lists are counted before the buffer is touched, since each count precedes its elements.
    // Null items count as an empty list.
    u_int n = 0;
    while (items != nullptr && items[n] != nullptr)
        if (++n > kMaxArray)
            return -1;
    u_int nd = 0;
    if (defaults != nullptr && !count_until(defaults, -1, &nd))
        return -1;
    XDR x;
    bool ok = open_request(&x, buf, size, IMSG_PROMPT_TYPE_LIST) && put_string(&x, prompt) &&
              put_uint(&x, n);
    for (u_int i = 0; ok && i < n; i++)
        ok = put_string(&x, items[i]);
    // Null defaults send only the flag 0; a list that starts with -1 sends the flag 1 and the
    // count 0.
    ok = ok && put_bool(&x, defaults != nullptr) &&
         (defaults == nullptr || put_ints(&x, defaults, nd)) && put_bool(&x, multi != 0);
    return finish(&x, ok);
}

extern "C" int imsg_encode_prompt_proceed(char *buf, int size, int type, const char *prompt,
                                          int mask, int dflt)
{
    return encode_decision(buf, size, IMSG_PROMPT_TYPE_PROCEED, type, prompt, mask, dflt);
}

extern "C" int imsg_encode_prompt_yes_no(char *buf, int size, int type, const char *prompt,
                                         int mask, int dflt)
{
    return encode_decision(buf, size, IMSG_PROMPT_TYPE_YES_NO, type, prompt, mask, dflt);
}

// *out_len is the capacity on entry and the answer's length on success; a failure leaves it
// unchanged. A request too short to hold a type returns 1, other failures an errno value.
extern "C" int imsg_prompt_encoded(int in_len, const char *in, int *out_len, char *out)
{
    if (in == nullptr || in_len < 0 || out_len == nullptr || out == nullptr || *out_len < 0)
        return EINVAL;
    Reader r;
    open_reader(r, in, in_len);
    int type = 0;
    if (!get_int(r, &type))
        return 1;
    if (type < IMSG_PROMPT_TYPE_YES_NO || type > IMSG_PROMPT_TYPE_PROCEED)
        return EINVAL;
    auto capacity = static_cast<u_int>(*out_len);
    XDR w;
    xdrmem_create(&w, out, capacity, XDR_ENCODE);
    // The type goes first, where open_answer expects it. If even that does not fit, no prompt is
    // asked.
    int code = put_int(&w, type) ? 0 : EMSGSIZE;
    if (code == 0) {
        switch (type) {
        case IMSG_PROMPT_TYPE_YES_NO:
        case IMSG_PROMPT_TYPE_PROCEED:
            code = answer_decision(r, &w, type == IMSG_PROMPT_TYPE_YES_NO);
            break;
        case IMSG_PROMPT_TYPE_LIST: code = answer_list(r, &w); break;
        default: code = answer_text_like(r, &w, type); break;
        }
    }
    if (code != 0) {
        // What was written may be part of a password.
        explicit_bzero(out, capacity);
        return code;
    }
    *out_len = static_cast<int>(xdr_getpos(&w));
    return 0;
}

extern "C" int imsg_decode_prompt_text(const char *buf, int size, char **answer)
{
    return decode_text_like(buf, size, IMSG_PROMPT_TYPE_TEXT, answer);
}

extern "C" int imsg_decode_prompt_password(const char *buf, int size, char **answer)
{
    return decode_text_like(buf, size, IMSG_PROMPT_TYPE_PASSWORD, answer);
}

extern "C" int imsg_decode_prompt_file(const char *buf, int size, char **answer)
{
    return decode_text_like(buf, size, IMSG_PROMPT_TYPE_FILE, answer);
}

// A null *selections with a valid result means that the answer held no list.
extern "C" int imsg_decode_prompt_list(const char *buf, int size, int **selections)
{
    *selections = nullptr;
    Reader r;
    u_int result = 0;
    if (!open_answer(r, buf, size, IMSG_PROMPT_TYPE_LIST) || !get_uint(r, &result) ||
        !valid_result(result))
        return IMSG_CHOICE_ABORT;
    if (get_opt_ints(r, -1, selections) != St::ok)
        return IMSG_CHOICE_ABORT;
    return static_cast<int>(result);
}

extern "C" int imsg_decode_prompt_proceed(const char *buf, int size)
{
    return decode_decision(buf, size, IMSG_PROMPT_TYPE_PROCEED,
                           IMSG_CHOICE_ABORT | IMSG_CHOICE_PROCEED);
}

extern "C" int imsg_decode_prompt_yes_no(const char *buf, int size)
{
    return decode_decision(buf, size, IMSG_PROMPT_TYPE_YES_NO,
                           IMSG_CHOICE_ABORT | IMSG_CHOICE_YES | IMSG_CHOICE_NO);
}
