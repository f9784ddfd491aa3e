// The string suites run in real locales: C, C.UTF-8, and the locales that
// the ks_test_locales fixture builds with localedef into the build
// directory (found through LOCPATH).
#ifndef TESTS_KS_LOCALE_TEST_H
#define TESTS_KS_LOCALE_TEST_H

#include <clocale>
#include <cstdlib>
#include <string>

namespace kstest {

// The locales of the suites, by the encoding each stands for.
inline constexpr const char *kC = "C";
inline constexpr const char *kUtf8 = "C.UTF-8";
inline constexpr const char *kEucJp = "ja_JP.eucJP";
inline constexpr const char *kSjis = "ja_JP.SJIS";
inline constexpr const char *kLatin1 = "en_US.ISO-8859-1";
inline constexpr const char *kTurkish = "tr_TR.UTF-8";
inline constexpr const char *kAllLocales[] = {kC, kUtf8, kEucJp, kSjis, kLatin1, kTurkish};

// Sets the whole locale of the calling process for its lifetime, then puts
// "C" back. Test bodies check ok() first.
class InLocale {
public:
    explicit InLocale(const char *name)
    {
        setenv("LOCPATH", TEST_LOCPATH, 1);
        ok_ = std::setlocale(LC_ALL, name) != nullptr;
    }
    ~InLocale() { std::setlocale(LC_ALL, "C"); }
    InLocale(const InLocale &) = delete;
    InLocale &operator=(const InLocale &) = delete;
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
};

// In a child of run_in_child: the same without the way back.
inline bool enter_locale(const char *name)
{
    setenv("LOCPATH", TEST_LOCPATH, 1);
    return std::setlocale(LC_ALL, name) != nullptr;
}

inline std::string missing_locale(const char *name)
{
    return std::string("locale ") + name + " is missing: the ks_test_locales test builds it into " +
           TEST_LOCPATH;
}

}  // namespace kstest

#define ASSERT_IN_LOCALE(guard, name)                     \
    kstest::InLocale guard(name);                         \
    ASSERT_TRUE(guard.ok()) << kstest::missing_locale(name)

#endif
