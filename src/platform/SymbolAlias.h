#pragma once

// Exports secondName as a second name of the extern "C" function target:
// one entry point, one address. ELF: an alias symbol the linker places on the
// target's code.
#define PLATFORM_EXPORT_ALIAS(secondName, target) \
  extern "C" __attribute__((visibility("default"))) decltype(target) secondName __attribute__((alias(#target)))
