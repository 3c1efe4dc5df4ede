/*
 * Exercises DpapiFileStore against a fresh temporary folder in each test, with the store pointed
 * at a "store" subfolder and its files inspected through pathFor. A document must round-trip by
 * key, while the file on disk holds sealed bytes rather than the text. A damaged, foreign or
 * copied file must be reported as a Decrypt StoreError, never as an empty entry. A fault injected
 * at the Write, Flush or Swap step must leave the previous document in place and no .tmp file
 * behind.
 */
#include "check.h"
#include "platform/windows/dpapi_file_store.h"
#include "support.h"

#include <filesystem>
#include <windows.h>

using quillkey::test::readBytes;
using quillkey::test::TempFolder;
using quillkey::test::writeBytes;
using quillkey::win32::DpapiFileStore;

namespace {

// Options are taken by value so a caller's fault hook or entropy is kept, while the folder is
// always set to a "store" subfolder that this function does not create.
DpapiFileStore storeIn(const TempFolder& folder, DpapiFileStore::Options options = {})
{
    options.folder = (folder.path() / L"store").wstring();
    return DpapiFileStore(std::move(options));
}

const std::string kDocument = "{\n  \"accounts_list_v1\": [],\n  \"owner\": \"\xE5\xB2\x9A\xE9\x92\xA5\"\n}";

// The store's error for the call, or a failed check when it returned instead.
template<typename Call> DpapiFileStore::StoreError storeErrorOf(Call call)
{
    // Returns the StoreError the call throws; other exception types pass through, and a normal
    // return is recorded as a failed check.
    try {
        call();
    } catch (const DpapiFileStore::StoreError& error) {
        return error;
    }
    quillkey::check::fail(__FILE__, __LINE__, "expected a StoreError");
}

// Deterministic filler of exactly size bytes from a fixed-seed linear congruential step: bits 16
// and up, taken modulo 90 and added to '!', give characters from '!' (33) to 'z' (122), the same
// on every run so a failure reproduces.
std::string bigDocument(std::size_t size)
{
    std::string text;
    text.reserve(size);
    unsigned state = 12345;
    while (text.size() < size) {
        state = state * 1103515245u + 12345u;
        text.push_back(static_cast<char>('!' + (state >> 16) % 90));
    }
    return text;
}

// True when the store folder holds a .tmp file left by a write; directory_iterator throws if the
// folder is absent, so it is only called after a write has created it.
bool leftovers(const TempFolder& folder)
{
    for (const auto& entry : std::filesystem::directory_iterator(folder.path() / L"store")) {
        if (entry.path().extension() == L".tmp") {
            return true;
        }
    }
    return false;
}

} // namespace

QK_TEST(store, roundTripEncryptsAndReplaces)
{
    TempFolder folder;
    const DpapiFileStore store = storeIn(folder);
    store.write("quillkey_storage_v2", kDocument);
    CHECK_EQ(store.read("quillkey_storage_v2").value_or("<none>"), kDocument);

    // What lies on the disk is DPAPI's, not the document.
    const std::filesystem::path file = store.pathFor("quillkey_storage_v2");
    const std::string onDisk = readBytes(file);
    CHECK(onDisk.size() > kDocument.size());
    CHECK(onDisk.find("accounts_list_v1") == std::string::npos);

    // Replacing a document with a shorter one must read back exactly, with no tail of the old text
    // left over.
    store.write("quillkey_storage_v2", "{}");
    CHECK_EQ(store.read("quillkey_storage_v2").value_or("<none>"), std::string("{}"));
    CHECK(!leftovers(folder));
    // Keys do not share files.
    CHECK(!store.read("other_key").has_value());
}

QK_TEST(store, absentFileIsNoEntry)
{
    TempFolder folder;
    const DpapiFileStore store = storeIn(folder);
    // Neither the folder nor the file exists; reading creates nothing.
    CHECK(!store.read("quillkey_storage_v2").has_value());
    CHECK(!std::filesystem::exists(folder.path() / L"store"));
    store.write("something_else", "x");
    CHECK(!store.read("quillkey_storage_v2").has_value());
}

QK_TEST(store, damagedFileIsAnErrorNeverEmpty)
{
    TempFolder folder;
    const DpapiFileStore store = storeIn(folder);
    store.write("quillkey_storage_v2", kDocument);
    const std::filesystem::path file = store.pathFor("quillkey_storage_v2");
    const std::string good = readBytes(file);

    std::string flipped = good;
    // XOR with 0x5A always changes the byte, so the file keeps its length but no longer holds what
    // DPAPI sealed.
    flipped[flipped.size() - 8] = static_cast<char>(flipped[flipped.size() - 8] ^ 0x5A);
    std::string garbage(300, '\0');
    for (std::size_t i = 0; i < garbage.size(); ++i) {
        garbage[i] = static_cast<char>(i * 37 + 11);
    }
    const struct
    {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty file", ""},
        {"cut in half", good.substr(0, good.size() / 2)},
        {"one byte changed near the end", flipped},
        {"not DPAPI at all", garbage},
        {"the document in clear", kDocument},
    };
    // Every case overwrites the same entry file, and each must be reported as Failure::Decrypt.
    for (const auto& damaged : cases) {
        writeBytes(file, damaged.bytes);
        const auto error = storeErrorOf([&] { (void)store.read("quillkey_storage_v2"); });
        CHECK_MSG(error.failure() == DpapiFileStore::Failure::Decrypt, damaged.name);
        // The damaged file is left for a person to look at.
        CHECK_MSG(readBytes(file) == damaged.bytes, damaged.name);
    }

    // Sealed with another program's entropy, or for another key: DPAPI will not open it for us.
    DpapiFileStore::Options foreign;
    foreign.entropy = "another program";
    storeIn(folder, foreign).write("quillkey_storage_v2", kDocument);
    CHECK(storeErrorOf([&] { (void)store.read("quillkey_storage_v2"); }).failure() == DpapiFileStore::Failure::Decrypt);
    store.write("first_key", kDocument);
    // A byte-for-byte copy under another key name still fails, so the key takes part in sealing
    // and not only in naming the file.
    std::filesystem::copy_file(store.pathFor("first_key"), store.pathFor("second_key"));
    CHECK(storeErrorOf([&] { (void)store.read("second_key"); }).failure() == DpapiFileStore::Failure::Decrypt);
}

QK_TEST(store, failedWriteLeavesThePreviousDocument)
{
    const std::string replacement = bigDocument(1024 * 1024);
    const struct
    {
        const char* name;
        DpapiFileStore::Step step;
    } cases[] = {
        {"half written", DpapiFileStore::Step::Write},
        {"flush refused", DpapiFileStore::Step::Flush},
        {"swap refused", DpapiFileStore::Step::Swap},
    };
    for (const auto& failing : cases) {
        TempFolder folder;
        std::size_t failedAt = 0;
        DpapiFileStore::Options options;
        // Left false during the setup write so the good first document lands; the hook reads armed
        // and failing by reference.
        bool armed = false;
        options.fault = [&](DpapiFileStore::Step step, std::size_t written) -> unsigned long {
            // A write step fails once half of the file is out.
            if (!armed || step != failing.step || (step == DpapiFileStore::Step::Write && written < 512 * 1024)) {
                return 0;
            }
            // For Write this is the first count at or past 512 KiB; for Flush and Swap it is the
            // count reported at that step, which must also reach 512 KiB.
            failedAt = written;
            return ERROR_DISK_FULL;
        };
        const DpapiFileStore store = storeIn(folder, options);
        store.write("quillkey_storage_v2", kDocument);
        armed = true;

        const auto error = storeErrorOf([&] { store.write("quillkey_storage_v2", replacement); });
        CHECK_MSG(error.failure() == DpapiFileStore::Failure::Write, failing.name);
        CHECK_EQ(error.code(), static_cast<unsigned long>(ERROR_DISK_FULL));
        CHECK_MSG(failedAt >= 512 * 1024, failing.name);
        CHECK_MSG(store.read("quillkey_storage_v2") == kDocument, failing.name);
        CHECK_MSG(!leftovers(folder), failing.name);
    }

    // A first write that fails leaves no entry at all.
    TempFolder folder;
    DpapiFileStore::Options options;
    // Only Swap fails, after all the data is out, so a failing first write must remove its
    // temporary file and create no entry.
    options.fault = [](DpapiFileStore::Step step, std::size_t) -> unsigned long {
        return step == DpapiFileStore::Step::Swap ? ERROR_ACCESS_DENIED : 0;
    };
    const DpapiFileStore store = storeIn(folder, options);
    CHECK(storeErrorOf([&] { store.write("quillkey_storage_v2", kDocument); }).code() == ERROR_ACCESS_DENIED);
    CHECK(!store.read("quillkey_storage_v2").has_value());
    CHECK(!leftovers(folder));
}

QK_TEST(store, megabyteDocument)
{
    TempFolder folder;
    const DpapiFileStore store = storeIn(folder);
    store.write("quillkey_storage_v2", kDocument);
    const std::string big = bigDocument(1024 * 1024);
    store.write("quillkey_storage_v2", big);
    const auto back = store.read("quillkey_storage_v2");
    CHECK(back.has_value());
    CHECK_EQ(back->size(), big.size());
    CHECK(*back == big);
    CHECK(std::filesystem::file_size(store.pathFor("quillkey_storage_v2")) > big.size());
}

QK_TEST(store, keysStayInsideTheFolder)
{
    TempFolder folder;
    const DpapiFileStore store = storeIn(folder);
    // Empty keys, separators, parent steps, a colon, a leading dot, a trailing space and non-ASCII
    // bytes are each refused by both pathFor and write.
    for (const char* key : {"", "..\\escape", "../escape", "a/b", "a:b", ".hidden", "con ", "quillkey\xE5\xB2\x9A"}) {
        CHECK_THROWS((void)store.pathFor(key), std::invalid_argument);
        CHECK_THROWS(store.write(key, "x"), std::invalid_argument);
    }
    CHECK_EQ(store.pathFor("quillkey_storage_v2"), (folder.path() / L"store" / L"quillkey_storage_v2.dpapi").wstring());
}

QK_TEST(store, defaultFolderIsTheUsersLocalAppData)
{
    // The real per-user folder (Wine's own user profile here).
    const DpapiFileStore store;
    const std::filesystem::path folder(store.folder());
    CHECK_EQ(folder.filename().wstring(), std::wstring(L"quillkey"));
    CHECK_EQ(folder.parent_path().filename().wstring(), std::wstring(L"Local"));
    const std::string key = "quillkey_platform_test";
    store.write(key, kDocument);
    CHECK(store.read(key) == kDocument);
    std::filesystem::remove(store.pathFor(key));
}
