// A device library that lacks DIO_StreamFrame, for the loader's tests: the
// seven functions it has would each report success.
#include <KavUSB.h>

extern "C" {

KAVUSB_API uint32_t KAVUSB_CALL GetDeviceByEEPROMData(uint32_t, uint32_t, const uint8_t*) { return 0; }
KAVUSB_API uint32_t KAVUSB_CALL DIO_ConfigureEx(uint32_t, const uint8_t*, const uint8_t*, const uint8_t*) { return 0; }
KAVUSB_API uint32_t KAVUSB_CALL DIO_StreamSetClocks(uint32_t, double*, double*) { return 0; }
KAVUSB_API uint32_t KAVUSB_CALL DIO_StreamOpen(uint32_t, uint32_t) { return 0; }
KAVUSB_API uint32_t KAVUSB_CALL DIO_StreamClose(uint32_t) { return 0; }
KAVUSB_API uint32_t KAVUSB_CALL DIO_Write1(uint32_t, uint32_t, uint32_t) { return 0; }
KAVUSB_API uint32_t KAVUSB_CALL KavUSB_ClearFIFO(uint32_t, uint32_t) { return 0; }

}  // extern "C"
