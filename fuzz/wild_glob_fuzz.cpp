// Globbing of arbitrary texts over a small fixed tree made at start-up in a
// temporary directory: hidden names, names with a blank, a double quote and
// a backslash, a directory reached through a symbolic link and a dangling
// link. The first byte of the input chooses one word or many and the
// directory of relative words (the tree or its d); absolute words always
// start from the tree, so that `/...` never walks the machine; for the
// same reason a text is passed over when it could climb out of the tree
// (`..`, or a component that can match it: `.*`, `.?`, `.[`, `.\`) or
// holds both `~` and `...`. The rest of the input is the text. A failure must
// leave a null result. A single wildcard word without `...` must give
// paths that exist (a trailing `/` only after a directory), unique and in
// order component by component; nothing may read past a buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "ks/stg_heap.h"
#include "ks/wild.h"
#include "ks/wild_glob.h"

namespace {

std::string top;

void check(bool ok)
{
    if (!ok)
        std::abort();
}

void touch(const std::string &path)
{
    if (FILE *f = std::fopen(path.c_str(), "w"))
        std::fclose(f);
}

void make_tree()
{
    const char *tmp = std::getenv("TMPDIR");
    std::string templ =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/wild_glob_fuzz.XXXXXX";
    check(mkdtemp(templ.data()) != nullptr);
    top = templ;
    for (const char *d : {"/d", "/d/f", "/.h", "/s p"})
        mkdir((top + d).c_str(), 0755);
    for (const char *f :
         {"/a.c", "/b.c", "/.x.c", "/q\"t", "/x\\y", "/d/e.c", "/d/f/g.c", "/.h/i.c", "/s p/j.c"})
        touch(top + f);
    check(symlink("d", (top + "/l").c_str()) == 0);
    check(symlink("nowhere", (top + "/z").c_str()) == 0);
}

// The words of a result, quotes and escapes removed.
std::vector<std::string> words_of(const char *r)
{
    std::vector<std::string> words;
    std::string w;
    bool quoted = false, any = false;
    for (const char *p = r; *p != '\0'; p++) {
        if (*p == '\\' && p[1] != '\0') {
            w += *++p;
            any = true;
        } else if (*p == '"') {
            quoted = !quoted;
            any = true;
        } else if (*p == ' ' && !quoted) {
            words.push_back(w);
            w.clear();
            any = false;
        } else {
            w += *p;
            any = true;
        }
    }
    check(!quoted);
    if (any)
        words.push_back(w);
    return words;
}

// Whether a word of `text` could name the tree's parent: other processes
// change /tmp while the fuzzer lists it, and a walk from there would take
// the whole machine. `...` is no climb: the walk passes over hidden names.
bool may_climb(const std::string &text)
{
    for (size_t i = 0; i + 1 < text.size(); i++) {
        if (text[i] != '.')
            continue;
        char next = text[i + 1];
        if (next == '*' || next == '?' || next == '[' || next == '\\')
            return true;
        if (next == '.' && (i == 0 || text[i - 1] != '.') &&
            (i + 2 >= text.size() || text[i + 2] != '.'))
            return true;
    }
    return false;
}

std::vector<std::string> components(const std::string &path)
{
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string::npos)
            end = path.size();
        parts.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    return parts;
}

void check_paths(const char *r)
{
    std::vector<std::string> words = words_of(r);
    check(!words.empty());
    for (size_t i = 0; i < words.size(); i++) {
        std::string path = words[i];
        struct stat st;
        if (path.size() > 1 && path.back() == '/') {
            path.pop_back();
            check(stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
        } else {
            check(lstat(path.c_str(), &st) == 0);
        }
        if (i > 0)
            check(components(words[i - 1]) < components(words[i]));
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    make_tree();
    std::atexit([] {
        std::string cmd = "rm -rf '" + top + "'";
        if (std::system(cmd.c_str()) != 0)
            return;
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > 8192)
        return 0;
    const int multi = data[0] & 1;
    const std::string dir = (data[0] & 2) != 0 ? top + "/d" : top;
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    text = text.c_str();  // up to the first zero byte
    if (may_climb(text) ||
        (text.find('~') != std::string::npos && text.find("...") != std::string::npos))
        return 0;
    char *r = reinterpret_cast<char *>(1);
    int status = wild_glob_ext(text.c_str(), dir.c_str(), top.c_str(), multi, &r);
    check(status == 0 || status == -1 || (status <= -3 && status >= -6));
    if (status != 0) {
        check(r == nullptr);
        return 0;
    }
    check(r != nullptr);
    size_t lead = text.find_first_not_of(" \t\n");
    std::string word = lead == std::string::npos ? "" : text.substr(lead);
    bool one_word = multi == 0 || word.find_first_of(" \t\n\"'") == std::string::npos;
    std::vector<char> compiled(2 * word.size() + 8);
    int wild = 0;
    if (one_word && !word.empty() && word[0] != '~' && word[0] != '"' && word[0] != '\'' &&
        word.find("...") == std::string::npos &&
        wild_compile_pattern(word.c_str(), static_cast<int>(compiled.size()), compiled.data(),
                             &wild) > 0 &&
        wild != 0)
        check_paths(r);
    stg_free(r);
    return 0;
}
