#include <string>
#include <vector>

#include "src/main/app_main.h"

int main(int argc, char** argv)
{
    // Arguments stay the bytes they were given, valid UTF-8 or not.
    std::vector<std::string> arguments(argv, argv + argc);
    return quillaberg::app_main(arguments);
}
