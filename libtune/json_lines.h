// JSON Lines mode of a program: one object per command per card on standard output,
// nothing else there. The text output is left as it is and sent to /dev/null; error,
// warning and debug lines go to standard error without colour, and each error's text
// is kept in the record of the command that reported it.
#pragma once

#include <string_view>

#include "json_out.h"

// Switches the process into JSON mode: standard output's descriptor is kept privately
// for the JSON lines and descriptor 1 then points at /dev/null, so no printf of the
// text output needs to know. 0, or -1 when the descriptors could not be arranged.
int json_lines_start();
bool json_lines_enabled();

// The record of the command that is running: {"command", "bus", "ok", ...fields}.
// With no record open (or not in JSON mode) a scratch object that nobody reads, so a
// command can fill in its fields in text mode as well.
json::value& json_record();

// Opens the record of one command on one card.
void json_record_begin(std::string_view command, std::string_view bus);
// Closes it and writes it as one line; "ok" is false when `ok` is, or when an error
// line was reported while it was open. Nothing happens when no record is open.
void json_record_end(bool ok);
// The command wrote its own lines (a list of cards): its record is not written.
void json_record_drop();
// Writes one object as a line of its own (JSON mode only).
void json_lines_write(const json::value& object);

// Called by the error and warning helpers with the message text.
void json_record_note_error(std::string_view text);
// Whether the open record has an error noted.
bool json_record_has_error();
void json_record_note_warning(std::string_view text);

// While one lives, error and warning lines are neither written nor kept in the
// record (JSON mode only): a look the program takes for the record's own sake,
// such as the image version of a flash that may just have been erased, is not a
// failure of the command.
class json_quiet_scope {
public:
    json_quiet_scope();
    ~json_quiet_scope();
    json_quiet_scope(const json_quiet_scope&) = delete;
    json_quiet_scope& operator=(const json_quiet_scope&) = delete;
};
bool json_quiet();
