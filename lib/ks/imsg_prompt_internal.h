// What the sources of the prompts share (imsg_prompt.cpp, imsg_prompt_tool.cpp,
// imsg_prompt_xdr.cpp). Nothing here is exported from the library.
#ifndef KS_IMSG_PROMPT_INTERNAL_H
#define KS_IMSG_PROMPT_INTERNAL_H

#include <cstddef>

#include "ks/imsg_prompt.h"

namespace ks_imsg_prompt {

// Bytes read from the input at a time.
constexpr int kChunk = 128;
// The block of a list answer: the selections and the terminating 0.
constexpr size_t kSelectionBlock = (IMSG_PROMPT_MAX_SELECTIONS + 1) * sizeof(int);

// The prompts asked through the prompting tool; results as the prompts'.
int tool_text(const char *prompt, const char *dflt, int multi_line, char **answer);
int tool_password(const char *prompt, char **answer);
int tool_file(const char *prompt, const char *dflt, const char *directory, const char *pattern,
              char **answer);
int tool_list(const char *prompt, const char **items, int multi, int **selections);
int tool_txt_list(const char *prompt, const char *data_file, int choices, int **selections);
int tool_proceed(int type, const char *prompt, int mask, int dflt);
int tool_yes_no(int type, const char *prompt, int mask, int dflt);

// Releases a heap string that may hold a secret: wiped first.
void free_secret(char *text);

}  // namespace ks_imsg_prompt

#endif
