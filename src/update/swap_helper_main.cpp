// bundle-swap: run with administrator rights by pkexec to install an update
// over a bundle whose folder the user may not write. Its rules are compiled
// in; it reads nothing from the environment.
#include "config/update_helper.h"
#include "platform/linux/update/swap_helper.h"

int main(int argc, char** argv)
{
    return platform::update::swap_helper_main(argc, argv, quillaberg::update_helper_rules());
}
