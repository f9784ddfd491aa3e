// The thread module with real threads and real forks: recursive mutexes
// under contention, the library critical section and its release, the
// attachment, fork handlers seen from both processes, stack sizes as the
// created threads find them, and the trace. Whatever changes the module's
// process-wide state (the section, the attachment, the handler lists, the
// trace switch) runs in a child of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <latch>
#include <pthread.h>
#include <semaphore>
#include <sys/time.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "child.h"
#include "ks/vxthread.h"
#include "ks_seams.h"
#include "ks_test.h"

using testsupport::describe;
using testsupport::report;
using testsupport::run_in_child;

namespace {

constexpr size_t kMinStack = 0x100000;

// Runs `body` on a thread made with vxthread_create and waits for it.
template <typename F>
void on_thread(F body)
{
    pthread_t t;
    ASSERT_EQ(vxthread_create(
                  &t, nullptr,
                  [](void *arg) -> void * {
                      (*static_cast<F *>(arg))();
                      return nullptr;
                  },
                  &body),
              0);
    ASSERT_EQ(vxthread_join(t, nullptr), 0);
}

// ---- Recursive mutexes --------------------------------------------------

TEST(VxthreadMutex, RecursionCountsUpAndBackToZero)
{
    vxthread_mutex_t m;
    ASSERT_EQ(vxthread_mutex_init(&m), 0);
    for (int level = 1; level <= 3; level++) {
        ASSERT_EQ(vxthread_mutex_lock(&m), 0);
        EXPECT_EQ(m.count, level);
        EXPECT_TRUE(pthread_equal(m.owner, pthread_self()));
    }
    for (int level = 2; level >= 0; level--) {
        ASSERT_EQ(vxthread_mutex_unlock(&m), 0);
        EXPECT_EQ(m.count, level);
    }
    EXPECT_EQ(m.owner, pthread_t{0});
    EXPECT_EQ(vxthread_mutex_unlock(&m), 1) << "one unlock more than locks";
    EXPECT_EQ(m.count, 0);

    // Free for real: another thread takes the system mutex at once.
    on_thread([&] {
        EXPECT_EQ(vxthread_mutex_lock(&m), 0);
        EXPECT_EQ(m.count, 1);
        EXPECT_EQ(vxthread_mutex_unlock(&m), 0);
    });
}

TEST(VxthreadMutex, AStaticInitialiserMakesAFreeMutex)
{
    static vxthread_mutex_t m = VXTHREAD_MUTEX_INITIALIZER;
    ASSERT_EQ(vxthread_mutex_lock(&m), 0);
    ASSERT_EQ(vxthread_mutex_lock(&m), 0);
    EXPECT_EQ(m.count, 2);
    EXPECT_EQ(vxthread_mutex_unlock(&m), 0);
    EXPECT_EQ(vxthread_mutex_unlock(&m), 0);
    EXPECT_EQ(m.count, 0);
}

TEST(VxthreadMutex, OnlyTheOwnerUnlocks)
{
    vxthread_mutex_t m = VXTHREAD_MUTEX_INITIALIZER;
    ASSERT_EQ(vxthread_mutex_lock(&m), 0);
    ASSERT_EQ(vxthread_mutex_lock(&m), 0);
    pthread_t owner = m.owner;
    on_thread([&] { EXPECT_EQ(vxthread_mutex_unlock(&m), 1); });
    EXPECT_TRUE(pthread_equal(m.owner, owner));
    EXPECT_EQ(m.count, 2);
    EXPECT_EQ(vxthread_mutex_unlock(&m), 0);
    EXPECT_EQ(vxthread_mutex_unlock(&m), 0);
}

// Eight threads at once, each taking the mutex two levels deep: every
// increment lands, and no two threads are ever inside together.
TEST(VxthreadMutex, EightThreadsContendWithExactCounts)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 20000;
    vxthread_mutex_t m = VXTHREAD_MUTEX_INITIALIZER;
    long counter = 0;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&] {
            start.arrive_and_wait();
            for (int r = 0; r < kRounds; r++) {
                vxthread_mutex_lock(&m);
                vxthread_mutex_lock(&m);
                if (inside.fetch_add(1) != 0)
                    overlaps++;
                counter++;
                inside.fetch_sub(1);
                vxthread_mutex_unlock(&m);
                counter++;
                vxthread_mutex_unlock(&m);
            }
        });
    }
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(counter, 2L * kThreads * kRounds);
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(m.count, 0);
    EXPECT_EQ(m.owner, pthread_t{0});
}

// ---- The library critical section ---------------------------------------

TEST(VxthreadCriticalSection, EightThreadsEnterInTurnAndEachIsAttachedInside)
{
    auto r = run_in_child([] {
        constexpr int kThreads = 8;
        constexpr int kRounds = 5000;
        long counter = 0;
        std::atomic<int> wrong{0};
        std::latch start(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; t++) {
            threads.emplace_back([&] {
                start.arrive_and_wait();
                for (int i = 0; i < kRounds; i++) {
                    vxthread_enter_critical_section();
                    vxthread_enter_critical_section();
                    if (!pthread_equal(vxthread_attached_tid(), pthread_self()))
                        wrong++;
                    counter++;
                    vxthread_leave_critical_section();
                    if (!pthread_equal(vxthread_attached_tid(), pthread_self()))
                        wrong++;
                    counter++;
                    vxthread_leave_critical_section();
                }
            });
        }
        for (auto &t : threads)
            t.join();
        report(std::to_string(counter) + " " + std::to_string(wrong.load()) + " " +
               std::to_string(vxthread_attached_tid() == 0));
        return 0;
    });
    EXPECT_EQ(r.report, std::to_string(2 * 8 * 5000) + " 0 1") << describe(r);
}

// A thread that holds the attachment but not the section (it took the
// attachment by force while another thread is inside) has no level to
// give up: its release returns at once and leaves the other thread inside,
// and so does the release when it ends through vxthread_exit, which also
// gives the attachment back.
TEST(VxthreadCriticalSection, ReleaseLeavesOnlyTheCallersLevels)
{
    auto r = run_in_child(
        [] {
            std::binary_semaphore inside(0), done(0);
            std::string seen;
            std::thread holder([&] {
                vxthread_enter_critical_section();
                vxthread_enter_critical_section();
                inside.release();
                done.acquire();
                vxthread_force_attach_lib();
                vxthread_leave_critical_section();
                vxthread_leave_critical_section();
            });
            inside.acquire();
            pthread_t forced = 0;
            on_thread([&] {
                vxthread_force_attach_lib();
                forced = pthread_self();
                vxthread_release_critical_section();
                seen += "released ";
            });
            seen += pthread_equal(vxthread_attached_tid(), forced) ? "attached " : "detached ";
            pthread_t ender;
            vxthread_create(
                &ender, nullptr,
                [](void *) -> void * {
                    vxthread_force_attach_lib();
                    vxthread_exit(reinterpret_cast<void *>(7));
                },
                nullptr);
            void *value = nullptr;
            vxthread_join(ender, &value);
            seen += std::to_string(reinterpret_cast<intptr_t>(value)) + " ";
            seen += vxthread_attached_tid() == 0 ? "detached " : "attached ";
            seen += std::to_string(vxthread_try_attach_lib()) + " ";
            done.release();
            holder.join();
            report(seen);
            return 0;
        },
        [] {
            testsupport::ChildOptions o = kstest::env();
            o.timeout_seconds = 20;
            return o;
        }());
    EXPECT_FALSE(r.timed_out) << "a release spun for a level it does not hold";
    EXPECT_EQ(r.report, "released attached 7 detached 0 ") << describe(r);
}

TEST(VxthreadCriticalSection, ExitFromTheAttachedThreadReleasesEveryLevel)
{
    auto r = run_in_child(
        [] {
            pthread_t t;
            vxthread_create(
                &t, nullptr,
                [](void *) -> void * {
                    vxthread_enter_critical_section();
                    vxthread_enter_critical_section();
                    vxthread_exit(reinterpret_cast<void *>(42));
                },
                nullptr);
            void *value = nullptr;
            vxthread_join(t, &value);
            std::string seen = std::to_string(reinterpret_cast<intptr_t>(value));
            seen += vxthread_attached_tid() == 0 ? " detached" : " attached";
            vxthread_enter_critical_section();  // hangs if a level was left
            seen += pthread_equal(vxthread_attached_tid(), pthread_self()) ? " entered" : " ?";
            vxthread_leave_critical_section();
            seen += vxthread_attached_tid() == 0 ? " left" : " ?";
            report(seen);
            return 0;
        },
        [] {
            testsupport::ChildOptions o = kstest::env();
            o.timeout_seconds = 20;
            return o;
        }());
    EXPECT_EQ(r.report, "42 detached entered left") << describe(r);
}

TEST(VxthreadCriticalSection, LeavingWithoutHoldingALevelFailsItsAssertion)
{
    struct Case {
        const char *name;
        bool attach_first;  // force-attached, but never entered
        const char *text;
    };
    const Case cases[] = {
        {"not attached", false, "PFM_ASSERT:(vxthread_lib_attached_tid == vxthread_self()) failed"},
        {"attached, never entered", true, "PFM_ASSERT:(CRITICAL_SECTION_RECUR_COUNT > 0) failed"},
    };
    for (const Case &c : cases) {
        auto r = run_in_child(
            [&] {
                imsg_set_app_name("t");
                if (c.attach_first)
                    vxthread_force_attach_lib();
                vxthread_leave_critical_section();
                return 0;
            },
            kstest::env());
        EXPECT_EQ(r.signal, SIGABRT) << c.name << describe(r);
        EXPECT_NE(r.err.find(c.text), std::string::npos) << c.name << describe(r);
    }
}

TEST(VxthreadAttach, TheFirstThreadKeepsItUntilAnotherForcesIt)
{
    auto r = run_in_child([] {
        std::string seen = std::to_string(vxthread_attached_tid() == 0) + ":";
        seen += std::to_string(vxthread_try_attach_lib());
        seen += std::to_string(vxthread_try_attach_lib());
        seen += std::to_string(vxthread_attach_lib(0));
        pthread_t main_thread = pthread_self();
        on_thread([&] {
            seen += std::to_string(vxthread_try_attach_lib());
            seen += pthread_equal(vxthread_attached_tid(), main_thread) ? "m" : "?";
            seen += std::to_string(vxthread_force_attach_lib());
            seen += pthread_equal(vxthread_attached_tid(), pthread_self()) ? "o" : "?";
        });
        seen += std::to_string(vxthread_try_attach_lib());
        seen += std::to_string(vxthread_attach_lib(1));
        seen += pthread_equal(vxthread_attached_tid(), main_thread) ? "m" : "?";
        report(seen);
        return 0;
    });
    EXPECT_EQ(r.report, "1:0001m0o10m") << describe(r);
}

// Of eight threads that try to attach at once, exactly one gets it.
TEST(VxthreadAttach, OneOfManyThreadsTryingAtOnceWins)
{
    auto r = run_in_child([] {
        constexpr int kThreads = 8;
        std::atomic<int> won{0};
        std::latch start(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; t++) {
            threads.emplace_back([&] {
                start.arrive_and_wait();
                if (vxthread_try_attach_lib() == 0)
                    won++;
            });
        }
        for (auto &t : threads)
            t.join();
        report(std::to_string(won.load()));
        return 0;
    });
    EXPECT_EQ(r.report, "1") << describe(r);
}

// ---- Threads ------------------------------------------------------------

// The stack a created thread really has, as pthread_getattr_np reports it,
// and the size left in the caller's attributes.
TEST(VxthreadCreate, StacksAreAtLeastOneMebibyte)
{
    struct Case {
        const char *name;
        size_t default_size;  // the process's default stack, 0: as it is
        size_t attr_size;     // the caller's attributes, 0: none
        size_t min_seen;      // the thread's stack is at least this
        size_t attr_after;    // the caller's attributes then hold this
    };
    const Case cases[] = {
        {"no attributes, small default", 64 * 1024, 0, kMinStack, 0},
        {"no attributes, default", 0, 0, kMinStack, 0},
        {"small attributes", 0, 64 * 1024, kMinStack, kMinStack},
        {"exactly 1 MiB", 0, kMinStack, kMinStack, kMinStack},
        {"large attributes", 0, 4 * kMinStack, 4 * kMinStack, 4 * kMinStack},
    };
    for (const Case &c : cases) {
        auto r = run_in_child([&] {
            if (c.default_size != 0) {
                pthread_attr_t d;
                pthread_attr_init(&d);
                pthread_attr_setstacksize(&d, c.default_size);
                if (pthread_setattr_default_np(&d) != 0)
                    return 2;
                pthread_attr_destroy(&d);
            }
            pthread_attr_t attr;
            pthread_attr_t *given = nullptr;
            if (c.attr_size != 0) {
                pthread_attr_init(&attr);
                pthread_attr_setstacksize(&attr, c.attr_size);
                given = &attr;
            }
            size_t seen = 0;
            pthread_t t;
            int error = vxthread_create(
                &t, given,
                [](void *arg) -> void * {
                    pthread_attr_t own;
                    if (pthread_getattr_np(pthread_self(), &own) == 0) {
                        pthread_attr_getstacksize(&own, static_cast<size_t *>(arg));
                        pthread_attr_destroy(&own);
                    }
                    return nullptr;
                },
                &seen);
            if (error != 0)
                return 3;
            vxthread_join(t, nullptr);
            size_t after = 0;
            if (given != nullptr)
                pthread_attr_getstacksize(given, &after);
            report(std::to_string(seen >= c.min_seen) + " " + std::to_string(after));
            return 0;
        });
        EXPECT_EQ(r.report, "1 " + std::to_string(c.attr_after)) << c.name << describe(r);
    }
}

TEST(VxthreadCreate, JoinGivesTheExitValue)
{
    pthread_t t;
    ASSERT_EQ(vxthread_create(
                  &t, nullptr, [](void *arg) -> void * { vxthread_exit(arg); }, &t),
              0);
    void *value = nullptr;
    ASSERT_EQ(vxthread_join(t, &value), 0);
    EXPECT_EQ(value, &t);
}

TEST(VxthreadOnce, RunsOnceAcrossThreadsAndRefusesANullControl)
{
    static std::atomic<int> runs{0};
    static pthread_once_t control = PTHREAD_ONCE_INIT;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++)
        threads.emplace_back([] { EXPECT_EQ(vxthread_once(&control, [] { runs++; }), 0); });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(vxthread_once(nullptr, [] {}), EINVAL);
    EXPECT_EQ(vxthread_once(&control, nullptr), EINVAL);
}

TEST(VxthreadKill, ASignalReachesTheThreadNamed)
{
    static std::atomic<pthread_t> caught{0};
    struct sigaction sa = {};
    sa.sa_handler = [](int) { caught = pthread_self(); };
    struct sigaction old;
    ASSERT_EQ(sigaction(SIGUSR2, &sa, &old), 0);
    std::atomic<pthread_t> target{0};
    std::thread t([&] {
        target = pthread_self();
        while (caught.load() == 0)
            usleep(1000);
    });
    while (target.load() == 0)
        usleep(1000);
    // ThreadSanitizer holds a signal back until the thread next enters one
    // of its interceptors, and may drop one that arrives meanwhile: send
    // again until the handler has run (for at most 5 s).
    for (int tries = 0; caught.load() == 0 && tries < 500; tries++) {
        EXPECT_EQ(vxthread_kill(target.load(), SIGUSR2), 0);
        usleep(10000);
    }
    caught.store(caught.load() == 0 ? pthread_t{1} : caught.load());
    t.join();
    EXPECT_TRUE(pthread_equal(caught.load(), target.load()));
    sigaction(SIGUSR2, &old, nullptr);
}

// ---- Fork handlers ------------------------------------------------------

// Handlers that write their names into a pipe shared by both processes:
// each line is "<pid mark><handler>", so that the test sees who ran what.
int g_log_fd = -1;
char g_mark = 'P';
void log_handler(const char *name)
{
    char line[8];
    int n = std::snprintf(line, sizeof line, "%c%s ", g_mark, name);
    (void)!write(g_log_fd, line, static_cast<size_t>(n));
}
void prepare_a()
{
    log_handler("pA");
}
void prepare_b()
{
    log_handler("pB");
}
void parent_a()
{
    log_handler("PA");
}
void parent_b()
{
    log_handler("PB");
}
void child_a()
{
    g_mark = 'C';
    log_handler("cA");
}
void child_b()
{
    g_mark = 'C';
    log_handler("cB");
}

// Forks with `mode` in a fresh child that registered handlers A and B of
// each phase; the grandchild writes "end" and exits 0 as soon as its
// handlers are through. What the pipe saw, in order.
std::string fork_log(int mode)
{
    auto r = run_in_child([mode] {
        int fds[2];
        if (pipe(fds) != 0)
            return 2;
        g_log_fd = fds[1];
        vxthread_atfork(prepare_a, parent_a, child_a);
        vxthread_atfork(prepare_b, parent_b, child_b);
        pid_t pid = vxthread_fork(mode);
        if (pid == 0) {
            (void)!write(g_log_fd, "end", 3);
            _exit(0);
        }
        if (pid < 0)
            return 3;
        int status = 0;
        waitpid(pid, &status, 0);
        (void)!write(g_log_fd, ";", 1);
        close(fds[1]);
        std::string seen;
        char buf[256];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0)
            seen.append(buf, static_cast<size_t>(n));
        report(seen);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 4;
    });
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    return r.report;
}

TEST(VxthreadFork, HandlersRunInTheirOrderInEachProcess)
{
    // Prepare handlers run last registered first, the others first
    // registered first. The parent's handlers may run before or after the
    // child's, so the parent waits for the child before "; ".
    struct Case {
        int mode;
        const char *parent;  // what the parent logs besides the child's part
        const char *child;
    };
    const Case cases[] = {
        {VXTHREAD_FORK_HANDLERS, "PpB PpA PPA PPB ", "CcA CcB end"},
        {VXTHREAD_FORK_CHILD_ONLY, "PpB PpA ", "CcA CcB end"},
        {VXTHREAD_FORK_HANDLERS_ALL, "PpB PpA PPA PPB ", "CcA CcB end"},
        {VXTHREAD_FORK_PLAIN, "", "end"},
        {7, "", "end"},
    };
    for (const Case &c : cases) {
        std::string seen = fork_log(c.mode);
        // The child's part can land between the parent's lines: take it out.
        size_t at = seen.find(c.child[0] == 'C' ? "CcA" : "end");
        ASSERT_NE(at, std::string::npos) << "mode " << c.mode << ": " << seen;
        std::string child = seen.substr(at, std::strlen(c.child));
        std::string parent = seen.substr(0, at) + seen.substr(at + child.size());
        EXPECT_EQ(child, c.child) << "mode " << c.mode << ": " << seen;
        EXPECT_EQ(parent, std::string(c.parent) + ";") << "mode " << c.mode << ": " << seen;
    }
}

// The thread that forks inside the critical section and holding a mutex
// is, in the child, still inside, still attached and still the owner: the
// child leaves and unlocks as the parent does.
TEST(VxthreadFork, TheChildKeepsTheForkingThreadsLocksAndAttachment)
{
    auto r = run_in_child(
        [] {
            static vxthread_mutex_t m = VXTHREAD_MUTEX_INITIALIZER;
            vxthread_enter_critical_section();
            vxthread_mutex_lock(&m);
            vxthread_mutex_lock(&m);
            pid_t pid = vxthread_fork(VXTHREAD_FORK_HANDLERS);
            if (pid == 0) {
                bool ok = pthread_equal(vxthread_attached_tid(), pthread_self()) &&
                          vxthread_mutex_unlock(&m) == 0 && vxthread_mutex_unlock(&m) == 0 &&
                          vxthread_mutex_unlock(&m) == 1;
                vxthread_leave_critical_section();
                ok = ok && vxthread_attached_tid() == 0;
                _exit(ok ? 0 : 1);
            }
            int status = 0;
            waitpid(pid, &status, 0);
            vxthread_mutex_unlock(&m);
            vxthread_mutex_unlock(&m);
            vxthread_leave_critical_section();
            return WIFEXITED(status) ? WEXITSTATUS(status) : 5;
        },
        kstest::env());
    EXPECT_EQ(r.exit_code, 0) << describe(r);
}

// A record that cannot be allocated registers none of the three handlers.
TEST(VxthreadFork, AFailedRecordRegistersNothing)
{
    auto r = run_in_child(
        [] {
            imsg_set_app_name("t");
            int fds[2];
            if (pipe(fds) != 0)
                return 2;
            g_log_fd = fds[1];
            std::string seen;
            ks_seams_fail_allocation(2);
            seen += std::to_string(vxthread_atfork(prepare_a, parent_a, child_a)) + " ";
            seen += std::to_string(vxthread_atfork(prepare_b, nullptr, child_b)) + " ";
            pid_t pid = vxthread_fork(VXTHREAD_FORK_HANDLERS);
            if (pid == 0)
                _exit(0);
            waitpid(pid, nullptr, 0);
            close(fds[1]);
            char buf[256];
            ssize_t n;
            while ((n = read(fds[0], buf, sizeof buf)) > 0)
                seen.append(buf, static_cast<size_t>(n));
            report(seen);
            return 0;
        },
        kstest::env());
    EXPECT_EQ(r.report, "12 0 PpB CcB ") << describe(r);
    EXPECT_EQ(r.err, "t: Error: No more memory available.\n") << describe(r);
}

// A handler record holds a function pointer and a list node of three
// pointers, as the heap's trace of every call shows.
TEST(VxthreadFork, HandlerRecordsHaveTheirRealSize)
{
    auto r = run_in_child(
        [] {
            imsg_set_app_name("t");
            imsg_print(IMSG_TRACE, "mark\n", -1);
            vxthread_atfork(prepare_b, nullptr, child_b);
            imsg_print(IMSG_TRACE, "end\n", -1);
            return 0;
        },
        kstest::env({"TRACE_VERBOSITY=5", "TRACE_SUBSYS=ks/stg"}));
    std::string between = r.err.substr(r.err.find("mark\n"));
    between = between.substr(0, between.find("end\n"));
    std::string line = ": allocated (size " + std::to_string(4 * sizeof(void *)) + ").\n";
    size_t first = between.find(line);
    ASSERT_NE(first, std::string::npos) << describe(r);
    EXPECT_NE(between.find(line, first + 1), std::string::npos) << describe(r);
    EXPECT_EQ(between.find("(size 16)"), std::string::npos) << describe(r);
}

// ---- The trace ----------------------------------------------------------

struct TraceRun {
    std::string prefix;  // ">>> 00:16:40.123 (vxthread): [P<pid>][T<tid>]"
    unsigned address;    // the low 32 bits of the mutex's address
    testsupport::ChildResult result;
};

// Runs `body` in a child with the library's clock fixed at 1000.123456 s
// (00:16:40.123 UTC), TRACE_VXTHREAD set to `setting` (null: unset) and
// the switch read again.
template <typename F>
TraceRun traced(const char *setting, F body)
{
    TraceRun run;
    std::vector<std::string> env = {"TZ=UTC"};
    testsupport::ChildOptions options = kstest::env(env);
    if (setting != nullptr)
        options.env.push_back(std::string("TRACE_VXTHREAD=") + setting);
    else
        options.unset.push_back("TRACE_VXTHREAD");
    run.result = run_in_child(
        [&] {
            struct timeval now = {1000, 123456};
            ks_seams_set_now(&now);
            vxthread_check_trace_status();
            static vxthread_mutex_t m = VXTHREAD_MUTEX_INITIALIZER;
            report(std::to_string(getpid()) + " " +
                   std::to_string(static_cast<unsigned long>(pthread_self())) + " " +
                   std::to_string(static_cast<unsigned>(reinterpret_cast<uintptr_t>(&m))));
            body(&m);
            return 0;
        },
        options);
    unsigned long pid = 0, tid = 0;
    std::sscanf(run.result.report.c_str(), "%lu %lu %u", &pid, &tid, &run.address);
    run.prefix =
        ">>> 00:16:40.123 (vxthread): [P" + std::to_string(pid) + "][T" + std::to_string(tid) + "]";
    return run;
}

TEST(VxthreadTrace, EveryMutexOperationWritesOneLine)
{
    auto run = traced("true", [](vxthread_mutex_t *m) {
        for (int i = 0; i < 3; i++)
            vxthread_mutex_lock(m);
        for (int i = 0; i < 4; i++)
            vxthread_mutex_unlock(m);
    });
    std::string a = std::to_string(run.address);
    std::string expected;
    for (const std::string &text :
         {"Try to lock mutex " + a, "Mutex " + a + " is locked", "Try to lock mutex " + a,
          "Mutex " + a + " is locked for 2 times", "Try to lock mutex " + a,
          "Mutex " + a + " is locked for 3 times", "Mutex " + a + " recursion count decrease to 2",
          "Mutex " + a + " recursion count decrease to 1", "Mutex " + a + " is unlocked",
          "Fail to unlock mutex " + a + ", for it's not the owner"})
        expected += run.prefix + text + "\n";
    EXPECT_EQ(run.result.err, expected) << describe(run.result);
}

TEST(VxthreadTrace, TheSwitchIsTrueInAnyCaseAndNothingElse)
{
    struct Case {
        const char *setting;
        bool on;
    };
    const Case cases[] = {{"TRUE", true}, {"True", true}, {nullptr, false}, {"", false},
                          {"yes", false}, {"1", false},   {"TRUE ", false}};
    for (const Case &c : cases) {
        auto run = traced(c.setting, [](vxthread_mutex_t *m) {
            vxthread_mutex_lock(m);
            vxthread_mutex_unlock(m);
        });
        EXPECT_EQ(run.result.err.empty(), !c.on)
            << (c.setting ? c.setting : "(unset)") << describe(run.result);
    }
}

TEST(VxthreadTrace, TheCriticalSectionAndTheHandlersAreTraced)
{
    auto run = traced("TRUE", [](vxthread_mutex_t *) {
        vxthread_atfork(prepare_a, nullptr, nullptr);
        vxthread_atfork(prepare_b, parent_b, nullptr);
        vxthread_dump_fork_handlers();
        vxthread_enter_critical_section();
        vxthread_leave_critical_section();
    });
    auto hex = [](void (*fn)(void)) {
        char text[32];
        std::snprintf(text, sizeof text, "0x%x",
                      static_cast<unsigned>(reinterpret_cast<uintptr_t>(fn)));
        return std::string(text);
    };
    const std::string &p = run.prefix;
    std::string dump = p + "Prepare handler:\n" + p + "  ->{handler: " + hex(prepare_a) + "}\n" +
                       p + "  ->{handler: " + hex(prepare_b) + "}\n" + p + "Parent handler:\n" + p +
                       "  ->{handler: " + hex(parent_b) + "}\n" + p + "Child handler:\n";
    const std::string &err = run.result.err;
    ASSERT_EQ(err.substr(0, dump.size()), dump) << describe(run.result);
    std::string rest = err.substr(dump.size());
    for (const char *text :
         {"Will enter Tessel critical section\n", "Has entered Tessel critical section\n",
          "Has left Tessel critical section\n"})
        EXPECT_NE(rest.find(p + text), std::string::npos) << text << describe(run.result);
    EXPECT_LT(rest.find("Will enter"), rest.find("Has entered"));
    EXPECT_LT(rest.find("Has entered"), rest.find("Has left"));
}

// ThreadSanitizer's own bookkeeping fails a check when a thread joins
// itself, so that row runs in the other builds only.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kUnderTsan = true;
#else
constexpr bool kUnderTsan = false;
#endif
#else
constexpr bool kUnderTsan = false;
#endif

// Failing system calls trace the catalogued message with the call's name
// and the system's text: a thread whose stack cannot be mapped, and a
// thread that waits for itself.
TEST(VxthreadTrace, FailuresOfSystemCallsAreTracedWithTheirText)
{
    auto run = traced("TRUE", [](vxthread_mutex_t *) {
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, size_t{1} << 46);
        pthread_t t;
        int create = vxthread_create(
            &t, &attr, [](void *) -> void * { return nullptr; }, nullptr);
        int join = kUnderTsan ? EDEADLK : vxthread_join(pthread_self(), nullptr);
        report(std::string(" ")
                   .append(std::to_string(create))
                   .append(" ")
                   .append(std::to_string(join)));
    });
    unsigned long pid, tid;
    unsigned address;
    int create = 0, join = 0;
    ASSERT_EQ(std::sscanf(run.result.report.c_str(), "%lu %lu %u %d %d", &pid, &tid, &address,
                          &create, &join),
              5)
        << describe(run.result);
    EXPECT_NE(create, 0);
    EXPECT_EQ(join, EDEADLK);
    std::string expected =
        run.prefix + "Unable to create thread ('pthread_create' failed): " + std::strerror(create) +
        "\n";
    if (!kUnderTsan)
        expected += run.prefix + "Unable to wait for thread termination ('pthread_join' failed): " +
                    std::strerror(EDEADLK) + "\n";
    EXPECT_EQ(run.result.err, expected) << describe(run.result);
}

// Lines of several threads stay whole: each is written at once, and the
// thread id in each is that of the thread that wrote it.
TEST(VxthreadTrace, LinesOfManyThreadsStayWhole)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 50;
    auto run = traced("TRUE", [](vxthread_mutex_t *m) {
        std::vector<std::thread> threads;
        std::string ids;
        for (int t = 0; t < kThreads; t++) {
            threads.emplace_back([m] {
                for (int r = 0; r < kRounds; r++) {
                    vxthread_mutex_lock(m);
                    vxthread_mutex_unlock(m);
                }
            });
        }
        for (auto &t : threads)
            ids.append(" ").append(std::to_string(static_cast<unsigned long>(t.native_handle())));
        for (auto &t : threads)
            t.join();
        report(ids);
    });
    std::string ids = run.result.report;
    std::string a = std::to_string(run.address);
    size_t lines = 0;
    size_t from = 0;
    std::string head = run.prefix.substr(0, run.prefix.find("[T"));
    while (from < run.result.err.size()) {
        size_t end = run.result.err.find('\n', from);
        ASSERT_NE(end, std::string::npos);
        std::string line = run.result.err.substr(from, end - from);
        from = end + 1;
        lines++;
        ASSERT_EQ(line.substr(0, head.size()), head) << line;
        size_t close = line.find(']', head.size());
        ASSERT_NE(close, std::string::npos) << line;
        std::string tid = line.substr(head.size() + 2, close - head.size() - 2);
        EXPECT_NE(ids.find(" " + tid), std::string::npos) << line;
        std::string text = line.substr(close + 1);
        EXPECT_TRUE(text == "Try to lock mutex " + a || text == "Mutex " + a + " is locked" ||
                    text == "Mutex " + a + " is unlocked")
            << line;
    }
    EXPECT_EQ(lines, size_t{3} * kThreads * kRounds);
}

}  // namespace
