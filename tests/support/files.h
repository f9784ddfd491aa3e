// Files for tests: a private temporary directory per test, and whole-file
// reads and writes that fail the test loudly.
#ifndef TEST_SUPPORT_FILES_H
#define TEST_SUPPORT_FILES_H

#include <string>

namespace testsupport {

// A fresh directory under TMPDIR (or /tmp), removed with its contents when
// the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &data);
bool exists(const std::string &path);  // lstat: a dangling link exists

// Two copies of the program file `program` in `dir`, to run the same code
// once as an ordinary program and once as a set-group-id one: "plain",
// mode 0755, and "setgid", owned by root and group 65534 (nogroup), mode
// 02755. `dir` is made searchable by all, so that a copy can also be run
// under another user. Needs root (see geteuid); throws when a step fails.
struct SetGroupIdCopies {
    std::string plain;
    std::string setgid;
};
SetGroupIdCopies setgid_copies(const TempDir &dir, const std::string &program);

// Deterministic test data: text-like, incompressible, or mixed.
std::string text_data(size_t size, unsigned seed = 1);
std::string random_data(size_t size, unsigned seed = 1);

}  // namespace testsupport

#endif
