// bundle-swap: run with administrator rights by pkexec, it exchanges two
// folders and does nothing else. Both paths are checked first.
#include <cstdio>
#include <filesystem>

#include "platform/update/bundle_swap.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: bundle-swap <bundle> <new bundle>\n");
        return 2;
    }
    auto swapped = platform::update::run_swap_helper(argv[1], argv[2]);
    if (!swapped) {
        std::fprintf(stderr, "bundle-swap: %s\n", swapped.error().c_str());
        return 1;
    }
    return 0;
}
