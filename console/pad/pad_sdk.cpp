// The console SDK's direct pad calls.
#include "console/pad/pad.h"
#include "console/pad/pad_state.h"

namespace {

// Port numbers: 0x00 port 1, 0x10 port 2; the low four bits name a multitap slot.
int port_index(int port) { return (port >> 4) & 1; }

} // namespace

void PadInitDirect(uint8_t* port1, uint8_t* port2)
{
    ZazE_Pad_InitPort(0, port1);
    ZazE_Pad_InitPort(1, port2);
}

void PadStartCom(void) { pad_state().enabled = true; }

void PadStopCom(void) { pad_state().enabled = false; }

int PadGetState(int port) { return ZazE_Pad_IsConnected(port & 0x0F, port_index(port)) ? 6 : 0; }

void PadSetAct(int port, const uint8_t* actuators, int count)
{
    ZazE_Pad_Rumble(port & 0x0F, port_index(port), actuators, count);
}
