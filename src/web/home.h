// The service's page the main window was built for; set once by setup.
#pragma once

#include "platform/url.h"

namespace quillaberg {

struct Home {
    platform::Url url;
};

} // namespace quillaberg
