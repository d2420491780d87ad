// The update journal: an entry per card while its flash is being written.
#include "update_journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>

#include "private_dir.h"
#include "state_dir.h"

namespace {

constexpr const char* SUB = "journal";
constexpr const char* WHAT = "journal directory";
// Upper bound on an entry's size when read back; larger files are refused with "it is too large".
constexpr size_t MAX_ENTRY = 64u << 10;

// stdout is flushed first so that text already printed there comes before the message when both go
// to one terminal.
void say(const std::string& text)
{
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", text.c_str());
}

// Entries are keyed by bus ID alone, for example "0000:03:00.0" gives "0000_03_00.0.json".
std::string entry_name(const std::string& bus_id) { return state_card_name(bus_id, "") + ".json"; }

// Empty strings are stored as null, and from_text turns null back into an empty field.
// ordered_json keeps the keys in this order, and the replace handler writes invalid UTF-8 as
// replacement characters instead of throwing.
std::string to_text(const journal_entry& e)
{
    nlohmann::ordered_json j;
    j["bus"] = e.bus_id;
    j["serial_id"] = e.serial_id.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(e.serial_id);
    j["command"] = e.command;
    j["image"] = e.image_name.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(e.image_name);
    j["image_sha256"] = e.image_sha256.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(e.image_sha256);
    j["backup"] = e.backup_path.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(e.backup_path);
    j["started_utc"] = e.started_utc;
    j["pid"] = e.pid;
    return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

bool from_text(const std::string& text, journal_entry& e)
{
    // Parsing with exceptions off gives a discarded value on bad JSON, which is handled like a
    // non-object.
    const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object())
        return false;
    struct field {
        const char* key;
        std::string journal_entry::*to;
        bool required;
    };
    // Required keys must be strings. Optional keys may be absent or null and then leave the field
    // as it was, while any other type rejects the whole entry.
    static constexpr field fields[] = {
        {"bus", &journal_entry::bus_id, true},           {"serial_id", &journal_entry::serial_id, false},
        {"command", &journal_entry::command, true},      {"image", &journal_entry::image_name, false},
        {"image_sha256", &journal_entry::image_sha256, false}, {"backup", &journal_entry::backup_path, false},
        {"started_utc", &journal_entry::started_utc, true},
    };
    for (const field& f : fields) {
        const auto it = j.find(f.key);
        if (it != j.end() && it->is_string())
            e.*f.to = it->get<std::string>();
        else if (f.required || (it != j.end() && !it->is_null()))
            return false;
    }
    const auto pid = j.find("pid");
    // A missing or non-integer pid is not an error and leaves pid unchanged.
    if (pid != j.end() && pid->is_number_integer())
        e.pid = pid->get<long>();
    return true;
}

}  // namespace

std::string journal_dir() { return state_dir_path(SUB); }

// The entry is taken by value so that the defaults filled in here do not touch the caller's copy.
int journal_begin(journal_entry entry)
{
    if (entry.started_utc.empty())
        entry.started_utc = utc_stamp_iso(std::time(nullptr));
    if (entry.pid == 0)
        entry.pid = long(getpid());
    const int dir_fd = state_dir_open(SUB, WHAT, true);
    if (dir_fd < 0)
        return -1;
    const std::string text = to_text(entry);
    const std::string name = entry_name(entry.bus_id);
    std::string tmp;
    int err = 0;
    // Each step runs only if the previous one succeeded. The temporary file is complete and synced
    // before the rename replaces any old entry in one step, and the directory sync makes the new
    // name durable.
    if (state_write_temp(dir_fd, text.data(), text.size(), tmp) != 0) {
        err = errno;
    } else if (renameat(dir_fd, tmp.c_str(), dir_fd, name.c_str()) != 0) {
        err = errno;
        // The temporary file is removed only when the rename failed, since after a successful
        // rename it no longer exists under that name.
        unlinkat(dir_fd, tmp.c_str(), 0);
    } else if (state_sync_dir(dir_fd) != 0) {
        err = errno;
    }
    close(dir_fd);
    if (err) {
        say("Failed to write the journal entry " + journal_dir() + "/" + name + ": " + std::strerror(err));
        return -1;
    }
    return 0;
}

int journal_end(const std::string& bus_id)
{
    const int dir_fd = state_dir_open(SUB, WHAT, false);
    // With no journal directory there can be no entry, so there is nothing to remove.
    if (dir_fd < 0)
        return errno == ENOENT ? 0 : -1;
    const std::string name = entry_name(bus_id);
    int err = 0;
    if (unlinkat(dir_fd, name.c_str(), 0) != 0) {
        // An entry that is already gone counts as success, and the directory is then not synced.
        if (errno != ENOENT)
            err = errno;
    } else if (state_sync_dir(dir_fd) != 0) {
        err = errno;
    }
    close(dir_fd);
    if (err) {
        say("Failed to remove the journal entry " + journal_dir() + "/" + name + ": " + std::strerror(err));
        return -1;
    }
    return 0;
}

int journal_read(const std::string& bus_id, journal_entry& out)
{
    // The entry is reset first, so the 0 and -1 returns always leave an empty entry.
    out = journal_entry{};
    const int dir_fd = state_dir_open(SUB, WHAT, false);
    if (dir_fd < 0)
        return errno == ENOENT ? 0 : -1;
    const std::string name = entry_name(bus_id);
    const std::string path = journal_dir() + "/" + name;
    const int fd = open_private_file(dir_fd, name.c_str(), O_RDONLY);
    // errno is saved before close(dir_fd), which could overwrite it.
    const int open_err = errno;
    close(dir_fd);
    if (fd < 0) {
        if (open_err == ENOENT)
            return 0;
        const char* why = open_err == ELOOP ? "it is a symbolic link"
                          : open_err == EINVAL ? "it is not a plain file"
                                               : std::strerror(open_err);
        say("Refusing the journal entry " + path + ": " + why);
        return -1;
    }
    std::string scratch, text;
    // A non-null reason from foreign_file_reason skips the read and is reported like a read error.
    const char* why = foreign_file_reason(fd, scratch);
    if (!why && state_read_all(fd, MAX_ENTRY, text) != 0)
        why = errno == EFBIG ? "it is too large" : std::strerror(errno);
    close(fd);
    if (!why && !from_text(text, out))
        why = "it is not a journal entry";
    if (why) {
        say("Refusing the journal entry " + path + ": " + why);
        // A partly filled entry from a failed parse is cleared again.
        out = journal_entry{};
        return -1;
    }
    return 1;
}

std::string journal_warning_text(int adapter, const journal_entry& e)
{
    // Example: adapter 2, bus "0000:03:00.0", command "--update", image "a.rom" give "An update of
    // ZEL_2 (0000:03:00.0) was interrupted: --update a.rom, …".
    std::string card = "ZEL_" + std::to_string(adapter) + " (" + e.bus_id;
    if (!e.serial_id.empty())
        card += ", serial ID " + e.serial_id;
    card += ")";
    std::string what = e.command;
    if (!e.image_name.empty())
        what += " " + e.image_name;
    std::string text = "[WARNING]: An update of " + card + " was interrupted: " + what + ", started " +
                       e.started_utc + " by process " + std::to_string(e.pid) + ".\n";
    text += "[WARNING]: Its flash may hold a partial image. Don't reboot the system before restoring it:\n";
    const std::string restore = "kaflash --index " + std::to_string(adapter) + " --restore";
    // With a backup path the restore command needs no file. Without one, the user has to supply an
    // image.
    if (!e.backup_path.empty())
        text += "[WARNING]:     " + restore + "    (writes the backup " + e.backup_path + ")\n";
    else
        text += "[WARNING]:     " + restore + " FILE    (no backup was kept; FILE: an image saved earlier)\n";
    return text;
}

void journal_warn_if_interrupted(int adapter, const char* bus_id)
{
    if (!bus_id || !*bus_id)
        return;
    journal_entry e;
    // Only a found entry (1) gives the warning. A refused entry (-1) has already printed its own
    // message.
    if (journal_read(bus_id, e) != 1)
        return;
    std::fflush(stdout);
    std::fputs(journal_warning_text(adapter, e).c_str(), stderr);
}
