#pragma once
// Changes the protocol handler makes to device-transfer answers before the
// driver sees them. Both work in place on the received message and trust
// nothing in it: every count, length and offset is checked against the
// bytes the server really sent.

#include <cstdint>

#include <wx/string.h>

#include "Message.h"

namespace rewrite {

// Turns a PackedIsoTransferAck (76) into the IsoTransferAck (37) the driver
// reads: each packet's data moves from its packed place (back to back, only
// its actual length) to where the expanded form puts it (after the lengths
// of the packets before it). One reallocation; each packet moves at most
// once, last packet first, so nothing is overwritten before it has moved.
// A negative status carries no data: only the type changes.
//
// Returns an empty text on success. Otherwise the message is left as it was
// and the text says why it cannot be unpacked (for the log): a packed byte
// count that does not fit the payload, an actual length above its packet's
// length, actual lengths that do not add up to the packed count, or an
// expanded size over the message cap.
wxString unpackPackedIsoTransferAck(Message& m);

// Whether a CtrlTransferAck (14) answers a successful GET_DESCRIPTOR
// request for a configuration descriptor (bmRequestType 0x80, bRequest 6,
// descriptor type 2, status 0 or more).
bool isConfigurationDescriptorAnswer(const Message& m);

// In a configuration descriptor answer, marks every mass-storage interface
// that offers UAS (protocol 0x62) as bulk-only (0x50), so that the kernel
// does not pick a protocol the server cannot carry. The walk stays inside
// both the answer's data length and the bytes received. Returns how many
// interfaces were changed.
unsigned hideUASInterfaces(Message& m);

}  // namespace rewrite
