#pragma once

#include <KavUSB.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Reads KAVUSB_SIM again and replaces the simulated devices, as if the
 * library had just been loaded; for tests that try several settings in one
 * process. Transfers running on the old devices return promptly. */
KAVUSB_API void KavUSBSim_Reload(void);

#ifdef __cplusplus
}
#endif
