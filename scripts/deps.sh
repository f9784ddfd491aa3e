# Sourced by the build and test scripts: installs the Debian packages that
# are missing, and nothing else.
need_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null 2>&1 || {
            echo "missing packages: ${missing[*]} (install them as root)" >&2
            return 1
        }
        sudo=sudo
    fi
    echo "installing: ${missing[*]}"
    # A fresh machine may have empty package lists: update once, then install.
    if ! $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"; then
        $sudo apt-get update -q &&
            $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
    fi
}

# What the build needs: compiler, CMake with Ninja, zlib, ncurses (terminfo
# highlighting of ks_lib), and the test and benchmark frameworks so that
# "everything" includes the test programs; libcrypt for the local password
# check, and PAM's header only (the library loads libpam at run time);
# libtirpc, the ONC RPC layer of ks_lib.
BUILD_PACKAGES=(g++ cmake ninja-build pkg-config zlib1g-dev libncurses-dev libgtest-dev
                libbenchmark-dev libcrypt-dev libpam0g-dev libtirpc-dev)
# isa-l's inflate, the command's fast decompression engine (without it the
# build falls back to zlib's inflate alone).
BUILD_PACKAGES+=(libisal-dev)

# What the tests need on top: the peers we interoperate with, clang for the
# sanitizer build and the fuzzers, gencat, localedef and iconv (libc-bin)
# for real message catalogs, locales and conversions, the locale sources
# that localedef builds the string suites' locales from (locales), and
# infocmp with the xterm entry (ncurses-bin, ncurses-base), and the time
# zones the date suites run in (tzdata), and rpcbind (with rpcinfo) and
# iproute2 for the RPC suites' private network namespaces.
TEST_PACKAGES=(gzip ncompress clang libclang-rt-14-dev libc-bin locales ncurses-bin ncurses-base valgrind
               tzdata rpcbind iproute2)
# Further gzip peers whose files the decoders must read alike, and which the
# decompression benchmark runs beside the command: igzip (isal), pigz and
# libdeflate-gzip (libdeflate-tools).
TEST_PACKAGES+=(isal pigz libdeflate-tools)
# The password suites: a real PAM stack (pam_unix, pam_deny, pam_exec) for
# test users made with the shadow tools, and pamtester to check each stack.
TEST_PACKAGES+=(libpam0g libpam-modules libpam-runtime passwd pamtester)

# What the benchmarks need on top (bench/compare_threads.sh): pigz, the
# parallel gzip that compression on threads is measured against, run as a
# black box, and GNU time for the peak memory.
BENCH_PACKAGES=(pigz time)
