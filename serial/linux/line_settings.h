// The line settings the channel's calls stand for, as edits of a termios.
#pragma once

#include <termios.h>

#include <cstdint>

namespace veltora {

// The UPS line: 9600 baud, 8N1, raw, no flow control, reads that return at
// once with whatever is queued.
void ConfigureUpsLine(termios& t);

// Baud rate, data bits (5..8), parity (0 none, 1 odd, 2 even, 3 mark,
// 4 space; input parity checking on exactly when there is parity) and stop
// bits (0 one, 1 one and a half with 5 data bits, 2 two). Touches nothing
// else; false and t unchanged for values the line cannot take.
bool ApplyLineFormat(termios& t, std::uint32_t baud, std::uint8_t dataBits, std::uint8_t parity,
                     std::uint8_t stopBits);

// 0 off, 1 RTS/CTS, 2 XON/XOFF both ways. Touches nothing else; false and t
// unchanged for other values.
bool ApplyFlowControl(termios& t, std::uint32_t handshake);

}  // namespace veltora
