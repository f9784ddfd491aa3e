// Security identifiers and credential records: the texts and their round
// trips, the orders and hashes, the records and their conversions, and the
// lookups and setters against a private copy of the real user and group
// databases, with the ids read back from /proc/self/status.
#include <gtest/gtest.h>

#include <cstring>
#include <grp.h>
#include <memory>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

#include "child.h"
#include "ident_world.h"
#include "ks/credutl.h"
#include "ks/sysutl.h"
#include "ks_test.h"

using testsupport::describe;
using testsupport::run_in_child;

namespace {

// The length is passed separately and not worked out from data, so that tests can build records
// whose parts disagree. It counts the length and type bytes too: two payload bytes need length 4.
// Data must not exceed the 32 payload bytes, as the copy has no check.
credutl_sid_t sid_of(int length, int type, std::vector<unsigned char> data)
{
    credutl_sid_t sid;
    // Bytes after the payload must be zero, since the round trip test compares whole records with
    // memcmp.
    std::memset(&sid, 0, sizeof sid);
    sid.length = static_cast<unsigned char>(length);
    sid.type = static_cast<signed char>(type);
    std::copy(data.begin(), data.end(), sid.data);
    return sid;
}

// Builds the plain Unix form for any id, special values included: 0xfffffffe gives "UNIX:UID--2"
// here, while credutl_uid_to_sid turns the nobody id into CREDUTL_SID_NOBODY.
credutl_sid_t uid_sid(uint32_t id)
{
    credutl_sid_t sid;
    credutl_unix_uid_to_sid(id, &sid);
    return sid;
}

credutl_sid_t gid_sid(uint32_t id)
{
    credutl_sid_t sid;
    credutl_unix_gid_to_sid(id, &sid);
    return sid;
}

// The text is written into a local buffer, so it is returned as a std::string, which copies it
// before the buffer goes away.
std::string text_of(const credutl_sid_t &sid)
{
    char buf[CREDUTL_SID_STR_SIZE];
    return credutl_sid_to_str(&sid, buf);
}

}  // namespace

TEST(CredutlSid, UnixSidsHaveTheirLayout)
{
    credutl_sid_t sid = uid_sid(0x01020304);
    const auto *bytes = reinterpret_cast<const unsigned char *>(&sid);
    std::vector<unsigned char> got(bytes, bytes + sizeof sid);
    std::vector<unsigned char> want(sizeof sid, 0);
    // Length 7 is 2 header bytes, 4 id bytes and 1 kind byte. Type 2 is Unix, the id is stored
    // high byte first whatever the host's byte order, and the final 1 marks a uid.
    want[0] = 7, want[1] = 2, want[2] = 1, want[3] = 2, want[4] = 3, want[5] = 4, want[6] = 1;
    EXPECT_EQ(got, want);
    EXPECT_EQ(sizeof(credutl_sid_t), 34u);
    // Both sizes are fixed because the records are laid out byte by byte: 34 SIDs (user, group and
    // 32 groups) of 34 bytes are 1156, and the 4-byte count makes 1160.
    EXPECT_EQ(sizeof(credutl_sid_credentials_t), 1160u);
}

std::string hex_pairs(const char *pair, int n)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s += pair;
    return s;
}

TEST(CredutlSid, TextRoundTrips)
{
    // Kept in a variable of its own because its row holds a bare pointer into it. 32 pairs fill
    // the payload completely, the longest text that can be read back.
    std::string full = "SID:3." + hex_pairs("ab", 32);
    struct Row {
        credutl_sid_t sid;
        const char *text;
    } rows[] = {
        {CREDUTL_SID_NOBODY, "NOBODY"},
        {CREDUTL_SID_DONTCARE, "DONTCARE"},
        {uid_sid(1001), "UNIX:UID-1001"},
        {gid_sid(4), "UNIX:GID-4"},
        {uid_sid(0), "UNIX:UID-0"},
        {uid_sid(0xfffffffe), "UNIX:UID--2"},
        {gid_sid(0x80000000u), "UNIX:GID--2147483648"},
        {sid_of(2, 3, {}), "SID:3."},
        {sid_of(4, 3, {0x0a, 0xff}), "SID:3.0aff"},
        {sid_of(5, 2, {1, 2, 3}), "SID:2.010203"},
        {sid_of(3, -5, {0x80}), "SID:-5.80"},
        {sid_of(34, 3, std::vector<unsigned char>(32, 0xab)), full.c_str()},
    };
    // Ids are printed as signed 32-bit numbers, which is where the double dash comes from:
    // 0xfffffffe is -2, so the text is "UNIX:UID-" followed by "-2". Reading must accept that form
    // and give the same bits back.
    for (const auto &row : rows) {
        EXPECT_EQ(text_of(row.sid), row.text);
        credutl_sid_t back;
        // The filler makes the memcmp below meaningful: credutl_sid_eq does not show what lies
        // past the length, and leftover 0x55 bytes there would make equal SIDs differ for code
        // that compares whole records.
        std::memset(&back, 0x55, sizeof back);
        ASSERT_EQ(credutl_str_to_sid(row.text, &back), 0) << row.text;
        EXPECT_TRUE(credutl_sid_eq(&back, &row.sid)) << row.text;
        EXPECT_EQ(std::memcmp(&back, &row.sid, sizeof back), 0) << row.text
                                                                << ": bytes past "
                                                                   "the length are zero";
    }
}

TEST(CredutlSid, TextsThatAreNoSids)
{
    std::string too_long = "SID:3." + hex_pairs("01", 33);
    const char *rows[] = {
        "UNIX:UID-",            // no digits: never uid 0, root
        "UNIX:GID-",            //
        "UNIX:UID--",           //
        "UNIX:UID-12a",         // not a whole number
        "UNIX:UID- 5",          //
        "UNIX:UID-4294967296",  // past 32 bits
        "UNIX:UID-99999999999999999999999",
        "UNIX:XID-1",
        "UNIX:",
        "SID:300.00",  // type past 255
        "SID:3",       // no dot
        "SID:.00",     // no type
        "SID:3x.00",
        too_long.c_str(),    // 33 payload bytes
        "SID:2.0000000103",  // a 7-byte Unix SID of kind 3 has no text form
        "",
        "nobody",
        "UID-5",
    };
    for (const char *text : rows) {
        // A valid SID is put in first, so that a failed parse which had already written part of
        // its result would be seen. Callers can rely on the old value surviving a result of 1.
        credutl_sid_t sid = uid_sid(77);
        EXPECT_EQ(credutl_str_to_sid(text, &sid), 1) << text;
        EXPECT_EQ(text_of(sid), "UNIX:UID-77") << text << ": untouched";
    }
    credutl_sid_t sid;
    EXPECT_EQ(credutl_str_to_sid(nullptr, &sid), 1);
}

TEST(CredutlSid, RawPayloadStopsAtThePairThatCannotBeRead)
{
    credutl_sid_t sid;
    // Raw payloads are read less strictly than ids. Here 0a and 0b are taken, "z1" ends the
    // reading, and the call still succeeds, whereas "UNIX:UID-12a" is refused outright.
    ASSERT_EQ(credutl_str_to_sid("SID:3.0a0bz1", &sid), 0);
    EXPECT_EQ(text_of(sid), "SID:3.0a0b");
    // A single digit is no pair, so the payload is empty and the length is just the 2 header
    // bytes. Type 255 is the largest accepted and reads back as -1 from the signed type byte.
    ASSERT_EQ(credutl_str_to_sid("SID:255.0", &sid), 0);
    EXPECT_EQ(sid.length, 2);
    EXPECT_EQ(sid.type, -1);
}

// A length byte from outside may say 255 in a 34-byte record: nothing reads
// past the record (the records sit in allocations of exactly their size, so
// that the sanitizers see any overrun).
TEST(CredutlSid, LengthBytePastTheRecordIsClamped)
{
    auto a = std::make_unique<credutl_sid_t>(sid_of(34, 3, std::vector<unsigned char>(32, 1)));
    // Set after construction, so the payload is a proper 32 bytes and the length alone is wrong.
    // Comparing, hashing and printing must each limit it to 34, the size of the record.
    a->length = 255;
    auto b = std::make_unique<credutl_sid_t>(*a);
    EXPECT_TRUE(credutl_sid_eq(a.get(), b.get()));
    EXPECT_TRUE(credutl_sid_keycmp_fn(a.get(), b.get()));
    EXPECT_EQ(credutl_sid_hash_fn(a.get()), credutl_sid_hash_fn(b.get()));
    EXPECT_EQ(text_of(*a), "SID:3." + hex_pairs("01", 32));
    auto c = std::make_unique<credutl_sid_credentials_t>();
    // The same SID serves as user, group and sole list entry. The entry equals the primary group
    // and is dropped, which shows that the comparison made while building the list copes with the
    // bad length too.
    credutl_init_sid_credentials(a.get(), a.get(), 1, b.get(), c.get());
    EXPECT_EQ(c->ngroups, 0);
}

TEST(CredutlSid, IdsOfSids)
{
    EXPECT_EQ(credutl_sid_to_uid(&CREDUTL_SID_DONTCARE), CREDUTL_ID_DONTCARE);
    EXPECT_EQ(credutl_sid_to_uid(&CREDUTL_SID_NOBODY), CREDUTL_ID_NOBODY);
    credutl_sid_t g = gid_sid(4), u = uid_sid(9), other = sid_of(3, 3, {1});
    // Asking for the wrong kind of id is not an error: a gid SID has no uid and gives nobody, so
    // gid 4 cannot be mistaken for user 4. The SID of type 3 gives nobody for the same reason.
    EXPECT_EQ(credutl_sid_to_uid(&g), CREDUTL_ID_NOBODY);
    EXPECT_EQ(credutl_sid_to_gid(&g), 4u);
    EXPECT_EQ(credutl_sid_to_uid(&u), 9u);
    EXPECT_EQ(credutl_sid_to_uid(&other), CREDUTL_ID_NOBODY);
    // Four id bytes but no kind byte, so length 6 instead of 7. Without the kind it cannot be told
    // whether 9 is a user or a group, and the answer is nobody.
    credutl_sid_t short_unix = sid_of(6, 2, {0, 0, 0, 9});
    EXPECT_EQ(credutl_sid_to_unix_uid(&short_unix), CREDUTL_ID_NOBODY);

    // These two conversions know the special ids and give the special SIDs for them, while
    // ordinary ids take the Unix form.
    credutl_sid_t s = credutl_uid_to_sid(CREDUTL_ID_NOBODY);
    EXPECT_TRUE(credutl_sid_eq(&s, &CREDUTL_SID_NOBODY));
    s = credutl_gid_to_sid(CREDUTL_ID_DONTCARE);
    EXPECT_TRUE(credutl_sid_eq(&s, &CREDUTL_SID_DONTCARE));
    s = credutl_gid_to_sid(12);
    EXPECT_TRUE(credutl_sid_eq(&s, &(g = gid_sid(12))));
}

TEST(CredutlSid, CallerErrorsFailTheirAssertions)
{
    struct Row {
        std::function<void()> call;
        const char *text;
    } rows[] = {
        {[] { credutl_sid_to_unix_uid(&CREDUTL_SID_NOBODY); },
         "PFM_ASSERT:(sid_p->type == CREDUTL_SID_TYPE_UNIX) failed"},
        {[] {
             // Well formed up to its last byte: length 7, Unix type, id 1, but kind 3, which is
             // neither uid nor gid. Printing it aborts, and parsing the matching text is refused.
             credutl_sid_t bad = sid_of(7, 2, {0, 0, 0, 1, 3});
             char buf[CREDUTL_SID_STR_SIZE];
             credutl_sid_to_str(&bad, buf);
         },
         "PFM_ASSERT:(type == CREDUTL_SID_UNIX_UID || type == CREDUTL_SID_UNIX_GID) failed"},
        {[] {
             // One more than the 32 groups a record holds. This entry point treats that as the
             // caller's mistake and aborts; credutl_init_credentials_vxro takes a longer list and
             // stops at 32.
             uint32_t ids[33] = {};
             credutl_credentials_t c;
             credutl_init_credentials(1, 2, 33, ids, &c);
         },
         "PFM_ASSERT:(ngroup <= maxgroups) failed"},
    };
    for (const auto &row : rows) {
        // A failed assertion ends the process, so each call gets its own child. A call that
        // returns normally gives exit code 0 and no signal, and the SIGABRT check then fails.
        auto r = run_in_child(
            [&] {
                row.call();
                return 0;
            },
            kstest::env());
        EXPECT_EQ(r.signal, SIGABRT) << describe(r);
        EXPECT_NE(r.err.find(row.text), std::string::npos) << describe(r);
    }
}

TEST(CredutlSid, EqualityHashAndKeys)
{
    // Type 0 with one payload byte more than it needs. credutl_sid_eq sees the difference, but as
    // keys the two are the same and share hash 0, since key comparison goes by type for nobody.
    credutl_sid_t nobody3 = sid_of(3, 0, {9});
    EXPECT_FALSE(credutl_sid_eq(&nobody3, &CREDUTL_SID_NOBODY));
    EXPECT_TRUE(credutl_sid_keycmp_fn(&nobody3, &CREDUTL_SID_NOBODY));
    EXPECT_EQ(credutl_sid_hash_fn(&nobody3), 0u);
    EXPECT_EQ(credutl_sid_hash_fn(&CREDUTL_SID_DONTCARE), 1u);
    // An unknown type is not even equal to itself as a key, so a table using these functions would
    // not find such an entry again. credutl_sid_eq compares the bytes and has no such exception.
    credutl_sid_t invalid = sid_of(3, 7, {1});
    EXPECT_FALSE(credutl_sid_keycmp_fn(&invalid, &invalid));
    EXPECT_TRUE(credutl_sid_eq(&invalid, &invalid));
    EXPECT_EQ(credutl_sid_hash_fn(&invalid), 0u);
    // Bytes are widened as signed: 3 + ((3 << 7) ^ 0xffffff80).
    credutl_sid_t high = sid_of(3, 3, {0x80});
    // Worked through: 3 << 7 is 0x180, xor 0xffffff80 gives 0xfffffe00, and adding the length 3
    // gives 0xfffffe03. Widening the byte as unsigned would give another value, so the signedness
    // is part of the hash.
    EXPECT_EQ(credutl_sid_hash_fn(&high), 0xfffffe03u);
    // These differ in the kind byte alone, the last of the payload, so both the comparison and the
    // hash must reach the end of it.
    credutl_sid_t u1 = uid_sid(1), g1 = gid_sid(1);
    EXPECT_FALSE(credutl_sid_keycmp_fn(&u1, &g1));
    EXPECT_NE(credutl_sid_hash_fn(&u1), credutl_sid_hash_fn(&g1));
}

TEST(CredutlRecords, InitCredentialsDropsTheGidSortsAndDeduplicates)
{
    const uint32_t ids[] = {5, 3, 5, 7};
    credutl_credentials_t c;
    // From 5, 3, 5, 7 with gid 7, the 7 goes because it is the primary group and one 5 because it
    // is a repeat, leaving 3 and 5 in rising order.
    ASSERT_EQ(credutl_init_credentials(1, 7, 4, ids, &c), 0);
    EXPECT_EQ(c.uid, 1u);
    EXPECT_EQ(c.gid, 7u);
    ASSERT_EQ(c.ngroups, 2);
    EXPECT_EQ(c.groups[0], 3u);
    EXPECT_EQ(c.groups[1], 5u);
    // Slots after the last group are zero, not left as they were in the uninitialised record.
    EXPECT_EQ(c.groups[2], 0u);
}

// Without a limit the caller may pass any number of groups; the record
// holds 32 and nothing is written past it.
TEST(CredutlRecords, UnlimitedInitStopsAtTheRecord)
{
    // 60 ids in falling order, 100 down to 41. The result is 41 to 72, the 32 smallest, so the
    // sorting comes before the cut; cutting first would have kept 69 to 100.
    std::vector<uint32_t> ids;
    for (uint32_t i = 100; i > 40; --i)
        ids.push_back(i);
    auto c = std::make_unique<credutl_credentials_t>();
    ASSERT_EQ(
        credutl_init_credentials_vxro(1, 2, static_cast<int>(ids.size()), ids.data(), c.get()), 0);
    EXPECT_EQ(c->ngroups, 32);
    EXPECT_EQ(c->groups[0], 41u);
    EXPECT_EQ(c->groups[31], 72u);
}

TEST(CredutlRecords, InitSidCredentials)
{
    credutl_sid_t u = uid_sid(1), g = gid_sid(10);
    // Each entry tests a rule: nobody, dontcare and the primary group are dropped, and the second
    // 30 is a repeat. Of the four left, the Unix type 2 sorts before type 3, and the shorter
    // "SID:3." before "SID:3.01".
    std::vector<credutl_sid_t> groups = {gid_sid(30),          CREDUTL_SID_NOBODY, g,
                                         sid_of(3, 3, {1}),    gid_sid(20),        gid_sid(30),
                                         CREDUTL_SID_DONTCARE, sid_of(2, 3, {})};
    credutl_sid_credentials_t c;
    credutl_init_sid_credentials(&u, &g, static_cast<int>(groups.size()), groups.data(), &c);
    std::vector<std::string> got;
    for (int i = 0; i < c.ngroups; ++i)
        got.push_back(text_of(c.groups[i]));
    EXPECT_EQ(got, (std::vector<std::string>{"UNIX:GID-20", "UNIX:GID-30", "SID:3.", "SID:3.01"}));

    std::vector<credutl_sid_t> many;
    // Gids 1000 down to 961. Here the first 32 given are kept and then sorted, so the lowest left
    // is 1000 - 31 = 969, unlike the plain id records, where the smallest ids survive.
    for (uint32_t i = 0; i < 40; ++i)
        many.push_back(gid_sid(1000 - i));
    credutl_init_sid_credentials(&u, &g, 40, many.data(), &c);
    EXPECT_EQ(c.ngroups, 32);
    EXPECT_EQ(text_of(c.groups[0]), "UNIX:GID-969");
}

TEST(CredutlRecords, NobodyGroupsKeptOnlyWhenAsked)
{
    credutl_sid_credentials_t s;
    std::memset(&s, 0, sizeof s);
    s.usid = uid_sid(1);
    s.gsid = gid_sid(2);
    s.ngroups = 3;
    s.groups[0] = CREDUTL_SID_NOBODY;
    s.groups[1] = CREDUTL_SID_DONTCARE;
    s.groups[2] = gid_sid(4);
    // The switch concerns nobody alone: dontcare stays in the list both ways, so the count is 2
    // without the switch and 3 with it.
    for (int keep : {0, 1}) {
        keep_nobody_groups = keep;
        credutl_credentials_t c;
        credutl_sid_credentials_to_credentials(&s, &c);
        std::vector<uint32_t> got(c.groups, c.groups + c.ngroups);
        if (keep)
            EXPECT_EQ(got, (std::vector<uint32_t>{CREDUTL_ID_NOBODY, CREDUTL_ID_DONTCARE, 4}));
        else
            EXPECT_EQ(got, (std::vector<uint32_t>{CREDUTL_ID_DONTCARE, 4}));
        EXPECT_EQ(c.uid, 1u);
        EXPECT_EQ(c.gid, 2u);
    }
    // keep_nobody_groups is global to the process, so leaving it set would change the conversions
    // in the tests that follow.
    keep_nobody_groups = 0;

    credutl_credentials_t c = {CREDUTL_ID_NOBODY, 2, 2, {CREDUTL_ID_DONTCARE, 9}};
    credutl_sid_credentials_t back;
    // The way back keeps special ids and the order of the list; nothing is dropped or sorted, so
    // dontcare stays ahead of gid 9.
    credutl_credentials_to_sid_credentials(&c, &back);
    EXPECT_EQ(text_of(back.usid), "NOBODY");
    EXPECT_EQ(back.ngroups, 2);
    EXPECT_EQ(text_of(back.groups[0]), "DONTCARE");
    EXPECT_EQ(text_of(back.groups[1]), "UNIX:GID-9");
}

TEST(CredutlRecords, Texts)
{
    char buf[CREDUTL_CREDENTIALS_STR_SIZE];
    credutl_credentials_t c = {1, 2, 2, {3, 4}};
    EXPECT_STREQ(credutl_credentials_to_str(&c, buf), "UID: 1 GID: 2 Groups: 3 4 ");
    // Without groups the "Groups:" label goes as well, and each text ends in a space either way.
    c.ngroups = 0;
    EXPECT_STREQ(credutl_credentials_to_str(&c, buf), "UID: 1 GID: 2 ");
    // Ids print as signed, so 4000000000 becomes 4000000000 - 4294967296 = -294967296. The groups
    // are set to the most negative value, whose 11 characters are the widest a 32-bit id can take.
    c = {CREDUTL_ID_NOBODY, 4000000000u, 32, {}};
    for (auto &g : c.groups)
        g = 0x80000000u;
    // The widest record fits the buffer whole.
    std::string all = credutl_credentials_to_str(&c, buf);
    EXPECT_EQ(
        all, "UID: -2 GID: -294967296 Groups: " + [] {
            std::string groups;
            for (int i = 0; i < 32; ++i)
                groups += "-2147483648 ";
            return groups;
        }());

    credutl_sid_credentials_t s;
    std::memset(&s, 0, sizeof s);
    s.usid = uid_sid(1);
    s.gsid = gid_sid(2);
    s.ngroups = 1;
    s.groups[0] = gid_sid(3);
    char sbuf[CREDUTL_SID_CREDENTIALS_STR_SIZE];
    EXPECT_STREQ(credutl_sid_credentials_to_str(&s, sbuf),
                 "UID: UNIX:UID-1 GID: UNIX:GID-2 Groups: UNIX:GID-3 ");
    // 32 raw SIDs of 70 characters do not fit in 1024 bytes: "+" ends the list.
    s.ngroups = 32;
    // Each text is "SID:3." and 64 hex digits, 70 characters; 32 of them with their spaces need
    // 2272 bytes.
    for (auto &g : s.groups)
        g = sid_of(34, 3, std::vector<unsigned char>(32, 0x11));
    std::string text = credutl_sid_credentials_to_str(&s, sbuf);
    EXPECT_LT(text.size(), 1024u);
    // The mark may be the last character or have one space after it; both are accepted.
    EXPECT_EQ(text.back() == ' ' ? text[text.size() - 2] : text.back(), '+') << text;
}

TEST(CredutlRecords, MembershipAndLists)
{
    credutl_credentials_t c = {1, 2, 2, {3, 4}};
    // The primary gid counts as a group although it is not in the list: 2 is found through gid, 4
    // through groups.
    EXPECT_TRUE(credutl_has_group(2, &c));
    EXPECT_TRUE(credutl_has_group(4, &c));
    EXPECT_FALSE(credutl_has_group(5, &c));

    credutl_sid_credentials_t s;
    std::memset(&s, 0, sizeof s);
    s.usid = uid_sid(1);
    s.gsid = gid_sid(2);
    credutl_sid_t other = sid_of(4, 3, {1, 2}), g3 = gid_sid(3), u1 = uid_sid(1);
    EXPECT_FALSE(credutl_has_user_sid(&other, &s));
    EXPECT_EQ(credutl_add_group_sid_to_group_list(&s, &g3), 0);
    EXPECT_EQ(credutl_add_group_sid_to_group_list(&s, &other), 0);
    EXPECT_TRUE(credutl_has_user_sid(&other, &s));  // an other-type member is a user
    EXPECT_TRUE(credutl_has_user_sid(&u1, &s));
    // Being in the list is not enough to be a user: a gid SID there remains a group, and just the
    // type 3 member above was taken for a user.
    EXPECT_FALSE(credutl_has_user_sid(&g3, &s));
    EXPECT_FALSE(credutl_has_user_sid(&CREDUTL_SID_NOBODY, &s));
    EXPECT_TRUE(credutl_has_group_sid(&g3, &s));
    EXPECT_TRUE(credutl_has_group_sid(&s.gsid, &s));
    EXPECT_EQ(credutl_remove_group_sid_from_group_list(&s, &g3), 0);
    EXPECT_EQ(s.ngroups, 1);
    // Removing closes the gap, so the entry after the removed one moves into slot 0.
    EXPECT_TRUE(credutl_sid_eq(&s.groups[0], &other));
    // Removing a group that is not there also returns 0 and changes nothing, so a caller need not
    // look first.
    EXPECT_EQ(credutl_remove_group_sid_from_group_list(&s, &g3), 0);
    EXPECT_EQ(s.ngroups, 1);
    // Adding does not look for repeats: the same SID goes in until the list holds
    // CREDUTL_MAX_GROUPS, and the next one is refused with 1. The sorted, repeat-free order from
    // the init functions is therefore not kept by this call.
    while (s.ngroups < CREDUTL_MAX_GROUPS)
        ASSERT_EQ(credutl_add_group_sid_to_group_list(&s, &g3), 0);
    EXPECT_EQ(credutl_add_group_sid_to_group_list(&s, &g3), 1);

    // The group list of this record is a pointer, here to the local variable other, so the record
    // is not handed to credutl_free_whole_credentials.
    credutl_whole_credentials_t w = {uid_sid(1), gid_sid(2), 1, &other};
    EXPECT_TRUE(credutl_has_user(&other, &w));
    EXPECT_TRUE(credutl_has_group_whole(&other, &w));
    EXPECT_FALSE(credutl_has_group_whole(&g3, &w));
}

TEST(CredutlNames, CrackAndCompare)
{
    // Either separator splits, at its first place: "a/b\\c" keeps the backslash in the user. No
    // separator gives the domain "<unknown>", whereas a leading one gives an empty domain, so the
    // two cases can be told apart.
    struct Row {
        const char *name, *domain, *user;
    } rows[] = {
        {"lab/ops", "lab", "ops"}, {"lab\\ops", "lab", "ops"}, {"ops", "<unknown>", "ops"},
        {"lab/", "lab", ""},       {"/ops", "", "ops"},        {"a/b\\c", "a", "b\\c"},
    };
    for (const auto &row : rows) {
        char domain[16], user[16];
        credutl_crack_fq_name(row.name, domain, sizeof domain, user, sizeof user);
        EXPECT_STREQ(domain, row.domain) << row.name;
        EXPECT_STREQ(user, row.user) << row.name;
    }
    char domain[4], user[4];
    credutl_crack_fq_name("longdomain/longuser", domain, sizeof domain, user, sizeof user);
    EXPECT_STREQ(domain, "lon");
    EXPECT_STREQ(user, "lon");

    // Domains are ignored and letter case too, so this compares user names and not identities:
    // "lab/Ops" equals "other\\ops". It should not decide access between domains.
    EXPECT_TRUE(credutl_string_eq("lab/Ops", "other\\ops"));
    EXPECT_TRUE(credutl_string_eq("OPS", "ops"));
    EXPECT_FALSE(credutl_string_eq("lab/ops", "lab/opsx"));
    const char *same = "x";
    EXPECT_TRUE(credutl_string_eq(same, same));
    EXPECT_TRUE(credutl_string_eq(nullptr, nullptr));
    const char *login = sysutl_myloginname();
    ASSERT_NE(login, nullptr);
    // A null name stands for the user running the process, which is why it matches the login name
    // and not an unknown user.
    EXPECT_TRUE(credutl_string_eq(nullptr, login));
    EXPECT_FALSE(credutl_string_eq("no-such-user-here", nullptr));
}

// ---- Against the databases of a private world ----

TEST(CredutlLookup, QualifiedNamesUnderANisDomain)
{
    identworld::World with;
    with.domain = "lab.example";
    // The entry names gid 4444, for which there is no group, to reach the empty group name checked
    // at the end.
    with.passwd = {"lost:x:5004:4444::/home/lost:/bin/sh"};
    EXPECT_WORLD_OK(identworld::run(with, [] {
        CHILD_EXPECT_STR(credutl_get_domain(), "lab.example");
        // A bare name and both separators find the same user, and the domain is compared without
        // regard to case. The record comes back in one form, "lab.example/ops", whichever spelling
        // was asked for.
        for (const char *name : {"ops", "lab.example/ops", "LAB.Example\\ops"}) {
            credutl_fq_passwd_t *pw = credutl_getpwnam(name);
            CHILD_EXPECT(pw != nullptr);
            // A failed CHILD_EXPECT does not leave the loop, so this keeps a missing user from
            // being dereferenced below.
            if (pw == nullptr)
                continue;
            CHILD_EXPECT_STR(pw->name, "lab.example/ops");
            CHILD_EXPECT_EQ(pw->uid, identworld::kOps);
            CHILD_EXPECT_STR(pw->group_name, "lab.example/ops");
            CHILD_EXPECT_STR(pw->home_dir, "/home/ops");
            CHILD_EXPECT_STR(pw->placeholder, "<credutl_fq_passwd unknown>");
            CHILD_EXPECT_EQ(text_of(pw->usid), std::string("UNIX:UID-5001"));
        }
        CHILD_EXPECT(credutl_getpwnam("other/ops") == nullptr);
        // One letter short of the real domain: the whole domain must match, not just its
        // beginning.
        CHILD_EXPECT(credutl_getpwnam("lab.exampl/ops") == nullptr);
        CHILD_EXPECT(credutl_getpwnam("nosuchuser") == nullptr);
        credutl_fq_group_t *gr = credutl_getgrnam("lab.example/100");
        CHILD_EXPECT(gr != nullptr && gr->gid == identworld::kGroup100);
        CHILD_EXPECT(credutl_getgrnam("elsewhere/100") == nullptr);
        gr = credutl_getgrgid(identworld::kFirstCrowdGroup);
        CHILD_EXPECT(gr != nullptr && std::strcmp(gr->name, "lab.example/g01") == 0);
        credutl_sid_t sid = gid_sid(identworld::kOps);
        gr = credutl_getgrsid(&sid);
        CHILD_EXPECT(gr != nullptr && std::strcmp(gr->name, "lab.example/ops") == 0);
        // The special SIDs have no database entry, so a lookup gives null and not a record for
        // nobody.
        CHILD_EXPECT(credutl_getgrsid(&CREDUTL_SID_NOBODY) == nullptr);
        sid = uid_sid(identworld::kCrowd);
        credutl_fq_passwd_t *pw = credutl_getpwsid(&sid);
        CHILD_EXPECT(pw != nullptr && std::strcmp(pw->name, "lab.example/crowd") == 0);
        CHILD_EXPECT(credutl_getpwsid(&CREDUTL_SID_DONTCARE) == nullptr);
        // A user whose primary group does not exist has an empty group name.
        pw = credutl_getpwnam("lost");
        CHILD_EXPECT(pw != nullptr && pw->group_name[0] == '\0' && pw->gid == 4444);
        return identworld::child_status();
    }));
}

TEST(CredutlLookup, PlainNamesWithoutNisDomain)
{
    // With no domain configured, names come back bare, without "<unknown>/" in front.
    EXPECT_WORLD_OK(identworld::run({}, [] {
        CHILD_EXPECT_STR(credutl_get_domain(), "<unknown>");
        credutl_fq_passwd_t *pw = credutl_getpwnam("ops");
        CHILD_EXPECT(pw != nullptr && std::strcmp(pw->name, "ops") == 0);
        CHILD_EXPECT(pw != nullptr && std::strcmp(pw->group_name, "ops") == 0);
        // Without a domain of its own, no qualified name is this host's.
        CHILD_EXPECT(credutl_getpwnam("lab.example/ops") == nullptr);
        // Linux reports "(none)" for a domain that is not set. A name qualified with it must not
        // pass as local, nor may one with an empty domain, as in the next line.
        CHILD_EXPECT(credutl_getpwnam("(none)/ops") == nullptr);
        CHILD_EXPECT(credutl_getgrnam("/ops") == nullptr);
        return identworld::child_status();
    }));
}

TEST(CredutlLookup, StringCredentialsRoundTrip)
{
    identworld::World with;
    with.domain = "lab.example";
    EXPECT_WORLD_OK(identworld::run(with, [] {
        // The groups are deliberately unsorted, to show that conversion keeps their order. The
        // last two come out alike: nobody has that name, and 4321 has no group entry, so its
        // number cannot be recovered from the text.
        credutl_credentials_t c = {
            identworld::kOps,
            identworld::kOps,
            4,
            {identworld::kFirstCrowdGroup, identworld::kGroup100, CREDUTL_ID_NOBODY, 4321}};
        credutl_string_credentials_t s;
        credutl_credentials_to_string_credentials(&c, &s);
        CHILD_EXPECT_STR(s.user, "lab.example/ops");
        CHILD_EXPECT_STR(s.group, "lab.example/ops");
        CHILD_EXPECT_EQ(s.ngroups, 4);
        CHILD_EXPECT_STR(s.groups[0], "lab.example/g01");
        CHILD_EXPECT_STR(s.groups[1], "lab.example/100");
        CHILD_EXPECT_STR(s.groups[2], "nobody");
        CHILD_EXPECT_STR(s.groups[3], "nobody");

        credutl_string_credentials_t copy;
        credutl_copy_string_credentials(&s, &copy);
        // The copy has strings of its own; sharing them would release the same memory twice when
        // both records are freed below.
        CHILD_EXPECT(copy.user != s.user);
        credutl_credentials_t back;
        credutl_string_credentials_to_credentials(&copy, &back);
        CHILD_EXPECT_EQ(back.uid, identworld::kOps);
        CHILD_EXPECT_EQ(back.gid, identworld::kOps);
        CHILD_EXPECT_EQ(back.ngroups, 4);
        CHILD_EXPECT_EQ(back.groups[0], identworld::kFirstCrowdGroup);
        CHILD_EXPECT_EQ(back.groups[1], identworld::kGroup100);
        CHILD_EXPECT_EQ(back.groups[2], CREDUTL_ID_NOBODY);

        // A foreign domain, an empty and a missing name give nobody.
        char foreign[] = "elsewhere/g01", empty[] = "";
        copy.groups[0] = foreign;
        copy.groups[1] = empty;
        char *user = copy.user;
        copy.user = nullptr;
        credutl_string_credentials_to_credentials(&copy, &back);
        CHILD_EXPECT_EQ(back.uid, CREDUTL_ID_NOBODY);
        CHILD_EXPECT_EQ(back.groups[0], CREDUTL_ID_NOBODY);
        CHILD_EXPECT_EQ(back.groups[1], CREDUTL_ID_NOBODY);
        // The saved user string goes back so that the free below releases it, and the two slots
        // are cleared because they point at local arrays, which must not be released.
        copy.user = user;
        copy.groups[0] = copy.groups[1] = nullptr;

        credutl_sid_credentials_t sc;
        credutl_string_credentials_to_sid_credentials(&s, &sc);
        CHILD_EXPECT_EQ(text_of(sc.usid), std::string("UNIX:UID-5001"));
        credutl_string_credentials_t s2;
        credutl_sid_credentials_to_string_credentials(&sc, &s2);
        CHILD_EXPECT_STR(s2.user, "lab.example/ops");
        CHILD_EXPECT_STR(s2.groups[2], "nobody");

        credutl_free_string_credentials(&s);
        credutl_free_string_credentials(&s);  // nothing left to release
        CHILD_EXPECT(s.user == nullptr && s.ngroups == 0);
        credutl_free_string_credentials(&copy);
        credutl_free_string_credentials(&s2);
        return identworld::child_status();
    }));
}

TEST(CredutlLookup, PrivilegeOfStringCredentials)
{
    // The domain part may differ in case but the user must be exactly "root". A bare "root" counts
    // just where the host has no domain; under a domain it could be anyone's root, so it is
    // refused.
    struct Row {
        const char *domain, *user;
        int privileged;
    } rows[] = {
        {"lab.example", "lab.example/root", 1},
        {"lab.example", "LAB.example\\root", 1},
        {"lab.example", "root", 0},
        {"lab.example", "lab.example/Root", 0},
        {"lab.example", "other/root", 0},
        {"", "root", 1},
        {"", "lab.example/root", 0},
        {"lab.example", "lab.example/ops", 0},
    };
    for (const auto &row : rows) {
        identworld::World world;
        world.domain = row.domain;
        // The answer itself is returned as the child's exit code, 0 or 1, and compared outside.
        // The rest of the record is zero, so the user name alone decides.
        auto r = identworld::run(world, [&] {
            credutl_string_credentials_t s = {};
            s.user = const_cast<char *>(row.user);
            return credutl_is_privileged_screds(&s);
        });
        EXPECT_EQ(r.exit_code, row.privileged) << row.domain << " " << row.user << "\n"
                                               << describe(r);
    }
}

// ---- The process's own credentials, in children as root ----

namespace {

std::vector<gid_t> crowd_groups(unsigned n)
{
    std::vector<gid_t> groups;
    // Highest id first: for 40 groups the list runs from 6040 down to 6001, so the rising order
    // seen later cannot come from the order given.
    for (unsigned i = 0; i < n; ++i)
        groups.push_back(identworld::kFirstCrowdGroup + n - 1 - i);
    return groups;
}

}  // namespace

TEST(CredutlProcess, ReadersKeepWhatFits)
{
    ASSERT_EQ(geteuid(), 0u) << "the credential tests run as root";
    auto r = run_in_child(
        [] {
            auto groups = crowd_groups(40);
            // 77 is below the crowd groups and so comes first in the kernel's list, where it takes
            // one of the places counted against a limit.
            groups.push_back(77);  // the effective gid among them
            // Codes such as 90 mark a setup step that failed, apart from the checks, which are
            // reported through child_status.
            if (setgroups(groups.size(), groups.data()) != 0 || setegid(77) != 0)
                return 90;
            // The kernel lists them sorted: 77, 6001, ..., 6040.
            credutl_credentials_t c;
            CHILD_EXPECT_EQ(credutl_get_credentials(&c), 0);
            CHILD_EXPECT_EQ(c.ngroups, 31);  // the first 32, less the gid
            CHILD_EXPECT_EQ(c.groups[0], identworld::kFirstCrowdGroup);
            CHILD_EXPECT_EQ(c.groups[30], identworld::kFirstCrowdGroup + 30);
            CHILD_EXPECT_EQ(c.gid, 77u);
            credutl_credentials_t limited;
            // The limit applies before the effective gid is dropped: 3 ids are 77, 6001 and 6002,
            // which leaves 2 groups, the second being 6002.
            CHILD_EXPECT_EQ(credutl_get_credentials_throttled(3, &limited), 0);
            CHILD_EXPECT_EQ(limited.ngroups, 2);
            CHILD_EXPECT_EQ(limited.groups[1], identworld::kFirstCrowdGroup + 1);
            credutl_credentials_t unlimited;
            CHILD_EXPECT_EQ(credutl_get_credentials_vxro(&unlimited), 0);
            CHILD_EXPECT_EQ(unlimited.ngroups, 32);  // all that the record holds

            // The caller's array has room for 5: the sixth slot stays as it was.
            credutl_sid_t five[6];
            std::memset(five, 0x5a, sizeof five);
            // A list that is too long is cut to the room given, and the count returned is what was
            // stored. The effective gid stays in here, unlike in the credential records, so 77
            // leads and 6004 is fifth.
            CHILD_EXPECT_EQ(credutl_getgroups(5, five), 5);
            CHILD_EXPECT_EQ(five[5].length, 0x5a);
            CHILD_EXPECT_EQ(text_of(five[0]), std::string("UNIX:GID-77"));
            CHILD_EXPECT_EQ(text_of(five[4]), std::string("UNIX:GID-6004"));
            // With size 0 the call just counts: the 40 crowd groups and 77.
            CHILD_EXPECT_EQ(credutl_getgroups(0, nullptr), 41);

            credutl_whole_credentials_t w;
            CHILD_EXPECT_EQ(credutl_get_whole_credentials(&w), 0);
            CHILD_EXPECT_EQ(w.ngroups, 40);  // every group but the effective gid
            if (w.ngroups == 40) {
                CHILD_EXPECT_EQ(text_of(w.groups[0]), std::string("UNIX:GID-6001"));
                CHILD_EXPECT_EQ(text_of(w.groups[39]), std::string("UNIX:GID-6040"));
            }
            credutl_sid_t g77 = gid_sid(77);
            // 77 was left out of the group list, so this match comes from the record's primary
            // group.
            CHILD_EXPECT(credutl_has_group_whole(&g77, &w));
            credutl_free_whole_credentials(&w);
            CHILD_EXPECT(w.groups == nullptr && w.ngroups == 0);
            // The first call emptied the record, so a second one finds nothing to release.
            credutl_free_whole_credentials(&w);

            credutl_sid_credentials_t sc;
            CHILD_EXPECT_EQ(credutl_get_sid_credentials(&sc), 0);
            CHILD_EXPECT_EQ(sc.ngroups, 31);
            CHILD_EXPECT_EQ(text_of(sc.gsid), std::string("UNIX:GID-77"));
            CHILD_EXPECT_EQ(text_of(*credutl_getusid()), std::string("UNIX:UID-0"));

            if (setgroups(0, nullptr) != 0)
                return 91;
            // Having no groups is a success with a null list, not a failure, so callers must go by
            // ngroups before they touch groups.
            CHILD_EXPECT_EQ(credutl_get_whole_credentials(&w), 0);
            CHILD_EXPECT(w.groups == nullptr && w.ngroups == 0);
            return identworld::child_status();
        },
        kstest::env());
    EXPECT_EQ(r.exit_code, 0) << describe(r);
}

TEST(CredutlProcess, SettersAsReadBackFromTheKernel)
{
    ASSERT_EQ(geteuid(), 0u);
    auto r = run_in_child(
        [] {
            credutl_credentials_t eff = {5001, 5002, 2, {6001, 6002}};
            CHILD_EXPECT_EQ(credutl_set_effective_credentials(&eff), 0);
            // The four numbers are the real, effective, saved and filesystem ids. Real and saved
            // stay 0, and that is what lets the process become root again further down.
            CHILD_EXPECT_EQ(identworld::status_line("Uid:"), std::string("0 5001 0 5001"));
            CHILD_EXPECT_EQ(identworld::status_line("Gid:"), std::string("0 5002 0 5002"));
            CHILD_EXPECT_EQ(identworld::status_line("Groups:"), std::string("6001 6002"));
            CHILD_EXPECT_EQ(credutl_is_root(), 0);

            // Back to root: the groups can only be set once root is back.
            credutl_credentials_t root = {0, 0, 0, {}};
            CHILD_EXPECT_EQ(credutl_set_effective_credentials(&root), 0);
            CHILD_EXPECT_EQ(identworld::status_line("Uid:"), std::string("0 0 0 0"));
            CHILD_EXPECT_EQ(identworld::status_line("Groups:"), std::string(""));
            CHILD_EXPECT_EQ(credutl_is_privileged(), 1);

            // The same after a dropped effective uid for the whole set.
            CHILD_EXPECT_EQ(seteuid(5001), 0);
            // The count says 40 but the array holds 32. The setter must go by the size of the
            // record, or it would hand the kernel whatever lies behind it.
            credutl_credentials_t all = {5003, 5003, 40, {}};
            for (int i = 0; i < 32; ++i)
                all.groups[i] = 6001 + i;
            CHILD_EXPECT_EQ(credutl_set_credentials(&all), 0);
            // This time the saved ids change too, so there is no way back to root for this child,
            // and the last call depends on that.
            CHILD_EXPECT_EQ(identworld::status_line("Uid:"), std::string("5003 5003 5003 5003"));
            CHILD_EXPECT_EQ(identworld::status_line("Gid:"), std::string("5003 5003 5003 5003"));
            std::string groups = identworld::status_line("Groups:");
            // The groups are separated by single spaces, so 31 spaces mean 32 groups.
            CHILD_EXPECT_EQ(std::count(groups.begin(), groups.end(), ' ') + 1, 32);

            // Now nothing can be changed: the first step says why.
            CHILD_EXPECT_EQ(credutl_set_credentials(&root), 1);
            return identworld::child_status();
        },
        kstest::env());
    EXPECT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_NE(r.err.find("setgroups failed: Operation not permitted"), std::string::npos)
        << describe(r);
}

TEST(CredutlProcess, SetterFailuresNameTheStep)
{
    auto r = run_in_child(
        [] {
            credutl_credentials_t c = {0, 0, 0, {}};
            // The gid goes first, because after setuid the process is no longer root and could not
            // change it. As root, setuid also replaces the real and saved ids, so the setter
            // cannot return to 0.
            if (setgid(5002) != 0 || setuid(5001) != 0)
                return 90;
            return credutl_set_effective_credentials(&c);
        },
        kstest::env());
    // The setter's own result is the exit code: 1 is the refusal that is wanted, 90 would mean the
    // setup failed. The message names setgroups, the first step to be refused.
    EXPECT_EQ(r.exit_code, 1) << describe(r);
    EXPECT_NE(r.err.find("Error: setgroups failed: Operation not permitted"), std::string::npos)
        << describe(r);
}
