// The rules the update's privileged swap helper is built with: the same key,
// signed-version rule, identifier and version as the program.
#pragma once

#include "platform/linux/update/swap_helper.h"

namespace quillaberg {

platform::update::HelperRules update_helper_rules();

} // namespace quillaberg
