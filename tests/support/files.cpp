/*
 * Gives tests a scratch directory, whole-file input and output, and reproducible data. Failures to
 * create, read or write are thrown as runtime_error, so a test stops there instead of going on
 * with missing files. setgid_copies builds on the other helpers, placing both copies inside a
 * TempDir that must outlive their use.
 */
#include "files.h"

#include <cstdlib>
#include <fstream>
#include <ftw.h>
#include <random>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

TempDir::TempDir()
{
    const char *base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the X's in place, so templ then holds the
    // real name.
    std::string templ = std::string(base != nullptr && *base ? base : "/tmp") + "/vxgz-test-XXXXXX";
    if (mkdtemp(templ.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

TempDir::~TempDir()
{
    // FTW_DEPTH visits contents before their directory, which remove needs to find empty; FTW_PHYS
    // removes a symbolic link itself and doesn't follow it.
    nftw(
        path_.c_str(),
        [](const char *p, const struct stat *, int, FTW *) { return remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("can't read " + path);
    std::ostringstream data;
    data << in.rdbuf();
    return data.str();
}

void write_file(const std::string &path, const std::string &data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out)
        throw std::runtime_error("can't write " + path);
}

bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

SetGroupIdCopies setgid_copies(const TempDir &dir, const std::string &program)
{
    SetGroupIdCopies copies{dir / "plain", dir / "setgid"};
    std::string text = read_file(program);
    write_file(copies.plain, text);
    write_file(copies.setgid, text);
    // The mode is set after the owner: chown clears the set-group-id bit.
    if (chmod(dir.path().c_str(), 0755) != 0 || chmod(copies.plain.c_str(), 0755) != 0 ||
        chown(copies.setgid.c_str(), 0, 65534) != 0 || chmod(copies.setgid.c_str(), 02755) != 0)
        throw std::runtime_error("can't make a set-group-id copy of " + program);
    return copies;
}

std::string text_data(size_t size, unsigned seed)
{
    static const char *const words[] = {"gzip ", "member ", "header ", "deflate ", "the ",
                                        "stream ", "of ", "bytes ", "\n", "compress ",
                                        "data, ", "window "};
    std::mt19937 gen(seed);
    std::string data;
    // The loop can overshoot by up to 8 bytes, the longest word having 9, so the spare 16 avoid a
    // reallocation before resize cuts the excess.
    data.reserve(size + 16);
    while (data.size() < size)
        data += words[gen() % (sizeof words / sizeof words[0])];
    data.resize(size);
    return data;
}

std::string random_data(size_t size, unsigned seed)
{
    // The standard fixes mt19937's sequence, so a seed gives the same bytes everywhere.
    std::mt19937 gen(seed);
    std::string data(size, '\0');
    for (auto &c : data)
        c = static_cast<char>(gen() & 0xff);
    return data;
}

}  // namespace testsupport
