#pragma once

// Exports secondName as a second name of the extern "C" function target:
// one entry point, one address.
#ifdef _WIN32
// PE: the module-definition file gives the target's entry point its second
// export name, so the code needs no symbol of its own for it.
#define PLATFORM_EXPORT_ALIAS(secondName, target) static_assert(true)
#else
// ELF: an alias symbol the linker places on the target's code.
#define PLATFORM_EXPORT_ALIAS(secondName, target) \
  extern "C" __attribute__((visibility("default"))) decltype(target) secondName __attribute__((alias(#target)))
#endif
