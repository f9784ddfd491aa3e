# Sourced by the comparison scripts. make_corpus DIR MB makes, once, the
# corpus from this machine's files in DIR: text.tar (C headers), libs.tar
# (shared libraries) and random.bin, MB MiB each.
make_corpus() {
    local dir=$1 bytes=$(($2 << 20))
    mkdir -p "$dir"
    # head ends each pipe early: tar's broken pipe is expected.
    [ -s "$dir/text.tar" ] || { tar -cf - -C /usr include 2>/dev/null || true; } |
        head -c "$bytes" > "$dir/text.tar"
    [ -s "$dir/libs.tar" ] || { find /usr/lib/x86_64-linux-gnu -maxdepth 1 -type f -name '*.so*' |
        sort | tar -cf - -T - 2>/dev/null || true; } | head -c "$bytes" > "$dir/libs.tar"
    [ -s "$dir/random.bin" ] || head -c "$bytes" /dev/urandom > "$dir/random.bin"
}
