// Encoded prompts from another process: the six answer decoders, and
// imsg_prompt_encoded answering arbitrary requests through installed
// procedures (so that nothing waits for a terminal). Checked: no read past
// the input, no leak, and a request that is answered gives an answer record
// that its decoder reads back as the procedures answered.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ks/imsg.h"
#include "ks/stg_heap.h"

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

// The answer procedures hand over heap memory and keep no pointer to it, so freeing it is up to
// the code that called them.
int answer_text(const char *, const char *, int, char **answer, void *)
{
    *answer = stg_strdup("answer");
    return IMSG_CHOICE_PROCEED;
}
int answer_file(const char *, const char *, const char *, const char *, char **answer, void *)
{
    *answer = stg_strdup("answer");
    return IMSG_CHOICE_PROCEED;
}
int answer_password(const char *, char **answer, void *)
{
    *answer = stg_strdup("answer");
    return IMSG_CHOICE_PROCEED;
}
int answer_list(const char *, const char **items, const int *, int, int **selections, void *)
{
    // The items arrive null-terminated, each within the request.
    size_t total = 0;
    // Reads every item up to its terminator, so a bad pointer or a missing end shows up here. The
    // total can't exceed the 1 << 20 bytes to which the entry point limits a request.
    for (size_t i = 0; items[i] != nullptr; i++)
        total += std::strlen(items[i]);
    check(total <= 1 << 20);
    *selections = static_cast<int *>(stg_malloc(2 * sizeof(int)));
    (*selections)[0] = 1;
    (*selections)[1] = 0;
    return IMSG_CHOICE_PROCEED;
}
int answer_proceed(int, const char *, int, int, void *)
{
    return IMSG_CHOICE_PROCEED;
}
int answer_yes_no(int, const char *, int, int, void *)
{
    return IMSG_CHOICE_NO;
}

// The order must follow the fields of the struct. answer_proceed and answer_yes_no have the same
// signature, so swapping them would still compile.
const imsg_prompt_procs_t kProcs = {answer_text,    answer_file,   answer_list,
                                    answer_proceed, answer_yes_no, answer_password};
int context;

void window(void *, const char *) {}

// Gives the same bytes to all six decoders, whatever type they were meant for. The pointer a is
// freed after each call without being reset, which relies on every decoder storing a new pointer
// or null even when it fails.
void decode_all(const char *p, int n)
{
    char *a = nullptr;
    int *s = nullptr;
    (void)imsg_decode_prompt_text(p, n, &a);
    stg_free(a);
    (void)imsg_decode_prompt_password(p, n, &a);
    stg_free(a);
    (void)imsg_decode_prompt_file(p, n, &a);
    stg_free(a);
    if (imsg_decode_prompt_list(p, n, &s) != IMSG_CHOICE_ABORT && s != nullptr) {
        size_t i = 0;
        // A decoded list ends at -1; the count stops the walk if no end comes within 1024 entries.
        while (s[i] != -1)
            check(++i <= 1024);
    }
    stg_free(s);
    (void)imsg_decode_prompt_proceed(p, n);
    (void)imsg_decode_prompt_yes_no(p, n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The static initializer runs once, before the first request, so the procedures and the
    // discarding output windows are in place for every input.
    static bool ready = [] {
        imsg_use_prompt_procs(&kProcs, &context);
        imsg_redirect_output(window, nullptr, window, nullptr);
        return true;
    }();
    (void)ready;
    if (size > 1 << 20)
        return 0;
    // An exact copy, so that a read past the input is caught.
    std::vector<char> in(data, data + size);
    int n = static_cast<int>(size);
    decode_all(in.data(), n);

    char out[4096];
    // Goes in as the capacity of out and comes back as the length of the answer.
    int out_len = sizeof out;
    if (imsg_prompt_encoded(n, in.data(), &out_len, out) != 0)
        return 0;
    check(out_len >= 8 && out_len <= static_cast<int>(sizeof out));
    // The type is the first big-endian word of the request: bytes 0, 0, 0, 3 give 3. Reading four
    // bytes relies on shorter requests having been refused above.
    int type = (data[0] << 24) | (data[1] << 16) | (data[2] << 8) | data[3];
    char *a = nullptr;
    int *s = nullptr;
    switch (type) {
    case IMSG_PROMPT_TYPE_TEXT:
        check(imsg_decode_prompt_text(out, out_len, &a) == 2 && std::strcmp(a, "answer") == 0);
        break;
    case IMSG_PROMPT_TYPE_PASSWORD:
        check(imsg_decode_prompt_password(out, out_len, &a) == 2 && std::strcmp(a, "answer") == 0);
        break;
    case IMSG_PROMPT_TYPE_FILE:
        check(imsg_decode_prompt_file(out, out_len, &a) == 2 && std::strcmp(a, "answer") == 0);
        break;
    case IMSG_PROMPT_TYPE_LIST:
        // answer_list selected 1 followed by 0; the decoded form is 1 followed by the end mark -1.
        check(imsg_decode_prompt_list(out, out_len, &s) == 2 && s[0] == 1 && s[1] == -1);
        break;
    case IMSG_PROMPT_TYPE_PROCEED:
        check(imsg_decode_prompt_proceed(out, out_len) == IMSG_CHOICE_PROCEED);
        break;
    case IMSG_PROMPT_TYPE_YES_NO:
        check(imsg_decode_prompt_yes_no(out, out_len) == IMSG_CHOICE_NO);
        break;
    // A request of any other type must be refused, so an answer to one is a failure.
    default: check(false);
    }
    // At most one of the two pointers was set by the switch; the other is still null.
    stg_free(a);
    stg_free(s);
    return 0;
}
