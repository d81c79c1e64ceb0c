// Builds without libpcap (the Windows ones) read no recording; the rest of
// the simulated devices work the same.
#include "sim/ReplayRecording.h"

TReplayRead ReadReplayRecording(const std::string&) {
  return {nullptr, "replay is not available in this build (it was built without libpcap)"};
}
