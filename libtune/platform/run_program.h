// Running a program without a shell: the arguments reach it exactly as given, so
// text that came from outside (bus IDs, names) can never become shell syntax.
#pragma once

#include <string>
#include <vector>

namespace plat {

// Runs argv (argv[0] without a '/' is looked up in the directories of search_path,
// as PATH is) and waits for it. With output non-null its standard output is
// collected there, otherwise it is this process's. The environment is this
// process's, with PATH set to search_path. The exit status (128 + signal when
// killed), or -1 when the program could not be started.
int spawn_program(const std::vector<std::string>& argv, const std::string& search_path, std::string* output);

}  // namespace plat
