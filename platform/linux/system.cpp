/*
 * Answers fixed words for the operating system and the processor. The processor's word is chosen
 * at compile time, and any other processor stops the build.
 */
#include "platform/system.h"

namespace platform {

std::string_view target_word()
{
    return "linux";
}

std::string_view arch_word()
{
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__i386__)
    return "i686";
#elif defined(__arm__)
    return "armv7";
#elif defined(__riscv) && __riscv_xlen == 64
    return "riscv64";
#else
#error "unknown architecture"
#endif
}

} // namespace platform
