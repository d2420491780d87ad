/*
 * Builds the JSON record of one adapter's flash-pass command in two steps. The constructor opens
 * it before the dispatch, with the command's options, the image version before a writing command,
 * the flash byte counters and the start time. finish closes it with the counter differences, the
 * read-back verdict, the seconds taken and the version after. Without JSON-lines mode or a
 * command, no record opens and finish does nothing; finish also clears open_, so a second call
 * does nothing.
 */
#include "kaflash/commands/write_record.h"

#include <string>

#include "json_lines.h"
#include "kaflash/commands/commands.h"
#include "kaflash/commands/json_fields.h"
#include "libtune.h"

namespace {

// Commands that only read the flash (their records say what they read, no versions).
bool reads_only(const command_row& row)
{
    // Only the two save commands count as reading; every other command records versions before and
    // after.
    return row.primary == PRIMARY_SAVE || row.primary == PRIMARY_SAVE_LOG;
}

// The adapter's bus ID when it is present and its window mapped (its flash can be read).
bool mapped_adapter(int adapter, std::string* bus)
{
    // The adapter table is static and refilled on each call. bus is set only when the query works
    // and the index is in range; otherwise the result is false.
    static adapter_info info;
    int count = 0;
    if (drv_smn_get_zel_adptinfo(&info, &count) != 0 || adapter < 0 || adapter >= count)
        return false;
    *bus = info.zel_barg[adapter].busid;
    return info.zel_barg[adapter].mapped;
}

json::value version_of(const kaflash_job& job, int adapter)
{
    // An adapter with its own family is read through that family, otherwise through the job's.
    const family_desc* f = family_of_adapter(adapter);
    return flash_vbios_version(f ? *f : job.family, adapter, job.settings.force);
}

}  // namespace

write_record::write_record(const kaflash_job& job, int adapter) : job_(job), adapter_(adapter)
{
    const command_row* cmd = job.settings.command;
    if (!json_lines_enabled() || !cmd)
        return;
    std::string bus;
    const bool mapped = mapped_adapter(adapter, &bus);
    json_record_begin(cmd->option, bus);
    open_ = true;
    writes_ = !reads_only(*cmd);
    json::value& rec = json_record();
    rec.set("index", adapter);
    if (!job.settings.image_file.empty())
        rec.set("file", job.settings.image_file);
    rec.set("dry_run", false);
    rec.set("attempts", 0);
    if (writes_)
        rec.set("vbios_version_before", mapped ? version_of(job, adapter) : json::value());
    // The counters are cumulative; finish subtracts these values so it counts only this command's
    // erases and programs.
    before_ = flash_totals();
    start_ = std::chrono::steady_clock::now();
}

void write_record::finish(bool ok)
{
    if (!open_)
        return;
    open_ = false;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const flash_write_totals after = flash_totals();
    const uint64_t erased = after.bytes_erased - before_.bytes_erased;
    const uint64_t programmed = after.bytes_programmed - before_.bytes_programmed;
    json::value& rec = json_record();
    rec.set("bytes_erased", erased);
    rec.set("bytes_programmed", programmed);
    // write_check sets readback_matched; a run that never reached it records null.
    if (!rec.find("readback_matched"))
        rec.set("readback_matched", json::value());
    rec.set("changed", erased > 0 || programmed > 0);
    // Rounded to milliseconds: 1.23456 s gives 1234.56 + 0.5, truncated to 1235, then 1.235.
    rec.set("seconds", double(int64_t(seconds * 1000 + 0.5)) / 1000);
    if (writes_) {
        std::string bus;
        rec.set("vbios_version_after",
                mapped_adapter(adapter_, &bus) ? version_of(job_, adapter_) : json::value());
    }
    json_record_end(ok);
}
