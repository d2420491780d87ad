// Backups of the flash and the update journal under /var/lib/kaflash: what is
// written reads back whole and checked, three backups per card are kept, and
// nothing another user could plant there is followed or trusted.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "backup_store.h"
#include "path_host.h"
#include "platform/platform.h"
#include "state_dir.h"
#include "testsupport.h"
#include "update_journal.h"

namespace {

using testsupport::TempDir;

// Uses lstat, so a symbolic link reports its own mode, not its target's. The zeroed stat makes a
// missing path read as mode 0. The 07777 mask keeps the setuid, setgid and sticky bits along with
// the permissions.
mode_t mode_of(const std::string& path)
{
    struct stat st {};
    lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// Uses lstat, so a dangling symbolic link still counts as existing.
bool exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// A host whose /var/lib/kaflash lies in a fresh temporary directory, beside a file
// that must never be touched.
struct Site {
    // Must stay the first member: the members below are built in declaration order from
    // base.path().
    TempDir base;
    std::string state = base.path() + "/kaflash";
    std::string backups = state + "/backup", journal = state + "/journal";
    std::string victim = base.path() + "/victim";

    // Only the victim file is created here. The kaflash directory itself is left for the code
    // under test to make, which is why the tests can check its mode and its absence.
    Site()
    {
        testsupport::write_file(victim, "precious\n");
        // Code that opens /var/lib/kaflash through the platform lands in this site's temporary
        // state directory instead.
        testsupport::PathHost::install({{"/var/lib/kaflash", state}});
    }
    ~Site() { plat::reset_for_tests(); }
};

// Backup file names come from the serial ID, and journal entry names come from the bus ID.
const backup_card CARD{"0000:03:00.0", "SN-0042"};

// Byte i is seed + 7*i modulo 256; for seed 3 that gives 3, 10, 17 and so on. Different seeds give
// different contents, so a loaded backup shows which save it came from.
std::vector<uint8_t> bytes(size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(seed + i * 7);
    return v;
}

// Saves a backup of two areas; its path, or empty with the failure in `err`.
std::string save(const backup_card& card, const std::vector<uint8_t>& data, std::string* err = nullptr)
{
    // The two areas add up to exactly data.size(): for 4096 bytes, 4080 go to "image" and 16 to
    // "log" at 0xF0000. This needs at least 16 bytes of data.
    const std::vector<backup_area> areas{{"image", 0, uint32_t(data.size() - 16)}, {"log", 0xF0000, 16}};
    std::string path;
    ::testing::internal::CaptureStderr();
    // Stderr is captured so that any message is handed to the caller instead of being printed.
    const int r = backup_save(card, areas, "113-ZEL-007", data, path);
    const std::string e = ::testing::internal::GetCapturedStderr();
    if (err)
        *err = e;
    // An empty path means failure; the path filled in by a failed save is dropped.
    return r == 0 ? path : std::string();
}

// What backup_load returned, the backup it filled in, and what it printed to stderr.
struct Loaded {
    int result;
    backup b;
    std::string err;
};

Loaded load(const std::string& path)
{
    Loaded l;
    ::testing::internal::CaptureStderr();
    l.result = backup_load(path, l.b);
    l.err = ::testing::internal::GetCapturedStderr();
    return l;
}

TEST(BackupStore, RoundTripWithDescription)
{
    Site s;
    const std::vector<uint8_t> data = bytes(4096, 3);
    std::string err;
    const std::string path = save(CARD, data, &err);
    ASSERT_FALSE(path.empty()) << err;
    // A successful save prints nothing at all.
    EXPECT_EQ(err, "");
    // <serial ID>_<UTC time>.bin in the private directory.
    const std::string name = path.substr(path.rfind('/') + 1);
    EXPECT_EQ(path.substr(0, path.rfind('/')), s.backups);
    // The name is the serial ID, an underscore, a compact UTC stamp from the 2000s, and ".bin".
    EXPECT_TRUE(std::regex_match(name, std::regex("SN-0042_20[0-9]{6}T[0-9]{6}Z\\.bin"))) << name;
    // The directories are private to the owner, and the files are owner read/write only.
    EXPECT_EQ(mode_of(s.state), 0700u);
    EXPECT_EQ(mode_of(s.backups), 0700u);
    EXPECT_EQ(mode_of(path), 0600u);
    const std::string side = backup_sidecar_path(path);
    // The description's path swaps the four characters ".bin" for ".json".
    EXPECT_EQ(side, path.substr(0, path.size() - 4) + ".json");
    EXPECT_EQ(mode_of(side), 0600u);

    const nlohmann::json j = nlohmann::json::parse(testsupport::read_file(side));
    EXPECT_EQ(j["card"], nlohmann::json({{"bus", "0000:03:00.0"}, {"serial_id", "SN-0042"}}));
    // The description stores the offset 0xF0000 as the decimal 983040.
    EXPECT_EQ(j["areas"], nlohmann::json::parse(R"([{"name":"image","offset":0,"size":4080},
                                                    {"name":"log","offset":983040,"size":16}])"));
    EXPECT_EQ(j["vbios_version"], "113-ZEL-007");
    // The hash covers all the data bytes, not one area at a time.
    EXPECT_EQ(j["sha256"], sha256_hex(data.data(), data.size()));
    EXPECT_TRUE(std::regex_match(j["created_utc"].get<std::string>(), std::regex("20..-..-..T..:..:..Z")));

    const Loaded l = load(path);
    ASSERT_EQ(l.result, 0) << l.err;
    EXPECT_EQ(l.err, "");
    EXPECT_EQ(l.b.data, data);
    EXPECT_EQ(l.b.path, path);
    EXPECT_EQ(l.b.card.bus_id, CARD.bus_id);
    EXPECT_EQ(l.b.card.serial_id, CARD.serial_id);
    ASSERT_EQ(l.b.areas.size(), 2u);
    EXPECT_EQ(l.b.areas[1].name, "log");
    EXPECT_EQ(l.b.areas[1].offset, 0xF0000u);
    EXPECT_EQ(l.b.areas[1].size, 16u);
    EXPECT_EQ(l.b.vbios_version, "113-ZEL-007");
    EXPECT_EQ(l.b.created_utc, j["created_utc"]);
    // Nothing left behind but the backup and its description.
    std::vector<std::string> names;
    // The listing goes through the platform, so /var/lib/kaflash resolves to this site's state
    // directory. Only "backup" appears, so a save makes no journal directory.
    ASSERT_EQ(plat::get().list_dir("/var/lib/kaflash", names), 0);
    EXPECT_EQ(names, (std::vector<std::string>{"backup"}));
}

TEST(BackupStore, Sha256OfKnownText)
{
    EXPECT_EQ(sha256_hex("abc", 3), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// The latest three of a card stay, with their descriptions; another card's are its own.
TEST(BackupStore, KeepsTheLatestThreePerCard)
{
    Site s;
    // With no serial ID, the name falls back to the bus ID with its colons made underscores:
    // "0000_04_00.0_" is 13 characters.
    const backup_card other{"0000:04:00.0", ""};
    const std::string other_path = save(other, bytes(64, 200));
    ASSERT_FALSE(other_path.empty());
    EXPECT_EQ(other_path.substr(other_path.rfind('/') + 1, 13), "0000_04_00.0_");
    std::vector<std::string> saved;
    for (int i = 0; i < 5; ++i) {
        saved.push_back(save(CARD, bytes(64, uint8_t(i))));
        ASSERT_FALSE(saved.back().empty());
    }
    std::vector<std::string> kept;
    ASSERT_EQ(backup_list(CARD, kept), 0);
    // The list holds the last three saves, oldest first.
    EXPECT_EQ(kept, std::vector<std::string>(saved.begin() + 2, saved.end()));
    // Pruning removes each old description together with its data file.
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(exists(saved[i]));
        EXPECT_FALSE(exists(backup_sidecar_path(saved[i])));
    }
    std::string latest;
    // A result of 1 means a backup was found.
    ASSERT_EQ(backup_find_latest(CARD, latest), 1);
    EXPECT_EQ(latest, saved.back());
    // Seed 4 is the fifth and latest save.
    EXPECT_EQ(load(latest).b.data, bytes(64, 4));
    // Pruning CARD's backups leaves the other card's backup alone.
    EXPECT_TRUE(exists(other_path));
    // A card without backups, and a host without the directory, have none.
    EXPECT_EQ(backup_find_latest({"0000:05:00.0", ""}, latest), 0);
    EXPECT_EQ(latest, "");
}

TEST(BackupStore, NoDirectoryNoBackups)
{
    Site s;
    std::string latest = "x";
    ::testing::internal::CaptureStderr();
    // A missing directory is a silent "none", not an error.
    EXPECT_EQ(backup_find_latest(CARD, latest), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // Looking for backups never creates the state directory.
    EXPECT_FALSE(exists(s.state));
}

// A backup named by the operator is read with the same checks; its description
// beside it is required.
TEST(BackupStore, OperatorFileNeedsItsDescription)
{
    Site s;
    const std::string path = save(CARD, bytes(256, 9));
    ASSERT_FALSE(path.empty());
    // The copy lies outside the private directory, as a file the operator names would.
    const std::string mine = s.base.path() + "/old-card.bin";
    testsupport::write_file(mine, testsupport::read_file(path));
    // The description's path is derived from the data file's name, even though the file itself is
    // missing.
    EXPECT_EQ(load(mine).err, "Refusing the backup description " + s.base.path() +
                                  "/old-card.json: No such file or directory\n");
    // The copied description matches the copied data, so the hash and size checks pass.
    testsupport::write_file(s.base.path() + "/old-card.json", testsupport::read_file(backup_sidecar_path(path)));
    const Loaded l = load(mine);
    EXPECT_EQ(l.result, 0) << l.err;
    EXPECT_EQ(l.b.data, bytes(256, 9));
    // Without ".bin" the description is the whole name plus ".json".
    EXPECT_EQ(backup_sidecar_path("/x/image.rom"), "/x/image.rom.json");
}

// Whatever makes a backup untrustworthy refuses it with a message naming it.
TEST(BackupStore, DamagedOrPlantedBackupsAreRefused)
{
    struct Case {
        const char* name;
        // The captureless lambdas below convert to this function pointer.
        void (*spoil)(const std::string& data, const std::string& side, const Site& s);
        const char* message;   // @D@: the data file, @S@: the description
    };
    const Case cases[] = {
        {"data file is a symbolic link",
         [](const std::string& d, const std::string&, const Site& s) {
             unlink(d.c_str());
             // A link to the victim: following it would read the victim, and a write through it
             // would damage it.
             symlink(s.victim.c_str(), d.c_str());
         },
         "Refusing the backup @D@: it is a symbolic link\n"},
        {"description is a symbolic link",
         [](const std::string&, const std::string& side, const Site& s) {
             unlink(side.c_str());
             symlink(s.victim.c_str(), side.c_str());
         },
         "Refusing the backup description @S@: it is a symbolic link\n"},
        {"data file is a FIFO",
         [](const std::string& d, const std::string&, const Site&) {
             unlink(d.c_str());
             mkfifo(d.c_str(), 0600);
         },
         "Refusing the backup @D@: it is not a plain file\n"},
        {"data changed",
         [](const std::string& d, const std::string&, const Site&) {
             std::string t = testsupport::read_file(d);
             // Flipping one bit keeps the size the same, so only the SHA-256 check can catch the
             // change.
             t[100] ^= 1;
             testsupport::write_file(d, t);
         },
         "Refusing the backup @D@: its SHA-256 differs from its description's\n"},
        {"data cut short",
         [](const std::string& d, const std::string&, const Site&) { truncate(d.c_str(), 1000); },
         "Refusing the backup @D@: its size (1000 bytes) is not that of the areas its description names\n"},
        {"description not JSON",
         [](const std::string&, const std::string& side, const Site&) { testsupport::write_file(side, "{"); },
         "Refusing the backup description @S@: it is not JSON\n"},
        {"description without areas",
         [](const std::string&, const std::string& side, const Site&) {
             nlohmann::json j = nlohmann::json::parse(testsupport::read_file(side));
             j.erase("areas");
             testsupport::write_file(side, j.dump());
         },
         "Refusing the backup description @S@: its \"areas\" is missing\n"},
    };
    // Each case gets a fresh Site, so no spoiling carries over from the case before it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Site s;
        const std::string path = save(CARD, bytes(2048, 1));
        ASSERT_FALSE(path.empty());
        const std::string side = backup_sidecar_path(path);
        c.spoil(path, side, s);
        const Loaded l = load(path);
        EXPECT_EQ(l.result, -1);
        // A refused backup hands back no data, not a partial read.
        EXPECT_TRUE(l.b.data.empty());
        std::string want = c.message;
        // Each placeholder is three characters long and is replaced at every place it appears.
        for (auto [key, value] : {std::pair{"@D@", path}, std::pair{"@S@", side}})
            for (size_t p; (p = want.find(key)) != std::string::npos;)
                want.replace(p, 3, value);
        EXPECT_EQ(l.err, want);
        // The victim is never written through a planted link.
        EXPECT_EQ(testsupport::read_file(s.victim), "precious\n");
    }
}

// Names of cards in file names: the serial ID, else the bus ID, made safe.
TEST(StateDir, CardNames)
{
    struct Case {
        const char* bus;
        const char* serial;
        const char* name;
    };
    // The serial ID is preferred. A slash or space becomes "_". The bare name ".." has its first
    // dot replaced, while dots inside longer names stay. With both IDs empty, the name is
    // "unknown".
    const Case cases[] = {
        {"0000:03:00.0", "", "0000_03_00.0"},
        {"0000:03:00.0", "AB12-x.7", "AB12-x.7"},
        {"0000:03:00.0", "../../etc/x y", ".._.._etc_x_y"},
        {"0000:03:00.0", "..", "_."},
        {"", "", "unknown"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(state_card_name(c.bus, c.serial), c.name) << c.bus << " / " << c.serial;
}

journal_entry an_entry()
{
    journal_entry e;
    e.bus_id = "0000:03:00.0";
    e.serial_id = "SN-0042";
    e.command = "--update";
    e.image_name = "new.rom";
    // 64 hex characters, the length of a SHA-256 in hex.
    e.image_sha256 = std::string(64, 'a');
    e.backup_path = "/var/lib/kaflash/backup/SN-0042_20261213T120000Z.bin";
    return e;
}

TEST(UpdateJournal, WriteReadRemove)
{
    Site s;
    journal_entry e;
    ::testing::internal::CaptureStderr();
    // Before any entry exists, reading returns 0 and ending returns 0, and neither prints
    // anything.
    EXPECT_EQ(journal_read("0000:03:00.0", e), 0);
    EXPECT_EQ(journal_end("0000:03:00.0"), 0);
    ASSERT_EQ(journal_begin(an_entry()), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // The entry is named from the bus ID, not the serial ID.
    const std::string file = s.journal + "/0000_03_00.0.json";
    EXPECT_EQ(mode_of(s.journal), 0700u);
    EXPECT_EQ(mode_of(file), 0600u);
    ASSERT_EQ(journal_read("0000:03:00.0", e), 1);
    const journal_entry want = an_entry();
    EXPECT_EQ(e.bus_id, want.bus_id);
    EXPECT_EQ(e.serial_id, want.serial_id);
    EXPECT_EQ(e.command, want.command);
    EXPECT_EQ(e.image_name, want.image_name);
    EXPECT_EQ(e.image_sha256, want.image_sha256);
    EXPECT_EQ(e.backup_path, want.backup_path);
    // journal_begin records the calling process and the UTC start time itself.
    EXPECT_EQ(e.pid, long(getpid()));
    EXPECT_TRUE(std::regex_match(e.started_utc, std::regex("20..-..-..T..:..:..Z"))) << e.started_utc;
    // Another card has no entry.
    EXPECT_EQ(journal_read("0000:04:00.0", e), 0);
    ASSERT_EQ(journal_end("0000:03:00.0"), 0);
    EXPECT_FALSE(exists(file));
    EXPECT_EQ(journal_read("0000:03:00.0", e), 0);
}

TEST(UpdateJournal, WarningNamesTheCardTheImageAndTheRestore)
{
    // At index 1 the card is named ZEL_1. The serial ID and the backup path each add their own
    // part to the text.
    journal_entry e = an_entry();
    e.started_utc = "2026-12-13T12:00:00Z";
    e.pid = 4242;
    EXPECT_EQ(journal_warning_text(1, e),
              "[WARNING]: An update of ZEL_1 (0000:03:00.0, serial ID SN-0042) was interrupted: --update new.rom, "
              "started 2026-12-13T12:00:00Z by process 4242.\n"
              "[WARNING]: Its flash may hold a partial image. Don't reboot the system before restoring it:\n"
              "[WARNING]:     kaflash --index 1 --restore    (writes the backup "
              "/var/lib/kaflash/backup/SN-0042_20261213T120000Z.bin)\n");
    // With no serial ID, no image name and no backup, those parts drop out, and the restore line
    // asks for an image FILE.
    e.backup_path.clear();
    e.serial_id.clear();
    e.command = "--eraseFlash";
    e.image_name.clear();
    EXPECT_EQ(journal_warning_text(0, e),
              "[WARNING]: An update of ZEL_0 (0000:03:00.0) was interrupted: --eraseFlash, "
              "started 2026-12-13T12:00:00Z by process 4242.\n"
              "[WARNING]: Its flash may hold a partial image. Don't reboot the system before restoring it:\n"
              "[WARNING]:     kaflash --index 0 --restore FILE    (no backup was kept; FILE: an image saved earlier)\n");
}

// The state directory, and a directory a planted link could lead to.
void dirs(const Site& s)
{
    // Both directories are private. "elsewhere" is where the planted links point, so anything
    // written through them would show up there.
    mkdir(s.state.c_str(), 0700);
    mkdir((s.base.path() + "/elsewhere").c_str(), 0700);
}

// Fills in @STATE@, @BACKUP@ and @JOURNAL@. string_view gives each key's own length, since they
// differ.
std::string replaced(std::string text, const Site& s)
{
    for (auto [key, value] : {std::pair{"@STATE@", s.state}, std::pair{"@BACKUP@", s.backups},
                              std::pair{"@JOURNAL@", s.journal}})
        for (size_t p; (p = text.find(key)) != std::string::npos;)
            text.replace(p, std::string_view(key).size(), value);
    return text;
}

// A planted or foreign directory, or journal entry, is refused by every use: a
// backup is not kept, a journal entry neither written nor believed.
TEST(StateDir, PlantedOrForeignNamesAreRefused)
{
    struct Case {
        const char* name;
        void (*plant)(const Site&);
        const char* message;       // of each use that meets it
        // Set for cases that chown to another user, which needs root.
        bool needs_root = false;
    };
    const Case cases[] = {
        {"state directory is a link",
         [](const Site& s) {
             dirs(s);
             rmdir(s.state.c_str());
             // A relative link, resolved from the base directory, that leads to "elsewhere".
             symlink("elsewhere", s.state.c_str());
         },
         "Refusing the state directory @STATE@: it is a symbolic link\n"},
        {"backup and journal directories are links",
         [](const Site& s) {
             dirs(s);
             // The link is relative to the state directory, so it also leads to "elsewhere".
             symlink("../elsewhere", s.backups.c_str());
             symlink("../elsewhere", s.journal.c_str());
         },
         "Refusing the @WHICH@ directory @DIR@: it is a symbolic link\n"},
        {"state directory writable by the group",
         [](const Site& s) {
             dirs(s);
             chmod(s.state.c_str(), 0770);
         },
         "Refusing the state directory @STATE@: it is writable by group or others\n"},
        {"backup and journal directories writable by others",
         [](const Site& s) {
             dirs(s);
             mkdir(s.backups.c_str(), 0700);
             mkdir(s.journal.c_str(), 0700);
             // World-writable even with the sticky bit set, and refused just the same.
             chmod(s.backups.c_str(), 01777);
             chmod(s.journal.c_str(), 01777);
         },
         "Refusing the @WHICH@ directory @DIR@: it is writable by group or others\n"},
        {"backup and journal directories of another user",
         [](const Site& s) {
             dirs(s);
             mkdir(s.backups.c_str(), 0700);
             mkdir(s.journal.c_str(), 0700);
             EXPECT_EQ(chown(s.backups.c_str(), 65534, 65534), 0);
             EXPECT_EQ(chown(s.journal.c_str(), 65534, 65534), 0);
         },
         "Refusing the @WHICH@ directory @DIR@: it belongs to user 65534\n", true},
    };
    struct Use {
        const char* which;
        // Under every planted case, each use is expected to return -1.
        int (*act)();   // 0 when it went on
    };
    const Use uses[] = {
        {"backup",
         [] {
             std::string p;
             // A single 16-byte area with an empty version string.
             return backup_save(CARD, {{"image", 0, 16}}, "", bytes(16, 0), p);
         }},
        {"backup",
         [] {
             std::string p;
             return backup_find_latest(CARD, p);
         }},
        {"journal", [] { return journal_begin(an_entry()); }},
        {"journal",
         [] {
             journal_entry e;
             return journal_read("0000:03:00.0", e);
         }},
        {"journal", [] { return journal_end("0000:03:00.0"); }},
    };
    for (const Case& c : cases) {
        // The cases that need root are skipped without notice when not running as root.
        if (c.needs_root && geteuid() != 0)
            continue;
        for (const Use& u : uses) {
            SCOPED_TRACE(std::string(c.name) + ", " + u.which);
            // A fresh Site for every case and use pairing, so directories made by one use can't
            // hide a refusal by the next.
            Site s;
            c.plant(s);
            ::testing::internal::CaptureStderr();
            const int r = u.act();
            const std::string err = ::testing::internal::GetCapturedStderr();
            EXPECT_EQ(r, -1);
            std::string want = c.message;
            // @DIR@ is the backup or journal directory of the use at hand. The state-wide
            // placeholders are filled in afterwards by replaced().
            for (auto [key, value] : {std::pair{"@WHICH@", std::string(u.which)},
                                      std::pair{"@DIR@", std::string(u.which) == "backup" ? s.backups : s.journal}})
                for (size_t p; (p = want.find(key)) != std::string::npos;)
                    want.replace(p, std::string_view(key).size(), value);
            EXPECT_EQ(err, replaced(want, s));
            std::vector<std::string> names;
            plat::get().list_dir(s.base.path() + "/elsewhere", names);
            // Nothing was created through a planted link.
            EXPECT_TRUE(names.empty());
            EXPECT_EQ(testsupport::read_file(s.victim), "precious\n");
        }
    }
}

// A journal entry that is a link, not a plain file, writable by others or another
// user's is refused, never read.
TEST(UpdateJournal, PlantedEntriesAreRefused)
{
    struct Case {
        const char* name;
        void (*plant)(const std::string& entry, const Site&);
        const char* why;
        bool needs_root = false;
    };
    const Case cases[] = {
        {"a symbolic link",
         [](const std::string& f, const Site& s) { symlink(s.victim.c_str(), f.c_str()); },
         "it is a symbolic link"},
        {"a directory", [](const std::string& f, const Site&) { mkdir(f.c_str(), 0700); }, "it is not a plain file"},
        {"writable by others",
         [](const std::string& f, const Site&) {
             testsupport::write_file(f, testsupport::read_file(f + ".good"));
             chmod(f.c_str(), 0666);
         },
         "it is writable by group or others"},
        {"another user's",
         [](const std::string& f, const Site&) {
             testsupport::write_file(f, testsupport::read_file(f + ".good"));
             EXPECT_EQ(chown(f.c_str(), 65534, 65534), 0);
         },
         "it belongs to user 65534", true},
        {"not an entry", [](const std::string& f, const Site&) { testsupport::write_file(f, "[]"); },
         "it is not a journal entry"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_root && geteuid() != 0)
            continue;
        Site s;
        // A real entry is written and then moved aside as ".good". The mode and owner cases reuse
        // its content, so only the planted property can cause the refusal.
        ASSERT_EQ(journal_begin(an_entry()), 0);
        const std::string f = s.journal + "/0000_03_00.0.json";
        ASSERT_EQ(rename(f.c_str(), (f + ".good").c_str()), 0);
        c.plant(f, s);
        journal_entry e;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(journal_read("0000:03:00.0", e), -1);
        // This call meets the same entry and prints the same refusal, which is why the expected
        // output holds the line twice.
        journal_warn_if_interrupted(0, "0000:03:00.0");
        const std::string err = ::testing::internal::GetCapturedStderr();
        const std::string line = "Refusing the journal entry " + f + ": " + c.why + "\n";
        EXPECT_EQ(err, line + line);
        // A refused entry leaves the output entry untouched.
        EXPECT_EQ(e.bus_id, "");
        EXPECT_EQ(testsupport::read_file(s.victim), "precious\n");
    }
}

}  // namespace
