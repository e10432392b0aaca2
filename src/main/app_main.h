// The process entry and the callbacks that hear from outside the windows.
#pragma once

#include <string>
#include <vector>

#include "platform/app.h"

namespace quillaberg {

// Starts Quillaberg with the process's arguments (program path first) and
// answers its exit status.
int app_main(const std::vector<std::string>& arguments);

void on_second_instance(platform::App& app, std::vector<std::string> arguments, std::string working_directory);
void on_run_event(platform::App& app, const platform::RunEvent& event);

} // namespace quillaberg
