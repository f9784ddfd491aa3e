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

// Deterministic test data: text-like, incompressible, or mixed.
std::string text_data(size_t size, unsigned seed = 1);
std::string random_data(size_t size, unsigned seed = 1);

}  // namespace testsupport

#endif
