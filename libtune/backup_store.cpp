// Backups of the flash before a write: kept whole or not at all, described beside
// the data, and checked against that description when read back.
#include "backup_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>

#include "private_dir.h"
#include "state_dir.h"

namespace {

// Subdirectory name passed to the state_dir helpers; WHAT names it in their messages.
constexpr const char* SUB = "backup";
constexpr const char* WHAT = "backup directory";
constexpr const char* DATA_EXT = ".bin";
constexpr const char* SIDECAR_EXT = ".json";
// Far above any card's flash; a larger file is not one of ours.
constexpr size_t MAX_DATA = 64u << 20;
// The largest description read back: 1 MiB.
constexpr size_t MAX_SIDECAR = 1u << 20;
// How many sequence numbers backup_save tries after the first free one before it gives up.
constexpr int MAX_SAME_SECOND = 100;
constexpr size_t STAMP_LEN = 16;   // YYYYmmddTHHMMSSZ

// Flushes standard output first, so text already printed comes before the message on standard
// error.
void say(const std::string& text)
{
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", text.c_str());
}

bool ends_with(const std::string& s, const char* tail)
{
    const size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// One backup's place in the order of a card's backups, from its data file name:
// "<card>_<stamp>[_<n>].bin". False for any other name.
struct backup_name {
    std::string file;
    // Fixed-width digits, so comparing stamps as text orders them in time.
    std::string stamp;
    // 0 when the name has no "_<n>" suffix.
    unsigned seq = 0;
};

bool all_digits(const std::string& s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool parse_name(const std::string& file, const std::string& card, backup_name& out)
{
    const std::string prefix = card + "_";
    if (file.compare(0, prefix.size(), prefix) != 0 || !ends_with(file, DATA_EXT))
        return false;
    // What lies between "<card>_" and ".bin", e.g. the stamp followed by "_12".
    const std::string rest = file.substr(prefix.size(), file.size() - prefix.size() - std::strlen(DATA_EXT));
    if (rest.size() < STAMP_LEN)
        return false;
    const std::string stamp = rest.substr(0, STAMP_LEN);
    // Checks only the shape: 8 digits, 'T', 6 digits, 'Z'; the digits are not checked as a real
    // date and time.
    if (!all_digits(stamp.substr(0, 8)) || stamp[8] != 'T' || !all_digits(stamp.substr(9, 6)) || stamp[15] != 'Z')
        return false;
    const std::string tail = rest.substr(STAMP_LEN);
    unsigned seq = 0;
    if (!tail.empty()) {
        // At most "_" and six digits, so stoul stays within unsigned; a bare "_" fails all_digits.
        if (tail[0] != '_' || !all_digits(tail.substr(1)) || tail.size() > 7)
            return false;
        seq = unsigned(std::stoul(tail.substr(1)));
    }
    out = {file, stamp, seq};
    return true;
}

// The card's backups in an opened directory, oldest first.
int list_names(int dir_fd, const std::string& card, std::vector<backup_name>& out)
{
    out.clear();
    // A duplicate, because closedir closes the descriptor it was given and dir_fd must stay open
    // for the caller.
    const int fd = dup(dir_fd);
    DIR* d = fd < 0 ? nullptr : fdopendir(fd);
    if (!d) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    // The duplicate shares its position with dir_fd, which an earlier listing through the same
    // descriptor leaves at the end; next_seq and prune both list before this.
    rewinddir(d);
    while (const dirent* e = readdir(d)) {
        backup_name n;
        if (parse_name(e->d_name, card, n))
            out.push_back(n);
    }
    closedir(d);
    // Oldest first: by stamp, then by sequence number within the same second.
    std::sort(out.begin(), out.end(), [](const backup_name& a, const backup_name& b) {
        return a.stamp != b.stamp ? a.stamp < b.stamp : a.seq < b.seq;
    });
    return 0;
}

std::string sidecar_name(const std::string& data_name)
{
    // "x.bin" gives "x.json"; a name without ".bin", such as "x.img", gives "x.img.json".
    return ends_with(data_name, DATA_EXT) ? data_name.substr(0, data_name.size() - std::strlen(DATA_EXT)) + SIDECAR_EXT
                                          : data_name + SIDECAR_EXT;
}

// Drops the card's oldest backups beyond the number kept, never the one just made
// (a clock set back would otherwise rank it oldest).
void prune(int dir_fd, const std::string& card, const std::string& made)
{
    std::vector<backup_name> names;
    if (list_names(dir_fd, card, names) != 0)
        return;
    // left counts the backups still there; with five and three kept, the two oldest go, and when
    // the one just made ranks oldest it is skipped and the next two go.
    size_t left = names.size();
    for (size_t i = 0; i < names.size() && left > size_t(BACKUPS_KEPT); ++i) {
        if (names[i].file == made)
            continue;
        unlinkat(dir_fd, names[i].file.c_str(), 0);
        unlinkat(dir_fd, sidecar_name(names[i].file).c_str(), 0);
        --left;
    }
    // Syncs the directory so the removals persist.
    state_sync_dir(dir_fd);
}

// The first number free after every backup of the card made in the same second
// (those pruned leave gaps that must not be filled: the new one is the latest).
int next_seq(int dir_fd, const std::string& card, const std::string& stamp)
{
    std::vector<backup_name> names;
    // If the listing fails, 0 is returned and the EEXIST retries in backup_save cover any name
    // already taken.
    int next = 0;
    if (list_names(dir_fd, card, names) == 0)
        for (const backup_name& n : names)
            if (n.stamp == stamp)
                next = std::max(next, int(n.seq) + 1);
    return next;
}

std::string describe(const backup_card& card, const std::vector<backup_area>& areas, const std::string& version,
                     const std::string& sha, size_t size, const std::string& created)
{
    // ordered_json keeps the keys in the order they are set here.
    nlohmann::ordered_json j;
    j["card"]["bus"] = card.bus_id;
    // An empty serial ID is stored as null; parse_sidecar accepts null there and leaves serial_id
    // empty.
    j["card"]["serial_id"] = card.serial_id.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(card.serial_id);
    j["areas"] = nlohmann::ordered_json::array();
    for (const backup_area& a : areas)
        j["areas"].push_back({{"name", a.name}, {"offset", a.offset}, {"size", a.size}});
    j["size"] = size;
    j["vbios_version"] = version;
    j["sha256"] = sha;
    j["created_utc"] = created;
    // Bytes of the card (a version text) need not be UTF-8: replace rather than throw.
    return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

// Areas that are each non-empty, lie within 32-bit flash addresses and add up to size.
bool areas_fit(const std::vector<backup_area>& areas, uint64_t size)
{
    uint64_t sum = 0;
    for (const backup_area& a : areas) {
        // Summed in 64 bits: offset 0xFFFFF000 with size 0x1000 ends exactly at 2^32 and passes,
        // size 0x1001 does not.
        if (a.size == 0 || uint64_t(a.offset) + a.size > (uint64_t(1) << 32))
            return false;
        sum += a.size;
    }
    // No areas is refused even when the data is empty.
    return !areas.empty() && sum == size;
}

// Opens a file of a backup, refusing what is no plain file.
int open_backup_file(const std::string& path, const char* what)
{
    // A relative path is resolved from the current directory; errno values ELOOP and EINVAL are
    // reported below as a symbolic link and as not a plain file.
    const int fd = open_private_file(AT_FDCWD, path.c_str(), O_RDONLY);
    if (fd < 0) {
        const char* why = errno == ELOOP ? "it is a symbolic link"
                          : errno == EINVAL ? "it is not a plain file"
                                            : std::strerror(errno);
        say(std::string("Refusing the ") + what + " " + path + ": " + why);
    }
    return fd;
}

bool read_file(const std::string& path, const char* what, size_t max, std::string& out)
{
    const int fd = open_backup_file(path, what);
    if (fd < 0)
        return false;
    const int r = state_read_all(fd, max, out);
    // Saved before close, which may change errno.
    const int e = errno;
    close(fd);
    if (r != 0)
        say(std::string("Refusing the ") + what + " " + path + ": " + (e == EFBIG ? "it is too large" : std::strerror(e)));
    return r == 0;
}

// The description's members into out; false with the reason.
bool parse_sidecar(const std::string& text, backup& out, std::string& why)
{
    // Parsing without exceptions: text that does not parse yields a discarded value instead of
    // throwing.
    const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        why = "it is not JSON";
        return false;
    }
    // Copies a string member into to; a null passes only when null_ok, leaving to unchanged;
    // otherwise sets why.
    auto str = [&](const nlohmann::json& o, const char* key, std::string& to, bool null_ok) {
        const auto it = o.find(key);
        if (it != o.end() && it->is_string()) {
            to = it->get<std::string>();
            return true;
        }
        if (null_ok && it != o.end() && it->is_null())
            return true;
        why = std::string("its \"") + key + "\" is missing or not a string";
        return false;
    };
    const auto card = j.find("card");
    if (card == j.end() || !card->is_object()) {
        why = "its \"card\" is missing";
        return false;
    }
    // Short-circuits, so why names the first member that fails.
    if (!str(*card, "bus", out.card.bus_id, false) || !str(*card, "serial_id", out.card.serial_id, true) ||
        !str(j, "vbios_version", out.vbios_version, false) || !str(j, "sha256", out.sha256, false) ||
        !str(j, "created_utc", out.created_utc, false))
        return false;
    const auto areas = j.find("areas");
    if (areas == j.end() || !areas->is_array()) {
        why = "its \"areas\" is missing";
        return false;
    }
    // Negative numbers and floating-point values are not number_unsigned, and values above
    // UINT32_MAX are refused.
    auto u32 = [](const nlohmann::json& o, const char* key, uint32_t& to) {
        const auto it = o.find(key);
        if (it == o.end() || !it->is_number_unsigned() || it->get<uint64_t>() > UINT32_MAX)
            return false;
        to = uint32_t(it->get<uint64_t>());
        return true;
    };
    // Areas are kept in the file's order, which is the order of their bytes in the data.
    for (const nlohmann::json& a : *areas) {
        backup_area area;
        if (!a.is_object() || !a.contains("name") || !a["name"].is_string() || !u32(a, "offset", area.offset) ||
            !u32(a, "size", area.size)) {
            why = "an area is not {name, offset, size}";
            return false;
        }
        area.name = a["name"].get<std::string>();
        out.areas.push_back(area);
    }
    return true;
}

}  // namespace

std::string backup_dir() { return state_dir_path(SUB); }

std::string backup_sidecar_path(const std::string& path) { return sidecar_name(path); }

std::string sha256_hex(const void* data, size_t size)
{
    // Large enough for any digest; SHA-256 fills 32 bytes, which become 64 hex characters, high
    // nibble first.
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(data, size, md, &len, EVP_sha256(), nullptr) != 1)
        return "";
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < len; ++i) {
        out += hex[md[i] >> 4];
        out += hex[md[i] & 15];
    }
    return out;
}

int backup_save(const backup_card& card, const std::vector<backup_area>& areas, const std::string& vbios_version,
                const std::vector<uint8_t>& data, std::string& path)
{
    // Cleared first, so every failure returns with path empty.
    path.clear();
    const std::string dir = backup_dir();
    // Checked before the directory is opened, so a bad call leaves the store untouched.
    if (!areas_fit(areas, data.size())) {
        say("Refusing to keep a backup in " + dir + ": its areas do not cover the data");
        return -1;
    }
    const std::string sha = sha256_hex(data.data(), data.size());
    if (sha.empty()) {
        say("Failed to keep a backup in " + dir + ": SHA-256 failed");
        return -1;
    }
    const int dir_fd = state_dir_open(SUB, WHAT, true);
    if (dir_fd < 0)
        return -1;
    // One time value feeds both the description's created_utc and the file name's stamp, so the
    // two agree.
    const long long now = std::time(nullptr);
    const std::string name = state_card_name(card.bus_id, card.serial_id);
    const std::string text = describe(card, areas, vbios_version, sha, data.size(), utc_stamp_iso(now));
    std::string tmp_data, tmp_text;
    int err = 0;
    // The data goes to a temporary file first; if the description's temporary file then fails, the
    // data's is removed.
    if (state_write_temp(dir_fd, data.data(), data.size(), tmp_data) != 0) {
        err = errno;
    } else if (state_write_temp(dir_fd, text.data(), text.size(), tmp_text) != 0) {
        err = errno;
        unlinkat(dir_fd, tmp_data.c_str(), 0);
    }
    std::string base;
    if (!err) {
        // Hard links give the final names without replacing anything: a second
        // backup within the same second takes the next number. The description
        // comes first, so a data file never lacks one.
        err = EEXIST;
        const std::string stamp = utc_stamp_compact(now);
        const std::string stem = name + "_" + stamp;
        // Starts after the highest number used in this second; a link that fails with EEXIST, e.g.
        // from a save running at the same time, moves on to the next number, and any other error
        // ends the loop with that error.
        const int first = next_seq(dir_fd, name, stamp);
        for (int seq = first; seq < first + MAX_SAME_SECOND && err == EEXIST; ++seq) {
            // Number 0 has no suffix: "<card>_<stamp>.bin"; later ones get "_<n>".
            base = seq ? stem + "_" + std::to_string(seq) : stem;
            const std::string data_name = base + DATA_EXT, text_name = base + SIDECAR_EXT;
            if (linkat(dir_fd, tmp_text.c_str(), dir_fd, text_name.c_str(), 0) != 0) {
                err = errno;
                continue;
            }
            if (linkat(dir_fd, tmp_data.c_str(), dir_fd, data_name.c_str(), 0) != 0) {
                err = errno;
                // The data link failed: the description just linked is removed so it does not
                // stand without data.
                unlinkat(dir_fd, text_name.c_str(), 0);
                continue;
            }
            err = 0;
        }
        // The temporary names go in every case; a linked backup stays under its final names.
        unlinkat(dir_fd, tmp_data.c_str(), 0);
        unlinkat(dir_fd, tmp_text.c_str(), 0);
    }
    // Syncs the directory so the new names persist.
    if (!err && state_sync_dir(dir_fd) != 0)
        err = errno;
    if (err) {
        say("Failed to keep a backup in " + dir + ": " + std::strerror(err));
        close(dir_fd);
        return -1;
    }
    // Runs only after success, and passes the new file's name so pruning never removes it.
    prune(dir_fd, name, base + DATA_EXT);
    close(dir_fd);
    // The path is built from backup_dir(), the same directory that state_dir_open was given
    // through SUB.
    path = dir + "/" + base + DATA_EXT;
    return 0;
}

int backup_list(const backup_card& card, std::vector<std::string>& paths)
{
    paths.clear();
    const int dir_fd = state_dir_open(SUB, WHAT, false);
    // A directory that does not exist means no backups: 0 with an empty list.
    if (dir_fd < 0)
        return errno == ENOENT ? 0 : -1;
    std::vector<backup_name> names;
    const int r = list_names(dir_fd, state_card_name(card.bus_id, card.serial_id), names);
    close(dir_fd);
    if (r != 0) {
        say("Failed to read the backup directory " + backup_dir() + ": " + std::strerror(errno));
        return -1;
    }
    for (const backup_name& n : names)
        paths.push_back(backup_dir() + "/" + n.file);
    return 0;
}

int backup_find_latest(const backup_card& card, std::string& path)
{
    path.clear();
    std::vector<std::string> paths;
    if (backup_list(card, paths) != 0)
        return -1;
    if (paths.empty())
        return 0;
    // The list is oldest first, so its last entry is the latest.
    path = paths.back();
    return 1;
}

int backup_load(const std::string& path, backup& out)
{
    // Reset first and again on each refusal, so out is filled only when every check passes.
    out = backup{};
    const std::string side = sidecar_name(path);
    std::string data, text;
    // Both files are read with size limits before anything is parsed; either failing to open or
    // read refuses the backup.
    if (!read_file(path, "backup", MAX_DATA, data) || !read_file(side, "backup description", MAX_SIDECAR, text))
        return -1;
    std::string why;
    if (!parse_sidecar(text, out, why)) {
        say("Refusing the backup description " + side + ": " + why);
        out = backup{};
        return -1;
    }
    if (!areas_fit(out.areas, data.size())) {
        say("Refusing the backup " + path + ": its size (" + std::to_string(data.size()) +
            " bytes) is not that of the areas its description names");
        out = backup{};
        return -1;
    }
    // Compared as text against the description's lower-case hex, so a hash stored in upper case is
    // refused.
    if (sha256_hex(data.data(), data.size()) != out.sha256) {
        say("Refusing the backup " + path + ": its SHA-256 differs from its description's");
        out = backup{};
        return -1;
    }
    out.path = path;
    // Copies the bytes read as a string into the byte vector the caller gets.
    out.data.assign(data.begin(), data.end());
    return 0;
}
