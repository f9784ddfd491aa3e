// Layer 1: the framework and the storage.
//
// Storage areas: blocks carved one after the other out of heap chunks, all
// freed at once. Every area is registered in a process-wide table (with a
// bitmap of the slots in use) so that stg_dump can list them.
//
// Chunk sizes: the first chunk has the area's first size; later ones have
// the previous chunk's size times the growth factor when one is set, else
// the fixed increment (initially the first size). Each is capped at 102400
// bytes; a request larger than 0.7 times that base size is added on top, so
// that a large block does not waste the rest of a chunk.
#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>

#include "ks/imsg.h"
#include "ks/pfm.h"
#include "ks/stg_area.h"
#include "ks/stg_heap.h"
#include "ks_report.h"
#include "stg_internal.h"

using namespace ks_stg;

namespace {

constexpr size_t kChunkCap = 102400;
constexpr double kRequestThreshold = 0.7;
constexpr size_t kFirstTableCapacity = 512;
constexpr size_t kFirstBitmapWords = kFirstTableCapacity / 32;

size_t round8(size_t n)
{
    return (n + 7) / 8 * 8;
}

}  // namespace

// A chunk: its record, followed in the same heap block by its data.
struct stg_chunk {
    size_t used;       // bytes handed out from the start of data
    stg_chunk *prev;   // the chunk created before this one
    size_t size;       // bytes of data, a multiple of 8
    unsigned char *data;
};

// The cursor (cur, end) is the free part of the most recent chunk, so that
// the common allocation touches the area record only, inline in the caller
// (stg_alloc_inline); both are null when there is no chunk. In checked mode
// `end` stays at `cur`, so that every allocation is verified. While the
// cursor is live, the most recent chunk's `used` is out of date: every other
// operation first settles it (settle_cursor) and at its end takes the cursor
// up again (load_cursor).
//
// `older_free` bounds the free bytes of every chunk but the most recent one,
// so that a request larger than it skips the walk over the older chunks: an
// area whose chunks stay small (a list in a small area, say) would otherwise
// walk all its chunks for every new one. It is raised when a chunk stops
// being the most recent, lowered to the real maximum by a walk that finds
// no chunk, and never below the real maximum.
struct stg_area {
    stg_area_cursor cursor;  // first: the header's inline path reads it
    bool checked;       // made in the heap's checked mode (fixed per process)
    stg_chunk *chunks;  // the most recent chunk
    size_t first;       // size of the first chunk
    size_t base;        // size of later chunks without a growth factor
    size_t allocd;      // total size of the chunks
    size_t older_free;  // at least the free bytes of any older chunk
    size_t des;         // total of the chunks' base sizes (before add-ons)
    float gf;           // growth factor, 0 when none
    size_t slot;        // index in the area table
    int zero;           // chunks are cleared to 0 (else filled with 0xFF)
    int fixed_incr;     // set by stg_set_incr
};

namespace {

// ---- The area table -------------------------------------------------------

// Slot i of `entries` holds the area registered there; bit i of `bitmap`
// says whether the slot is in use. Both live for the process.
struct AreaTable {
    stg_area_t **entries = nullptr;
    size_t capacity = 0;
    uint32_t *bitmap = nullptr;
    size_t bitmap_words = 0;
};
AreaTable table;

bool slot_used(size_t slot)
{
    return (table.bitmap[slot / 32] >> (slot % 32)) & 1u;
}

void mark_slot(size_t slot, bool used)
{
    uint32_t bit = uint32_t{1} << (slot % 32);
    if (used)
        table.bitmap[slot / 32] |= bit;
    else
        table.bitmap[slot / 32] &= ~bit;
}

// Grows `array` of `count` elements to `to` elements (more than `count`),
// the new ones value-initialised (0, null). False when it cannot grow (the
// heap has printed why); `array` and `count` are then unchanged.
template <typename T>
bool grow_zeroed(T *&array, size_t &count, size_t to)
{
    if (to > SIZE_MAX / sizeof(T)) {
        no_memory();
        return false;
    }
    auto grown = static_cast<T *>(stg_realloc(array, to * sizeof(T)));
    if (grown == nullptr)
        return false;
    std::fill(grown + count, grown + to, T{});
    array = grown;
    count = to;
    return true;
}

bool grow_bitmap(size_t to)
{
    return grow_zeroed(table.bitmap, table.bitmap_words, to);
}

bool grow_entries(size_t to)
{
    return grow_zeroed(table.entries, table.capacity, to);
}

// The lowest free slot; when every bit is set, the bitmap is doubled so that
// the first new bit is free. False when it cannot grow.
bool bitmap_find_first_zero(size_t &slot)
{
    for (size_t w = 0; w < table.bitmap_words; w++)
        if (table.bitmap[w] != UINT32_MAX) {
            slot = 32 * w + static_cast<size_t>(std::countr_one(table.bitmap[w]));
            return true;
        }
    slot = 32 * table.bitmap_words;
    return grow_bitmap(table.bitmap_words * 2);
}

// Registers `area` in the lowest free slot. False when the table cannot be
// made or grown (the heap has printed why).
bool register_area(stg_area_t *area)
{
    if (table.entries == nullptr && !grow_entries(kFirstTableCapacity))
        return false;
    if (table.bitmap == nullptr && !grow_bitmap(kFirstBitmapWords))
        return false;
    size_t slot;
    if (!bitmap_find_first_zero(slot))
        return false;
    if (table.capacity <= slot) {
        size_t twice = table.capacity > SIZE_MAX / 2 ? SIZE_MAX : table.capacity * 2;
        if (!grow_entries(twice > slot + 1 ? twice : slot + 1))
            return false;
    }
    area->slot = slot;
    table.entries[slot] = area;
    mark_slot(slot, true);
    return true;
}

// ---- Chunks ---------------------------------------------------------------

void settle_cursor(stg_area_t *area)
{
    if (area->chunks != nullptr)
        area->chunks->used = static_cast<size_t>(area->cursor.cur - area->chunks->data);
}

void load_cursor(stg_area_t *area)
{
    stg_chunk *recent = area->chunks;
    area->cursor.cur = recent != nullptr ? recent->data + recent->used : nullptr;
    area->cursor.end = recent == nullptr ? nullptr
                       : area->checked   ? area->cursor.cur
                                         : recent->data + recent->size;
}

unsigned char fill_value(const stg_area_t *area)
{
    return area->zero ? 0x00 : 0xFF;
}

// New or emptied chunk memory: cleared for a zeroed area, else filled with
// 0xFF, in both modes. A block read before it is written then shows the
// fill, never what the heap held before (freed strings, earlier secrets),
// and in checked mode a write past a block shows at the next allocation.
void fill_chunk(const stg_area_t *area, stg_chunk *chunk)
{
    std::memset(chunk->data, fill_value(area), chunk->size);
}

stg_chunk *stg_new_chunk(stg_area_t *area, size_t request)
{
    // The sizing tells no chunk, one chunk and more apart: 2 stands for more.
    stg_chunk *recent = area->chunks;
    size_t count = recent == nullptr ? 0 : recent->prev == nullptr ? 1 : 2;

    size_t base;
    if (count == 0) {
        base = area->first;
    } else if (area->gf > 0 && !(area->fixed_incr && count == 1)) {
        // Clamped while still a float: converting a value beyond the range
        // of the integer type is undefined (an infinite factor is valid).
        float grown = static_cast<float>(recent->size) * area->gf;
        base = grown < static_cast<float>(kChunkCap) ? static_cast<size_t>(grown) : kChunkCap;
    } else {
        base = area->base;
    }
    if (base > kChunkCap)
        base = kChunkCap;

    size_t size = base;
    if (static_cast<double>(request) > kRequestThreshold * static_cast<double>(base)) {
        if (request > SIZE_MAX - base - 7)
            return static_cast<stg_chunk *>(no_memory());
        size = base + request;
    }
    size = round8(size);
    if (size > SIZE_MAX - sizeof(stg_chunk))
        return static_cast<stg_chunk *>(no_memory());

    auto chunk = static_cast<stg_chunk *>(stg_malloc(sizeof(stg_chunk) + size));
    if (chunk == nullptr)
        return nullptr;
    chunk->used = 0;
    chunk->size = size;
    chunk->data = reinterpret_cast<unsigned char *>(chunk + 1);
    area->allocd += size;
    if (!(count == 0 && area->fixed_incr))
        area->des += base;
    fill_chunk(area, chunk);
    if (traced(4))
        ks_report::print(IMSG_TRACE, &_stg_ks_msg_table, kMsgAreaCreatedChunk, addr(area),
                         addr(chunk), trace_size(size));
    if (recent != nullptr)
        area->older_free = std::max(area->older_free, recent->size - recent->used);
    chunk->prev = recent;
    area->chunks = chunk;
    return chunk;
}

// The chunk in which `size` bytes are handed out: the most recent one when
// they fit there, else the oldest one in which they fit, else a new one.
stg_chunk *choose_chunk(stg_area_t *area, size_t size)
{
    stg_chunk *recent = area->chunks;
    if (recent == nullptr)
        return stg_new_chunk(area, size);
    if (size <= recent->size - recent->used)
        return recent;
    if (size > area->older_free)
        return stg_new_chunk(area, size);
    stg_chunk *found = nullptr;
    size_t most = 0;
    for (stg_chunk *c = recent->prev; c != nullptr; c = c->prev) {
        size_t room = c->size - c->used;
        if (size <= room)
            found = c;
        most = std::max(most, room);
    }
    if (found != nullptr)
        return found;
    area->older_free = most;
    return stg_new_chunk(area, size);
}

// Checked mode: the bytes not yet handed out must still hold the fill
// value; something wrote through a stale or overrunning pointer otherwise.
void verify_fill(const stg_area_t *area, const stg_chunk *chunk, size_t size)
{
    const unsigned char *p = chunk->data + chunk->used;
    const unsigned char *end = traced(2) ? chunk->data + chunk->size : p + size;
    unsigned char fill = fill_value(area);
    for (; p < end; p++)
        if (*p != fill) {
            ks_report::print(IMSG_ERROR, &_stg_ks_msg_table, kMsgAreaCorrupted, addr(area),
                             addr(p));
            return;
        }
}

void free_chunk(stg_area_t *area, stg_chunk *chunk)
{
    if (traced(4))
        ks_report::print(IMSG_TRACE, &_stg_ks_msg_table, kMsgAreaFreeingChunk, addr(area),
                         addr(chunk));
    stg_free(chunk);
}

bool is_area(const stg_area_t *area)
{
    return area != STG_AREA_NULL && area != STG_AREA_HEAP;
}

void require_area(const stg_area_t *area)
{
    PFM_ASSERT(area != STG_AREA_NULL);
}

}  // namespace

extern "C" stg_area_t *stg_create_area(size_t first_size)
{
    auto area = static_cast<stg_area_t *>(stg_malloc(sizeof(stg_area_t)));
    if (area == nullptr)
        return STG_AREA_NULL;
    *area = {{nullptr, nullptr}, checked_mode(), nullptr, first_size, first_size, 0, 0, 0, 0.0f,
             0, 0, 0};
    if (!register_area(area)) {
        stg_free(area);
        return STG_AREA_NULL;
    }
    if (traced(4))
        ks_report::print(IMSG_TRACE, &_stg_ks_msg_table, kMsgAreaCreated, addr(area));
    return area;
}

namespace {

// Everything but the common case: the heap handle, a new chunk, an older
// chunk, checked mode, tracing, sizes that do not fit.
[[gnu::noinline]] void *alloc_slow(stg_area_t *area, size_t size)
{
    if (area == STG_AREA_HEAP)
        return stg_malloc(size);
    require_area(area);
    if (size > SIZE_MAX - 7)
        return no_memory();
    size = round8(size);
    settle_cursor(area);
    stg_chunk *chunk = choose_chunk(area, size);
    if (chunk == nullptr)
        return nullptr;
    if (area->checked)
        verify_fill(area, chunk, size);
    void *block = chunk->data + chunk->used;
    chunk->used += size;
    load_cursor(area);
    if (traced(5))
        ks_report::print(IMSG_TRACE, &_stg_ks_msg_table, kMsgAreaAllocated, addr(area), addr(block),
                   trace_size(size));
    return block;
}

}  // namespace

// The common case is kept small, here as in the header's inline path: a
// block that fits the cursor, calls not traced, is a comparison and an
// addition. `rounded - 1` leaves to the slow path a request of 0 bytes, a
// size so large that rounding wrapped it, an area without chunks and one in
// checked mode (an empty cursor).
extern "C" void *(stg_alloc)(stg_area_t *area, size_t size)
{
    if (is_area(area) && imsg_get_desired_verbosity() < 5) {
        stg_area_cursor &c = area->cursor;
        size_t rounded = round8(size);
        if (rounded - 1 < static_cast<size_t>(c.end - c.cur)) {
            unsigned char *block = c.cur;
            c.cur = block + rounded;
            return block;
        }
    }
    return alloc_slow(area, size);
}

extern "C" char *stg_area_strdup(stg_area_t *area, const char *s)
{
    if (s == nullptr)
        return nullptr;
    size_t size = std::strlen(s) + 1;
    auto copy = static_cast<char *>(stg_alloc(area, size));
    if (copy != nullptr)
        std::memcpy(copy, s, size);
    return copy;
}

extern "C" void stg_set_incr(stg_area_t *area, size_t increment)
{
    require_area(area);
    if (area == STG_AREA_HEAP)
        return;
    area->base = increment;
    area->fixed_incr = 1;
}

extern "C" void stg_set_growth(stg_area_t *area, double factor)
{
    require_area(area);
    if (area == STG_AREA_HEAP || !(factor > 1.0))
        return;
    // A factor beyond the range of float is infinite growth: every chunk
    // after it is capped.
    area->gf = factor <= std::numeric_limits<float>::max() ? static_cast<float>(factor)
                                                           : std::numeric_limits<float>::infinity();
}

extern "C" void stg_set_zero(stg_area_t *area)
{
    require_area(area);
    if (area == STG_AREA_HEAP)
        return;
    area->zero = 1;
}

extern "C" void stg_free_area(stg_area_t *area, int keep_one)
{
    if (!is_area(area))
        return;
    if (traced(4))
        ks_report::print(IMSG_TRACE, &_stg_ks_msg_table, kMsgAreaClearing, addr(area));
    settle_cursor(area);
    stg_chunk *oldest = nullptr;
    if (keep_one && area->chunks != nullptr) {
        oldest = area->chunks;
        while (oldest->prev != nullptr)
            oldest = oldest->prev;
    }
    for (stg_chunk *c = area->chunks, *prev; c != oldest; c = prev) {
        prev = c->prev;
        free_chunk(area, c);
    }
    area->chunks = oldest;
    area->older_free = 0;  // the kept chunk, if any, is the only one
    if (oldest != nullptr) {
        oldest->used = 0;
        fill_chunk(area, oldest);
        area->allocd = oldest->size;
        area->des = area->fixed_incr ? 0 : area->first;
    } else {
        area->allocd = 0;
        area->des = 0;
    }
    load_cursor(area);
}

extern "C" void stg_delete_area(stg_area_t **handle)
{
    if (handle == nullptr || !is_area(*handle))
        return;
    stg_area_t *area = *handle;
    if (traced(4))
        ks_report::print(IMSG_TRACE, &_stg_ks_msg_table, kMsgAreaDeleting, addr(area));
    table.entries[area->slot] = nullptr;
    mark_slot(area->slot, false);
    stg_free_area(area, 0);
    stg_free(area);
    *handle = STG_AREA_NULL;
}

extern "C" void stg_dump_area(stg_area_t *area)
{
    if (!is_area(area))
        return;
    settle_cursor(area);
    unsigned long used = 0;
    int count = 0;
    for (const stg_chunk *c = area->chunks; c != nullptr; c = c->prev) {
        used += c->used;
        count++;
    }
    ks_report::print(IMSG_OK, &_stg_ks_msg_table, kMsgDumpArea, addr(area),
               static_cast<unsigned long>(area->allocd), used, count,
               static_cast<unsigned long>(area->first), static_cast<unsigned long>(area->base),
               static_cast<unsigned long>(area->des), static_cast<double>(area->gf));
    for (const stg_chunk *c = area->chunks; c != nullptr; c = c->prev)
        ks_report::print(IMSG_OK, &_stg_ks_msg_table, kMsgDumpChunk, addr(c),
                   static_cast<unsigned long>(c->size), static_cast<unsigned long>(c->used),
                   addr(c->data), addr(c->prev));
}

extern "C" void stg_dump(void)
{
    for (size_t slot = 0; slot < table.bitmap_words * 32; slot++)
        if (slot_used(slot))
            stg_dump_area(table.entries[slot]);
}
